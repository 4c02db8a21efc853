# Run by CPack between staging the files and building the package (CPACK_PRE_BUILD_SCRIPTS):
# strips the staged program as dh_strip strips an executable, leaving the build's own copy alone.
set(program "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KARVO_PROGRAM}")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "the staged program ${program} is missing")
endif()
execute_process(COMMAND "${CPACK_KARVO_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                COMMAND_ERROR_IS_FATAL ANY)
