# Fails unless the DLL is a PE module of the machine MACHINE (i386: PE32,
# x86-64: PE32+) named Tavrinel that exports exactly compress_buffer,
# expand_buffer and init_compression as ordinals 1 to 3 and imports only
# system DLLs; on i386, unless its exports realign the stack (which needs
# the symbols: STRIPPED=ON leaves that out for a stripped copy of a DLL
# checked before).
# Usage: cmake -DOBJDUMP=objdump -DDLL=path -DMACHINE=i386|x86-64 [-DSTRIPPED=ON] -P check_dll.cmake
include(${CMAKE_CURRENT_LIST_DIR}/pe_exports.cmake)
tavrinel_pe_exports(${OBJDUMP} ${DLL} headers rows)
if(NOT headers MATCHES "file format pei-${MACHINE}\n")
    message(FATAL_ERROR "not a PE file for ${MACHINE}")
endif()
if(NOT headers MATCHES "Name[ \t]+[0-9a-fA-F]+[ \t]+Tavrinel.dll")
    message(FATAL_ERROR "module name is not Tavrinel.dll")
endif()

# Export names by ordinal, the base being 1.
if(NOT headers MATCHES "Ordinal Base 1\n")
    message(FATAL_ERROR "ordinal base is not 1")
endif()
set(exports "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\[ *([0-9]+)\\] ([A-Za-z_0-9@]+)" "\\1=\\2" pair "${row}")
    string(REGEX MATCH "^[0-9]+" index "${pair}")
    math(EXPR ordinal "${index} + 1")
    string(REGEX REPLACE "^[0-9]+" "${ordinal}" pair "${pair}")
    list(APPEND exports "${pair}")
endforeach()
if(NOT exports STREQUAL "1=compress_buffer;2=expand_buffer;3=init_compression")
    message(FATAL_ERROR "unexpected exports: ${exports}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32|msvcrt|user32|advapi32|ntdll)\\.dll$" AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "imports a non-system DLL: ${dll}")
    endif()
endforeach()

# On i386, each export that uses the stack realigns it (and $-16 on esp)
# first; x86-64 callers keep it 16-byte aligned.
if(MACHINE STREQUAL "i386" AND NOT STRIPPED)
    set(realigned compress_buffer expand_buffer init_compression)
else()
    set(realigned "")
endif()
execute_process(COMMAND ${OBJDUMP} -d ${DLL} OUTPUT_VARIABLE code)
foreach(fn IN LISTS realigned)
    string(FIND "${code}" "<_${fn}>:" at)
    if(at LESS 0)
        message(FATAL_ERROR "${fn} not found in the disassembly")
    endif()
    string(SUBSTRING "${code}" ${at} -1 body)
    string(FIND "${body}" "\n\n" end)
    string(SUBSTRING "${body}" 0 ${end} body)
    if(NOT body MATCHES "and +\\$0xfffffff0,%esp" AND body MATCHES "%(esp|ebp)")
        message(FATAL_ERROR "${fn} uses the stack without realigning it:\n${body}")
    endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
