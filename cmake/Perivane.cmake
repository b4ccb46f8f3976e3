# perivane_sanitize_fully(<target>)
# The program's own code is checked by UndefinedBehaviorSanitizer as well in sanitizer builds.
function(perivane_sanitize_fully target)
  if(PERIVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=undefined)
  endif()
endfunction()

# perivane_library(<name> [DEPS targets...])
# Builds every .cpp file of the current folder (main.cpp excepted) into perivane_<name>.
function(perivane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(perivane_${name} STATIC ${sources})
    target_include_directories(perivane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(perivane_${name} PUBLIC ${ARG_DEPS})
    perivane_sanitize_fully(perivane_${name})
  else()
    add_library(perivane_${name} INTERFACE)
    target_include_directories(perivane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(perivane_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(perivane::${name} ALIAS perivane_${name})
endfunction()

# perivane_tests(<name> [DEPS targets...] [ENVIRONMENT NAME=value])
# Builds every *_test.cpp of the current folder into one test program, <name>_tests,
# and registers each test case with CTest, which runs it with the given environment variable.
function(perivane_tests name)
  cmake_parse_arguments(ARG "" "ENVIRONMENT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} perivane::testkit GTest::gmock
                                              GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Where the peer programs (simulators, fake tools) and the pinned real codex tool are found.
  target_compile_definitions(${name}_tests PRIVATE
    PERIVANE_TOOLS_DIR="${PERIVANE_TOOLS_DIR}"
    PERIVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PERIVANE_REAL_CODEX="${PERIVANE_PEERS_DIR}/codex-0.169.0/node_modules/.bin/codex")
  if(TARGET perivane_tools)
    add_dependencies(${name}_tests perivane_tools)
  endif()
  set(properties TIMEOUT 300)
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${properties})
endfunction()

# perivane_tool(<name> SOURCES... [DEPS targets...])
# A peer program for tests and the demo; every tool lands in one folder, PERIVANE_TOOLS_DIR.
function(perivane_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PERIVANE_TOOLS_DIR})
  add_dependencies(perivane_tools ${name})
endfunction()

# perivane_bench(<name> SOURCES... [DEPS targets...])
function(perivane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} perivane::testkit benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(${name} PRIVATE PERIVANE_TOOLS_DIR="${PERIVANE_TOOLS_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PERIVANE_TOOLS_DIR})
endfunction()
