// SPDX-License-Identifier: GPL-3.0-or-later
// What the proxy reads and writes on disk, and the small checks around a
// client: the account files beside the configuration, the atomic writes, the
// constant-time secret comparison and the owner of a loopback connection.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane::oauthproxy {

struct ProxyPaths {
    QString configPath;  // proxy.conf
    QString stateFolder; // ID.token and ID.secret
    QString pidFile;     // empty: none

    QString tokenPath(const QString &id) const;
    QString secretPath(const QString &id) const;
};

// The content of a small file without its line feed; nullopt when it cannot
// be read, is empty or is longer than maxBytes.
std::optional<QByteArray> readOneLineFile(const QString &path, qint64 maxBytes);

// Writes text to path through a temporary file in the same folder and a
// rename, with the given mode; false with *problem on failure.
bool writeFileAtomically(const QString &path, const QByteArray &text, unsigned mode, QString *problem);

// Compares without an early exit, so the time does not tell how much of a
// guess was right.
bool constantTimeEquals(const QByteArray &given, const QByteArray &expected);

// The user id that owns the IPv4 loopback connection from localPort to
// remotePort, as /proc/net/tcp lists it; nullopt when not found.
std::optional<unsigned> loopbackConnectionOwner(quint16 localPort, quint16 remotePort);

} // namespace corvane::oauthproxy
