// SPDX-License-Identifier: GPL-3.0-or-later
// The shell completion scripts, made from the command table so that they
// offer what the parser accepts.
#include "CliArguments.h"
#include "CliCommands.h"
#include "CliOutput.h"

namespace cli {

namespace {

// Joins option names with spaces, the form bash's compgen -W takes and the form of each command's
// option list.
QString words(const std::vector<Option> &options)
{
    QStringList names;
    for (const Option &o : options)
        names.append(QLatin1String(o.name));
    return names.join(QLatin1Char(' '));
}

// Command names in table order, offered while no command has been typed yet.
QStringList commandNames()
{
    QStringList names;
    for (const Command &c : commands())
        names.append(QLatin1String(c.name));
    return names;
}

// The choices of an option's value ("a|b|c"), empty for a free value.
QStringList choices(const Option &o)
{
    const QString value = QLatin1String(o.value);
    // "auto|imap|apop|pop3|pop2" gives five words, while a free value such as "NAME" gives none.
    return value.contains(QLatin1Char('|')) ? value.split(QLatin1Char('|')) : QStringList();
}

// Builds the bash function from three generated case blocks: the value after an option, a
// command's option list, and a command's first argument.
QString bashScript()
{
    QString valueCases;
    QStringList seen;
    for (const Command &c : commands()) {
        for (const Option &o : c.options) {
            // Options without a value get no value case. An option that several commands share,
            // such as the account options of add and edit, gets only one case.
            if (!o.value || seen.contains(QLatin1String(o.name)))
                continue;
            seen.append(QLatin1String(o.name));
            const QStringList list = choices(o);
            // A free value returns with no candidates, leaving the word to the user; a value with
            // choices offers those choices.
            valueCases += list.isEmpty()
                ? QStringLiteral("        %1) return ;;\n").arg(QLatin1String(o.name))
                : QStringLiteral("        %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")); return ;;\n")
                      .arg(QLatin1String(o.name), list.join(QLatin1Char(' ')));
        }
    }
    QString optionCases;
    QString argumentCases;
    for (const Command &c : commands()) {
        // A command with options offers them together with --json; the others fall back to --json
        // alone.
        if (!c.options.empty())
            optionCases +=
                QStringLiteral("        %1) options=\"--json %2\" ;;\n").arg(QLatin1String(c.name), words(c.options));
        if (!c.firstArgument)
            continue;
        const QString first = QLatin1String(c.firstArgument);
        // FILE asks for file name completion; any other hint is used as a list of words.
        argumentCases += first == QLatin1String("FILE")
            ? QStringLiteral("        %1) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n").arg(QLatin1String(c.name))
            : QStringLiteral("        %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")) ;;\n")
                  .arg(QLatin1String(c.name), first);
    }
    // The script takes the command to be the first word before the cursor that does not start with
    // -. It counts every later such word as an argument, option values included. The previous
    // word's value case is tried before option names, and the first-argument case runs only while
    // that count is 0.
    return QStringLiteral(
        "# bash completion for corvane-gateway-cli\n"
        "# Made by \"corvane-gateway-cli completion bash\" from its table of commands.\n"
        "_corvane_gateway_cli()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command= arguments=0 i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "        -*) ;;\n"
        "        *) if [[ -z $command ]]; then command=${COMP_WORDS[i]}; else arguments=$((arguments + 1)); fi ;;\n"
        "        esac\n"
        "    done\n"
        "    COMPREPLY=()\n"
        "    if [[ -z $command ]]; then\n"
        "        COMPREPLY=($(compgen -W \"%1 %2\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $prev in\n"
        "%3"
        "    esac\n"
        "    local options=--json\n"
        "    case $command in\n"
        "%4"
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    [[ $arguments == 0 ]] || return\n"
        "    case $command in\n"
        "%5"
        "    esac\n"
        "}\n"
        "complete -F _corvane_gateway_cli corvane-gateway-cli\n")
        .arg(words(programOptions()), commandNames().join(QLatin1Char(' ')), valueCases, optionCases, argumentCases);
}

