# Run by CPack after each generator. CPack writes the members of a .tar.gz in
# the order the file system lists the staged tree, which differs from one
# file system to the next: sort-archive.py puts them in name order.
# strip-nondeterminism then normalises what it knows of both archives: the
# gzip header, and the order, times and modes of the .zip's entries. The
# .deb and the .rpm are in name order already.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    if(NOT CPACK_TARN_PYTHON3)
      message(FATAL_ERROR "python3 is needed to put the members of ${package} in order")
    endif()
    execute_process(COMMAND ${CPACK_TARN_PYTHON3} ${CPACK_TARN_SORT_ARCHIVE} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    if(NOT CPACK_TARN_STRIP_NONDETERMINISM)
      message(FATAL_ERROR "strip-nondeterminism is needed to normalise ${package}")
    endif()
    # A .zip entry holds its time in local time.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CPACK_TARN_STRIP_NONDETERMINISM}
                            --timestamp ${CPACK_TARN_SOURCE_DATE_EPOCH} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
