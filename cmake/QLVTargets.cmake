# Helpers that turn a folder of sources into one of the project's targets.
# Sources are globbed so that adding a file needs no edit here.

set(QLV_WARNINGS -Wall -Wextra -Werror)

# qlv_library(<name> [DEPS <targets>...])
# One static library from every .cpp in the current folder; the folder's
# parent (the source root) is the include root: #include "engine/base/X.h",
# also when the tree is built as part of another project (tests/fuzz).
function(qlv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_compile_options(${name} PRIVATE ${QLV_WARNINGS})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
