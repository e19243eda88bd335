# Unit tests: GoogleTest, one executable per <name>_test.cpp, each test case
# registered with ctest. In a cross build GoogleTest is compiled from the
# Debian source package for the target, and ctest runs the tests through
# CMAKE_CROSSCOMPILING_EMULATOR (qemu-arm).

enable_testing()

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# `make test` runs tests by two counts (see the Makefile): tests that keep
# a core busy take one slot of the resource "cpu" (RESOURCE_GROUPS cpu:1),
# scenarios, which mostly wait, one of "phone". A plain ctest ignores both.

# ft_unit_test(NAME SOURCES src... [LIBS lib...])
function(ft_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${FT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unit)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_GROUPS cpu:1)
endfunction()
