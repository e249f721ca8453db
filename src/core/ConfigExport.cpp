// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigExport.h"
#include "ConfigDeliveryKeys.h"
#include "SettingsKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <yaml-cpp/yaml.h>

namespace gateway {

namespace {

// One key of the document with its value (a text, a flag or a number), in
// the order the YAML form lists them.
struct Entry {
    // The key under which the value is written in both YAML and JSON.
    QString key;
    // An invalid value means the key is skipped on output. It still holds its place, so two
    // Entries lists can be compared position by position.
    QVariant value;
};
using Entries = QList<Entry>;

// Any other key at the top of a document is refused by parseConfiguration.
const QStringList kTopKeys {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("postmaster"),
    QStringLiteral("verbose"), QStringLiteral("interval"), QStringLiteral("bouncemail"), QStringLiteral("accounts")};
// Accepted account keys: the fixed fields, the password keys, then the delivery/fetch and OAuth2
// keys. Adding an option to ConfigDeliveryKeys makes it accepted here without any other change.
const QStringList kAccountKeys =
    QStringList {QStringLiteral("name"), QStringLiteral("server"), QStringLiteral("user"), QStringLiteral("protocol"),
        QStringLiteral("ssl"), QStringLiteral("port"), QStringLiteral("fingerprint"), QStringLiteral("keep"),
        QStringLiteral("fetchall"), QStringLiteral("qmail"), QStringLiteral("qvirtual"), QStringLiteral("envelope"),
        QStringLiteral("domains"), QStringLiteral("smtphost"), QStringLiteral("password"),
        QString::fromLatin1(kOAuthSecretDocumentKey)}
    + deliveryDocumentKeys() + oauthDocumentKeys();

// The list always has the same keys in the same order for a given withPassword: 14 fixed entries,
// 18 delivery entries, 6 OAuth2 entries, and 2 password entries when asked. planSync relies on
// this to compare two accounts index by index.
Entries accountEntries(const AccountFields &f, bool withPassword)
{
    // A protocol index outside kTagProtocolVals is written as "?" rather than read out of range.
    const bool knownProtocol = f.protocol >= 0 && f.protocol < int(kTagProtocolVals.size());
    Entries e {
        {QStringLiteral("name"), f.name},
        {QStringLiteral("server"), f.server},
        {QStringLiteral("user"), f.user},
        {QStringLiteral("protocol"),
            knownProtocol ? QString::fromLatin1(kTagProtocolVals[size_t(f.protocol)]) : QStringLiteral("?")},
        {QStringLiteral("ssl"), f.ssl},
        {QStringLiteral("port"), f.port.isEmpty() ? 0 : f.port.toInt()},
        {QStringLiteral("fingerprint"), f.fingerprint},
        {QStringLiteral("keep"), f.keep},
        {QStringLiteral("fetchall"), f.fetchAll},
        {QStringLiteral("qmail"), f.qmail},
        {QStringLiteral("qvirtual"), f.qvirtual},
        // Empty: the standard header.
        {QStringLiteral("envelope"), f.defaultEnvelope ? QString() : f.envelope},
        {QStringLiteral("domains"), f.domains},
        {QStringLiteral("smtphost"), f.smtphost},
    };
    // The delivery and fetch options; those at their defaults are left out
    // of the document (an invalid value).
    for (const auto &[key, value] : deliveryDocumentValues(f))
        e.append({key, value});
    for (const auto &[key, value] : oauthDocumentValues(f))
        e.append({key, value});
    if (withPassword) {
        // The password is written even when empty. The client secret is left out when empty, so an
        // account without OAuth2 shows no clientsecret key.
        e.append({QStringLiteral("password"), f.plainPassword});
        e.append({QString::fromLatin1(kOAuthSecretDocumentKey),
            f.oauthClientSecret.isEmpty() ? QVariant() : QVariant(f.oauthClientSecret)});
    }
    return e;
}

// Every text double-quoted, so that "yes", "123" or "null" stay texts.
void emitKeys(YAML::Emitter &out, const Entries &entries)
{
    // Values are dispatched on type: Bool and Int are written as YAML booleans and numbers, and
    // any other type goes through toString in double quotes.
    for (const Entry &e : entries) {
        if (!e.value.isValid())
            continue;
        out << YAML::Key << e.key.toStdString() << YAML::Value;
        if (e.value.typeId() == QMetaType::Bool)
            out << e.value.toBool();
        else if (e.value.typeId() == QMetaType::Int)
            out << e.value.toInt();
        else
            out << YAML::DoubleQuoted << e.value.toString().toStdString();
    }
}

QJsonObject jsonOf(const Entries &entries)
{
    QJsonObject o;
    for (const Entry &e : entries) {
        // QJsonValue::fromVariant keeps booleans and numbers as JSON types. QJsonObject orders its
        // keys alphabetically, so the JSON form does not follow the order of the Entries.
        if (e.value.isValid())
            o.insert(e.key, QJsonValue::fromVariant(e.value));
    }
    return o;
}

QString unknownKeys(const YAML::Node &map, const QStringList &known)
{
    QStringList unknown;
    for (const auto &item : map) {
        // Every unknown key is collected, so a document with two typos gets one message naming
        // both, as in "colour", "pass".
        const QString key = QString::fromStdString(item.first.Scalar());
        if (!known.contains(key))
            unknown.append(QStringLiteral("\"%1\"").arg(key));
    }
    return unknown.join(QStringLiteral(", "));
}

// Reads the scalars of one mapping; the first problem is kept in `error`.
struct ScalarReader {
    const YAML::Node &map;
    QString where;
    QString error;

