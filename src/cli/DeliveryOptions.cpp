// SPDX-License-Identifier: GPL-3.0-or-later
// The account options for delivery and fetching: their flags on add and
// edit, and how show prints them.
#include "CliArguments.h"
#include "CliOutput.h"
#include "CliSettings.h"

#include "AccountValidation.h"

#include <QJsonObject>

using namespace gateway;

namespace cli {

namespace {

// Links a word accepted by --deliver to the delivery it selects.
struct Choice {
    const char *word;
    Delivery delivery;
};
// One table serves both parsing --deliver and turning a delivery back into its word for JSON.
constexpr Choice kDeliveries[] = {
    {"sort", Delivery::SortByRecipient},
    {"user", Delivery::LocalUser},
    {"lmtp", Delivery::Lmtp},
    {"program", Delivery::Program},
};

// A delivery with no row answers an empty string.
QString deliveryWord(Delivery d)
{
    for (const Choice &c : kDeliveries)
        if (c.delivery == d)
            return QString::fromLatin1(c.word);
    return {};
}

// The pairs of switches: on, off, and the field they set.
struct Switch {
    const char *on, *off;
    // A pointer to member, so one loop in applyDeliveryOptions can set any of the bool fields
    // through f->*field.
    bool AccountFields::*field;
};
// on is the flag that sets the field true, even when its name is negative: --no-rewrite sets
// noRewrite to true and --rewrite sets it false.
constexpr Switch kSwitches[] = {
    {"--no-rewrite", "--rewrite", &AccountFields::noRewrite},
    {"--sslcertck", "--no-sslcertck", &AccountFields::sslCertCheck},
    {"--idle", "--no-idle", &AccountFields::idle},
    {"--uidl", "--no-uidl", &AccountFields::uidl},
};

struct Text {
    const char *option;
    // Options whose text is copied as given into a QString field of AccountFields.
    QString AccountFields::*field;
};
// --sslproto is handled apart because its field tells unset from empty, and --deliver is handled
// apart because its word must be checked.
constexpr Text kTexts[] = {
    {"--local-user", &AccountFields::localUser},
    {"--program", &AccountFields::mda},
    {"--smtpname", &AccountFields::smtpName},
    {"--smtpaddress", &AccountFields::smtpAddress},
    {"--folders", &AccountFields::folders},
    {"--timeout", &AccountFields::timeout},
    {"--sslcertpath", &AccountFields::sslCertPath},
    {"--sslcert", &AccountFields::sslCert},
    {"--sslkey", &AccountFields::sslKey},
    {"--fetchlimit", &AccountFields::fetchLimit},
    {"--limit", &AccountFields::sizeLimit},
    {"--antispam", &AccountFields::antispam},
};

} // namespace

// Appended to accountOptions(), so add and edit accept these options and completion lists them.
// --deliver and --program offer their choices in completion, while applyDeliveryOptions copies
// whatever --program text is given.
const std::vector<Option> &deliveryOptions()
{
    static const std::vector<Option> options {
        {"--deliver", "sort|user|lmtp|program",
            "sort by recipient (to the postmaster what matches no one), or everything to --local-user over SMTP, "
            "LMTP (--smtp-host is the socket or host/port) or a --program"},
        {"--local-user", "NAME", "the local user who receives all mail (not with --deliver sort)"},
        {"--program", "procmail|maildrop|dovecot-lda|dovecot-deliver", "the delivery program (--deliver program)"},
        {"--smtpname", "ADDRESS", "deliver to this full address over SMTP; empty to remove"},
        {"--smtpaddress", "DOMAIN", "the domain appended to local names over SMTP; empty to remove"},
        {"--folders", "FOLDERS", "the IMAP folders to fetch; empty for the inbox"},
        {"--no-rewrite", nullptr, "leave the addresses in the headers as they are"},
        {"--rewrite", nullptr, "rewrite local addresses in the headers (the default)"},
        {"--timeout", "SECONDS", "how long to wait for the server; empty for the default"},
        {"--sslcertpath", "DIR", "the directory of trusted CA certificates; empty for the default"},
        {"--sslcert", "FILE", "the client certificate (under /etc/ssl or /etc/fetchmail)"},
        {"--sslkey", "FILE", "the client key (under /etc/ssl/private or /etc/fetchmail)"},
        {"--sslproto", "PROTO", "the TLS protocol, e.g. TLS1.2+; \"\" for no STARTTLS"},
        {"--no-sslproto", nullptr, "the daemon's default TLS protocol"},
        {"--sslcertck", nullptr, "keep checking the certificate authority next to a pinned fingerprint"},
        {"--no-sslcertck", nullptr, "a pinned fingerprint replaces the certificate authority check"},
        {"--fetchlimit", "N", "fetch at most N messages a poll; empty for no limit"},
        {"--limit", "BYTES", "leave messages larger than this on the server; empty for no limit"},
        {"--idle", nullptr, "wait for new mail on the server (IMAP; a sole account only)"},
        {"--no-idle", nullptr, "poll at the interval"},
        {"--antispam", "CODES", "SMTP answer codes that mark spam (deleted, not delivered); -1 for none"},
        {"--uidl", nullptr, "track seen messages by their ids (POP3)"},
        {"--no-uidl", nullptr, "the daemon's default tracking"},
    };
    return options;
}

// Only options given on the command line change *f, and every other field keeps its value, so edit
// can change one setting. On a conflict it returns false with *error set, and any switch pairs
// already handled stay applied to *f.
bool applyDeliveryOptions(const Arguments &a, AccountFields *f, QString *error)
{
    for (const Switch &s : kSwitches) {
        if (a.has(s.on) && a.has(s.off)) {
            *error = QStringLiteral("%1 and %2 exclude each other").arg(QLatin1String(s.on), QLatin1String(s.off));
            return false;
        }
        if (a.has(s.on))
            f->*s.field = true;
        else if (a.has(s.off))
            f->*s.field = false;
    }
    // This conflict is caught before the delivery and text options are copied.
    if (a.values.contains(QStringLiteral("--sslproto")) && a.has("--no-sslproto")) {
        *error = QStringLiteral("--sslproto and --no-sslproto exclude each other");
        return false;
    }
    if (a.values.contains(QStringLiteral("--deliver"))) {
        // The word is matched without regard to case, so LMTP works, while the error repeats the
        // text as typed.
        const QString word = a.values.value(QStringLiteral("--deliver")).toLower();
        const Choice *chosen = nullptr;
        // The loop does not stop at a match, but the words are distinct, so at most one row
        // matches.
        for (const Choice &c : kDeliveries)
            if (word == QLatin1String(c.word))
                chosen = &c;
        if (!chosen) {
            *error = QStringLiteral("unknown delivery \"%1\": sort, user, lmtp or program")
                         .arg(a.values.value(QStringLiteral("--deliver")));
            return false;
        }
        f->delivery = chosen->delivery;
    }
    for (const Text &t : kTexts) {
        const QString option = QLatin1String(t.option);
        // Presence decides, not emptiness: --timeout "" stores an empty timeout, which show prints
        // as the default.
        if (a.values.contains(option))
            f->*t.field = a.values.value(option);
    }
    // The TLS protocol has three states: a text given, even an empty one; unset after
    // --no-sslproto; or left as it was.
    if (a.values.contains(QStringLiteral("--sslproto")))
        f->sslProto = a.values.value(QStringLiteral("--sslproto"));
    else if (a.has("--no-sslproto"))
        f->sslProto.reset();
    return true;
}

void addDeliveryJson(const AccountFields &f, QJsonObject *json)
{
    // Numeric settings become JSON numbers and empty ones become null; text that is not a number
    // reads as 0.
    const auto number = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text.toLongLong());
    };
    json->insert(QStringLiteral("delivery"), deliveryWord(f.delivery));
    json->insert(QStringLiteral("localUser"), f.localUser);
    json->insert(QStringLiteral("program"), f.mda);
    json->insert(QStringLiteral("smtpName"), f.smtpName);
    json->insert(QStringLiteral("smtpAddress"), f.smtpAddress);
    json->insert(QStringLiteral("folders"), f.folders);
    json->insert(QStringLiteral("noRewrite"), f.noRewrite);
    json->insert(QStringLiteral("timeout"), number(f.timeout));
    json->insert(QStringLiteral("sslCertPath"), f.sslCertPath);
    json->insert(QStringLiteral("sslCert"), f.sslCert);
    json->insert(QStringLiteral("sslKey"), f.sslKey);
    // Unset becomes null and an empty protocol becomes "", so scripts can tell the two apart.
    json->insert(QStringLiteral("sslProto"), f.sslProto ? QJsonValue(*f.sslProto) : QJsonValue());
    json->insert(QStringLiteral("sslCertCheck"), f.sslCertCheck);
    json->insert(QStringLiteral("fetchLimit"), number(f.fetchLimit));
    json->insert(QStringLiteral("sizeLimit"), number(f.sizeLimit));
    json->insert(QStringLiteral("idle"), f.idle);
    // Antispam stays text, as it may hold several codes.
    json->insert(QStringLiteral("antispam"), f.antispam);
    json->insert(QStringLiteral("uidl"), f.uidl);
}

