# Fails unless the C API's DLL exports exactly the functions its header
# declares with TAVRINEL_C_API.
# Usage: cmake -DOBJDUMP=objdump -DDLL=path -DHEADER=path -P check_c_dll.cmake
include(${CMAKE_CURRENT_LIST_DIR}/c_api_declarations.cmake)
tavrinel_c_api_declarations(${HEADER} expected)
include(${CMAKE_CURRENT_LIST_DIR}/pe_exports.cmake)
tavrinel_pe_exports(${OBJDUMP} ${DLL} headers rows)
set(names "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "unexpected exports: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${names}")
