if(EXISTS "/work/wt/engine/build-asan/tests/brenlo-tests")
  if(NOT EXISTS "/work/wt/engine/build-asan/tests/brenlo-tests[1]_tests.cmake" OR
     NOT "/work/wt/engine/build-asan/tests/brenlo-tests[1]_tests.cmake" IS_NEWER_THAN "/work/wt/engine/build-asan/tests/brenlo-tests" OR
     NOT "/work/wt/engine/build-asan/tests/brenlo-tests[1]_tests.cmake" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    include("/usr/share/cmake-3.25/Modules/GoogleTestAddTests.cmake")
    gtest_discover_tests_impl(
      TEST_EXECUTABLE [==[/work/wt/engine/build-asan/tests/brenlo-tests]==]
      TEST_EXECUTOR [==[]==]
      TEST_WORKING_DIR [==[/work/wt/engine/build-asan/tests]==]
      TEST_EXTRA_ARGS [==[]==]
      TEST_PROPERTIES [==[ENVIRONMENT;QT_QPA_PLATFORM=offscreen;TIMEOUT;300]==]
      TEST_PREFIX [==[]==]
      TEST_SUFFIX [==[]==]
      TEST_FILTER [==[]==]
      NO_PRETTY_TYPES [==[FALSE]==]
      NO_PRETTY_VALUES [==[FALSE]==]
      TEST_LIST [==[brenlo-tests_TESTS]==]
      CTEST_FILE [==[/work/wt/engine/build-asan/tests/brenlo-tests[1]_tests.cmake]==]
      TEST_DISCOVERY_TIMEOUT [==[5]==]
      TEST_XML_OUTPUT_DIR [==[]==]
    )
  endif()
  include("/work/wt/engine/build-asan/tests/brenlo-tests[1]_tests.cmake")
else()
  add_test(brenlo-tests_NOT_BUILT brenlo-tests_NOT_BUILT)
endif()
