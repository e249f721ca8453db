// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliArguments.h"

using namespace gateway;

namespace cli {

const char kUsage[] = "usage: corvane-gateway-cli [--json] COMMAND [ARGUMENTS]\n"
                      "\n"
                      "Commands:\n"
                      "  status                       gateway on/off, the daemon, the accounts\n"
                      "  list                         the accounts\n"
                      "  show NAME                    one account's settings\n"
                      "  add NAME --server S --user U [--protocol P] [ACCOUNT OPTIONS]\n"
                      "  edit NAME [ACCOUNT OPTIONS]\n"
                      "  rename OLD NEW\n"
                      "  delete NAME [--yes]\n"
                      "  set postmaster TEXT | set verbose on|off | set interval TIME\n"
                      "  apply                        write the daemon's files (restarts a running daemon)\n"
                      "  start | stop                 switch the gateway on or off\n"
                      "  check-now                    have the running daemon poll every account now\n"
                      "  test NAME                    check the account against its server\n"
                      "  import FILE [--yes]          add the accounts of an existing run-control file\n"
                      "  export [--yaml] [--with-passwords --output FILE]   the whole configuration\n"
                      "  sync FILE [--check] [--password-file F]   make the gateway match a configuration\n"
                      "\n"
                      "Account options:\n"
                      "  --server HOST  --user NAME  --protocol auto|imap|apop|pop3|pop2\n"
                      "  --keep | --fetch-all | --no-keep   leave mail on the server / fetch all / neither\n"
                      "  --smtp-host HOSTS  --domains DOMAINS\n"
                      "  --qvirtual PREFIX | --no-qmail     qmail virtual domain (envelope Delivered-To:)\n"
                      "  --envelope HEADER | --default-envelope\n"
                      "  --ssl | --no-ssl  --port N  --fingerprint MD5\n"
                      "  --password-stdin   read the password from standard input\n"
                      "  --ask-password     (edit) prompt for a new password\n"
                      "Passwords are never taken on the command line; add prompts for one on a terminal.\n"
                      "\n"
                      "TIME for set interval: 5m 15m 30m 1h 2h 4h 8h 12h 24h, or the seconds.\n"
                      "Exit status: 0 done, 1 failed, 2 bad usage, 3 input refused, 4 not authorized,\n"
                      "5 preferences changed meanwhile, 6 not confirmed, 7 (sync) changed.\n";

namespace {

const QStringList &valueOptions()
{
    static const QStringList options {
        QStringLiteral("--server"),
        QStringLiteral("--user"),
        QStringLiteral("--protocol"),
        QStringLiteral("--smtp-host"),
        QStringLiteral("--domains"),
        QStringLiteral("--qvirtual"),
        QStringLiteral("--envelope"),
        QStringLiteral("--port"),
        QStringLiteral("--fingerprint"),
        QStringLiteral("--output"),
        QStringLiteral("--password-file"),
    };
    return options;
}

const QStringList &flagOptions()
{
    static const QStringList options {
        QStringLiteral("--keep"),
        QStringLiteral("--fetch-all"),
        QStringLiteral("--no-keep"),
        QStringLiteral("--no-qmail"),
        QStringLiteral("--default-envelope"),
        QStringLiteral("--ssl"),
        QStringLiteral("--no-ssl"),
        QStringLiteral("--password-stdin"),
        QStringLiteral("--ask-password"),
        QStringLiteral("--yes"),
        QStringLiteral("--yaml"),
        QStringLiteral("--with-passwords"),
        QStringLiteral("--check"),
    };
    return options;
}

} // namespace

bool parseArguments(const QStringList &args, Arguments *out, QString *error)
{
    bool onlyPositional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (onlyPositional || !a.startsWith(QLatin1String("--")) || a == QLatin1String("-")) {
            out->positional.append(a);
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        QString name = a;
        QString value;
        bool inlineValue = false;
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        if (name == QLatin1String("--password") || name == QLatin1String("--pass")) {
            *error = QStringLiteral("passwords are never taken on the command line: use --password-stdin, or "
                                    "answer the prompt on a terminal");
            return false;
        }
        if (valueOptions().contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(name);
                    return false;
                }
                value = args.at(++i);
            }
            out->values.insert(name, value);
        } else if (flagOptions().contains(name) && !inlineValue) {
            out->flags.append(name);
        } else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    return true;
}

bool applyAccountOptions(const Arguments &a, AccountFields *f, QString *error)
{
    const auto value = [&a](const char *name) { return a.values.value(QLatin1String(name)); };
    const auto given = [&a](const char *name) { return a.values.contains(QLatin1String(name)); };
    if (int(a.has("--keep")) + int(a.has("--fetch-all")) + int(a.has("--no-keep")) > 1) {
        *error = QStringLiteral("--keep, --fetch-all and --no-keep exclude each other");
        return false;
    }
    if (given("--qvirtual") && a.has("--no-qmail")) {
        *error = QStringLiteral("--qvirtual and --no-qmail exclude each other");
        return false;
    }
    if (given("--envelope") && a.has("--default-envelope")) {
        *error = QStringLiteral("--envelope and --default-envelope exclude each other");
        return false;
    }
    if (a.has("--ssl") && a.has("--no-ssl")) {
        *error = QStringLiteral("--ssl and --no-ssl exclude each other");
        return false;
    }
    if (given("--server"))
        f->server = value("--server");
    if (given("--user"))
        f->user = value("--user");
    if (given("--protocol")) {
        f->protocol = protocolIndex(value("--protocol"));
        if (f->protocol < 0) {
            *error = QStringLiteral("unknown protocol \"%1\": auto, imap, apop, pop3 or pop2").arg(value("--protocol"));
            return false;
        }
    }
    if (a.has("--keep")) {
        f->keep = true;
        f->fetchAll = false;
    } else if (a.has("--fetch-all")) {
        f->keep = false;
        f->fetchAll = true;
    } else if (a.has("--no-keep")) {
        f->keep = false;
        f->fetchAll = false;
    }
    if (given("--smtp-host"))
        f->smtphost = value("--smtp-host");
    if (given("--domains"))
        f->domains = value("--domains");
    // The qmail box fixes the envelope header at "Delivered-To:"; unticking
    // it goes back to the standard header.
    if (given("--qvirtual")) {
        f->qmail = true;
        f->qvirtual = value("--qvirtual");
    } else if (a.has("--no-qmail") && f->qmail) {
        f->qmail = false;
        f->defaultEnvelope = true;
        f->envelope = QStringLiteral("Received:");
    }
    if (f->qmail) {
        if (given("--envelope") || a.has("--default-envelope")) {
            *error = QStringLiteral("the envelope header of a qmail virtual domain is always Delivered-To:; give "
                                    "--no-qmail first");
            return false;
        }
        f->defaultEnvelope = false;
        f->envelope = QStringLiteral("Delivered-To:");
    } else if (given("--envelope")) {
        f->defaultEnvelope = false;
        f->envelope = value("--envelope");
    } else if (a.has("--default-envelope")) {
        f->defaultEnvelope = true;
        f->envelope = QStringLiteral("Received:");
    }
    if (a.has("--ssl"))
        f->ssl = true;
    else if (a.has("--no-ssl"))
        f->ssl = false;
    if (given("--port"))
        f->port = value("--port");
    if (given("--fingerprint"))
        f->fingerprint = value("--fingerprint");
    return true;
}

} // namespace cli
