# Run by CPack after each generator: CPack writes the members of a .tar.gz or
# a .zip in the order the file system lists the staged tree, which differs
# from one file system to the next. The .deb and the .rpm are in name order
# already.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    if(NOT CPACK_TARN_PYTHON3)
      message(FATAL_ERROR "python3 is needed to put the members of ${package} in order")
    endif()
    execute_process(COMMAND ${CPACK_TARN_PYTHON3} ${CPACK_TARN_SORT_ARCHIVE} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
