# The installable package: libraries with their headers, a CMake package and pkg-config files.
#
#   find_package(safeurl CONFIG REQUIRED COMPONENTS text http json)
#   target_link_libraries(prog PRIVATE safeurl::http safeurl::json)
#
#   pkg-config --cflags --libs safeurl-http
#
# The libraries are static archives, so each carries its private dependencies (the platform
# stand-ins, libcurl, Duktape) to whoever links it: the CMake package through its exported
# targets, the pkg-config files through their Requires lines.
include(CMakePackageConfigHelpers)

set(SAFEURL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/safeurl)
set(SAFEURL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs `target` as libsafeurl_<target>.a with its public headers (its include/ folder)
# (unless NO_HEADERS: a private dependency whose headers no installed header includes), exports
# it as safeurl::<target>, and writes safeurl-<target>.pc ("_" becomes "-"). PKG_MODULES names
# the pkg-config modules of its non-safeurl link dependencies.
#   safeurl_install_library(platform_wininet NO_HEADERS PKG_MODULES libcurl)
function(safeurl_install_library target)
  cmake_parse_arguments(L "NO_HEADERS" "" "PKG_MODULES" ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME safeurl_${target})
  install(TARGETS ${target} EXPORT safeurlTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
  if(NOT L_NO_HEADERS)
    get_target_property(dir ${target} SAFEURL_INCLUDE_DIR)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
  endif()

  # Requires: the safeurl libraries it links (public or private: an archive needs them all),
  # then the outside modules.
  string(REPLACE "_" "-" pc_name "safeurl-${target}")
  set_property(TARGET ${target} PROPERTY SAFEURL_PC_NAME ${pc_name})
  set(requires "")
  get_target_property(deps ${target} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep})
      get_target_property(dep_pc ${dep} SAFEURL_PC_NAME)
      if(dep_pc)
        list(APPEND requires ${dep_pc})
      endif()
    endif()
  endforeach()
  list(APPEND requires ${L_PKG_MODULES})
  list(JOIN requires ", " SAFEURL_PC_REQUIRES)
  set(SAFEURL_PC_NAME ${pc_name})
  set(SAFEURL_PC_LIB safeurl_${target})
  file(RELATIVE_PATH SAFEURL_PC_PREFIX /p/${SAFEURL_PKGCONFIG_DIR} /p)
  string(REGEX REPLACE "/$" "" SAFEURL_PC_PREFIX "${SAFEURL_PC_PREFIX}")
  configure_file(${SAFEURL_ROOT}/cmake/safeurl.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc_name}.pc
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc_name}.pc DESTINATION ${SAFEURL_PKGCONFIG_DIR}
          COMPONENT devel)
endfunction()

# The CMake package: the exported targets and the config file that finds their outside
# dependencies and checks the components asked for. Called once every library is defined.
function(safeurl_install_package)
  install(EXPORT safeurlTargets NAMESPACE safeurl:: DESTINATION ${SAFEURL_CMAKE_DIR}
          COMPONENT devel)
  configure_package_config_file(${SAFEURL_ROOT}/cmake/safeurlConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/cmake/safeurlConfig.cmake
                                INSTALL_DESTINATION ${SAFEURL_CMAKE_DIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/safeurlConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/safeurlConfig.cmake
                ${CMAKE_BINARY_DIR}/cmake/safeurlConfigVersion.cmake
          DESTINATION ${SAFEURL_CMAKE_DIR} COMPONENT devel)
endfunction()
