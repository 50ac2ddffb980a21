# Additional clean files
cmake_minimum_required(VERSION 3.16)

if("${CONFIG}" STREQUAL "" OR "${CONFIG}" STREQUAL "")
  file(REMOVE_RECURSE
  "CMakeFiles/brenlo-fast-test-sim_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/brenlo-fast-test-sim_autogen.dir/ParseCache.txt"
  "CMakeFiles/brenlo-fast-test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/brenlo-fast-test_autogen.dir/ParseCache.txt"
  "CMakeFiles/brenlo_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/brenlo_autogen.dir/ParseCache.txt"
  "brenlo-fast-test-sim_autogen"
  "brenlo-fast-test_autogen"
  "brenlo_autogen"
  "tests/CMakeFiles/brenlo-tests_autogen.dir/AutogenUsed.txt"
  "tests/CMakeFiles/brenlo-tests_autogen.dir/ParseCache.txt"
  "tests/CMakeFiles/vornex-missing-symbol_autogen.dir/AutogenUsed.txt"
  "tests/CMakeFiles/vornex-missing-symbol_autogen.dir/ParseCache.txt"
  "tests/CMakeFiles/vornex-standin_autogen.dir/AutogenUsed.txt"
  "tests/CMakeFiles/vornex-standin_autogen.dir/ParseCache.txt"
  "tests/brenlo-tests_autogen"
  "tests/vornex-missing-symbol_autogen"
  "tests/vornex-standin_autogen"
  )
endif()