// Text inside a single-quoted zsh word, and inside _arguments' [help] or a
// _describe item, where brackets and colons are special.
QString zshQuoted(const char *text)
{
    QString s = QLatin1String(text);
    // A single quote becomes '\'' which closes, escapes and reopens the quote, so "server's"
    // becomes "server'\''s". Colons and brackets then get a backslash.
    s.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    s.replace(QLatin1Char(':'), QLatin1String("\\:"));
    s.replace(QLatin1Char('['), QLatin1String("\\["));
    s.replace(QLatin1Char(']'), QLatin1String("\\]"));
    return s;
}

// A flag gives '--ssl[help]' and an option with a value gives '--port=[help]:n: '. The trailing =
// lets zsh take the value after = or as the next word. The lowercased value hint is the message,
// and the action is either the choices in parentheses or a single space for no completion.
QString zshOption(const Option &o)
{
    if (!o.value)
        return QStringLiteral("'%1[%2]'").arg(QLatin1String(o.name), zshQuoted(o.help));
    const QStringList list = choices(o);
    const QString action =
        list.isEmpty() ? QStringLiteral(" ") : QStringLiteral("(%1)").arg(list.join(QLatin1Char(' ')));
    return QStringLiteral("'%1=[%2]:%3:%4'")
        .arg(QLatin1String(o.name), zshQuoted(o.help), QString::fromLatin1(o.value).toLower(), action);
}

// Every command goes into the list _describe shows, but only a command with options or a first
// argument gets a case of its own.
QString zshScript()
{
    QString described;
    for (const Command &c : commands())
        described += QStringLiteral("        '%1:%2'\n").arg(QLatin1String(c.name), zshQuoted(c.help));
    QString commandCases;
    for (const Command &c : commands()) {
        QStringList specs;
        for (const Option &o : c.options)
            specs.append(zshOption(o));
        if (c.firstArgument) {
            const QString first = QLatin1String(c.firstArgument);
            specs.append(first == QLatin1String("FILE") ? QStringLiteral("'1:file:_files'")
                                                        : QStringLiteral("'1:argument:(%1)'").arg(first));
        }
        if (specs.isEmpty())
            continue;
        commandCases += QStringLiteral("        %1)\n            _arguments \\\n                %2\n            ;;\n")
                            .arg(QLatin1String(c.name), specs.join(QLatin1String(" \\\n                ")));
    }
    QStringList program;
    for (const Option &o : programOptions())
        program.append(zshOption(o));
    // _arguments -C handles the program options and moves to state command for the first word. The
    // '*::' spec narrows $words to the words from the command on, which is why $words[1] names the
    // command.
    return QStringLiteral("#compdef corvane-gateway-cli\n"
                          "# zsh completion for corvane-gateway-cli\n"
                          "# Made by \"corvane-gateway-cli completion zsh\" from its table of commands.\n"
                          "\n"
                          "_corvane_gateway_cli() {\n"
                          "    local curcontext=$curcontext state line\n"
                          "    local -a commands\n"
                          "    commands=(\n"
                          "%1"
                          "    )\n"
                          "    _arguments -C \\\n"
                          "        %2 \\\n"
                          "        '1:command:->command' \\\n"
                          "        '*::argument:->argument'\n"
                          "    case $state in\n"
                          "    command)\n"
                          "        _describe -t commands command commands\n"
                          "        ;;\n"
                          "    argument)\n"
                          "        case $words[1] in\n"
                          "%3"
                          "        esac\n"
                          "        ;;\n"
                          "    esac\n"
                          "}\n"
                          "\n"
                          "_corvane_gateway_cli \"$@\"\n")
        .arg(described, program.join(QLatin1String(" \\\n        ")), commandCases);
}

} // namespace

QString completionScript(const QString &shell)
{
    // Any other shell gives an empty script, which cmdCompletion reports as a usage error.
    if (shell == QLatin1String("bash"))
        return bashScript();
    if (shell == QLatin1String("zsh"))
        return zshScript();
    return {};
}

int cmdCompletion(const Arguments &a)
{
    // Exactly one argument is needed; none or several end the same way as an unknown shell.
    const QString script = a.positional.size() == 1 ? completionScript(a.positional.first()) : QString();
    if (script.isEmpty())
        return fail(kExitUsage, QStringLiteral("completion takes the shell: bash or zsh"));
    printOut(script);
    return kExitOk;
}

} // namespace cli
