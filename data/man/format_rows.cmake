# Writes the quellivo-batch man page with its table of formats taken from the program's own
# --list-formats, so the page lists exactly the formats of the format table.
#   cmake -DPROGRAM=quellivo-batch -DSOURCE=quellivo-batch.1.in -DOUTPUT=quellivo-batch.1 -P format_rows.cmake
execute_process(COMMAND ${PROGRAM} --list-formats OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR listing STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --list-formats failed: ${status}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(FORMAT_ROWS "")
foreach(line IN LISTS lines)
  # Columns stand two or more blanks apart; an item's text has single blanks only.
  string(REGEX REPLACE "  +" "\t" row "${line}")
  string(REPLACE "-" "\\-" row "${row}")
  string(REGEX REPLACE "\tname([^\t]*)$" "\t\\\\fIname\\\\fR\\1" row "${row}")
  if(FORMAT_ROWS)
    string(APPEND FORMAT_ROWS "\n")
  endif()
  string(APPEND FORMAT_ROWS "${row}")
endforeach()
configure_file(${SOURCE} ${OUTPUT} @ONLY)