    bool present(const char *key) const { return bool(map[key]); }
    // An absent or null key reads as an empty text, not nullopt. Only a sequence or mapping faults
    // and yields nullopt. Callers that must tell absent from empty check present() first.
    std::optional<QString> text(const char *key)
    {
        const YAML::Node n = map[key];
        if (!n || n.IsNull())
            return QString();
        if (!n.IsScalar()) {
            fault(key, "is not a text");
            return std::nullopt;
        }
        return QString::fromStdString(n.Scalar());
    }
    // An absent or null key reads as false. YAML's boolean words are decoded by yaml-cpp, and
    // anything else faults.
    std::optional<bool> flag(const char *key)
    {
        const YAML::Node n = map[key];
        if (!n || n.IsNull())
            return false;
        bool value = false;
        if (!n.IsScalar() || !YAML::convert<bool>::decode(n, value)) {
            fault(key, "is not true or false");
            return std::nullopt;
        }
        return value;
    }
    // Only the first fault is kept, prefixed by where, for example: Account 2: "port" is not a
    // text.
    void fault(const char *key, const char *what)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1\"%2\" %3.").arg(where, QString::fromLatin1(key), QString::fromLatin1(what));
    }
};

// position is 1-based, because the caller increments it before each call.
std::optional<ConfigAccount> readAccount(const YAML::Node &node, int position, QString *error)
{
    if (!node.IsMap()) {
        *error = QStringLiteral("Account %1 of the configuration is not a mapping of keys.").arg(position);
        return std::nullopt;
    }
    ScalarReader r {node, QStringLiteral("Account %1: ").arg(position), {}};
    const std::optional<QString> name = r.text("name");
    // Once a non-empty name is read, later messages name the account instead of its position.
    if (name && !name->isEmpty())
        r.where = QStringLiteral("Account \"%1\": ").arg(*name);
    // Unknown keys end reading at once, before any other fault is gathered.
    if (const QString unknown = unknownKeys(node, kAccountKeys); !unknown.isEmpty()) {
        *error = QStringLiteral("%1unknown key %2.").arg(r.where, unknown);
        return std::nullopt;
    }
    // A missing required key is recorded, but reading goes on. Only the first fault reaches the
    // caller.
    for (const char *required : {"name", "server", "user"}) {
        if (!r.present(required))
            r.fault(required, "is missing");
    }
    ConfigAccount a;
    AccountFields &f = a.fields;
    const auto setText = [&r](const char *key, QString *field) {
        if (const std::optional<QString> v = r.text(key))
            *field = *v;
    };
    const auto setFlag = [&r](const char *key, bool *field) {
        if (const std::optional<bool> v = r.flag(key))
            *field = *v;
    };
    setText("name", &f.name);
    setText("server", &f.server);
    setText("user", &f.user);
    // An absent protocol means AUTO. An unreadable one becomes an empty text, which protocolIndex
    // answers with a negative index.
    QString protocol = QStringLiteral("AUTO");
    if (r.present("protocol"))
        setText("protocol", &protocol);
    f.protocol = protocolIndex(protocol);
    if (f.protocol < 0)
        r.fault("protocol", "is none of auto, imap, apop, pop3 and pop2");
    setFlag("ssl", &f.ssl);
    setText("port", &f.port);
    // "0" is the same as an empty port: the protocol's default.
    if (f.port == QLatin1String("0"))
        f.port.clear();
    setText("fingerprint", &f.fingerprint);
    setFlag("keep", &f.keep);
    setFlag("fetchall", &f.fetchAll);
    setFlag("qmail", &f.qmail);
    setText("qvirtual", &f.qvirtual);
    QString envelope;
    setText("envelope", &envelope);
    // For qmail, the envelope is forced to Delivered-To:. An absent or identical envelope passes,
    // and any other one is faulted.
    if (f.qmail) {
        // A qmail virtual domain always takes the envelope from Delivered-To:.
        if (!envelope.isEmpty() && envelope != QLatin1String("Delivered-To:"))
            r.fault("envelope", "of a qmail virtual domain is always Delivered-To:");
        f.defaultEnvelope = false;
        f.envelope = QStringLiteral("Delivered-To:");
    } else if (!envelope.isEmpty()) {
        f.defaultEnvelope = false;
        f.envelope = envelope;
    }
    setText("domains", &f.domains);
    setText("smtphost", &f.smtphost);
    // The adapters call text and flag only for present keys. An absent option therefore keeps its
    // AccountFields default, instead of ScalarReader's empty text or false.
    readDeliveryDocumentValues({[&r](const char *key) { return r.present(key); },
                                   [&r](const char *key) { return r.present(key) ? r.text(key) : std::nullopt; },
                                   [&r](const char *key) { return r.present(key) ? r.flag(key) : std::nullopt; },
                                   [&r](const char *key, const char *what) { r.fault(key, what); }},
        &f);
    readOAuthDocumentValues({[&r](const char *key) { return r.present(key); },
                                [&r](const char *key) { return r.present(key) ? r.text(key) : std::nullopt; },
                                [&r](const char *key) { return r.present(key) ? r.flag(key) : std::nullopt; },
                                [&r](const char *key, const char *what) { r.fault(key, what); }},
        &f);
    // clientSecretGiven separates an absent key from one set to empty. planSync keeps the stored
    // secret only when the key is absent.
    if (r.present(kOAuthSecretDocumentKey)) {
        a.clientSecretGiven = true;
        setText(kOAuthSecretDocumentKey, &f.oauthClientSecret);
    }
    // As with the secret: a present but empty password is an explicit empty password, while an
    // absent one lets planSync take it from the password file or the stored record.
    if (r.present("password")) {
        a.passwordGiven = true;
        setText("password", &f.plainPassword);
    }
    if (!r.error.isEmpty()) {
        *error = r.error;
        return std::nullopt;
    }
    return a;
}

