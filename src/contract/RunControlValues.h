// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed values the run-control file may carry where the daemon would run
// a program or read a file as root: the delivery programs, the TLS protocol
// words and the places of TLS files.  The generator writes only these, the
// helper's check accepts only these, and the account checks name them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvane {

// A delivery program (the daemon's "mda"): the id an account record stores
// and the exact command the file carries.  The daemon runs the command as
// root through the shell, with %T replaced by the local user's name; each
// command hands the message to a program that drops privileges to that
// user.  Nothing else is accepted: no free-form command.
struct DeliveryProgram {
    std::string_view id;
    std::string_view command;
    std::string_view package; // the Debian package that installs it
};
inline constexpr std::array<DeliveryProgram, 4> kDeliveryPrograms {{
    {"procmail", "/usr/bin/procmail -d %T", "procmail"},
    {"maildrop", "/usr/bin/maildrop -d %T", "maildrop"},
    {"dovecot-lda", "/usr/lib/dovecot/dovecot-lda -d %T", "dovecot-core"},
    {"dovecot-deliver", "/usr/lib/dovecot/deliver -d %T", "dovecot-core"},
}};

// The program of an id, or nullptr.
constexpr const DeliveryProgram *deliveryProgram(std::string_view id)
{
    for (const DeliveryProgram &p : kDeliveryPrograms)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The values of "sslproto" the daemon (6.4) knows, as its manual spells
// them; "" turns STARTTLS off.
inline constexpr std::array<std::string_view, 13> kTlsProtocols {"", "auto", "SSL23", "SSL3", "SSL3+", "TLS1", "TLS1+",
    "TLS1.1", "TLS1.1+", "TLS1.2", "TLS1.2+", "TLS1.3", "TLS1.3+"};

// The TLS files an account may name.  The daemon reads them as root, and
// OpenSSL's messages about a file that is not what it expects can quote
// it, so a path is accepted only in the places where certificates and keys
// live, and only spelled plainly: absolute, of letters, digits and
// "._-+/", without "." or ".." components or doubled slashes (no way out of
// the place).
enum class TlsFile {
    CertificateDirectory, // sslcertpath: /etc/ssl/..., /usr/share/ca-certificates/..., /etc/fetchmail/...
    Certificate,          // sslcert: the same places
    Key,                  // sslkey: /etc/ssl/private/... or /etc/fetchmail/... only
};

// Empty when the path may be named for that file; otherwise why not, e.g.
// "must lie under /etc/ssl/private/ or /etc/fetchmail/".
std::string tlsFileRefusal(TlsFile kind, std::string_view path);

// The places of a kind of TLS file, for messages: "/etc/ssl/, ...".
std::string tlsFilePlaces(TlsFile kind);

} // namespace corvane
