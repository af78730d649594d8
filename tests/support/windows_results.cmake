# Runs a Windows test program on a terminal under Wine and shows its results from
# the file GoogleTest writes: through Wine's console every character the program
# writes comes wrapped in cursor sequences. Fails when the program fails.
#   cmake -DRUN=... -DPROGRAM=... -DRESULTS=file.xml -P windows_results.cmake
file(REMOVE ${RESULTS})
execute_process(COMMAND ${RUN} ${PROGRAM} --gtest_output=xml:Z:${RESULTS}
                OUTPUT_VARIABLE console ERROR_VARIABLE console RESULT_VARIABLE status)
if(NOT EXISTS ${RESULTS})
    message(FATAL_ERROR "${PROGRAM} wrote no results (status ${status})")
endif()
file(READ ${RESULTS} xml)
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"" cases "${xml}")
foreach(item IN LISTS cases)
    string(REGEX REPLACE "<testcase name=\"([^\"]*)\"" "ran \\1" line "${item}")
    message("${line}")
endforeach()
# Each failure's text stands whole in a CDATA section.
string(FIND "${xml}" "<![CDATA[" start)
while(start GREATER -1)
    math(EXPR start "${start} + 9")
    string(SUBSTRING "${xml}" ${start} -1 xml)
    string(FIND "${xml}" "]]>" end)
    string(SUBSTRING "${xml}" 0 ${end} failure)
    message("FAILED: ${failure}")
    string(FIND "${xml}" "<![CDATA[" start)
endwhile()
string(REGEX MATCH "<testsuites tests=\"([0-9]+)\" failures=\"([0-9]+)\"" counts "${xml}")
if(NOT status EQUAL 0 OR NOT CMAKE_MATCH_2 EQUAL 0)
    message(FATAL_ERROR "${PROGRAM}: ${CMAKE_MATCH_2} of ${CMAKE_MATCH_1} tests failed")
endif()
