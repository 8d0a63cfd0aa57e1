# The sources of a test program, compiled so that the compiler cache serves
# them to any checkout, wherever it lies (with CCACHE_BASEDIR at its top, as
# scripts/test.sh sets it): no compile of test code names an absolute path.
#
# qlv_test_sources(<target> <file>...): the test files, compiled QLV_TEST_BATCH
# at a time (0: all together), each batch a generated file that includes them
# by their path from the top of the tree; they share most of what they parse
# and instantiate, so batches build in a third of the time, and their
# file-scope names must differ within a program. A file with compile options
# of its own is compiled alone.
#
# qlv_test_paths(<target> <name> <path> ...): defines the named constants of
# tests/support/TestPaths.h for <target>, in one generated file, the only
# compile of the program that depends on the checkout's place.
include("${CMAKE_CURRENT_LIST_DIR}/QLVIncludeBatches.cmake")

function(qlv_test_sources target)
  set(_batched "")
  foreach(_file IN LISTS ARGN)
    get_source_file_property(_own "${_file}" COMPILE_OPTIONS)
    if(_own)
      target_sources(${target} PRIVATE "${_file}")
      continue()
    endif()
    set_source_files_properties("${_file}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${_file}")
    get_filename_component(_full "${_file}" ABSOLUTE)
    list(APPEND _batched "${_full}")
  endforeach()
  qlv_include_batches(${target} "${PROJECT_SOURCE_DIR}" ${QLV_TEST_BATCH} ${_batched})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  # clang's batches hold their files' text, apart from the folders the files
  # include their neighbours from.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND _batched)
    list(TRANSFORM _batched REPLACE "/[^/]*$" "" OUTPUT_VARIABLE _folders)
    list(REMOVE_DUPLICATES _folders)
    target_include_directories(${target} PRIVATE ${_folders})
  endif()
endfunction()

function(qlv_test_paths target)
  set(_text "#include \"support/TestPaths.h\"\n\nnamespace qlv::test::paths {\n")
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _name _path)
    string(APPEND _text "const char ${_name}[] = \"${_path}\";\n")
  endwhile()
  string(APPEND _text "}\n")
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp")
  file(GENERATE OUTPUT "${_file}" CONTENT "${_text}")
  target_sources(${target} PRIVATE "${_file}")
  set_source_files_properties("${_file}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
