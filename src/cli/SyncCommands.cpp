// SPDX-License-Identifier: GPL-3.0-or-later
// export and sync: the whole configuration as one document, for
// configuration management.
#include "AtomicFile.h"
#include "CliCommands.h"
#include "CliOutput.h"
#include "ConfigExport.h"
#include "InvokingUser.h"

#include <QFile>
#include <QJsonArray>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gateway;

namespace cli {

namespace {

// Writes `bytes` over what stands at the path (a device, a pipe), never
// through a link.
bool writeDirectly(const QString &path, const QByteArray &bytes, QString *error)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be created: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error =
                QStringLiteral("%1 could not be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return false;
        }
        off += n;
    }
    if (::close(fd) != 0) {
        *error = QStringLiteral("%1 could not be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// A regular file (or a new one) is written through a synced temporary file,
// so that a crash leaves the old file or the new one; anything else at the
// path (a device, a pipe; a link is refused) is written directly. A file
// with passwords is only ever a new one.
bool writeOutput(const QString &path, const QByteArray &bytes, bool secret, QString *error)
{
    struct stat st { };
    const bool exists = ::lstat(path.toLocal8Bit().constData(), &st) == 0;
    if (secret) {
        if (atomicfile::write(path, bytes, 0600, atomicfile::Replace::Never, error))
            return true;
        if (exists || error->endsWith(QString::fromLocal8Bit(std::strerror(EEXIST))))
            *error += QStringLiteral(" (a file with passwords is never written over an existing file)");
        return false;
    }
    if (exists && !S_ISREG(st.st_mode))
        return writeDirectly(path, bytes, error);
    return atomicfile::write(path, bytes, 0644, atomicfile::Replace::Allowed, error);
}

} // namespace

int cmdExport(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("export takes no arguments; give the file with --output"));
    if (a.has("--yaml") && jsonOutput)
        return fail(kExitUsage, QStringLiteral("--json and --yaml exclude each other"));
    const bool withPasswords = a.has("--with-passwords");
    const QString output = a.values.value(QStringLiteral("--output"));
    if (withPasswords && output.isEmpty())
        return fail(kExitUsage, QStringLiteral("--with-passwords writes only to a new file: give --output FILE"));
    const QByteArray bytes =
        exportConfiguration(s.store, a.has("--yaml") ? ConfigSyntax::Yaml : ConfigSyntax::Json, withPasswords);
    if (output.isEmpty()) {
        printOut(QString::fromUtf8(bytes));
        return kExitOk;
    }
    QString error;
    if (!writeOutput(output, bytes, withPasswords, &error))
        return fail(kExitFailed, error);
    return done(QStringLiteral("Wrote the configuration to %1.").arg(output), {{QStringLiteral("file"), output}});
}

int cmdSync(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("sync takes one configuration file"));
    // "-": standard input, so that a configuration with passwords need not
    // lie in a file. Run by sudo, the file is read with the rights of the
    // administrator who ran it, and the password file must be theirs.
    const QString path = a.positional.first();
    const bool fromStdin = path == QLatin1String("-");
    const std::optional<corvane::InvokingUser> asUser = corvane::sudoInvokingUser();
    QByteArray document;
    if (asUser && !fromStdin) {
        std::string content;
        int error = 0;
        if (!corvane::readFileAsUser(QFile::encodeName(path).toStdString(), *asUser, &content, &error, 16 << 20))
            return fail(kExitFailed,
                QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        document = QByteArray::fromStdString(content);
    } else {
        QFile file(path);
        if (!(fromStdin ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly)))
            return fail(kExitFailed, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        document = file.readAll();
    }
    QString error;
    const std::optional<Configuration> config = parseConfiguration(document, &error);
    if (!config)
        return fail(
            kExitInvalid, QStringLiteral("%1: %2").arg(fromStdin ? QStringLiteral("standard input") : path, error));
    QMap<QString, QString> passwords;
    if (a.values.contains(QStringLiteral("--password-file"))) {
        const std::optional<QMap<QString, QString>> read = readPasswordFile(
            a.values.value(QStringLiteral("--password-file")), asUser ? asUser->uid : getuid(), &error);
        if (!read)
            return fail(kExitInvalid, error);
        passwords = *read;
    }
    SyncPlan plan;
    const Result planned = planSync(s.store, *config, passwords, &plan);
    if (!planned.ok())
        return failWith(planned);

    const QJsonObject report {{QStringLiteral("changed"), plan.changed()}, {QStringLiteral("check"), a.has("--check")},
        {QStringLiteral("differences"), QJsonArray::fromStringList(plan.differences)}};
    QString text = plan.changed() ? QStringLiteral("changed") : QStringLiteral("unchanged");
    if (plan.changed() && a.has("--check"))
        text += QStringLiteral(" (check only: nothing was written)");
    for (const QString &line : std::as_const(plan.differences))
        text += QStringLiteral("\n  ") + line;
    if (!plan.changed() || a.has("--check")) {
        done(text, report);
        return plan.changed() ? kExitChanged : kExitOk;
    }

    // The daemon's files first, the preferences after: a failed apply leaves
    // the preferences as they were, so the next sync tries again.
    int code = 0;
    if (!helperReady(&code))
        return code;
    if (s.prefs.changedSinceLoad())
        return fail(kExitConflict,
            QStringLiteral("Another program changed the settings meanwhile; nothing was written. Run the sync again."));
    s.store.getStorageDictionary() = plan.store;
    GatewayOperations ops;
    echoToTerminal(ops);
    const Result applied = ops.apply(s.store);
    if (!applied.ok())
        return failWith(applied);
    const Result saved = s.prefs.save(s.store);
    if (!saved.ok())
        return failWith(saved);
    done(text, report);
    return kExitChanged;
}

} // namespace cli
