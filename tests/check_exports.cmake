# The ABI check: fails unless a shared library exports exactly the symbols of
# its committed list (tests/abi/*.symbols: one "name@@VERSION_NODE" a line),
# each in its version node, and, given HEADER, unless the list names every
# function that header declares with TAVRINEL_C_API and no other. A symbol
# removed, added or moved to another node fails it: change the list only
# with the map file, and never move or remove a released line.
# Usage: cmake -DNM=nm -DLIB=path -DSYMBOLS=path [-DHEADER=path] -P check_exports.cmake
file(STRINGS ${SYMBOLS} listed REGEX "^[^#]")
list(SORT listed)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
    # Version nodes are absolute symbols of their own (type A).
    if(line MATCHES "^[0-9a-fA-F]+ [B-Zb-z] ([^ ]+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT exported)
set(expected "${listed}")
if(NOT exported MATCHES "@")
    # An nm that does not show versions: compare the names alone.
    list(TRANSFORM expected REPLACE "@.*" "")
endif()
if(NOT exported STREQUAL expected)
    set(extra "${exported}")
    list(REMOVE_ITEM extra ${expected})
    set(missing "${expected}")
    list(REMOVE_ITEM missing ${exported})
    message(FATAL_ERROR "${LIB} does not export what ${SYMBOLS} lists\n"
                        "not listed: ${extra}\nnot exported: ${missing}")
endif()
if(HEADER)
    include(${CMAKE_CURRENT_LIST_DIR}/c_api_declarations.cmake)
    tavrinel_c_api_declarations(${HEADER} declared)
    set(names "${listed}")
    list(TRANSFORM names REPLACE "@.*" "")
    list(SORT names)
    if(NOT names STREQUAL declared)
        message(FATAL_ERROR "${SYMBOLS} lists: ${names}\n${HEADER} declares: ${declared}")
    endif()
endif()
list(LENGTH exported count)
message(STATUS "${count} exports as listed")
