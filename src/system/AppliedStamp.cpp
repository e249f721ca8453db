// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppliedStamp.h"

#include "Administrators.h"
#include "RunControlGenerator.h"
#include "SettingsKeys.h"
#include "StartupScriptGenerator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <grp.h>
#include <unistd.h>

namespace gateway {

namespace {

constexpr char kRunControlKey[] = "runcontrol";
constexpr char kStartupKey[] = "startup";

QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// "key digest" lines.
QHash<QString, QString> readStamp(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    // Only the first 4096 bytes are read. Each line splits at its first blank, so "startup 3fa9"
    // gives key "startup" and value "3fa9". A line with no blank, or one starting with a blank,
    // such as the empty piece after the last newline, is skipped.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            values.insert(QString::fromLatin1(line.left(blank)), QString::fromLatin1(line.mid(blank + 1)));
    }
    return values;
}

} // namespace

AppliedStamp::AppliedStamp(QString stampPath)
    : path(std::move(stampPath))
{ }

bool AppliedStamp::recordRunControl(const QString &text) const
{
    return record(QString::fromLatin1(kRunControlKey), text);
}

bool AppliedStamp::recordStartupScript(const QString &script) const
{
    return record(QString::fromLatin1(kStartupKey), script);
}

bool AppliedStamp::record(const QString &key, const QString &text) const
{
    // The current stamp is read first so that recording one key keeps the other key's digest.
    QHash<QString, QString> values = readStamp(path);
    values.insert(key, digest(text));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Only the two known keys are written back, run-control first, and a key with no digest is
    // left out. Any other line in the old stamp is dropped.
    for (const char *k : {kRunControlKey, kStartupKey}) {
        const QString value = values.value(QString::fromLatin1(k));
        if (!value.isEmpty())
            file.write(QByteArray(k) + ' ' + value.toLatin1() + '\n');
    }
    // QSaveFile writes to a temporary file and replaces the stamp only on commit, so a failed
    // write leaves the previous stamp in place.
    if (!file.commit())
        return false;
    // Every administrator may replace it after the next Apply.
    const group *admins = getgrnam(corvane::kAdminGroup);
    // A uid of -1 keeps the owner and changes only the group. A failed chown is ignored.
    if (admins && chown(QFile::encodeName(path).constData(), uid_t(-1), admins->gr_gid) != 0) {
        // Left in the group of whoever applied: the others read it no more.
    }
    return QFile::setPermissions(path,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
            | QFile::WriteGroup);
}

AppliedStamp::State AppliedStamp::compare(const QVariantMap &dictionary, Memo *memo) const
{
    const QHash<QString, QString> values = readStamp(path);
    // The memo's answer is reused only while both the stamp's contents and the settings equal what
    // it saw.
    if (memo && memo->valid && memo->recorded == values && memo->dictionary == dictionary)
        return memo->state;
    const QString runControl = values.value(QString::fromLatin1(kRunControlKey));
    const QString startup = values.value(QString::fromLatin1(kStartupKey));
    State state = State::Unknown;
    // Unless both digests are recorded, the files are not generated and the answer stays Unknown.
    if (!runControl.isEmpty() && !startup.isEmpty()) {
        const RunControlResult rc = generateFetchmailRC(dictionary);
        const QString script = generateStartupScript(dictionary.value(settingskey::kVerbose).toBool());
        // A run-control text the generator could not produce counts as NotApplied.
        state =
            rc.ok && digest(rc.text) == runControl && digest(script) == startup ? State::Applied : State::NotApplied;
    }
    if (memo)
        *memo = {true, dictionary, values, state};
    return state;
}

} // namespace gateway
