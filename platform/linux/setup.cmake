# SPDX-License-Identifier: GPL-3.0-or-later
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/corvane-gateway-setup
        DESTINATION ${CORVANE_INSTALL_BUNDLE_DIR} COMPONENT cli)
