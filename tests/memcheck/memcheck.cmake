# Runs PROGRAM with INPUT on standard input, in a session of its own so that it
# finds no terminal, under memcheck; fails on any error or leak.
execute_process(
    COMMAND ${SETSID} -w ${VALGRIND} --error-exitcode=99 --leak-check=full
            --show-leak-kinds=all --errors-for-leak-kinds=all ${PROGRAM}
    INPUT_FILE ${INPUT}
    OUTPUT_QUIET
    ERROR_VARIABLE report
    RESULT_VARIABLE status)
message("${report}")
if(NOT status EQUAL 255)
    message(FATAL_ERROR "exit status ${status}, not 255: memcheck found errors or the run failed")
endif()
if(NOT report MATCHES "ERROR SUMMARY: 0 errors" OR NOT report MATCHES "All heap blocks were freed")
    message(FATAL_ERROR "memcheck reports errors or memory left allocated")
endif()
