# Writes the module-definition file of the C API's DLL: every function that
# tavrinel_c.h declares with TAVRINEL_C_API, by name, as the DLL exports them.
# Usage: cmake -DHEADER=tavrinel_c.h -DLIBRARY=tavrinel_c -DOUT=tavrinel_c.def -P write_c_def.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../tests/c_api_declarations.cmake)
tavrinel_c_api_declarations(${HEADER} names)
set(text "LIBRARY ${LIBRARY}\nEXPORTS\n")
foreach(name IN LISTS names)
    string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
