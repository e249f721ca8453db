// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountRecords.h"
#include "SettingsKeys.h"

namespace gateway {

AccountFields fieldsFromRecord(const QVariantMap &record)
{
    // These two helpers read keys spelled out as literals; the helpers further down read
    // accountkey constants.
    const auto text = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toString(); };
    const auto flag = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toBool(); };
    AccountFields f;
    f.name = text("name");
    f.server = text("server");
    f.user = text("user");
    f.plainPassword = text("pass");
    // The stored password goes through the same obsficateString call that accountRecord applies
    // when it writes the record.
    obsficateString(f.plainPassword);
    f.qmail = flag("qmailflag");
    f.qvirtual = text("qvirtual");
    // The envelope flag and header are taken only when the record has them; otherwise they keep
    // what AccountFields sets.
    if (record.contains(accountkey::kEnvelopeFlag))
        f.defaultEnvelope = flag("envelopeflag");
    if (record.contains(accountkey::kEnvelope))
        f.envelope = text("envelope");
    f.domains = text("domains");
    f.smtphost = text("smtphost");
    f.keep = flag("keepflag");
    f.fetchAll = flag("fetchallflag");
    // An older record with both flags has always been written as keep alone
    // (keep wins): show it as what the daemon does, not as fetching all.
    if (f.keep && f.fetchAll && !record.value(accountkey::kKeepFetchAll).toBool())
        f.fetchAll = false;
    f.protocol = int(record.value(accountkey::kProtocol).toLongLong());
    f.ssl = flag("ssl");
    const qint64 port = record.value(accountkey::kPort).toLongLong();
    // A missing port, or one of 0 or below, gives an empty field, which accountSecurityProblem
    // reads as the protocol's default.
    f.port = port > 0 ? QString::number(port) : QString();
    f.fingerprint = text("sslfingerprint");
    f.namesStandardEnvelope = flag("envelopenamed");

    const QString delivery = record.value(accountkey::kDelivery).toString();
    // Any other stored value, an absent one included, leaves f.delivery as AccountFields sets it.
    if (delivery == accountkey::kDeliveryLocalUser)
        f.delivery = Delivery::LocalUser;
    else if (delivery == accountkey::kDeliveryLmtp)
        f.delivery = Delivery::Lmtp;
    else if (delivery == accountkey::kDeliveryProgram)
        f.delivery = Delivery::Program;
    const auto value = [&record](const QString &key) { return record.value(key).toString(); };
    const auto on = [&record](const QString &key) { return record.value(key).toBool(); };
    // A missing number gives an empty field rather than "0", so accountRecord leaves that key out
    // again.
    const auto number = [&record](const QString &key) {
        return record.contains(key) ? QString::number(record.value(key).toLongLong()) : QString();
    };
    f.localUser = value(accountkey::kLocalUser);
    f.mda = value(accountkey::kMda);
    f.smtpName = value(accountkey::kSmtpName);
    f.smtpAddress = value(accountkey::kSmtpAddress);
    f.folders = value(accountkey::kFolders);
    f.noRewrite = on(accountkey::kNoRewrite);
    f.timeout = number(accountkey::kTimeout);
    f.sslCertPath = value(accountkey::kSslCertPath);
    f.sslCert = value(accountkey::kSslCert);
    f.sslKey = value(accountkey::kSslKey);
    if (record.contains(accountkey::kSslProto))
        f.sslProto = value(accountkey::kSslProto);
    f.sslCertCheck = on(accountkey::kSslCertCheck);
    f.fetchLimit = number(accountkey::kFetchLimit);
    f.sizeLimit = number(accountkey::kSizeLimit);
    f.idle = on(accountkey::kIdle);
    f.antispam = value(accountkey::kAntispam);
    f.uidl = on(accountkey::kUidl);
    f.oauthProvider = value(accountkey::kOAuth);
    f.oauthClientId = value(accountkey::kOAuthClientId);
    f.oauthClientSecret = value(accountkey::kOAuthClientSecret);
    // The client secret goes through obsficateString as well, like the password.
    obsficateString(f.oauthClientSecret);
    f.oauthAuthorizationUrl = value(accountkey::kOAuthAuthorizationUrl);
    f.oauthTokenUrl = value(accountkey::kOAuthTokenUrl);
    f.oauthDeviceUrl = value(accountkey::kOAuthDeviceUrl);
    f.oauthScope = value(accountkey::kOAuthScope);
    return f;
}

Result recordFromFields(const AccountFields &f, QVariantMap *record)
{
    QString problem;
    // On failure *record is left untouched and the checks' message becomes the Result's text.
    const std::optional<QVariantMap> built = accountRecord(f, &problem);
    if (!built)
        return Result::fail(Outcome::Invalid, problem);
    *record = *built;
    return Result::done();
}

int protocolIndex(const QString &name)
{
    // The first name in kTagProtocolVals equal in any case gives its index, e.g. "imap" gives the
    // index of IMAP.
    for (size_t i = 0; i < kTagProtocolVals.size(); ++i) {
        if (name.compare(QLatin1String(kTagProtocolVals[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QVariantList accounts(const SettingsStore &store)
{
    // A store without the accounts key gives an empty list.
    return store.getStorageDictionary().value(settingskey::kAccounts).toList();
}

void setAccounts(SettingsStore &store, const QVariantList &list)
{
    // Replaces the whole list stored under settingskey::kAccounts.
    store.getStorageDictionary().insert(settingskey::kAccounts, list);
}

int findAccount(const SettingsStore &store, const QString &name)
{
    const QVariantList list = accounts(store);
    int found = -1;
    // Stops at the second record with that name and answers -2, so a caller never picks one of two
    // namesakes.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(accountkey::kName).toString() != name)
            continue;
        if (found >= 0)
            return -2;
        found = int(i);
    }
    return found;
}

QString sameMailboxProblem(const QVariantList &list, const QVariantMap &record, qsizetype self)
{
    const QString server = record.value(accountkey::kServer).toString();
    const QString user = record.value(accountkey::kUser).toString();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariantMap other = list.at(i).toMap();
        // The user must match exactly while the server matches in any case; the entry at self is
        // skipped so an edited account doesn't clash with itself, and the first other match gives
        // the message.
        if (i == self || other.value(accountkey::kUser).toString() != user
            || other.value(accountkey::kServer).toString().compare(server, Qt::CaseInsensitive) != 0)
            continue;
        return QStringLiteral("The account \u201C%1\u201D already collects the mailbox of %2 on %3. A second "
                              "account for it would deliver every message twice.")
            .arg(other.value(accountkey::kName).toString(), user, server);
    }
    return QString();
}

} // namespace gateway
