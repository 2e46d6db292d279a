# Run by CPack on the staged tree before it is packed: every file takes
# SOURCE_DATE_EPOCH as its time. The archive generators write that time
# themselves, but rpmbuild only lowers later times to it, and a checkout
# older than its commit would keep its own.
find_program(FIND_PROGRAM find REQUIRED)
execute_process(COMMAND ${FIND_PROGRAM} ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
                        -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
