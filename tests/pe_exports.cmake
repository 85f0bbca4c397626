# Reads a DLL's headers with objdump -p: sets headers_var to them and
# rows_var to the rows of its "[Ordinal/Name Pointer] Table", each "[N] name",
# N being the ordinal less the ordinal base.
function(tavrinel_pe_exports objdump dll headers_var rows_var)
    execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${objdump} -p failed on ${dll}")
    endif()
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${headers}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_0-9@]+" rows "${table}")
    set(${headers_var} "${headers}" PARENT_SCOPE)
    set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()
