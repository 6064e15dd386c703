# cmake -D BUILD_DIR=... -D TARGET=... -D SYMBOL=... -P expect_undefined.cmake
# Builds TARGET and passes only when its link fails for want of SYMBOL, so a
# build that fails for another reason (a compile error) fails the test too.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} linked, though it calls ${SYMBOL} from a layer below it")
endif()
string(FIND "${output}" "undefined reference to `${SYMBOL}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${TARGET} did not build, but not for want of ${SYMBOL}:\n${output}")
endif()
message(STATUS "${TARGET} does not link: ${SYMBOL} is undefined below the top layer")
