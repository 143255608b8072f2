# Run by cpack before it makes each Windows package: signs every program
# installed for it with CPACK_TOLMIR_SIGN_COMMAND (see windows.cmake), after
# stripping, which would break a signature made before.
separate_arguments(tolmir_sign UNIX_COMMAND "${CPACK_TOLMIR_SIGN_COMMAND}")
file(GLOB_RECURSE tolmir_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(program ${tolmir_programs})
  execute_process(COMMAND ${tolmir_sign} "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Signing ${program} failed (${status}): ${CPACK_TOLMIR_SIGN_COMMAND}")
  endif()
  message(STATUS "Signed ${program}")
endforeach()
