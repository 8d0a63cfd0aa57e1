# Helpers that turn a folder of sources into one of the project's targets.
# Sources are globbed so that adding a file needs no edit here.

set(QLV_WARNINGS -Wall -Wextra -Werror)
# g++ 12's optimiser sees an unbounded length in the memcmp its own headers
# call to order byte vectors (a map keyed by them, at -O3), and an overlap in
# the memcpy of "literal" + std::string&&: known false alarms of the standard
# library, still shown but not failing the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(alarm stringop-overread restrict)
    list(APPEND QLV_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-error=${alarm}>)
  endforeach()
endif()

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
