# Builds examples/ against a staged install, from scratch, twice: with find_package, and with
# the compiler driven by the pkg-config files alone.
#   cmake -DSOURCE=<examples> -DSTAGE=<prefix> -DOUT=<dir> -DGENERATOR=... -DCXX=...
#         -DBUILD_TYPE=... -DLINK_FLAGS=... -DLIBDIR=... -P build_example.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT}/cmake -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT}/cmake COMMAND_ERROR_IS_FATAL ANY)

set(ENV{PKG_CONFIG_PATH} ${STAGE}/${LIBDIR}/pkgconfig)
execute_process(
  COMMAND pkg-config --cflags --libs safeurl-http safeurl-com safeurl-json safeurl-platform-stream
          safeurl-platform-script
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
execute_process(
  COMMAND ${CXX} -std=c++20 ${SOURCE}/fetch_member.cpp -o ${OUT}/fetch_member_pkgconfig ${flags}
          ${link_flags}
  COMMAND_ERROR_IS_FATAL ANY)
