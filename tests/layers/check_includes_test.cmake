# The include check of the layers, run on a folder of climbing includes and
# look-alikes: it must fail and name exactly the climbing ones, file and
# line; and on src/ it must pass and leave its stamp.
#
#   cmake -DCHECK=<check_includes.cmake> -DFIXTURE=<dir> -DSOURCES=<src>
#         -DSTAMP=<file> -P check_includes_test.cmake
file(READ ${FIXTURE}/expected.txt expected)
execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "the climbing includes of ${FIXTURE} passed the check")
endif()
string(REGEX MATCHALL "  [^ \n]+:[0-9]+: [^\n]*\n" named "${report}")
string(JOIN "" named ${named})
if(NOT named STREQUAL expected)
  message(FATAL_ERROR "the check named\n${named}instead of\n${expected}\nfull report:\n${report}")
endif()

file(REMOVE ${STAMP})
execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${SOURCES} -DSTAMP=${STAMP} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS ${STAMP})
  message(FATAL_ERROR "the check refused ${SOURCES}:\n${report}")
endif()
