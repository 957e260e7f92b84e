# Checks the desktop entry with desktop-file-validate (Debian's
# desktop-file-utils). Any line it prints fails the check, hints included:
# an entry with two main categories, for example, is listed twice in menus.
#
#   cmake -DENTRY=<file.desktop> -P desktop_entry.cmake
execute_process(COMMAND desktop-file-validate "${ENTRY}"
                OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${ENTRY} (status ${status}; needs desktop-file-utils):\n${report}")
endif()
