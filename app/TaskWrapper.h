#pragma once

#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>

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

private slots:
    void getData();

private:
    QProcess *task = nullptr;
    TaskWrapperController *controller = nullptr;
    const QStringList arguments;
    bool callStartStopFlag = false;
    QStringDecoder decoder{QStringDecoder::Utf8};
};
