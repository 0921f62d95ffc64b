# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Runs the program given in RUN (a command line: an emulator such as wine, if any, then
# quorvik.exe) with no calculator attached, and checks its whole output and its exit status.
if(CMAKE_HOST_WIN32)
  set(no_input NUL)
else()
  set(no_input /dev/null)
endif()
execute_process(COMMAND ${RUN}
  INPUT_FILE ${no_input}
  OUTPUT_VARIABLE out
  RESULT_VARIABLE status)

# Lines may end in \r\n: the program's standard output is in text mode on Windows.
set(line_end "\r?\n")
set(expected
  "^Quorvik v0\\.1${line_end}[^\r\n]+${line_end}${line_end}fx-9860 not found! Check the USB port and Add-in status\\.${line_end}$")
if(NOT out MATCHES "${expected}")
  message(FATAL_ERROR "unexpected output:\n[${out}]")
endif()
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "exit status ${status}, expected 1; output:\n${out}")
endif()
message(STATUS "banner, \"not found\" message, exit status 1")
