# cmake -DCLANG=<clang++> -DSCRIPT=<QLVTextBatch.cmake> -DWORK=<dir> -P check_text_batch.cmake:
# a batch of sources as clang compiles it still reports each file's unused
# file-local names, at that file's own lines, as a lone compile would; a
# file without a last line break does not swallow the next one's #line; the
# paths it names are found from the folder the compile runs in.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib" "${WORK}/build")
file(WRITE "${WORK}/lib/A.cpp" [=[
namespace {
const int kUnusedInA = 1;
}  // namespace

static inline int UnusedInlineInA() { return 2; }
int UsedA() { return 0; }]=])
file(WRITE "${WORK}/lib/B.cpp" [=[
#include <cstdint>

static int32_t gUnusedInB = 3;
constexpr int kUsedInB = 4;
int UsedB() { return kUsedInB; }
]=])
file(WRITE "${WORK}/files" "lib/A.cpp\nlib/B.cpp\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DFILES=${WORK}/files" "-DROOT=${WORK}" "-DOUT=${WORK}/build/batch.cpp"
                        -DLINE_ROOT=.. -P "${SCRIPT}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the batch script failed: ${_status}")
endif()
execute_process(COMMAND "${CLANG}" -std=c++20 -Wall -Wextra -fsyntax-only batch.cpp
                WORKING_DIRECTORY "${WORK}/build" RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
set(_wrong "")
if(NOT _status EQUAL 0)
  string(APPEND _wrong "the batch does not compile (status ${_status})\n")
endif()
foreach(_expected "../lib/A.cpp:2:11: warning: unused variable 'kUnusedInA'"
                  "../lib/A.cpp:5:19: warning: unused function 'UnusedInlineInA'"
                  "../lib/B.cpp:3:16: warning: unused variable 'gUnusedInB'")
  string(FIND "${_out}" "${_expected}" _at)
  if(_at EQUAL -1)
    string(APPEND _wrong "missing: ${_expected}\n")
  endif()
endforeach()
string(REGEX MATCHALL "warning:" _warnings "${_out}")
list(LENGTH _warnings _count)
if(NOT _count EQUAL 3)
  string(APPEND _wrong "${_count} warnings, expected 3\n")
endif()
if(_wrong)
  message(FATAL_ERROR "${_wrong}clang said:\n${_out}")
endif()
