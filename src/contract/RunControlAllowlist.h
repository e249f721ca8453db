// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's run-control file as Corvane Gateway writes it: the daemon's
// keywords, the words that may stand bare, and the check that a text holds
// only the statements the application's generator emits.
//
// The daemon runs as root and reads this file; some of its options run
// commands or write files (mda, preconnect, postconnect, plugin, plugout,
// bsmtp, logfile, idfile, ...).  The check is therefore an allowlist: one
// table of statements with the shape of their values, and anything else is
// refused.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvane {

// The protocol words written after "proto", in the order of the protocol
// pop-up.
inline constexpr std::array<std::string_view, 5> kRunControlProtocols {"AUTO", "IMAP", "APOP", "POP3", "POP2"};

// True for every word the daemon's lexer reads as a keyword (or drops as
// noise) rather than as a string.  Compared without regard to case, to stay
// on the safe side: the daemon's keywords are lower case.
bool isRunControlKeyword(std::string_view word);

// True when a value (a server, user, domain or host name) can stand bare in
// the file and the daemon reads it back unchanged: letters, digits, '.', '_'
// and '-' only, and neither a number nor a keyword.  Any other value is
// written as a quoted string.
bool isRunControlBareName(std::string_view word);
// True for a byte that may stand in a bare name: letters, digits, '.', '_'
// and '-'.
bool isRunControlNameCharacter(char c);

// Checks the text against the statements the generator writes.  Returns an
// empty string when every statement is accepted; otherwise why the first
// word that is not accepted is refused, with its line, e.g.
//   line 7: "mda" is not accepted in the run-control file
// The contents of quoted strings (passwords among them) are never quoted in
// the message.
std::string runControlRefusal(std::string_view text);

} // namespace corvane