// Sorting by recipient uses no local user, so there is nothing to warn of. The warning goes to
// standard error and does not stop the command.
void warnOfLocalUser(const AccountFields &f)
{
    if (f.delivery == Delivery::SortByRecipient)
        return;
    if (const QString warning = localUserWarning(f.localUser); !warning.isEmpty())
        printErr(QStringLiteral("Warning: %1\n").arg(warning));
}

// Uses the same 18-column layout as accountText, which appends these lines after its own.
QString deliveryText(const AccountFields &f)
{
    const auto yes = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    const auto orDefault = [](const QString &value) { return value.isEmpty() ? QStringLiteral("default") : value; };
    QString out;
    const auto line = [&out](const char *label, const QString &value) {
        out += QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(18), value);
    };
    // All three non-sorting deliveries name the local user, and only program also names the
    // delivery program.
    switch (f.delivery) {
    case Delivery::SortByRecipient:
        line("Delivery:", QStringLiteral("sort by recipient"));
        break;
    case Delivery::LocalUser:
        line("Delivery:", QStringLiteral("everything to the local user %1 over SMTP").arg(f.localUser));
        break;
    case Delivery::Lmtp:
        line("Delivery:", QStringLiteral("everything to the local user %1 over LMTP").arg(f.localUser));
        break;
    case Delivery::Program:
        line("Delivery:", QStringLiteral("everything to the local user %1 through %2").arg(f.localUser, f.mda));
        break;
    }
    line("SMTP name:", f.smtpName.isEmpty() ? QStringLiteral("none") : f.smtpName);
    line("SMTP address:", f.smtpAddress.isEmpty() ? QStringLiteral("none") : f.smtpAddress);
    line("Folders:", f.folders.isEmpty() ? QStringLiteral("the inbox") : f.folders);
    // Reads yes when noRewrite is false, as noRewrite is the negated setting.
    line("Rewrite headers:", yes(!f.noRewrite));
    line("Timeout:", f.timeout.isEmpty() ? QStringLiteral("default") : f.timeout + QStringLiteral(" s"));
    line("Certificate dir:", orDefault(f.sslCertPath));
    line("Client cert:", f.sslCert.isEmpty() ? QStringLiteral("none") : f.sslCert);
    line("Client key:", f.sslKey.isEmpty() ? QStringLiteral("none") : f.sslKey);
    // Unset shows the default, an empty protocol shows that STARTTLS is off, and any other text is
    // shown as it is.
    line("TLS protocol:",
        !f.sslProto ? QStringLiteral("default")
                    : (f.sslProto->isEmpty() ? QStringLiteral("\"\" (no STARTTLS)") : *f.sslProto));
    line("CA check with pin:", yes(f.sslCertCheck));
    line("Fetch limit:", f.fetchLimit.isEmpty() ? QStringLiteral("none") : f.fetchLimit);
    line("Size limit:", f.sizeLimit.isEmpty() ? QStringLiteral("none") : f.sizeLimit);
    line("Idle:", yes(f.idle));
    line("Antispam codes:", orDefault(f.antispam));
    line("UIDL:", yes(f.uidl));
    return out;
}

} // namespace cli