QString quoted(const QString &text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

} // namespace

QString intervalText(int position)
{
    if (position < 0 || position >= int(kTimerSecs.size()))
        return {};
    const int secs = kTimerSecs[size_t(position)];
    // Values under an hour are shown in minutes, otherwise in whole hours. For example, 900
    // seconds gives "15m" and 7200 gives "2h".
    return secs < 3600 ? QStringLiteral("%1m").arg(secs / 60) : QStringLiteral("%1h").arg(secs / 3600);
}

int intervalPosition(const QString &text)
{
    const QString t = text.trimmed().toLower();
    for (int i = 0; i < int(kTimerSecs.size()); ++i) {
        // Three spellings are accepted, trimmed and lower-cased: the short form, the number of
        // seconds, or the title. "15M", "900" and the title in any case all give the same
        // position.
        if (t == intervalText(i) || t == QString::number(kTimerSecs[size_t(i)]) || t == intervalTitle(i).toLower())
            return i;
    }
    return -1;
}

QByteArray exportConfiguration(const SettingsStore &store, ConfigSyntax syntax, bool withPasswords)
{
    const QVariantMap &d = store.getStorageDictionary();
    // A stored timer outside the table is exported as the default interval rather than as an empty
    // text.
    qint64 timer = d.value(settingskey::kTimer, qint64(kDefaultTimerIndex)).toLongLong();
    if (timer < 0 || timer >= qint64(kTimerSecs.size()))
        timer = kDefaultTimerIndex;
    const Entries top {
        {QStringLiteral("format"), QString::fromLatin1(kConfigFormatName)},
        {QStringLiteral("version"), kConfigFormatVersion},
        {QStringLiteral("postmaster"), d.value(settingskey::kPostmaster).toString()},
        {QStringLiteral("verbose"), d.value(settingskey::kVerbose).toBool()},
        {QStringLiteral("interval"), intervalText(int(timer))},
        // Written only when off, so that older documents stay as they were.
        {QStringLiteral("bouncemail"), d.value(settingskey::kNoBounceMail).toBool() ? QVariant(false) : QVariant()},
    };
    QList<Entries> list;
    // Each stored record goes through fieldsFromRecord, so the export shows what the sheet would
    // show.
    for (const QVariant &v : accounts(store))
        list.append(accountEntries(fieldsFromRecord(v.toMap()), withPasswords));

    if (syntax == ConfigSyntax::Json) {
        QJsonObject o = jsonOf(top);
        QJsonArray array;
        for (const Entries &a : std::as_const(list))
            array.append(jsonOf(a));
        o.insert(QStringLiteral("accounts"), array);
        return QJsonDocument(o).toJson(QJsonDocument::Indented);
    }
    YAML::Emitter out;
    out << YAML::BeginMap;
    emitKeys(out, top);
    out << YAML::Key << "accounts" << YAML::Value << YAML::BeginSeq;
    for (const Entries &a : std::as_const(list)) {
        out << YAML::BeginMap;
        emitKeys(out, a);
        out << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    // The document ends with a newline.
    return QByteArray(out.c_str()) + '\n';
}

std::optional<Configuration> parseConfiguration(const QByteArray &text, QString *error)
{
    YAML::Node root;
    try {
        // YAML::Load also accepts JSON documents, so a single parser serves both forms. yaml-cpp
        // counts lines and columns from 0, hence the +1 below.
        root = YAML::Load(text.toStdString());
    } catch (const YAML::Exception &e) {
        *error = QStringLiteral("The configuration is neither JSON nor YAML (line %1, column %2: %3).")
                     .arg(e.mark.line + 1)
                     .arg(e.mark.column + 1)
                     .arg(QString::fromStdString(e.msg));
        return std::nullopt;
    }
    if (!root.IsMap()) {
        *error = QStringLiteral("The configuration is not a mapping of keys.");
        return std::nullopt;
    }
    ScalarReader r {root, QString(), {}};
    // The format is checked before the version, and the version before unknown keys. A document
    // that is not this program's is named as such, not as having unknown keys.
    if (r.text("format").value_or(QString()) != QLatin1String(kConfigFormatName)) {
        *error = QStringLiteral("The file is no Corvane Gateway configuration: its \"format\" is not \"%1\".")
                     .arg(QLatin1String(kConfigFormatName));
        return std::nullopt;
    }
    const QString version = r.text("version").value_or(QString());
    // The version is compared as text with the decimal form of kConfigFormatVersion.
    if (version != QString::number(kConfigFormatVersion)) {
        *error = QStringLiteral("The configuration's version \"%1\" is not one this program reads (it reads %2).")
                     .arg(version)
                     .arg(kConfigFormatVersion);
        return std::nullopt;
    }
    if (const QString unknown = unknownKeys(root, kTopKeys); !unknown.isEmpty()) {
        *error = QStringLiteral("The configuration has the unknown key %1.").arg(unknown);
        return std::nullopt;
    }
    Configuration c;
    // Each top-level setting stays nullopt when absent, and planSync then leaves it unchanged. A
    // present but unreadable value becomes nullopt and also records a fault, which is reported
    // just below.
    if (r.present("postmaster"))
        c.postmaster = r.text("postmaster");
    if (r.present("verbose"))
        c.verbose = r.flag("verbose");
    if (r.present("bouncemail"))
        c.bounceMail = r.flag("bouncemail");
    if (r.present("interval")) {
        // The index is set even when it is -1, but the fault then stops parsing before it can be
        // used.
        c.timerIndex = intervalPosition(r.text("interval").value_or(QString()));
        if (*c.timerIndex < 0)
            r.fault("interval", "is none of 5m 15m 30m 1h 2h 4h 8h 12h 24h");
    }
    if (!r.error.isEmpty()) {
        *error = r.error;
        return std::nullopt;
    }
    // A missing "accounts" key leaves c.accounts as nullopt, so the stored accounts are kept. A
    // null or empty list gives an engaged empty list, and planSync then removes every stored
    // account.
    if (const YAML::Node list = root["accounts"]) {
        if (!list.IsNull() && !list.IsSequence()) {
            *error = QStringLiteral("The configuration's \"accounts\" is not a list.");
            return std::nullopt;
        }
        c.accounts.emplace();
        QSet<QString> names;
        int position = 0;
        for (const YAML::Node &node : list) {
            std::optional<ConfigAccount> a = readAccount(node, ++position, error);
            if (!a)
                return std::nullopt;
            // Names must be unique, because planSync matches configured accounts to stored ones by
            // name.
            if (names.contains(a->fields.name)) {
                *error = QStringLiteral("Two accounts are named \"%1\".").arg(a->fields.name);
                return std::nullopt;
            }
            names.insert(a->fields.name);
            c.accounts->append(*a);
        }
    }
    return c;
}

// The plan starts as a copy of the current store, and only differing values are edited into it.
// Each difference becomes one readable line, such as: postmaster: "" -> "postmaster".
Result planSync(
    const SettingsStore &current, const Configuration &config, const QMap<QString, QString> &passwords, SyncPlan *plan)
{
    plan->store = current.getStorageDictionary();
    plan->differences.clear();
    QVariantMap &d = plan->store;
    if (config.postmaster && d.value(settingskey::kPostmaster).toString() != *config.postmaster) {
        // The control-character check runs only when the postmaster changes. An unchanged stored
        // value is not checked again.
        if (holdsControlCharacter(*config.postmaster))
            return Result::fail(Outcome::Invalid,
                QStringLiteral("The field \u201CPostmaster\u201D holds a line break or another control character."));
        plan->differences.append(
            QStringLiteral("postmaster: %1 -> %2")
                .arg(quoted(d.value(settingskey::kPostmaster).toString()), quoted(*config.postmaster)));
        d.insert(settingskey::kPostmaster, *config.postmaster);
    }
    if (config.verbose && d.value(settingskey::kVerbose).toBool() != *config.verbose) {
        plan->differences.append(QStringLiteral("verbose: %1").arg(*config.verbose ? "on" : "off"));
        d.insert(settingskey::kVerbose, qint64(*config.verbose ? 1 : 0));
    }
    // The store keeps the inverse setting, kNoBounceMail. Turning bounces on removes the key
    // instead of writing 0.
    if (config.bounceMail && !d.value(settingskey::kNoBounceMail).toBool() != *config.bounceMail) {
        plan->differences.append(QStringLiteral("bouncemail: %1").arg(*config.bounceMail ? "on" : "off"));
        if (*config.bounceMail)
            d.remove(settingskey::kNoBounceMail);
        else
            d.insert(settingskey::kNoBounceMail, qint64(1));
    }
    // A timer missing from the store is written even when the configuration names the default. The
    // difference line then shows the default on both sides.
    if (config.timerIndex
        && (!d.contains(settingskey::kTimer) || d.value(settingskey::kTimer).toLongLong() != *config.timerIndex)) {
        const qint64 old = d.value(settingskey::kTimer, qint64(kDefaultTimerIndex)).toLongLong();
        plan->differences.append(
            QStringLiteral("interval: %1 -> %2").arg(intervalText(int(old)), intervalText(*config.timerIndex)));
        d.insert(settingskey::kTimer, qint64(*config.timerIndex));
    }
    if (!config.accounts) {
        // Passwords for accounts require an accounts list to attach them to.
        if (!passwords.isEmpty())
            return Result::fail(Outcome::Invalid,
                QStringLiteral("The password file names accounts, but the configuration lists none."));
        return Result::done();
    }

    const QVariantList stored = accounts(current);
    QList<bool> matched(stored.size(), false);
    QVariantList list;
    QStringList accountDifferences;
    QSet<QString> names;
    for (const ConfigAccount &want : std::as_const(*config.accounts)) {
        names.insert(want.fields.name);
        qsizetype found = -1;
        // Matching uses the first stored record with the same name that is not yet matched. Stored
        // records with duplicate names are paired with configured ones in turn.
        for (qsizetype i = 0; i < stored.size() && found < 0; ++i) {
            if (!matched.at(i) && stored.at(i).toMap().value(accountkey::kName).toString() == want.fields.name)
                found = i;
        }
        AccountFields f = want.fields;
        const AccountFields before = found >= 0 ? fieldsFromRecord(stored.at(found).toMap()) : AccountFields();
        // The stored record's envelope spelling is kept. A new account takes the AccountFields
        // default, true.
        f.namesStandardEnvelope = before.namesStandardEnvelope;
        // The password is taken in order of precedence: from the configuration, then from the
        // password file by account name, then from the stored record. A new account given none of
        // these ends up with an empty password.
        if (!want.passwordGiven)
            f.plainPassword = passwords.value(f.name, before.plainPassword);
        if (!want.clientSecretGiven)
            f.oauthClientSecret = before.oauthClientSecret;
        QVariantMap record;
        // recordFromFields applies the account checks, so an invalid account stops the whole plan
        // with its name in the message.
        const Result checked = recordFromFields(f, &record);
        if (!checked.ok())
            return Result::fail(
                Outcome::Invalid, QStringLiteral("Account \"%1\": %2").arg(want.fields.name, checked.message));
        // Only accounts already placed in the list are checked against, so the second of two
        // accounts on the same mailbox is the one named.
        const QString twice = sameMailboxProblem(list, record);
        if (!twice.isEmpty())
            return Result::fail(Outcome::Invalid, QStringLiteral("Account \"%1\": %2").arg(want.fields.name, twice));
        if (found < 0) {
            accountDifferences.append(QStringLiteral("add account %1").arg(quoted(f.name)));
            list.append(record);
            continue;
        }
        matched[found] = true;
        const Entries was = accountEntries(before, true);
        // The new record goes through fieldsFromRecord before comparison, so only real differences
        // count. The password entries are included, which means a changed password alone is
        // reported as a change.
        const Entries now = accountEntries(fieldsFromRecord(record), true);
        QStringList fields;
        for (qsizetype k = 0; k < was.size(); ++k) {
            if (was.at(k).value != now.at(k).value)
                fields.append(was.at(k).key);
        }
        if (fields.isEmpty()) {
            // An unchanged account keeps its stored record exactly, including any keys
            // AccountFields does not carry.
            list.append(stored.at(found));
        } else {
            accountDifferences.append(
                QStringLiteral("change account %1: %2").arg(quoted(f.name), fields.join(QStringLiteral(", "))));
            list.append(record);
        }
    }
    // This check runs after the accounts, so an invalid account is reported before a password file
    // that names an unlisted account.
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it) {
        if (!names.contains(it.key()))
            return Result::fail(Outcome::Invalid,
                QStringLiteral("The password file names \"%1\", an account the configuration does not list.")
                    .arg(it.key()));
    }
    // A stored account that no configured account matched is left out of the new list, which
    // removes it.
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (!matched.at(i))
            accountDifferences.append(QStringLiteral("remove account %1")
                                          .arg(quoted(stored.at(i).toMap().value(accountkey::kName).toString())));
    }
    // Unchanged accounts reuse the stored records. When there is no add, change or remove, a list
    // that still differs can only differ in order.
    if (accountDifferences.isEmpty() && list != stored)
        accountDifferences.append(QStringLiteral("order of the accounts"));
    plan->differences += accountDifferences;
    // The account list is replaced as a whole, in the configuration's order.
    d.insert(settingskey::kAccounts, list);
    return Result::done();
}

} // namespace gateway
