# launcher_write_if_changed(<file> <content>): writes only when the content differs, so that
# nothing depending on a generated file is rebuilt when a generator runs again with the same
# result. For the generators run with "cmake -P".
function(launcher_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()
