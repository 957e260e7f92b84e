# Files compiled on their own rather than in a batch: each has a file-local
# helper (in an unnamed namespace) whose name another file of its batch uses
# too, which one translation unit cannot hold twice. A new collision shows as
# a "redefinition" or an "ambiguous" call in a Unity/ source: rename the
# helper, or list the file here.
set(ZARV_UNITY_ALONE
  # (Added files: on their own, the batches of the files after them stay
  # as they were.)
  src/base/text/bounded_text.cpp
  src/features/policy/providers/rule_list_model.cpp
  tests/base/bounded_text_test.cpp
  tests/features/policy/rule_list_model_test.cpp
  # New files that would otherwise move the files after them into other
  # batches (and so into collisions of their helpers).
  src/base/storage/set_aside_values.cpp
  src/app/set_aside_notice.cpp
)
# A source file's properties belong to the folder whose targets build it:
# src/ for the libraries, the test's own folder for a test program.
foreach(_file ${ZARV_UNITY_ALONE})
  get_filename_component(_folder ${CMAKE_SOURCE_DIR}/${_file} DIRECTORY)
  if(_file MATCHES "^src/")
    set(_folder ${CMAKE_SOURCE_DIR}/src)
  elseif(NOT ZARV_BUILD_TESTS)
    continue()
  endif()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${_file} DIRECTORY ${_folder}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
