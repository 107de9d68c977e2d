# The checks of the tools: the include check run on a tool of a fixture
# tree that includes what no tool may (it must fail and name exactly those
# includes, file, line and reason) and on one that includes only what it
# may (it must pass and leave its stamp); then the link check, on a fixture
# project whose second tool links the first's library (configuring must
# fail naming it) and on the same project without that link (it must pass).
#
#   cmake -DCHECK=<check_tool_includes.cmake> -DFIXTURE=<tests/layers/tools>
#         -DLINKS=<tests/layers/tool_links> -DTORVA_CMAKE=<cmake/> -DWORK=<dir>
#         [-DCOMPILER=<c++ compiler the fixture project is configured with>]
#         -P check_tools_test.cmake
set(compiler "")
if(COMPILER)
  set(compiler -DCMAKE_CXX_COMPILER=${COMPILER})
endif()
file(READ ${FIXTURE}/expected.txt expected)
execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${FIXTURE}/tools/torva-bad -DLAYERS=text
                        -DSOURCES=${FIXTURE}/src -DTOOLS=${FIXTURE}/tools -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "the includes of torva-bad passed the check")
endif()
string(REGEX MATCHALL "  [^ \n]+:[0-9]+: [^\n]*\n" named "${report}")
string(JOIN "" named ${named})
if(NOT named STREQUAL expected)
  message(FATAL_ERROR "the check named\n${named}instead of\n${expected}\nfull report:\n${report}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${FIXTURE}/tools/torva-good -DLAYERS=text
                        -DSOURCES=${FIXTURE}/src -DTOOLS=${FIXTURE}/tools
                        -DSTAMP=${WORK}/good.checked -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/good.checked)
  message(FATAL_ERROR "the check refused torva-good:\n${report}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${LINKS} -B ${WORK}/links -DTORVA_CMAKE=${TORVA_CMAKE}
                        ${compiler}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE report)
if(status EQUAL 0)
  message(FATAL_ERROR "a tool linking another tool's library passed the link check:\n${out}")
endif()
# CMake wraps its messages: the words are compared with the lines joined.
string(REGEX REPLACE "[ \n]+" " " flat "${report}")
if(NOT flat MATCHES "torva-b links torva_a_model, a library of [^ ]*tools/torva-a:")
  message(FATAL_ERROR "the link check did not name torva-b and torva_a_model:\n${report}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${LINKS} -B ${WORK}/clean -DTORVA_CMAKE=${TORVA_CMAKE}
                        -DCLEAN=ON ${compiler}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the link check refused tools that link their layers only:\n${report}")
endif()
file(REMOVE_RECURSE ${WORK})
