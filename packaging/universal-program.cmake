# Run by CPack on the staged tree of the macOS archive before it is packed:
# one build makes one processor's program, and scripts/release.sh joins the
# two into one universal program, which it names with
# `cpack -D CPACK_TARN_UNIVERSAL_PROGRAM=PATH`. Without it the archive holds
# this build's program alone, as a build on a Mac would.
if(CPACK_TARN_UNIVERSAL_PROGRAM)
  file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  list(FILTER programs INCLUDE REGEX "/bin/tarn-hosting$")
  list(LENGTH programs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one staged bin/tarn-hosting, found: ${programs}")
  endif()
  file(COPY_FILE "${CPACK_TARN_UNIVERSAL_PROGRAM}" "${programs}")
  # The mode the install rule gave, whatever the umask that made the copy.
  file(CHMOD "${programs}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
