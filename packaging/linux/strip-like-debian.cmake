# CPack runs this on the staging folder before it makes the package: the ELF files lose what
# Debian's own packages lose (dh_strip): the compiler's .comment and .note sections, and every
# symbol that linking does not need. The package stays as small as Debian's, and lintian quiet.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}")
  message(FATAL_ERROR "strip-like-debian: no staging folder «${stage}»")
endif()
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${stage}/*")
foreach(file ${candidates})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic HEX LIMIT 4)
  if(NOT magic STREQUAL "7f454c46")  # "\x7fELF"
    continue()
  endif()
  execute_process(COMMAND "${CPACK_SONVARO_STRIP}" --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${file}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "strip-like-debian: ${file}: ${err}")
  endif()
endforeach()
