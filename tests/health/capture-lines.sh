#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Captures what the real fetchmail daemon writes to /var/log/mail.log while
# it polls the sandbox's mail servers (tests/sandbox/start-mailservers), with
# verbose logging off and then on, and writes those lines to the fixture that
# tests/health reads. Run it from anywhere as root; it runs itself inside
# `tests/sandbox/sandbox --net`, so nothing on this machine changes:
#
#   tests/health/capture-lines.sh [OUTPUT]
#
# OUTPUT defaults to tests/health/fixtures/fetchmail-mail.log.
#
# One daemon per verbosity polls the accounts below, started the way the
# startup script starts it (HOME=/private/var/root, `fetchmail` or
# `fetchmail -v`), is woken once with `fetchmail` (a second poll of every
# account) and stopped with `fetchmail --quit`. Lines tagged capture-lines
# mark those steps in the output.
#
#   #  server      proto  user   what happens
#   1  mail.test   POP3   alice  2 messages, kept; on the second poll: 2 seen, none new
#   2  mail.test   IMAP   bob    2 messages, fetched and deleted; then an empty mailbox
#   3  mail.test   POP3   carol  wrong password
#   4  mail.test   IMAP   dave   port 2143: nothing listens there
#   5  nosuch.test IMAP   erin   the name does not resolve
#   6  other.test  POP3   alice  STARTTLS, certificate from an untrusted CA
#   7  other.test  POP3   bob    implicit TLS on 995, the same certificate
#   8  alias.test  POP3   carol  wrong password; alias.test is an alias of canon.test
#                                in /etc/hosts, so the daemon names canon.test too
#   9  alias.test  IMAP   alice  2 messages, but nothing listens on the SMTP port
#                                they are to be handed to (127.0.0.1/2525)
#  10  mail.test   POP3   carol  port 25: an SMTP server answers, not a POP3 one
#                                (the same server and user as 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
if [ "${1:-}" != --inside ]; then
    out=${1:-$here/fixtures/fetchmail-mail.log}
    tmp=$(mktemp)
    trap 'rm -f "$tmp"' EXIT
    "$here/../sandbox/sandbox" --net "$here/capture-lines.sh" --inside >"$tmp"
    mv "$tmp" "$out"
    trap - EXIT
    echo "capture-lines: $(wc -l <"$out") lines in $out" >&2
    exit 0
fi

"$here/../sandbox/start-mailservers" --quiet
# shellcheck disable=SC1091
. /run/corvane-mail/fixture.env
printf '127.0.0.1\tcanon.test alias.test\n' >>/etc/hosts

home=/private/var/root
mkdir -p "$home"
bob_seed=/run/corvane-mail/bob-seed
cp -a "$MAIL_MAILDIR_bob" "$bob_seed"

account() { # server proto user pass keep [server options] [user options] [smtp host]
    printf 'poll %s proto %s%s\n\tlocaldomains office\n\tuser %s with pass "%s" to * here %s%s\n\tsmtphost %s\n\n' \
        "$1" "$2" "${6:+ $6}" "$3" "$4" "$5" "${7:+ $7}" "${8:-127.0.0.1}"
}
{
    printf '#Created by Corvane Gateway\nset syslog\nset postmaster ""\nset daemon 300\n\n'
    account mail.test POP3 alice "$MAIL_PASS_alice" keep
    account mail.test IMAP bob "$MAIL_PASS_bob" fetchall
    account mail.test POP3 carol wrong-password keep
    account mail.test IMAP dave dave-pw keep "port 2143"
    account nosuch.test IMAP erin erin-pw keep
    account other.test POP3 alice "$MAIL_PASS_alice" keep
    account other.test POP3 bob "$MAIL_PASS_bob" keep "port 995" ssl
    account alias.test POP3 carol wrong-password keep "" "no sslcertck"
    account alias.test IMAP alice "$MAIL_PASS_alice" fetchall "" "no sslcertck" 127.0.0.1/2525
    account mail.test POP3 carol "$MAIL_PASS_carol" keep "port 25"
} >"$home/.fetchmailrc"
chmod 600 "$home/.fetchmailrc"

mark() { logger -p mail.info -t capture-lines "$*"; }
daemon_lines() { grep -c "fetchmail\[$1\]: $2" /var/log/mail.log || true; }
# The last account always fails at once with a protocol error: its status
# line ends every poll, with verbose logging on or off.
wait_for_polls() { # pid count
    local deadline=$((SECONDS + 120))
    until [ "$(daemon_lines "$1" 'Query status=4 (PROTOCOL)')" -ge "$2" ]; do
        [ $SECONDS -lt $deadline ] || { echo "capture-lines: poll $2 of $1 did not end" >&2; exit 1; }
        sleep 0.2
    done
    sleep 0.5
}
fetchmail_as_root() { HOME=$home /usr/bin/fetchmail "$@" </dev/null >/dev/null 2>>/run/fetchmail-errors || true; }

for verbose in "" -v; do
    rm -rf "$MAIL_MAILDIR_bob" "$home/.fetchids"
    cp -a "$bob_seed" "$MAIL_MAILDIR_bob"
    mark "daemon start, verbose ${verbose:-off}"
    fetchmail_as_root $verbose
    # root's daemon writes its pid to /run/fetchmail.pid once it has
    # detached, which may be a moment after the command returned.
    pid=
    for _ in $(seq 100); do
        pid=$(head -1 /run/fetchmail.pid 2>/dev/null) && [ -n "$pid" ] && break
        sleep 0.1
    done
    [ -n "$pid" ] || { echo "capture-lines: the daemon did not start:" >&2; cat /run/fetchmail-errors >&2; exit 1; }
    wait_for_polls "$pid" 1
    mark "wake"
    fetchmail_as_root
    wait_for_polls "$pid" 2
    mark "quit"
    fetchmail_as_root --quit
    sleep 0.5
done

# Everything after the mail servers' readiness line (the daemon's complaints
# on standard error, such as running as root, are not part of the log).
sed -n '/start-mailservers: rsyslog ready/,$p' /var/log/mail.log | tail -n +2
