# SPDX-License-Identifier: GPL-3.0-or-later
# Debian packages, one per install component: `cpack -G DEB` in the build
# folder makes
#   corvane-gateway-cli_<version>_<arch>.deb (component cli): the command
#       line, the helper and its installer, the startup item, the polkit
#       policy, the boot files, the manual page and the documentation, with
#       the maintainer scripts that install the helper; no widget library;
#   corvane-gateway_<version>_<arch>.deb (component gui, only when the
#       window is built): the window, its launcher, desktop entry and manual
#       page; it depends on corvane-gateway-cli of the same version.
# dpkg-shlibdeps computes each package's libraries from its own files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-gateway)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CORVANE_PACKAGE_MAINTAINER "Corvane Gateway maintainers <maintainers@corvane-gateway.example>"
    CACHE STRING "Maintainer field of the Debian packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE corvane-gateway)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(CORVANE_BUILD_GUI)
    list(APPEND CPACK_COMPONENTS_ALL gui)
endif()

set(CPACK_DEBIAN_CLI_PACKAGE_NAME corvane-gateway-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION "fetchmail mail gateway, command line and root helper\n\
Corvane Gateway keeps a list of remote POP3/APOP/IMAP mailboxes, writes\n\
fetchmail's run-control file and a boot-time startup script as root\n\
through a small set-user-id helper, and starts and stops the daemon.\n\
This package holds the command line corvane-gateway-cli, the helper with\n\
its installer, the OAuth2 sign-in proxy and the boot files; it needs no\n\
graphical libraries, for headless servers.")
# Besides the libraries found by dpkg-shlibdeps: what the programs run.
# netbase provides /etc/services, without which fetchmail cannot resolve the
# service names of its protocols. Essential packages (coreutils) go unlisted.
# libqt6networkauth6: the OAuth2 sign-in (also found by dpkg-shlibdeps; listed
# so that a package built without shlibdeps still pulls it in).
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "fetchmail, netbase, polkitd, pkexec, dbus, rsyslog, procps, init-system-helpers (>= 1.54~), libqt6networkauth6")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/postinst
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/postrm
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/conffiles)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME corvane-gateway)
set(CPACK_COMPONENT_GUI_DESCRIPTION "control panel that turns this machine into a fetchmail mail gateway\n\
Corvane Gateway keeps a list of remote POP3/APOP/IMAP mailboxes,\n\
writes fetchmail's run-control file and a boot-time startup script as root\n\
through a small set-user-id helper, starts and stops the daemon, and shows\n\
its status and the live mail log.\n\
This package holds the window; the command line, the helper and the boot\n\
files come with corvane-gateway-cli.")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "corvane-gateway-cli (= ${PROJECT_VERSION})")
include(CPack)

# `cmake --build <build> --target package_deb` builds the programs first,
# then the packages, into the build folder.
add_custom_target(package_deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building the Debian packages of the components ${CPACK_COMPONENTS_ALL}"
    VERBATIM)
add_dependencies(package_deb corvane-gateway-cli corvanehelper corvaneinstall corvane_startup_item corvane_docs corvane_cli_completion)
# The OAuth2 proxy (component cli, /usr/libexec/corvane-gateway), where it is built.
if(TARGET corvane-oauth-proxy)
    add_dependencies(package_deb corvane-oauth-proxy)
endif()
if(CORVANE_BUILD_GUI)
    add_dependencies(package_deb CorvaneGateway)
endif()
