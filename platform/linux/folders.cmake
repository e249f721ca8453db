# SPDX-License-Identifier: GPL-3.0-or-later
# The machine-wide folders the application keeps its files in: the
# preferences folder owned by root and the administrators' group,
# group-writable; the one that holds the set-user-id helper root's alone.
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        file(MAKE_DIRECTORY \"/Library/Preferences\" \"/Library/Application Support\")
        execute_process(COMMAND chown root:sudo \"/Library/Preferences\")
        execute_process(COMMAND chmod 2775 \"/Library/Preferences\")
        execute_process(COMMAND chown root:root \"/Library\" \"/Library/Application Support\")
        execute_process(COMMAND chmod go-w \"/Library\")
        execute_process(COMMAND chmod 00755 \"/Library/Application Support\")
        file(MAKE_DIRECTORY /private/var/root)
        execute_process(COMMAND chmod 0700 /private/var/root)
    endif()
" COMPONENT cli)
