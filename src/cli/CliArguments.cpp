// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliArguments.h"

using namespace gateway;

namespace cli {

// This is a linear, case-sensitive search for an exact name. It returns a pointer into this
// command's own option vector.
const Option *Command::option(const QString &name) const
{
    for (const Option &o : options) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : commands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

namespace {

// One item of the usage: the left part in a column of its own, the help
// beside it or, where the left part is too wide, below it.
void addItem(QString *text, const QString &left, const char *help)
{
    // When the indented left part is under 30 characters, it is padded to 31 so the help starts
    // after at least two blanks. For example, "  add NAME" (10 characters) becomes 31 wide. Longer
    // parts put the help on the next line, indented 31 spaces.
    constexpr qsizetype column = 31;
    QString line = QStringLiteral("  ") + left;
    if (help && *help) {
        if (line.size() < column - 1)
            line = line.leftJustified(column);
        else
            line += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
        line += QLatin1String(help);
    }
    *text += line + QLatin1Char('\n');
}

// A value option reads like "--server HOST"; a flag shows only its name.
QString optionWithValue(const Option &o)
{
    return o.value ? QStringLiteral("%1 %2").arg(QLatin1String(o.name), QLatin1String(o.value))
                   : QString::fromLatin1(o.name);
}

bool isAccountOption(const char *name)
{
    for (const Option &o : accountOptions()) {
        if (qstrcmp(o.name, name) == 0)
            return true;
    }
    return false;
}

// Any command's option named `name`.
const Option *anyOption(const QString &name)
{
    // The first command that declares the name wins. An option name shared by several commands is
    // therefore parsed as value or flag by that first declaration.
    for (const Command &c : commands()) {
        if (const Option *o = c.option(name))
            return o;
    }
    return nullptr;
}

} // namespace

QString usage()
{
    QString text = QStringLiteral("usage: corvane-gateway-cli [--json] COMMAND [ARGUMENTS]\n"
                                  "       corvane-gateway-cli --help | --version\n"
                                  "\n"
                                  "Commands:\n");
    QStringList accountCommands;
    for (const Command &c : commands()) {
        addItem(
            &text, QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.arguments)).trimmed(), c.help);
        // A command is grouped with the account options when its first option is one of them. The
        // grouping therefore relies on the account options coming first in its table.
        if (!c.options.empty() && isAccountOption(c.options.front().name))
            accountCommands.append(QLatin1String(c.name));
    }
    text += QStringLiteral("\nAccount options (%1):\n").arg(accountCommands.join(QLatin1String(", ")));
    for (const Option &o : accountOptions())
        addItem(&text, optionWithValue(o), o.help);

    // The options of single commands, each once, with the commands taking it.
    text += QStringLiteral("\nOptions:\n");
    // listed makes each command-specific option appear once. takers rescans every command so the
    // help ends with all the commands that take the option.
    QStringList listed;
    for (const Command &c : commands()) {
        for (const Option &o : c.options) {
            if (isAccountOption(o.name) || listed.contains(QLatin1String(o.name)))
                continue;
            listed.append(QLatin1String(o.name));
            QStringList takers;
            for (const Command &d : commands()) {
                if (d.option(QLatin1String(o.name)))
                    takers.append(QLatin1String(d.name));
            }
            // The help is built as Latin-1 bytes because addItem takes a C string. The QByteArray
            // outlives the addItem call that reads it.
            const QByteArray help =
                QStringLiteral("%1 (%2)").arg(QLatin1String(o.help), takers.join(QLatin1String(", "))).toLatin1();
            addItem(&text, optionWithValue(o), help.constData());
        }
    }
    for (const Option &o : programOptions())
        addItem(&text, optionWithValue(o), o.help);

    text += QStringLiteral("Passwords are never taken on the command line; add prompts for one on a terminal.\n"
                           "\n"
                           "TIME for set interval: 5m 15m 30m 1h 2h 4h 8h 12h 24h, or the seconds.\n"
                           "Exit status: 0 done, 1 failed, 2 bad usage, 3 input refused, 4 not authorized,\n"
                           "5 preferences changed meanwhile, 6 not confirmed, 7 (sync) changed,\n"
                           "130 (signin) cancelled.\n");
    return text;
}

