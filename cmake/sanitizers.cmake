# ZARV_SANITIZE=address,undefined builds everything with those sanitizers, in
# a build folder of its own (scripts/sanitize-tests.sh). Every check stays
# on, and the first report ends the program, so that a test cannot pass
# through one.
set(ZARV_SANITIZE "" CACHE STRING "Sanitizers to build with, for example address,undefined")
if(ZARV_SANITIZE)
  add_compile_options(-fsanitize=${ZARV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZARV_SANITIZE})
endif()
