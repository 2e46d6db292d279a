# Two builds of one commit give the same bytes, wherever and whenever they
# run (docs/building.md, "Reproducible builds").
#
# TARN_SOURCE_DATE_EPOCH is the one date every artefact carries: the
# environment's SOURCE_DATE_EPOCH at configure time, else the time of the
# commit checked out, else (a source tree without its history, as unpacked
# from an archive) the time of the top CMakeLists.txt. It is exported here
# for what runs at configure time (string(TIMESTAMP)) and handed to CPack,
# which exports it again for itself and the tools it starts
# (packaging/cpack-environment.cmake).
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(TARN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE TARN_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(TARN_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt TARN_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "No commit time: dates are those of CMakeLists.txt; set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${TARN_SOURCE_DATE_EPOCH}")
endif()
if(NOT TARN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${TARN_SOURCE_DATE_EPOCH}")
endif()

# The checkout's and the build's directories are the only paths that differ
# between two builds; the compiler writes them into debug information and
# into every __FILE__ or source_location string (asio's, in the Windows build,
# come from the build directory). The build directory is named last: GCC tries
# the last map first, and it usually lies inside the checkout.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()

# Directories made by `cmake --install` and by CPack's staging do not take
# their mode from the packager's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
