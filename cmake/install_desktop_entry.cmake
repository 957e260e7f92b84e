# Run by `cmake --install` (see src/CMakeLists.txt): writes the desktop entry
# with the installed program's full path in Exec and installs it into
# <prefix>/<datadir>/applications. A menu starts the program by that path,
# so it is found whether or not <prefix>/bin is on the session's PATH.
#
# Expects ENTRY_TEMPLATE (the entry with "Exec=zarv-desktop"), APPDIR (the
# program's folder, relative to the prefix or absolute) and DATADIR (relative
# to the prefix or absolute). The entry is written where it goes, not in the
# build tree: an install through sudo leaves nothing of root's there.
if(IS_ABSOLUTE "${APPDIR}")
  set(program "${APPDIR}/zarv-desktop")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${APPDIR}/zarv-desktop")
endif()
if(IS_ABSOLUTE "${DATADIR}")
  set(destination "${DATADIR}/applications")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${DATADIR}/applications")
endif()
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "The desktop entry cannot name a program whose path holds a line break: ${program}")
endif()

# The path as one argument in double quotes, as the desktop entry
# standard asks for one with blanks or other reserved characters: inside
# the quotes ", `, $ and \ take a backslash; a literal % is written %%. The
# rule for string values then doubles every backslash (it is undone first).
set(exec "${program}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")

file(READ "${ENTRY_TEMPLATE}" entry)
# (A plain replace: a regular expression's replacement would take the
# backslashes for its own.)
string(REGEX MATCH "\nExec=[^\n]*" line "${entry}")
if(line STREQUAL "")
  message(FATAL_ERROR "${ENTRY_TEMPLATE} has no Exec line")
endif()
string(REPLACE "${line}" "\nExec=\"${exec}\"" entry "${entry}")
set(installed "${destination}/zarv-desktop.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${installed}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${destination}")
file(WRITE "$ENV{DESTDIR}${installed}" "${entry}")
file(CHMOD "$ENV{DESTDIR}${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Listed in install_manifest.txt with every other file (scripts/uninstall.sh
# removes what it lists).
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${installed}")
