# SPDX-License-Identifier: GPL-3.0-or-later
# polkit actions: the administrator right of the application and the
# programs it runs as root through pkexec.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.tarnwell.corvane.gateway.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT cli)
