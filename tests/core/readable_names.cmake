# Fails when a test's name in ctest carries a dump of its parameter's bytes
# instead of the case's own name.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -N --test-dir "${BUILD_DIR}"
                OUTPUT_VARIABLE list RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed with status ${status}")
endif()
string(REGEX MATCH "[^\n]*(GetParam\\(\\)|-byte object <)[^\n]*" unreadable "${list}")
if(unreadable)
  message(FATAL_ERROR "A test name shows its parameter's bytes:\n${unreadable}")
endif()
string(REGEX MATCH "Total Tests: [0-9]+" total "${list}")
if(NOT total OR total STREQUAL "Total Tests: 0")
  message(FATAL_ERROR "ctest -N listed no tests:\n${list}")
endif()
