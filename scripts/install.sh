#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every dependency, builds Corvane Gateway, installs it under /usr,
# prepares its folders, helper, startup item and boot unit, and starts the
# application for the desktop user who ran this script through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
    exec sudo -E "$0" "$@"
fi
./scripts/install-deps.sh

# The build folder belongs to whoever owns this source folder (the user who
# ran this script through sudo, normally), so that the README's next
# commands (the Debian packages) can write to it without sudo.
owner=$(stat -c %U .)
as_owner=()
if [ "$owner" != root ] && [ "$owner" = "${SUDO_USER:-}" ]; then
    as_owner=(sudo -u "$owner" -H)
    [ ! -d build-release ] || chown -R "$owner:" build-release
fi
"${as_owner[@]}" cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCORVANE_BUILD_TESTS=OFF
"${as_owner[@]}" cmake --build build-release -j"$(nproc)"
cmake --install build-release
# Installing writes its list of files into the build folder as root.
[ "${#as_owner[@]}" = 0 ] || chown -R "$owner:" build-release
/usr/lib/corvane-gateway/corvane-gateway-setup
# As root already: the helper and the startup item, installed as the
# application's first start would (so that it asks for no password), and the
# mail log that rsyslog creates only with the first mail message.
/usr/lib/corvane-gateway/Contents/Resources/corvaneinstall
[ -e /var/log/mail.log ] || install -o root -g adm -m 0640 /dev/null /var/log/mail.log

user=${SUDO_USER:-}
if [ -n "$user" ] && [ "$user" != root ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting Corvane Gateway for $user ..."
    sudo -u "$user" -H env DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
        XDG_RUNTIME_DIR="/run/user/$(id -u "$user")" setsid corvane-gateway >/dev/null 2>&1 &
else
    echo "Installed. Start Corvane Gateway from the desktop menu, or run: corvane-gateway"
fi
