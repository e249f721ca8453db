// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads a run-control text back through the real daemon: the text is written
// to a private file (mode 0700, which the daemon requires) and
// `fetchmail --configdump -f FILE` prints what it parsed, in a Python-like
// literal syntax, which is parsed here.
//
// The daemon prints bytes that are not printable in the current locale as
// "\0x" escapes, but gets bytes from 0x80 up wrong (it shifts a signed char
// and may even print a NUL). It therefore runs in a KOI8-R locale, built on
// the fly with localedef, in which every byte from 0x80 up is printable and
// comes out unchanged.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct DumpValue {
    enum class Kind { None, Number, String, List, Dict };
    Kind kind = Kind::None;
    qint64 number = 0;                   // Number (TRUE and FALSE are 1 and 0)
    QByteArray bytes;                    // String, unescaped
    QList<DumpValue> items;              // List
    QMap<QByteArray, DumpValue> members; // Dict

    const DumpValue &operator[](const char *key) const;
    const DumpValue &operator[](qsizetype index) const;
};

// The parsed `fetchmailrc` dictionary, or nullopt with *diagnostics holding
// the daemon's output.
std::optional<DumpValue> configDump(const QByteArray &rcText, QString *diagnostics);

// Whether a dumped string holds exactly `expected`; *why says how not.
bool dumpedStringIs(const DumpValue &value, const QByteArray &expected, QString *why);
