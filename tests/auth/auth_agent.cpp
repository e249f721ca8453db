// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's polkit authentication agent, for the tests:
// no person is here to type a password into a dialog. It registers with
// polkitd as the agent of one process and answers every authentication that
// polkitd asks it for, either as an administrator who authenticated
// ("approve") or as one who dismissed the dialog ("dismiss"). Each request
// is appended to LOG as "BEGIN <action id>", so the tests can count the
// dialogs that would have been shown. Runs as root, which polkitd requires
// for registering for another user's process and for answering in place of
// its password helper.
//
// usage: auth_agent PID approve|dismiss LOG   (prints "REGISTERED" when ready)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <QVariantMap>

#include <cstdio>

namespace {

// polkit's subjects and identities: (kind, details).
struct PkItem {
    QString kind;
    QVariantMap details;
};
using PkItemList = QList<PkItem>;
using StringMap = QMap<QString, QString>;

} // namespace

Q_DECLARE_METATYPE(PkItem)
Q_DECLARE_METATYPE(PkItemList)
Q_DECLARE_METATYPE(StringMap)

static QDBusArgument &operator<<(QDBusArgument &arg, const PkItem &item)
{
    arg.beginStructure();
    arg << item.kind << item.details;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, PkItem &item)
{
    arg.beginStructure();
    arg >> item.kind >> item.details;
    arg.endStructure();
    return arg;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kAgentPath = QStringLiteral("/com/tarnwell/corvane/TestAgent");

class Agent : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.AuthenticationAgent")
public:
    Agent(bool approve, QString logPath)
        : approve(approve)
        , logPath(std::move(logPath))
    { }

public slots:
    void BeginAuthentication(const QString &actionId, const QString &, const QString &, const StringMap &,
        const QString &cookie, const PkItemList &identities)
    {
        QFile log(logPath);
        if (log.open(QIODevice::Append))
            log.write("BEGIN " + actionId.toUtf8() + "\n");
        if (!approve || identities.isEmpty()) {
            sendErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                QStringLiteral("The dialog was dismissed"));
            return;
        }
        QDBusMessage response =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("AuthenticationAgentResponse2"));
        response << uint(0) << cookie << QVariant::fromValue(identities.first());
        const QDBusMessage reply = QDBusConnection::systemBus().call(response);
        if (reply.type() == QDBusMessage::ErrorMessage)
            std::fprintf(stderr, "auth_agent: response refused: %s\n", qPrintable(reply.errorMessage()));
    }

    void CancelAuthentication(const QString &) { }

private:
    bool approve;
    QString logPath;
};

quint64 startTimeOf(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: auth_agent PID approve|dismiss LOG\n");
        return 2;
    }
    qDBusRegisterMetaType<PkItem>();
    qDBusRegisterMetaType<PkItemList>();
    qDBusRegisterMetaType<StringMap>();

    const uint pid = QByteArray(argv[1]).toUInt();
    Agent agent(QByteArray(argv[2]) == "approve", QString::fromLocal8Bit(argv[3]));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(kAgentPath, &agent, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "auth_agent: cannot export the agent: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    PkItem subject {QStringLiteral("unix-process"),
        {{QStringLiteral("pid"), QVariant::fromValue(pid)},
            {QStringLiteral("start-time"), QVariant::fromValue(startTimeOf(pid))}}};
    QDBusMessage reg =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("RegisterAuthenticationAgent"));
    reg << QVariant::fromValue(subject) << QStringLiteral("C") << kAgentPath;
    const QDBusMessage reply = bus.call(reg);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "auth_agent: cannot register: %s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    std::printf("REGISTERED\n");
    std::fflush(stdout);
    return app.exec();
}

#include "auth_agent.moc"
