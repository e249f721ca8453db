// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>

#include <memory>
#include <optional>

class QEventLoop;

// Runs one child program (arguments[0] is its absolute path, the rest its
// arguments; no shell) and streams its merged output through signals.
// Holders keep a wrapper in a std::unique_ptr; destroying it stops the run.
// A receiver may stop or destroy the wrapper from any of its slots.
class TaskWrapper : public QObject {
    Q_OBJECT
public:
    // Nothing is started.
    explicit TaskWrapper(const QStringList &arguments, QObject *parent = nullptr);
    ~TaskWrapper() override;

    TaskWrapper(const TaskWrapper &) = delete;
    TaskWrapper &operator=(const TaskWrapper &) = delete;

    // Launches the child. With callStartStop processStarted() is emitted
    // first and the call returns only after the child has exited, serving
    // the caller's event loop meanwhile.
    void startProcess(bool callStartStop);
    // Ends the run: processFinished() (once, if flagged), then no further
    // signal, child asked to terminate. Safe to call any number of times.
    void stopProcess();

    // Bytes for the child's standard input, written as soon as it has
    // started and followed by end of file. Set before startProcess; without
    // them the child inherits the application's standard input.
    void setStandardInput(const QByteArray &bytes);

    // How the run ended, once it has: the child's exit status when it exited
    // on its own, or -1 when it could not be launched, was killed by a
    // signal, was stopped early, or has not ended yet.
    int exitStatus() const { return exitStatusValue; }
    // True once the child exited on its own (exitStatus() is then its own).
    bool exitedNormally() const { return exitStatusValue >= 0; }

signals:
    // One chunk of the child's merged standard output and error, as text.
    void outputReceived(const QString &text);
    // A run started with startProcess(true) is about to be launched.
    void processStarted();
    // A run started with startProcess(true) has ended.
    void processFinished();

private slots:
    void getData();

private:
    // UTF-8 decoding across chunks: an incomplete multi-byte sequence at the
    // end of one chunk is kept for the next; invalid bytes become U+FFFD.
    class OutputDecoder : public QStringDecoder {
    public:
        OutputDecoder()
            : QStringDecoder(Utf8, Flag::ConvertInitialBom)
        { }
        bool hasPendingBytes() const { return state.remainingChars > 0; }
    };

    // Marks the handling of one of the QProcess's signals for as long as the
    // wrapper lives.
    class TaskSignalScope;

    void endOfData();
    void launchFailed();
    void detachTask();

    std::unique_ptr<QProcess> task;
    // Cleared by stopProcess: from then on nothing is emitted.
    bool notifying = true;
    const QStringList arguments;
    bool callStartStopFlag = false;
    OutputDecoder decoder;
    bool stopped = false;
    std::optional<QByteArray> standardInput;
    int exitStatusValue = -1;
    // How many of the QProcess's signals are being handled: a receiver that
    // destroys the wrapper meanwhile must not delete the QProcess under them.
    int taskSignalDepth = 0;
    // The local loop of a flagged startProcess while it waits, else null.
    QEventLoop *waitLoop = nullptr;
};
