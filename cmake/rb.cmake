# Shared build rules: warnings, sanitizers, and the module recipe.

# Warnings are always on; RB_WERROR (on in scripts/test.sh) makes them
# errors, so a user's build never breaks on a newer compiler's new warning.
option(RB_WERROR "Treat the project's warnings as errors" OFF)
add_library(rb_warnings INTERFACE)
target_compile_options(rb_warnings INTERFACE -Wall -Wextra $<$<BOOL:${RB_WERROR}>:-Werror>)
# GCC 12 reports a false -Wrestrict inside libstdc++'s string concatenation
# ("x" + std::string) once optimising inlines it (GCC bug 105651, fixed in
# 13); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(rb_warnings INTERFACE -Wno-restrict)
endif()

if(RB_SANITIZE)
  add_compile_options(-fsanitize=${RB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RB_SANITIZE})
endif()
# Extra instrumentation for every target (the fuzz build passes coverage).
set(RB_COVERAGE_FLAGS "" CACHE STRING "Compile flags for coverage instrumentation")
if(RB_COVERAGE_FLAGS)
  add_compile_options(${RB_COVERAGE_FLAGS})
endif()
# clang does not link the sanitizer runtime into shared libraries; their
# runtime symbols come from the executable, so undefined symbols are allowed
# there only in that configuration.
set(RB_NO_UNDEFINED -Wl,-z,defs)
if(RB_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(RB_NO_UNDEFINED "")
endif()

if(WIN32)
  # Self-contained binaries: the C++ runtime is linked in; only system DLLs
  # (msvcrt, kernel32, ...) are needed. malloc/free come from msvcrt, the one
  # process-wide C heap shared by all modules.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# 32-bit x86: float and double arithmetic in SSE registers, so results named
# as single or double precision come out the same as in 64-bit builds (x87
# keeps excess precision). Windows callers may hand over a 4-byte aligned
# stack, hence the realignment there.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
  if(WIN32)
    add_compile_options(-mstackrealign)
  endif()
endif()

# Every multiply and add rounds on its own: the vector forms are checked to
# give the plain forms' exact bytes step by step, which a fused multiply-add
# (GCC contracts by default where the target has FMA, say with -march=native)
# would break.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/plugins.cmake)

# The host's folder for this build's platform inside a plug-in package
# ("<module>/Build Resources/<folder>/"); the names are the host's own and
# case-sensitive. Empty where the host has no folder we build for.
set(RB_PACKAGE_PLATFORM "")
if(APPLE)
  if(CMAKE_OSX_ARCHITECTURES STREQUAL "x86_64" OR (NOT CMAKE_OSX_ARCHITECTURES AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64"))
    set(RB_PACKAGE_PLATFORM "Mac x86-64")
  endif()
elseif(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(RB_PACKAGE_PLATFORM "Windows x86-64")
  else()
    set(RB_PACKAGE_PLATFORM "Windows")
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(RB_PACKAGE_PLATFORM "Linux x86-64")
  else()
    set(RB_PACKAGE_PLATFORM "Linux X86")
  endif()
endif()

# GNU ld limits the exports with a version script, Apple's ld64 with a list
# of exported symbols (Mach-O names carry a leading underscore).
set(RB_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exports.map)
set(RB_EXPORTED_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/exports_macos.txt)

# rb_add_module(NAME SOURCES src... [LIBS lib...])
# Builds NAME_internal (static, for tests that need internals) and the module
# NAME (shared, exporting only REALPluginMain). The entry that calls
# PluginEntry lives in the host binding library every module links.
function(rb_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_internal STATIC ${M_SOURCES})
  target_link_libraries(${name}_internal PUBLIC rb_host_plugin ${M_LIBS} PRIVATE rb_warnings)
  set_target_properties(${name}_internal PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32)
    target_compile_options(${name}_internal PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()

  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/host/module_anchor.cpp)
  target_link_libraries(${name} PRIVATE rb_warnings
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_internal>")
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
  elseif(APPLE)
    # Not built on this project's machines so far: the branch follows
    # Apple's linker documentation.
    set_target_properties(${name} PROPERTIES SUFFIX ".dylib")
    target_link_options(${name} PRIVATE -Wl,-exported_symbols_list,${RB_EXPORTED_SYMBOLS})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${RB_EXPORTED_SYMBOLS})
  else()
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    target_link_options(${name} PRIVATE ${RB_NO_UNDEFINED} -Wl,--version-script=${RB_VERSION_SCRIPT})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${RB_VERSION_SCRIPT})
  endif()
  set_property(GLOBAL APPEND PROPERTY RB_MODULES ${name})
endfunction()

# Files of the static libraries are whole-archived into each module; the
# archive must be position independent.
