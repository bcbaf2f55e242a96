# Shared build rules: warnings, sanitizers, and the module recipe.

add_library(rb_warnings INTERFACE)
target_compile_options(rb_warnings INTERFACE -Wall -Wextra -Werror)

if(RB_SANITIZE)
  add_compile_options(-fsanitize=${RB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RB_SANITIZE})
endif()

if(WIN32)
  # Self-contained binaries: the C++ runtime is linked in; only system DLLs
  # (msvcrt, kernel32, ...) are needed. malloc/free come from msvcrt, the one
  # process-wide C heap shared by all modules.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

set(RB_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exports.map)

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
    target_compile_options(${name}_internal PRIVATE -fno-gnu-unique)
  endif()

  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/host/module_anchor.cpp)
  target_link_libraries(${name} PRIVATE rb_warnings
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_internal>")
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
  else()
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
    target_link_options(${name} PRIVATE -Wl,-z,defs -Wl,--version-script=${RB_VERSION_SCRIPT})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${RB_VERSION_SCRIPT})
  endif()
  set_property(GLOBAL APPEND PROPERTY RB_MODULES ${name})
endfunction()

# Files of the static libraries are whole-archived into each module; the
# archive must be position independent.
