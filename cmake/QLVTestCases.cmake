# qlv_test_cases(<target> [ALONE_FROM <seconds>] [BATCH <seconds>]): ctest
# tests for the GoogleTest cases of <target>, listed from the program when
# ctest runs it (cmake/QLVTestCasesAdd.cmake).
#
# Each case is a ctest test of its own, named as GoogleTest names it. With
# QLV_CASE_BATCHES=1 in ctest's environment (scripts/test.sh sets it) the
# cheap cases of a suite run together instead, a few processes for each suite:
# under the sanitizers a process costs half a second of CPU before and after
# its cases (registering the globals, the leak check's scan of the data),
# more than most cases themselves. A case that took ALONE_FROM seconds
# (QLV_CASE_ALONE) or more in tests/ctest-costs.txt keeps a process of its
# own; a process runs up to BATCH seconds (QLV_CASE_BATCH) of cases.
set(QLV_CASE_COSTS "${PROJECT_SOURCE_DIR}/tests/ctest-costs.txt")
set(QLV_CASE_ALONE 4 CACHE STRING "Seconds from which a case runs in a process of its own")
set(QLV_CASE_BATCH 20 CACHE STRING "Seconds of cheap cases run in one process")
set(_qlv_test_cases_script "${CMAKE_CURRENT_LIST_DIR}/QLVTestCasesAdd.cmake")

function(qlv_test_cases target)
  cmake_parse_arguments(ARG "" "ALONE_FROM;BATCH" "" ${ARGN})
  if(NOT DEFINED ARG_ALONE_FROM)
    set(ARG_ALONE_FROM ${QLV_CASE_ALONE})
  endif()
  if(NOT DEFINED ARG_BATCH)
    set(ARG_BATCH ${QLV_CASE_BATCH})
  endif()
  set(_stem "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")
  file(GENERATE OUTPUT "${_stem}_include.cmake" CONTENT
"set(_mode single)
if(\"\$ENV{QLV_CASE_BATCHES}\" STREQUAL \"1\")
  set(_mode batches)
endif()
set(_out \"${_stem}_\${_mode}.cmake\")
set(_exe \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"\${_out}\" OR \"\${_exe}\" IS_NEWER_THAN \"\${_out}\"
   OR \"${QLV_CASE_COSTS}\" IS_NEWER_THAN \"\${_out}\" OR \"${_stem}_include.cmake\" IS_NEWER_THAN \"\${_out}\" OR \"${_qlv_test_cases_script}\" IS_NEWER_THAN \"\${_out}\")
  set(QLV_EXE \"\${_exe}\")
  set(QLV_OUT \"\${_out}\")
  set(QLV_MODE \${_mode})
  set(QLV_COSTS \"${QLV_CASE_COSTS}\")
  set(QLV_ALONE ${ARG_ALONE_FROM})
  set(QLV_BATCH ${ARG_BATCH})
  set(QLV_WORKDIR \"${CMAKE_CURRENT_BINARY_DIR}\")
  include(\"${_qlv_test_cases_script}\")
endif()
include(\"\${_out}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_stem}_include.cmake")
endfunction()
