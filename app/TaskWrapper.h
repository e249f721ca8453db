#pragma once

#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>

#include <memory>
#include <optional>

class QEventLoop;

// Receives what a TaskWrapper's child writes, and (for runs started with
// startProcess(true)) the start and end of the run.
class TaskWrapperController {
public:
    virtual ~TaskWrapperController() = default;
    // One chunk of the child's merged standard output and error, as text.
    virtual void appendOutput(const QString &output) = 0;
    // A run with start/stop calls is about to be launched.
    virtual void processStarted() = 0;
    // A run with start/stop calls has ended.
    virtual void processFinished() = 0;
};

// Runs one child program (arguments[0] is its absolute path, the rest its
// arguments; no shell) and streams its merged output to a controller.
// Holders keep a wrapper in a std::unique_ptr; destroying it stops the run.
class TaskWrapper : public QObject {
    Q_OBJECT
public:
    // Stores the controller without owning it. Nothing is started.
    TaskWrapper(TaskWrapperController *controller, const QStringList &arguments);
    ~TaskWrapper() override;

    TaskWrapper(const TaskWrapper &) = delete;
    TaskWrapper &operator=(const TaskWrapper &) = delete;

    // Launches the child. With callStartStop the controller hears
    // processStarted() first and the call returns only after the child has
    // exited, serving the caller's event loop meanwhile.
    void startProcess(bool callStartStop);
    // Ends the run: processFinished() (once, if flagged), controller
    // cleared, child asked to terminate. Safe to call any number of times.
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

private slots:
    void getData();

private:
    // UTF-8 decoding across chunks: an incomplete multi-byte sequence at the
    // end of one chunk is kept for the next; invalid bytes become U+FFFD.
    class OutputDecoder : public QStringDecoder {
    public:
        OutputDecoder() : QStringDecoder(Utf8, Flag::ConvertInitialBom) {}
        bool hasPendingBytes() const { return state.remainingChars > 0; }
    };

    void endOfData();
    void launchFailed();
    void detachTask();

    std::unique_ptr<QProcess> task;
    TaskWrapperController *controller = nullptr;
    const QStringList arguments;
    bool callStartStopFlag = false;
    OutputDecoder decoder;
    bool stopped = false;
    std::optional<QByteArray> standardInput;
    int exitStatusValue = -1;
    // The local loop of a flagged startProcess while it waits, else null.
    QEventLoop *waitLoop = nullptr;
};
