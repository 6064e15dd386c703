# The demo as a test: runs DEMO (scripts/demo) on the build folder BUILD and
# passes when it ends well and its last line says that it succeeded.
#   cmake -DDEMO=scripts/demo -DBUILD=FOLDER -P demo_test.cmake
if(NOT DEMO OR NOT BUILD)
  message(FATAL_ERROR "usage: cmake -DDEMO=scripts/demo -DBUILD=FOLDER -P demo_test.cmake")
endif()
set(ENV{VELLUM_DEMO_BUILD} "${BUILD}")
execute_process(COMMAND "${DEMO}" OUTPUT_VARIABLE output ERROR_VARIABLE output
                RESULT_VARIABLE status)
message("${output}")
string(STRIP "${output}" output)
string(FIND "${output}" "\n" at REVERSE)
math(EXPR at "${at} + 1")
string(SUBSTRING "${output}" ${at} -1 last)
if(NOT status EQUAL 0 OR NOT last MATCHES "^DEMO SUCCEEDED")
  message(FATAL_ERROR "the demo did not succeed (exit ${status}); its last line: ${last}")
endif()
