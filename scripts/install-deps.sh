#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, running and testing Corvane
# Gateway needs. Non-interactive; safe to run again.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config file
    qt6-base-dev qt6-base-dev-tools libplist-dev libsystemd-dev libyaml-cpp-dev
    # the OAuth2 sign-in (Qt Network Authorization)
    qt6-networkauth-dev libqt6networkauth6
    # the window's translations: lupdate/lrelease and their CMake functions
    qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # the fuzzing harnesses (scripts/fuzz.sh): clang, its libFuzzer and
    # sanitizer runtimes (only recommended by clang), a compiler cache
    clang libclang-rt-14-dev ccache
    # the command line's completion scripts: bash's own loader, zsh -n
    bash-completion zsh
    # run time
    fetchmail procps coreutils util-linux iproute2 locales
    polkitd pkexec dbus dbus-daemon rsyslog
    libqt6widgets6 libqt6gui6 fonts-dejavu-core
    # Qt's own translations of its standard texts (qtbase_de.qm)
    qt6-translations-l10n
    # package test: a fresh minimal Debian root, lintian, a virtual display,
    # systemd's own reading of the boot unit's conditions
    mmdebstrap lintian xvfb x11-utils systemd
    # desktop integration: the icon renders, and the validators of the
    # desktop entry and the AppStream metadata
    librsvg2-bin desktop-file-utils appstream
    # end-to-end tests: real mail servers
    dovecot-pop3d dovecot-imapd postfix openssl ca-certificates
    # the delivery tests' SMTP peer that refuses or discards (tests/health/smtp-peer)
    python3-minimal
    # delivery over LMTP and through a delivery program
    dovecot-lmtpd procmail
    # the OAuth2 tests' authorization server and mail client (tests/oauth):
    # Python's full standard library (http.server, ssl, imaplib); Dovecot's
    # oauth2 passdb is part of dovecot-core
    python3
    # the configuration-management role of contrib/ansible
    ansible-core
    # writers killed at each system call (tests/crash), and the soak
    strace
)

if [ "$(id -u)" != 0 ]; then
    exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
