# GoogleTest: the system package on the native build; built from Debian's
# bundled sources for the 32-bit and Windows builds. Never downloaded.
set(RB_GTEST_SRC /usr/src/googletest)
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT RB_GTEST_FROM_SOURCE)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
else()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${RB_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest 1.11+ defines these aliases itself.
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# Extra compile flags for the test programs' own sources (not the modules,
# the host or the kernels they test), e.g. "-O0" where the build time of the
# template-heavy host calls matters more than the speed of the test code.
set(RB_TEST_CODE_FLAGS "" CACHE STRING "Compile flags for the test programs' own sources")

# rb_add_test(NAME SOURCES src... [LIBS lib...] [MODULES mod...])
# One executable per test file; it runs as one process (also under Wine).
function(rb_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(RB_TEST_CODE_FLAGS)
    target_compile_options(${name} PRIVATE ${RB_TEST_CODE_FLAGS})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main rb_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_MODULES)
    add_dependencies(${name} ${T_MODULES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
