# Compiles go through ccache when it is installed. Those that read a
# precompiled header (every batch of test files, every fuzz target: half the
# compiles and most of the build's time) are cached only when ccache is told
# to accept the header's defines and times; without that it runs them all
# again on every build.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" "${CCACHE_PROGRAM}")
endif()
