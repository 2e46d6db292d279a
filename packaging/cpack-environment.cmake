# Read by CPack before each generator installs and packs the tree: the
# environment that CPack itself and the tools it starts (strip, rpmbuild)
# read their dates from.
# The configured date, so that the change log inside a package and the
# package itself agree even when the shell that runs cpack sets another.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TARN_SOURCE_DATE_EPOCH}")
# A .zip entry holds its time in local time: the packager's time zone would
# change the bytes.
set(ENV{TZ} UTC)
