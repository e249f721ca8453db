// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The delivery and fetch options of an account in the configuration
// document (ConfigExport): their keys, their values, and reading them back.
// A value at its default is left out of the document.

#include "AccountValidation.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace gateway {

const QStringList &deliveryDocumentKeys();

// Each key of deliveryDocumentKeys() with its value: a text, a flag or a
// number; invalid (QVariant()) where the option is at its default.
QList<std::pair<QString, QVariant>> deliveryDocumentValues(const AccountFields &f);

// How the document reader answers for one key.
struct DocumentReader {
    std::function<bool(const char *)> present;
    std::function<std::optional<QString>(const char *)> text;
    std::function<std::optional<bool>(const char *)> flag;
    std::function<void(const char *, const char *)> fault;
};
// Sets the options present in the document; faults what cannot be read.
void readDeliveryDocumentValues(const DocumentReader &r, AccountFields *f);

// The OAuth2 sign-in keys, as deliveryDocumentKeys() for the options. The
// client secret is not among them: it goes with the passwords
// (kOAuthSecretDocumentKey).
const QStringList &oauthDocumentKeys();
inline constexpr char kOAuthSecretDocumentKey[] = "clientsecret";
QList<std::pair<QString, QVariant>> oauthDocumentValues(const AccountFields &f);
void readOAuthDocumentValues(const DocumentReader &r, AccountFields *f);

} // namespace gateway
