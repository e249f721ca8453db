# Debian package: cpack -G DEB in the build folder makes corvane-gateway_<version>_<arch>.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-gateway)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CORVANE_PACKAGE_MAINTAINER "Corvane Gateway maintainers <maintainers@corvane-gateway.example>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel that turns this machine into a fetchmail mail gateway")
set(CPACK_PACKAGE_DESCRIPTION "Corvane Gateway keeps a list of remote POP3/APOP/IMAP mailboxes,\nwrites fetchmail's run-control file and a boot-time startup script as root\nthrough a small set-user-id helper, starts and stops the daemon, and shows\nits status and the live mail log.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Besides the libraries found by dpkg-shlibdeps: what the programs run.
# netbase provides /etc/services, without which fetchmail cannot resolve the
# service names of its protocols. Essential packages (coreutils) go unlisted.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fetchmail, netbase, polkitd, pkexec, dbus, rsyslog, procps, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/postinst
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/postrm
    ${PROJECT_SOURCE_DIR}/platform/linux/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# `cmake --build <build> --target package_deb` builds the program first, then
# the package, into the build folder.
add_custom_target(package_deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building the Debian package corvane-gateway"
    VERBATIM)
add_dependencies(package_deb CorvaneGateway corvane-gateway-cli corvanehelper corvaneinstall corvane_startup_item corvane_docs)
