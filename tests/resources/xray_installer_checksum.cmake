# Configures the project with a known installer checksum in a scratch folder,
# runs the installer's source file through the preprocessor with exactly the
# command that build would compile it with, and looks for the checksum where
# the file uses it: a checksum given at configure time must end up in the
# program, not only in the cache. (Preprocessing shows that as well as a
# compile, at a tenth of its cost: a compile of the file took most of this
# test's time on a loaded machine.)
#
#   cmake -DSOURCE=<tree> -DSCRATCH=<folder> -P xray_installer_checksum.cmake
set(checksum "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DZARV_BUILD_TESTS=OFF -DZARV_BUILD_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
          -DZARV_XRAY_INSTALLER_SHA256=${checksum}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Configuring with a checksum failed (${status}):\n${output}")
endif()

file(READ "${SCRATCH}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file MATCHES "/features/deployment/services/deployment_commands\\.cpp$")
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "No compile command of its own for deployment_commands.cpp: it went into a batch, "
                      "without the definition the file needs")
endif()

# The same command, preprocessing only, writing where this check can read it.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(compile "")
set(skip FALSE)
foreach(argument ${arguments})
  if(skip)
    set(skip FALSE)
  elseif(argument STREQUAL "-o")
    set(skip TRUE)
  else()
    list(APPEND compile "${argument}")
  endif()
endforeach()
set(preprocessed "${SCRATCH}/deployment_commands_check.ii")
execute_process(COMMAND ${compile} -E -o "${preprocessed}" WORKING_DIRECTORY "${directory}"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Preprocessing deployment_commands.cpp as the build would compile it failed (${status}):\n${output}")
endif()
# The line that gives the checksum to the program, with the value in place.
file(STRINGS "${preprocessed}" found REGEX "kXrayInstallerSha256 = \"${checksum}\"")
file(REMOVE_RECURSE "${SCRATCH}")
if(found STREQUAL "")
  message(FATAL_ERROR "The configured installer checksum is not in the compiled deployment_commands.cpp")
endif()