// Any word not starting with "--", including "-" and single-dash words, is positional, and so is
// every word after a bare "--". Options are checked against all commands here; parseCommandLine
// later checks them against the chosen command.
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
        // An "=" splits "--port=993" into the name "--port" and the value "993".
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        // Both spellings are refused outright, with or without a value, before the option lookup,
        // so the message points to the safe ways of giving a password.
        if (name == QLatin1String("--password") || name == QLatin1String("--pass")) {
            *error = QStringLiteral("passwords are never taken on the command line: use --password-stdin, or "
                                    "answer the prompt on a terminal");
            return false;
        }
        const Option *option = anyOption(name);
        if (option && option->value) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(name);
                    return false;
                }
                // Without an inline value, the next word is taken as the value even if it starts
                // with "--". Repeating an option overwrites the earlier value, so the last one
                // wins.
                value = args.at(++i);
            }
            out->values.insert(name, value);
        } else if (option && !inlineValue) {
            out->flags.append(name);
        } else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    return true;
}

bool parseCommandLine(QStringList args, CommandLine *out, QString *error)
{
    // Every "--json" is removed wherever it appears, even after the command or after "--".
    out->json = args.removeAll(QStringLiteral("--json")) > 0;
    if (args.isEmpty()) {
        *error = QStringLiteral("no command given");
        return false;
    }
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        out->request = CommandLine::Request::Help;
        return true;
    }
    if (args.first() == QLatin1String("--version")) {
        out->request = CommandLine::Request::Version;
        return true;
    }
    // The options are parsed before the command name is looked up, so a bad option is reported
    // ahead of an unknown command.
    const QString command = args.takeFirst();
    if (!parseArguments(args, &out->arguments, error))
        return false;
    out->command = findCommand(command);
    if (!out->command) {
        *error = QStringLiteral("unknown command \"%1\"").arg(command);
        return false;
    }

    // Options belong to the commands that take them.
    for (const QString &flag : std::as_const(out->arguments.flags)) {
        // Each flag and each value option must belong to the chosen command, not merely to some
        // command.
        if (!out->command->option(flag)) {
            *error = QStringLiteral("%1 does not take %2").arg(command, flag);
            return false;
        }
    }
    for (auto it = out->arguments.values.cbegin(); it != out->arguments.values.cend(); ++it) {
        if (!out->command->option(it.key())) {
            *error = QStringLiteral("%1 does not take %2").arg(command, it.key());
            return false;
        }
    }
    return true;
}

bool applyAccountOptions(const Arguments &a, AccountFields *f, QString *error)
{
    const auto value = [&a](const char *name) { return a.values.value(QLatin1String(name)); };
    const auto given = [&a](const char *name) { return a.values.contains(QLatin1String(name)); };
    // The contradictions are checked before `f` is touched. The later checks, for protocol and
    // envelope, can fail after some fields have already changed.
    if (a.has("--no-keep") && (a.has("--keep") || a.has("--fetch-all"))) {
        *error = QStringLiteral("--no-keep excludes --keep and --fetch-all");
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
        // A negative index from protocolIndex means the name is not one of the listed protocols.
        f->protocol = protocolIndex(value("--protocol"));
        if (f->protocol < 0) {
            *error = QStringLiteral("unknown protocol \"%1\": auto, imap, apop, pop3 or pop2").arg(value("--protocol"));
            return false;
        }
    }
    // --keep alone sets keep and clears fetch-all, and --keep with --fetch-all sets both.
    // --fetch-all alone sets fetch-all without keep, --no-keep clears both, and giving none leaves
    // both as they were.
    if (a.has("--keep")) {
        f->keep = true;
        f->fetchAll = a.has("--fetch-all");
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
    // qmail may be on from the stored record as well as from --qvirtual. Because --no-qmail clears
    // it above, "--no-qmail --envelope X" is accepted.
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
    // The OAuth2 options are applied only when the delivery options succeed.
    return applyDeliveryOptions(a, f, error) && applyOAuthOptions(a, f, error);
}

} // namespace cli
