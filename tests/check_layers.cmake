# The layers call down only: every library symbol (in namespace tavrinel) a
# layer's objects use must be defined by that layer or one below it. The
# public header declares functions of every layer, so an include alone
# cannot keep a lower layer from calling up into a higher one; this can.
# Usage: cmake -DNM=nm -DLAYERS="codec;threads;frame;api"
#              -DOBJECTS_<layer>="a.o|b.o" ... -P check_layers.cmake
cmake_minimum_required(VERSION 3.21)
set(defined "")
set(failed "")
foreach(layer IN LISTS LAYERS)
    string(REPLACE "|" ";" objects "${OBJECTS_${layer}}")
    execute_process(COMMAND ${NM} --defined-only ${objects} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on the ${layer} layer's objects")
    endif()
    string(REGEX MATCHALL "[TtWwVvRrDdBb] _ZN[K]?8tavrinel[^\n]*" found "${out}")
    list(TRANSFORM found REPLACE "^. " "")
    list(APPEND defined ${found})
    execute_process(COMMAND ${NM} --undefined-only ${objects} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    string(REGEX MATCHALL "U _ZN[K]?8tavrinel[^\n]*" used "${out}")
    list(TRANSFORM used REPLACE "^U " "")
    list(REMOVE_DUPLICATES used)
    foreach(symbol IN LISTS used)
        if(NOT symbol IN_LIST defined)
            list(APPEND failed "${layer} uses ${symbol}")
        endif()
    endforeach()
endforeach()
if(failed)
    list(JOIN failed "\n  " text)
    message(FATAL_ERROR "a layer calls up into one above it (or into nothing):\n  ${text}")
endif()
list(LENGTH defined count)
message(STATUS "${count} symbols defined; every layer uses only its own and those below")
