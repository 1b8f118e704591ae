# The installable package: libraries with their headers, a CMake package and pkg-config files.
#
#   find_package(safeurl CONFIG REQUIRED COMPONENTS text http json)
#   target_link_libraries(prog PRIVATE safeurl::http safeurl::json)
#
#   pkg-config --cflags --libs safeurl-http
#
# The libraries are static archives, so each carries its private dependencies (the platform
# stand-ins, libcurl, Duktape) to whoever links it: the CMake package through its exported
# targets, the pkg-config files through their Requires lines. The archives are position-
# independent, so a consumer can link them into a shared library, and they carry the C++
# standard their headers need (cxx_std_20 on the targets, -std=c++20 in Cflags). The CMake
# package finds, for the components asked for, only the outside dependencies those need.
include(CMakePackageConfigHelpers)

set(SAFEURL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/safeurl)
set(SAFEURL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs `target` as libsafeurl_<target>.a with its public headers (its include/ folder)
# (unless NO_HEADERS: a private dependency whose headers no installed header includes), exports
# it as safeurl::<target>, and writes safeurl-<target>.pc ("_" becomes "-"). PKG_MODULES names
# the pkg-config modules of its non-safeurl link dependencies.
#   safeurl_install_library(platform_wininet PKG_MODULES libcurl)
function(safeurl_install_library target)
  cmake_parse_arguments(L "NO_HEADERS" "" "PKG_MODULES" ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME safeurl_${target})
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_property(GLOBAL APPEND PROPERTY SAFEURL_INSTALLED_LIBRARIES ${target})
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

# The outside targets the libraries link, and the find step in the package's config for each.
set(SAFEURL_OUTSIDE_FIND_CURL::libcurl "find_dependency(CURL)")
set(SAFEURL_OUTSIDE_FIND_PkgConfig::DUKTAPE
    "find_dependency(PkgConfig)\nif(NOT TARGET PkgConfig::DUKTAPE)\n  pkg_check_modules(DUKTAPE QUIET IMPORTED_TARGET duktape)\n  if(NOT DUKTAPE_FOUND)\n    set(safeurl_FOUND FALSE)\n    set(safeurl_NOT_FOUND_MESSAGE \"safeurl needs the duktape pkg-config module\")\n    return()\n  endif()\nendif()")

# The component table of the package's config, into `out_var`: for each installed library the
# libraries it needs (itself included, transitively) and the outside targets among their links.
function(safeurl_component_table out_var)
  get_property(libraries GLOBAL PROPERTY SAFEURL_INSTALLED_LIBRARIES)
  set(table "set(_safeurl_components ${libraries})\n")
  foreach(library IN LISTS libraries)
    set(closure ${library})
    set(outside "")
    set(index 0)
    list(LENGTH closure count)
    while(index LESS count)
      list(GET closure ${index} current)
      get_target_property(deps ${current} LINK_LIBRARIES)
      foreach(dep IN LISTS deps)
        if(dep IN_LIST libraries)
          if(NOT dep IN_LIST closure)
            list(APPEND closure ${dep})
          endif()
        elseif(DEFINED SAFEURL_OUTSIDE_FIND_${dep})
          list(APPEND outside ${dep})
        elseif(TARGET ${dep})
          message(FATAL_ERROR "${current} links ${dep}, which the package cannot find for its "
                              "users: add it to SAFEURL_OUTSIDE_FIND_* in cmake/package.cmake")
        endif()
      endforeach()
      math(EXPR index "${index} + 1")
      list(LENGTH closure count)
    endwhile()
    list(REMOVE_DUPLICATES outside)
    string(APPEND table "set(_safeurl_needs_${library} ${closure})\n")
    string(APPEND table "set(_safeurl_outside_${library} ${outside})\n")
  endforeach()
  set(finds "")
  foreach(target IN ITEMS CURL::libcurl PkgConfig::DUKTAPE)
    string(MAKE_C_IDENTIFIER ${target} id)
    string(APPEND finds "macro(_safeurl_find_${id})\n${SAFEURL_OUTSIDE_FIND_${target}}\nendmacro()\n")
  endforeach()
  set(${out_var} "${table}${finds}" PARENT_SCOPE)
endfunction()

# The CMake package: the exported targets and the config file that finds their outside
# dependencies and checks the components asked for. Called once every library is defined.
function(safeurl_install_package)
  safeurl_component_table(SAFEURL_COMPONENT_TABLE)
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
