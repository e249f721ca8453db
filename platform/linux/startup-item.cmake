# SPDX-License-Identifier: GPL-3.0-or-later
# The startup-item folder the application ships among its resources and
# installs (corvaneinstall) on its first start: copied into the bundle at build time and
# installed with it.
set(CORVANE_STARTUP_ITEM_SRC ${CMAKE_CURRENT_LIST_DIR}/startup-item/CorvaneGateway)
set(CORVANE_STARTUP_ITEM_DIR ${CORVANE_BUNDLE_DIR}/Contents/Resources/CorvaneGateway)
add_custom_command(
    OUTPUT ${CORVANE_STARTUP_ITEM_DIR}/CorvaneGateway
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_STARTUP_ITEM_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CORVANE_STARTUP_ITEM_SRC} ${CORVANE_STARTUP_ITEM_DIR}/CorvaneGateway
    DEPENDS ${CORVANE_STARTUP_ITEM_SRC}
    COMMENT "Copying the startup item into the bundle"
    VERBATIM)
add_custom_target(corvane_startup_item ALL DEPENDS ${CORVANE_STARTUP_ITEM_DIR}/CorvaneGateway)
install(PROGRAMS ${CORVANE_STARTUP_ITEM_SRC}
        DESTINATION ${CORVANE_INSTALL_BUNDLE_DIR}/Contents/Resources/CorvaneGateway COMPONENT cli)
