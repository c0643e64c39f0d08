# Writes a help2man include file: the fixed sections of tovalin-cli.h2m, then
# a SUBCOMMANDS section with each subcommand's own --help, verbatim.
# Usage: cmake -DPROGRAM=path/to/tovalin-cli -DOUTPUT=file.h2m -P man-subcommands.cmake

get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(READ ${here}/tovalin-cli.h2m text)
string(APPEND text "\n[SUBCOMMANDS]\n")
foreach(sub probe list split-time split-size split-silence merge)
  execute_process(COMMAND ${PROGRAM} ${sub} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${sub} --help failed")
  endif()
  # roff: a backslash is written \e; a line may not start with . or '.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${sub}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
