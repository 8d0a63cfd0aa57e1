# cmake -DFILES=<list> -DROOT=<dir> -DOUT=<file> -P QLVTextBatch.cmake:
# writes OUT, the text of each file the list names (a path from ROOT a line),
# each behind a #line with that path (cmake/QLVIncludeBatches.cmake).
file(STRINGS "${FILES}" _files)
set(_text "")
foreach(_file IN LISTS _files)
  file(READ "${ROOT}/${_file}" _body)
  string(APPEND _text "#line 1 \"${_file}\"\n${_body}")
  if(NOT _body MATCHES "\n$")
    string(APPEND _text "\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${_text}")
