# Run by ctest (through the include file of cmake/QLVTestCases.cmake) when a
# test program is newer than its list: lists the program's cases and writes
# QLV_OUT, the ctest tests for them. Names are GoogleTest's: Suite.Case,
# Prefix/Suite.Case/Name for a parameterised case (no printed value),
# Suite.Case<Type> for a typed one. In QLV_MODE batches, the cases below
# QLV_ALONE seconds run per suite in processes of up to QLV_BATCH seconds
# each, named "Suite.* of program" (", part 2" ... when a suite needs more);
# their own output names a case that fails or skips; such a process is
# reported skipped only when every case in it skipped.

execute_process(COMMAND "${QLV_EXE}" --gtest_list_tests WORKING_DIRECTORY "${QLV_WORKDIR}"
  TIMEOUT 300 OUTPUT_VARIABLE _listing RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${QLV_EXE} failed (${_result}):\n${_listing}")
endif()

# Hundredths of a second each case took, from the kept costs.
function(qlv_cost_of name out)
  set(_c "${_qlv_cost_${name}}")
  if(_c STREQUAL "")
    set(_c 100)
  endif()
  set(${out} ${_c} PARENT_SCOPE)
endfunction()
file(STRINGS "${QLV_COSTS}" _cost_lines REGEX " [0-9]+ [0-9]+(\\.[0-9]*)?$")
foreach(_line IN LISTS _cost_lines)
  if(_line MATCHES "^(.*) [0-9]+ ([0-9]+)(\\.([0-9]*))?$")
    set(_frac "${CMAKE_MATCH_4}00")
    string(SUBSTRING "${_frac}" 0 2 _frac)
    math(EXPR _hundredths "${CMAKE_MATCH_2} * 100 + 1${_frac} - 100")
    set("_qlv_cost_${CMAKE_MATCH_1}" ${_hundredths})
  endif()
endforeach()
math(EXPR _alone "${QLV_ALONE} * 100")
math(EXPR _limit "${QLV_BATCH} * 100")

get_filename_component(_program "${QLV_EXE}" NAME)
set(_script "")
# A process whose cases all skipped ends with status 77 (tests/support/RunCases.h).
set(_props "WORKING_DIRECTORY [==[${QLV_WORKDIR}]==] TIMEOUT 600 SKIP_RETURN_CODE 77")
macro(qlv_add_case name filter)
  string(APPEND _script "add_test([==[${name}]==] [==[${QLV_EXE}]==] [==[--gtest_filter=${filter}]==] "
    "--gtest_also_run_disabled_tests)\nset_tests_properties([==[${name}]==] PROPERTIES ${_props})\n")
endmacro()

# One batch: the cases gathered so far (their filters and costs).
set(_batch_filters "")
set(_batch_cost 0)
set(_batch_count 0)
macro(qlv_flush_batch)
  if(_batch_filters)
    math(EXPR _batch_count "${_batch_count} + 1")
    set(_name "${_suite_pretty}.* of ${_program}")
    if(_batch_count GREATER 1)
      set(_name "${_name}, part ${_batch_count}")
    endif()
    list(JOIN _batch_filters ":" _joined)
    math(EXPR _seconds "(${_batch_cost} + 99) / 100")
    string(APPEND _script "add_test([==[${_name}]==] [==[${QLV_EXE}]==] [==[--gtest_filter=${_joined}]==] "
      "--gtest_also_run_disabled_tests)\nset_tests_properties([==[${_name}]==] PROPERTIES ${_props} "
      "COST ${_seconds})\n")
    set(_batch_filters "")
    set(_batch_cost 0)
  endif()
endmacro()

string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suite "")
set(_suite_pretty "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "gtest_main\\.cc" OR _line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" _suite "${_line}")
    set(_pretty "${_suite}")
    set(_type "")
    if(_line MATCHES "#")
      string(REGEX REPLACE "/.*" "" _pretty "${_line}")
      string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "<\\1>" _type "${_line}")
    endif()
    # The types of a typed suite share its batches.
    if(NOT _pretty STREQUAL _suite_pretty)
      if(QLV_MODE STREQUAL "batches")
        qlv_flush_batch()
      endif()
      set(_batch_count 0)
      set(_suite_pretty "${_pretty}")
    endif()
    continue()
  endif()
  string(STRIP "${_line}" _case)
  string(REGEX REPLACE " +#.*" "" _case "${_case}")
  set(_name "${_suite_pretty}.${_case}${_type}")
  set(_filter "${_suite}.${_case}")
  # A disabled case is listed, under its name without the mark, and not run.
  if(_name MATCHES "(^|/|\\.)DISABLED_")
    string(REGEX REPLACE "(^|/|\\.)DISABLED_" "\\1" _name "${_name}")
    qlv_add_case("${_name}" "${_filter}")
    string(APPEND _script "set_tests_properties([==[${_name}]==] PROPERTIES DISABLED TRUE)\n")
    continue()
  endif()
  qlv_cost_of("${_name}" _cost)
  if(NOT QLV_MODE STREQUAL "batches" OR _cost GREATER_EQUAL _alone)
    qlv_add_case("${_name}" "${_filter}")
    continue()
  endif()
  math(EXPR _sum "${_batch_cost} + ${_cost}")
  if(_batch_filters AND _sum GREATER _limit)
    qlv_flush_batch()
  endif()
  list(APPEND _batch_filters "${_filter}")
  math(EXPR _batch_cost "${_batch_cost} + ${_cost}")
endforeach()
if(QLV_MODE STREQUAL "batches")
  qlv_flush_batch()
endif()
file(WRITE "${QLV_OUT}" "${_script}")
