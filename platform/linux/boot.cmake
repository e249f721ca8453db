# SPDX-License-Identifier: GPL-3.0-or-later
# The boot-time startup-item mechanism: the shell library the startup
# scripts source, and the systemd unit that runs the gateway's startup item
# at boot (enabled by corvane-gateway-setup after installation).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/rc.common
        DESTINATION /etc
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT cli)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/corvane-gateway.service
        DESTINATION /lib/systemd/system
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT cli)
