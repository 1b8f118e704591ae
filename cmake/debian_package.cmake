# The Debian packages, made with "cpack -G DEB" in a build tree, one per install component and
# installed under /usr:
#   safeurl-check  the checker, its manual page and bash completion (component checker)
#   safeurl        the window, its desktop entry, icons and manual page (component window)
# Depends is computed from each package's binaries by dpkg-shlibdeps (so the checker's names no
# Qt), plus ca-certificates: an https:// service is verified against the system's store; the
# window's also names a font for its Chinese texts. The maintainer is the build setting
# SAFEURL_PACKAGE_MAINTAINER (doc/CMakeLists.txt).
set(CPACK_PACKAGE_NAME safeurl)
set(CPACK_PACKAGE_VENDOR "The safeurl authors")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL checker window)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SAFEURL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CHECKER_PACKAGE_NAME safeurl-check)
set(CPACK_DEBIAN_CHECKER_PACKAGE_DEPENDS ca-certificates)
set(CPACK_COMPONENT_CHECKER_DESCRIPTION
    "ask a URL-safety service about URLs from the command line
safeurl-check asks an online URL-safety service whether each URL given, or
each line of its standard input, is blocked, and prints the service's
message for each one in input order, as plain lines or as JSON Lines.
It runs several queries at once, asks a repeated URL once, limits its rate,
retries when the service asks it to, and honours the usual proxy
environment.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME safeurl)
# Every text of the window is Chinese: without a font that holds it, each character is drawn as
# an empty box (Debian installs none by itself).
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "ca-certificates, fonts-wqy-microhei | fonts-noto-cjk")
# The help link opens the browser through xdg-open; on a Wayland session Qt draws the window
# there itself with its Wayland platform (without it, only through the X server beside it).
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "ask a URL-safety service about a URL, in a window
safeurl is a small desktop tool: type the account's user name and password
and the URL to check, press the button, and the service's answer appears in
the result box and in the window caption. A status line says why a query
failed.")
include(CPack)
