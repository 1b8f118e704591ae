# Installs the build tree into a fresh staging prefix:
#   cmake -DBUILD_DIR=<build> -DSTAGE=<prefix> -P stage_install.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
                COMMAND_ERROR_IS_FATAL ANY)
