# cmake -DFILES=<list> -DROOT=<dir> -DOUT=<file> [-DLINE_ROOT=<path>] -P QLVTextBatch.cmake:
# writes OUT, the text of each file the list names (a path from ROOT a line),
# each behind a #line with that path, put after LINE_ROOT when given
# (cmake/QLVIncludeBatches.cmake).
file(STRINGS "${FILES}" _files)
set(_text "")
set(_line_prefix "")
if(LINE_ROOT)
  string(REGEX REPLACE "/+$" "" _line_prefix "${LINE_ROOT}")
  string(APPEND _line_prefix "/")
endif()
foreach(_file IN LISTS _files)
  file(READ "${ROOT}/${_file}" _body)
  string(APPEND _text "#line 1 \"${_line_prefix}${_file}\"\n${_body}")
  if(NOT _body MATCHES "\n$")
    string(APPEND _text "\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${_text}")
