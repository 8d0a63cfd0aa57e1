# qlv_include_batches(<target> <root> <size> <file>...): adds to <target>
# the generated files <target>_batches/batch_<n>.cpp, each holding <size>
# of the files (0: all in one) by their path from <root>, so that the
# compiler cache serves a batch to a checkout in any folder.
#
# For g++ a batch includes its files. clang looks for unused file-local
# names (constants, variables, inline functions) only in the file it was
# given, not in those it includes: for clang a batch is its files' own text,
# each behind a #line with its path, copied again when one of them changes
# (by a step of its own, which waits for nothing the target links). That
# path counts from the build's top folder, where the compiles run: the
# compiler cache then finds the file a #line names and looks the batch up
# by its files, without preprocessing it, and the text is the same in any
# checkout whose build folder lies as deep.
function(qlv_include_batches target root size)
  set(_prefix "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch")
  set(_batches "")
  set(_group "")
  file(RELATIVE_PATH _line_root "${CMAKE_BINARY_DIR}" "${root}")
  list(LENGTH ARGN _left)
  foreach(_file IN LISTS ARGN)
    file(RELATIVE_PATH _relative "${root}" "${_file}")
    list(APPEND _group "${_relative}")
    list(LENGTH _group _count)
    math(EXPR _left "${_left} - 1")
    if(_count EQUAL size OR _left EQUAL 0)
      list(LENGTH _batches _index)
      set(_batch "${_prefix}_${_index}.cpp")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        list(JOIN _group "\n" _text)
        file(CONFIGURE OUTPUT "${_batch}.files" CONTENT "${_text}\n" @ONLY)
        list(TRANSFORM _group PREPEND "${root}/" OUTPUT_VARIABLE _sources)
        set(_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QLVTextBatch.cmake")
        add_custom_command(OUTPUT "${_batch}"
          COMMAND "${CMAKE_COMMAND}" "-DFILES=${_batch}.files" "-DROOT=${root}" "-DOUT=${_batch}" "-DLINE_ROOT=${_line_root}" -P "${_script}"
          DEPENDS ${_sources} "${_batch}.files" "${_script}" VERBATIM)
        set_source_files_properties("${_batch}" PROPERTIES SKIP_AUTOGEN ON)
      else()
        list(TRANSFORM _group PREPEND "#include \"")
        list(TRANSFORM _group APPEND "\"\n")
        list(JOIN _group "" _text)
        file(CONFIGURE OUTPUT "${_batch}" CONTENT "${_text}" @ONLY)
      endif()
      list(APPEND _batches "${_batch}")
      set(_group "")
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND _batches)
    add_custom_target(${target}_text DEPENDS ${_batches})
    add_dependencies(${target} ${target}_text)
  endif()
  target_sources(${target} PRIVATE ${_batches})
endfunction()
