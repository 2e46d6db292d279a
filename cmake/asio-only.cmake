# Asio is header-only and the same for every target, but the host's include
# folder holds Linux headers too: a cross compiler sees a folder that holds
# only Asio's. Included by the cross toolchain files.
set(TARN_HOST_ASIO_DIR /usr/include)
set(TARN_ASIO_ONLY_DIR ${CMAKE_BINARY_DIR}/asio-include)
if(EXISTS ${TARN_HOST_ASIO_DIR}/asio.hpp AND NOT EXISTS ${TARN_ASIO_ONLY_DIR}/asio.hpp)
  file(MAKE_DIRECTORY ${TARN_ASIO_ONLY_DIR})
  file(CREATE_LINK ${TARN_HOST_ASIO_DIR}/asio.hpp ${TARN_ASIO_ONLY_DIR}/asio.hpp SYMBOLIC)
  file(CREATE_LINK ${TARN_HOST_ASIO_DIR}/asio ${TARN_ASIO_ONLY_DIR}/asio SYMBOLIC)
endif()
set(ASIO_INCLUDE_DIR ${TARN_ASIO_ONLY_DIR} CACHE PATH "Folder holding asio.hpp")
