// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigDeliveryKeys.h"

namespace gateway {

namespace {

// The index of each word is the value of Delivery. Delivery::Lmtp is 2, giving "lmtp", and reading
// "lmtp" back gives Delivery(2). Reordering either side breaks both export and import.
const char *const kDeliveryWords[] = {"sort", "user", "lmtp", "program"};

QVariant textOrNone(const QString &value)
{
    // An invalid QVariant means the key is left out of the document.
    return value.isEmpty() ? QVariant() : QVariant(value);
}

QVariant flagOrNone(bool value)
{
    // False is never written: a flag is present only when true.
    return value ? QVariant(true) : QVariant();
}

QVariant numberOrNone(const QString &value)
{
    // Text that is not a number becomes 0 through QString::toInt.
    return value.isEmpty() ? QVariant() : QVariant(value.toInt());
}

} // namespace

const QStringList &deliveryDocumentKeys()
{
    // This order is the contract with deliveryDocumentValues, which pairs keys and values by
    // index. ConfigExport also appends these keys to its list of accepted account keys.
    static const QStringList keys {QStringLiteral("delivery"), QStringLiteral("localuser"), QStringLiteral("program"),
        QStringLiteral("smtpname"), QStringLiteral("smtpaddress"), QStringLiteral("folders"),
        QStringLiteral("norewrite"), QStringLiteral("timeout"), QStringLiteral("sslcertpath"),
        QStringLiteral("sslcert"), QStringLiteral("sslkey"), QStringLiteral("sslproto"), QStringLiteral("sslcertck"),
        QStringLiteral("fetchlimit"), QStringLiteral("limit"), QStringLiteral("idle"), QStringLiteral("antispam"),
        QStringLiteral("uidl")};
    return keys;
}

QList<std::pair<QString, QVariant>> deliveryDocumentValues(const AccountFields &f)
{
    // There are 18 values, one per key, in the same order as deliveryDocumentKeys(). When sorting
    // by recipient, delivery and localuser are left out. The program is written only for
    // Delivery::Program. An sslProto of "" is written as an empty text, which keeps "no STARTTLS"
    // distinct from "not set".
    const QVariant values[] = {
        f.delivery == Delivery::SortByRecipient ? QVariant()
                                                : QVariant(QString::fromLatin1(kDeliveryWords[int(f.delivery)])),
        f.delivery == Delivery::SortByRecipient ? QVariant() : textOrNone(f.localUser),
        f.delivery == Delivery::Program ? textOrNone(f.mda) : QVariant(),
        textOrNone(f.smtpName),
        textOrNone(f.smtpAddress),
        textOrNone(f.folders),
        flagOrNone(f.noRewrite),
        numberOrNone(f.timeout),
        textOrNone(f.sslCertPath),
        textOrNone(f.sslCert),
        textOrNone(f.sslKey),
        f.sslProto ? QVariant(*f.sslProto) : QVariant(),
        flagOrNone(f.sslCertCheck),
        numberOrNone(f.fetchLimit),
        numberOrNone(f.sizeLimit),
        flagOrNone(f.idle),
        textOrNone(f.antispam),
        flagOrNone(f.uidl),
    };
    QList<std::pair<QString, QVariant>> out;
    const QStringList &keys = deliveryDocumentKeys();
    for (qsizetype i = 0; i < keys.size(); ++i)
        out.append({keys.at(i), values[i]});
    return out;
}

void readDeliveryDocumentValues(const DocumentReader &r, AccountFields *f)
{
    if (r.present("delivery")) {
        // The word is lower-cased, so "LMTP" and "Program" are accepted. A key that is present but
        // has no text gives "", which matches no word.
        const QString word = r.text("delivery").value_or(QString()).toLower();
        bool known = false;
        for (int i = 0; i < int(std::size(kDeliveryWords)); ++i) {
            if (word == QLatin1String(kDeliveryWords[i])) {
                f->delivery = Delivery(i);
                known = true;
            }
        }
        // When the word is unknown, the delivery stays as it was and the fault is reported through
        // the reader.
        if (!known)
            r.fault("delivery", "is none of sort, user, lmtp and program");
    }
    const std::pair<const char *, QString AccountFields::*> texts[] = {
        {"localuser", &AccountFields::localUser},
        {"program", &AccountFields::mda},
        {"smtpname", &AccountFields::smtpName},
        {"smtpaddress", &AccountFields::smtpAddress},
        {"folders", &AccountFields::folders},
        {"timeout", &AccountFields::timeout},
        {"sslcertpath", &AccountFields::sslCertPath},
        {"sslcert", &AccountFields::sslCert},
        {"sslkey", &AccountFields::sslKey},
        {"fetchlimit", &AccountFields::fetchLimit},
        {"limit", &AccountFields::sizeLimit},
        {"antispam", &AccountFields::antispam},
    };
    // When the reader answers nullopt, because the key is absent or could not be read, the field
    // keeps its current value.
    for (const auto &[key, field] : texts) {
        if (const std::optional<QString> v = r.text(key))
            f->*field = *v;
    }
    // sslproto is present-sensitive. A present key always sets the option, and an unreadable or
    // empty value sets "" (no STARTTLS). An absent key leaves nullopt (not written).
    if (r.present("sslproto"))
        f->sslProto = r.text("sslproto").value_or(QString());
    const std::pair<const char *, bool AccountFields::*> flags[] = {
        {"norewrite", &AccountFields::noRewrite},
        {"sslcertck", &AccountFields::sslCertCheck},
        {"idle", &AccountFields::idle},
        {"uidl", &AccountFields::uidl},
    };
    // Flags follow the same rule as texts: a nullopt answer leaves the field untouched.
    for (const auto &[key, field] : flags) {
        if (const std::optional<bool> v = r.flag(key))
            f->*field = *v;
    }
}

const QStringList &oauthDocumentKeys()
{
    // These follow the same index contract as the delivery keys, with oauthDocumentValues.
    static const QStringList keys {QStringLiteral("oauth"), QStringLiteral("clientid"), QStringLiteral("authurl"),
        QStringLiteral("tokenurl"), QStringLiteral("deviceurl"), QStringLiteral("scope")};
    return keys;
}

QList<std::pair<QString, QVariant>> oauthDocumentValues(const AccountFields &f)
{
    const QVariant values[] = {
        textOrNone(f.oauthProvider),
        textOrNone(f.oauthClientId),
        textOrNone(f.oauthAuthorizationUrl),
        textOrNone(f.oauthTokenUrl),
        textOrNone(f.oauthDeviceUrl),
        textOrNone(f.oauthScope),
    };
    QList<std::pair<QString, QVariant>> out;
    const QStringList &keys = oauthDocumentKeys();
    for (qsizetype i = 0; i < keys.size(); ++i)
        out.append({keys.at(i), values[i]});
    return out;
}

void readOAuthDocumentValues(const DocumentReader &r, AccountFields *f)
{
    const std::pair<const char *, QString AccountFields::*> texts[] = {
        {"oauth", &AccountFields::oauthProvider},
        {"clientid", &AccountFields::oauthClientId},
        {"authurl", &AccountFields::oauthAuthorizationUrl},
        {"tokenurl", &AccountFields::oauthTokenUrl},
        {"deviceurl", &AccountFields::oauthDeviceUrl},
        {"scope", &AccountFields::oauthScope},
    };
    // An absent or unreadable key leaves the field as it was.
    for (const auto &[key, field] : texts) {
        if (const std::optional<QString> v = r.text(key))
            f->*field = *v;
    }
    // "none" reads as a password account, as on the command line.
    f->oauthProvider = f->oauthProvider.toLower();
    if (f->oauthProvider == QLatin1String("none"))
        f->oauthProvider.clear();
}

} // namespace gateway
