# The Debian package of the tool, made with "cpack -G DEB" in a build tree: the window and the
# checker, the desktop entry and the icon (the install component "tool"), installed under /usr,
# with Depends computed from the binaries by dpkg-shlibdeps.
set(SAFEURL_PACKAGE_MAINTAINER "safeurl maintainers <safeurl@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME safeurl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Asks a URL-safety service about URLs, from a window or the command line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SAFEURL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The help link opens the browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
