# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the completion script of SHELL_NAME to OUTPUT, as PROGRAM prints it:
#   cmake -DPROGRAM=... -DSHELL_NAME=bash|zsh -DOUTPUT=... -P Completion.cmake
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${PROGRAM}" completion "${SHELL_NAME}"
    OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
