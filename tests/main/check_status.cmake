# cmake -DPROBE=<program> -DSANITIZED=<bool> -P check_status.cmake: the exit
# status of the test main for each mix of cases a process can run. Only a
# process whose every case skipped may end as a skip (77); a failure, or a
# leak found at exit, must still end it as a failure.
set(_cases
  "Skips.*" 77
  "Skips.*:Passes.*" 0
  "Passes.*" 0
  "Skips.*:Fails.*" 1
  "FailsThenSkips.*" 1
  "Skips.*:FailsThenSkips.*" 1
  "NoSuchCase.*" 0)
# A leak ends the process with the leak checker's status, whatever it is set to.
if(SANITIZED)
  list(APPEND _cases "LeaksAndSkips.*" failure "Skips.*:LeaksAndSkips.*" failure)
endif()
set(_wrong "")
list(LENGTH _cases _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _cases ${_i} _filter)
  list(GET _cases ${_j} _expected)
  execute_process(COMMAND "${PROBE}" "--gtest_filter=${_filter}" RESULT_VARIABLE _status
    OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(_expected STREQUAL "failure" AND NOT _status MATCHES "^(0|77)$")
    continue()
  endif()
  if(NOT _status STREQUAL _expected)
    string(APPEND _wrong "${_filter}: status ${_status}, expected ${_expected}\n${_out}\n")
  endif()
endforeach()
if(_wrong)
  message(FATAL_ERROR "${_wrong}")
endif()
