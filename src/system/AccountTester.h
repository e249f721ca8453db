// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class QTemporaryDir;

// Checks one account record against its server without collecting anything:
// the daemon runs once in check mode (`--check`, no daemon mode, no system
// log, verbose) as the user running the application, from a run-control file
// for this account alone in a private temporary folder (0700, the file 0600).
// The folder is removed when the run ends, is cancelled or times out, and
// when the tester is destroyed. Everything is asynchronous: start() returns
// at once and finished() follows.
class AccountTester : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        None,             // nothing has run yet
        Mail,             // messages are waiting
        NoMail,           // the mailbox answered: nothing new
        AuthFailed,       // the server refused the user name or password
        CertificateError, // the certificate was refused (chain, name or pin)
        ConnectionFailed, // no connection, no TLS session, no such host
        Unsupported,      // the installed daemon cannot speak the protocol
        Failed,           // anything else the daemon reported
        TimedOut,         // stopped at the time limit
        Cancelled,        // stopped by cancel()
    };
    Q_ENUM(Outcome)

    static constexpr int kTimeLimitMs = 30000;

    explicit AccountTester(QObject *parent = nullptr);
    ~AccountTester() override;

    AccountTester(const AccountTester &) = delete;
    AccountTester &operator=(const AccountTester &) = delete;

    // The daemon to run (default /usr/bin/fetchmail) and the hard time limit.
    void setProgram(const QString &path) { program = path; }
    void setTimeLimit(int milliseconds) { timeLimitMs = milliseconds; }

    // Starts a test of `account` (a stored record: password scrambled). False
    // when a test is already running or nothing could be started; then
    // outcomeLine() says why and finished() is not emitted.
    bool start(const QVariantMap &account, const QString &postmaster);
    // Ends a running test (the daemon is killed); finished() follows with
    // Outcome::Cancelled. Does nothing when no test runs.
    void cancel();

    bool isRunning() const { return process != nullptr; }
    // The private folder and the run-control file of the running test.
    QString workFolder() const;
    QString runControlPath() const;

    Outcome outcome() const { return lastOutcome; }
    // One line for the sheet: "3 messages waiting", "no mail", or the
    // daemon's complaint.
    QString outcomeLine() const { return lastLine; }
    // Everything the daemon printed, the password masked.
    QString transcript() const { return lastTranscript; }

    // The outcome of a finished check run from its exit status and output.
    static Outcome summarize(int exitStatus, const QString &transcript, QString *line);
    // `text` with every occurrence of `password` replaced by asterisks.
    static QString maskPassword(QString text, const QString &password);

signals:
    void finished(AccountTester::Outcome outcome, const QString &line);

private:
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void processError(QProcess::ProcessError error);
    void stop(Outcome outcome, const QString &line);
    void finish(Outcome outcome, const QString &line);
    void release(bool deferDelete = true);

    QString program = QStringLiteral("/usr/bin/fetchmail");
    int timeLimitMs = kTimeLimitMs;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QProcess> process;
    QTimer limitTimer;
    quint64 runNumber = 0;
    QString plainPassword;
    Outcome lastOutcome = Outcome::None;
    QString lastLine;
    QString lastTranscript;
};
