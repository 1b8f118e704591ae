# What a consumer of the staged install meets, beyond the example:
#   cmake -DSOURCE=<tests/package/consumer> -DSTAGE=<prefix> -DOUT=<dir> -DGENERATOR=...
#         -DCXX=... -DLINK_FLAGS=... -DLIBDIR=... -P consumer.cmake
# - COMPONENTS text com configures where libcurl and Duktape cannot be found, builds a shared
#   library over the archives without setting a C++ standard or -fPIC, and runs; its use of
#   convert_charset without the charset component registered says so on standard error;
# - an unknown component is named in the error;
# - the pkg-config files alone build a shared library over the archives, again without -std;
# - every installed header compiles on its own against the install, and compiled to C++17 one
#   stops at once with the one message that safeurl needs C++20.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/no-pkgconfig-modules)
set(ENV{PKG_CONFIG_LIBDIR} ${OUT}/no-pkgconfig-modules)
set(ENV{PKG_CONFIG_PATH} "")
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT}/text -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${STAGE}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "COMPONENTS text com needs more than it should:\n${out}${err}")
endif()
run(${CMAKE_COMMAND} --build ${OUT}/text)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer does not build:\n${out}${err}")
endif()
run(${OUT}/text/consumer)
if(NOT status EQUAL 0 OR NOT out STREQUAL "mid 0\n")
  message(FATAL_ERROR "the consumer ran with status ${status}: ${out}${err}")
endif()
if(NOT err MATCHES "^safeurl: no component is registered as [^\n]+: register it at start")
  message(FATAL_ERROR "an unregistered component is not told: '${err}'")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE}/unknown -B ${OUT}/unknown -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(status EQUAL 0 OR NOT said MATCHES "safeurl has no component nosuch; its components are: ")
  message(FATAL_ERROR "an unknown component is not named:\n${out}${err}")
endif()

unset(ENV{PKG_CONFIG_LIBDIR})
set(ENV{PKG_CONFIG_PATH} ${STAGE}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs safeurl-text safeurl-com)
if(NOT status EQUAL 0 OR NOT out MATCHES "-std=c\\+\\+20")
  message(FATAL_ERROR "pkg-config flags lack -std=c++20: ${out}${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${out}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
run(${CXX} -shared -fPIC ${SOURCE}/words.cpp -o ${OUT}/libwords_pkgconfig.so ${flags}
    ${link_flags})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config alone does not build a shared library:\n${out}${err}")
endif()

# Every installed header compiles on its own against the install: none reaches a header that is
# not installed (a private one, or an outside library's a consumer need not have).
file(GLOB_RECURSE headers RELATIVE ${STAGE}/include ${STAGE}/include/*.h)
file(WRITE ${OUT}/header.cpp "")
foreach(header IN LISTS headers)
  file(WRITE ${OUT}/header.cpp "#include <${header}>\n")
  run(${CXX} -std=c++20 -fsyntax-only -I${STAGE}/include ${OUT}/header.cpp)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed ${header} does not compile on its own:\n${err}")
  endif()
endforeach()

# Compiled to an older standard, a header (one that uses C++20 throughout) stops with the one
# message: every line the compiler calls an error says that safeurl needs C++20, and nothing
# comes from deep inside the header.
file(WRITE ${OUT}/header.cpp "#include <safeurl/http/request.h>\n")
run(${CXX} -std=c++17 -fsyntax-only -I${STAGE}/include ${OUT}/header.cpp)
string(REGEX MATCHALL "[^\n]*error[^\n]*" error_lines "${err}")
set(other_errors "${error_lines}")
list(FILTER other_errors EXCLUDE REGEX "safeurl needs C\\+\\+20")
if(status EQUAL 0 OR NOT error_lines OR other_errors)
  message(FATAL_ERROR "under -std=c++17 an installed header does not stop with the one message:\n"
                      "${err}")
endif()
