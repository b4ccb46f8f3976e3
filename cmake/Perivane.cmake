# perivane_library(<name> [DEPS targets...])
# Builds every .cpp file of the current folder (main.cpp excepted) into perivane_<name>.
function(perivane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(perivane_${name} STATIC ${sources})
  target_include_directories(perivane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(perivane_${name} PUBLIC ${ARG_DEPS})
  add_library(perivane::${name} ALIAS perivane_${name})
endfunction()

# perivane_tests(<name> [DEPS targets...])
# Builds every *_test.cpp of the current folder into one test program, <name>_tests,
# and registers each test case with CTest.
function(perivane_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
