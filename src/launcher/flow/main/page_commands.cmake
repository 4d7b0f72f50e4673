# Turns the program's lists of page commands and settings fields into the page's tables:
#   cmake -DINPUT=page_commands.h -DOUTPUT=commands.js -P page_commands.cmake
# Every "constexpr int kName = N;" line of the header gives `Table.NAME = N` in the script, where
# Table is the namespace the line stands in ("Command" for PageCommand) and NAME the constant's
# name without its "k", in capitals, with "_" between its words (kRunSysLV gives RUN_SYS_LV).
# Anything else in the header is not read.

cmake_policy(SET CMP0057 NEW)

include("${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/write_if_changed.cmake")

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "page_commands.cmake needs -DINPUT=<header> -DOUTPUT=<script>")
endif()

file(STRINGS "${INPUT}" lines REGEX "^(constexpr int k[A-Za-z0-9]+ = [0-9]+;|namespace [A-Za-z0-9]+ {)")
set(tables "")
set(table "")
set(entries "")
set(names "")
# Closes the table being read: `var <table> = {...};` in the script.
macro(close_table)
  if(NOT table STREQUAL "")
    if(entries STREQUAL "")
      message(FATAL_ERROR "${INPUT}: namespace ${table} has no constant")
    endif()
    string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
    set(script_name "${table}")
    if(table STREQUAL "PageCommand")
      set(script_name "Command")
    endif()
    string(APPEND tables "var ${script_name} = {\n${entries}};\n")
  endif()
  set(entries "")
  set(names "")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^namespace ([A-Za-z0-9]+) {")
    set(next_table "${CMAKE_MATCH_1}")
    close_table()
    set(table "${next_table}")
    continue()
  endif()
  if(table STREQUAL "")
    message(FATAL_ERROR "${INPUT}: a constant outside a namespace: ${line}")
  endif()
  string(REGEX REPLACE "^constexpr int k([A-Za-z0-9]+) = ([0-9]+);.*$" "\\1" name "${line}")
  string(REGEX REPLACE "^constexpr int k([A-Za-z0-9]+) = ([0-9]+);.*$" "\\2" value "${line}")
  # A word starts at a capital that follows a small letter or a digit, and at the last capital
  # of a run of capitals that a small letter follows (OBDiag gives OB_Diag).
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" snake "${name}")
  string(REGEX REPLACE "([A-Z])([A-Z][a-z])" "\\1_\\2" snake "${snake}")
  string(TOUPPER "${snake}" snake)
  if(snake IN_LIST names)
    message(FATAL_ERROR "${INPUT}: two constants of ${table} are named ${snake}")
  endif()
  list(APPEND names "${snake}")
  string(APPEND entries "  ${snake}: ${value},\n")
endforeach()
close_table()
if(NOT tables MATCHES "var Command = ")
  message(FATAL_ERROR "${INPUT}: no command found")
endif()

get_filename_component(input_name "${INPUT}" NAME)
set(content "// Generated at build time from ${input_name} by page_commands.cmake; edit that header.
// The page's command numbers and settings fields, the same lists the program uses.
${tables}")
launcher_write_if_changed("${OUTPUT}" "${content}")
