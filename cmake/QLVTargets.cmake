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

include("${CMAKE_CURRENT_LIST_DIR}/QLVIncludeBatches.cmake")

# A library's sources compile QLV_SOURCE_BATCH at a time (0: each alone),
# each batch a generated file that includes them by their path from the top
# of the tree: the headers they share, most of a compile's time under the
# sanitizers, are parsed once a batch, and the compiler cache serves a batch
# to a checkout in any folder. For the builds whose speed nobody measures
# (the sanitized tests, the fuzz targets, clang's compile-only check of a
# standard build type: scripts/build-types.sh --objects); a build for the
# benchmarks or a package compiles each file alone.
if(QLV_SANITIZE)
  set(QLV_SOURCE_BATCH 8 CACHE STRING "Library sources compiled together (0: each alone)")
else()
  set(QLV_SOURCE_BATCH 0 CACHE STRING "Library sources compiled together (0: each alone)")
endif()
# Compiled alone: each has a file-local helper or constant whose name
# another file of its library also uses; the cipher objects' own allocation
# functions, seen inline beside their callers, make g++ 12 report a
# mismatched delete that is none.
set(QLV_SOURCES_ALONE
    engine/crypto/CryptObject.cpp
    engine/crypto/CipherBlowfish.cpp engine/crypto/CipherRijndael.cpp engine/crypto/CipherSquare.cpp
    engine/schema/QLVIndexDef.cpp engine/compression/QLVStreamPacker.cpp
    engine/storage/QLVDatabaseFile.cpp engine/storage/QLVDatabaseFreeSpaceManager.cpp
    engine/expressions/QLVExprNodeVarcharResultFunction.cpp engine/expressions/QLVExprNodeArithmetic.cpp
    engine/tables/QLVTableFind.cpp engine/tables/QLVTableForeignKeys.cpp engine/tables/QLVTableRecords.cpp
    engine/tables/QLVDiskTableData.cpp engine/tables/QLVDiskRecordManager.cpp engine/tables/QLVBTreeIndex.cpp
    engine/tables/QLVIndexManager.cpp engine/tables/QLVTemporaryTableData.cpp
    engine/sql/QLVAOGroupBy.cpp engine/sql/QLVAOJoin.cpp engine/sql/QLVAOUnion.cpp engine/sql/QLVRecordComparison.cpp
    engine/sql/QLVStoredFunctionStatements.cpp engine/components/QLVDataSet.cpp)

# qlv_library(<name> [DEPS <targets>...])
# One static library from every .cpp in the current folder; the folder's
# parent (the source root) is the include root: #include "engine/base/X.h",
# also when the tree is built as part of another project (tests/fuzz).
function(qlv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_sources)
    add_library(${name} STATIC ${_sources})
    if(QLV_SOURCE_BATCH GREATER 0)
      set(_batched "")
      foreach(_source IN LISTS _sources)
        file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}" "${_source}")
        if(NOT _relative IN_LIST QLV_SOURCES_ALONE)
          set_source_files_properties("${_source}" PROPERTIES HEADER_FILE_ONLY ON)
          list(APPEND _batched "${_source}")
        endif()
      endforeach()
      qlv_include_batches(${name} "${PROJECT_SOURCE_DIR}" ${QLV_SOURCE_BATCH} ${_batched})
    endif()
    target_compile_options(${name} PRIVATE ${QLV_WARNINGS})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
