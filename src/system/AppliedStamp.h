// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ContractPaths.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

namespace gateway {

// What the daemon's files were last written from: a SHA-256 digest of the
// run-control text and one of the startup script, kept in a small file
// beside the preferences file (owner the administrator who applied, group
// sudo, mode 0660; the run-control file itself is root's alone). Both front
// ends record it after the helper wrote a file and compare it with what the
// stored settings would write now, so settings changed without an Apply
// show as not applied.
class AppliedStamp {
public:
    enum class State {
        Unknown,    // nothing recorded yet (or unreadable): nothing is said
        Applied,    // the daemon's files are what the settings make
        NotApplied, // the settings differ from what was last written
    };

    explicit AppliedStamp(QString path = QString::fromLatin1(corvane::kAppliedStampPath));

    // After the helper wrote the run-control file with `text`, or the
    // startup script with `script`. False when the stamp could not be written.
    bool recordRunControl(const QString &text) const;
    bool recordStartupScript(const QString &script) const;

    // The last answer of compare, to skip generating the files again while
    // neither the settings nor the stamp have changed (the window asks at
    // every status refresh).
    struct Memo {
        bool valid = false;
        QVariantMap dictionary; // shares the store's data while unchanged
        QHash<QString, QString> recorded;
        State state = State::Unknown;
    };

    // The settings `dictionary` (the preferences file's top level) against
    // what was recorded; with `memo`, reuses its answer where it still holds.
    State compare(const QVariantMap &dictionary, Memo *memo = nullptr) const;

private:
    bool record(const QString &key, const QString &text) const;

    QString path;
};

} // namespace gateway
