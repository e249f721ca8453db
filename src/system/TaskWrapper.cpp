// SPDX-License-Identifier: GPL-3.0-or-later
#include "TaskWrapper.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {
// After stopProcess asks the child to terminate, it gets this long to go
// before it is killed (a timer: stopProcess itself never blocks).
constexpr int kKillAfterTerminateMs = 2000;
// The destructor does block, but briefly: a grace period after the
// terminate request, then a kill and a bounded wait for the exit.
constexpr int kDestroyTerminateWaitMs = 200;
constexpr int kDestroyKillWaitMs = 1000;
} // namespace

class TaskWrapper::TaskSignalScope {
public:
    explicit TaskSignalScope(TaskWrapper *wrapper)
        : wrapper(wrapper)
    {
        ++wrapper->taskSignalDepth;
    }
    ~TaskSignalScope()
    {
        if (wrapper)
            --wrapper->taskSignalDepth;
    }
    TaskSignalScope(const TaskSignalScope &) = delete;
    TaskSignalScope &operator=(const TaskSignalScope &) = delete;

private:
    QPointer<TaskWrapper> wrapper;
};

TaskWrapper::TaskWrapper(const QStringList &arguments, QObject *parent)
    : QObject(parent)
    , arguments(arguments)
{ }

TaskWrapper::~TaskWrapper()
{
    // A flagged startProcess may still be waiting further up the stack if a
    // handler broke the rule and destroyed this wrapper; let it return.
    if (waitLoop)
        waitLoop->quit();
    stopProcess();
    if (!task)
        return;
    if (task->state() != QProcess::NotRunning && !task->waitForFinished(kDestroyTerminateWaitMs)) {
        task->kill();
        if (!task->waitForFinished(kDestroyKillWaitMs)) {
            // Not even gone after SIGKILL (stuck in the kernel). Deleting the
            // QProcess now would block for up to 30 s; let it delete itself
            // once the child is reaped.
            detachTask();
            return;
        }
    }
    if (taskSignalDepth > 0) {
        // A receiver destroyed this wrapper from inside one of the QProcess's
        // signals, which goes on using the QProcess after the slot returns.
        task.release()->deleteLater();
        return;
    }
    task.reset();
}

void TaskWrapper::startProcess(bool callStartStop)
{
    // One run per wrapper, and nothing at all once stopped.
    if (task || stopped)
        return;
    QPointer<TaskWrapper> self(this);

    callStartStopFlag = callStartStop;
    if (callStartStopFlag && notifying) {
        emit processStarted();
        if (!self || stopped)
            return;
    }

    task = std::make_unique<QProcess>();
    // Standard output and error share one pipe, so receivers see them
    // interleaved exactly as written. Environment and working directory are
    // the application's own; so is standard input unless bytes were given.
    task->setProcessChannelMode(QProcess::MergedChannels);
    if (standardInput) {
        // Written from the event loop once the child runs; the pipe is
        // closed after the last byte so the child sees end of file.
        connect(task.get(), &QProcess::started, this, [this] {
            task->write(*standardInput);
            task->closeWriteChannel();
        });
    } else {
        task->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
    // The exit status is recorded before endOfData tells the receivers.
    connect(task.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit)
            exitStatusValue = code;
    });
    connect(task.get(), &QProcess::readyRead, this, &TaskWrapper::getData);
    connect(task.get(), &QProcess::finished, this, &TaskWrapper::endOfData);
    connect(task.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            launchFailed();
    });
    task->start(arguments.value(0), arguments.mid(1), standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!self || !callStartStopFlag)
        return;

    // Wait for the child's exit (or a failed launch) in a local event loop,
    // so that output, timers and deferred calls keep being served.
    if (!task || task->state() == QProcess::NotRunning)
        return;
    QEventLoop loop;
    connect(task.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    connect(task.get(), &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    waitLoop = &loop;
    loop.exec();
    if (self)
        waitLoop = nullptr;
}

void TaskWrapper::setStandardInput(const QByteArray &bytes)
{
    standardInput = bytes;
}

void TaskWrapper::stopProcess()
{
    stopped = true;
    // Notifying ends before processFinished is emitted, so a handler that
    // calls stopProcess again cannot cause a second one.
    const bool wasNotifying = std::exchange(notifying, false);
    if (callStartStopFlag && wasNotifying) {
        QPointer<TaskWrapper> self(this);
        emit processFinished();
        if (!self)
            return;
    }
    if (!task)
        return;
    // Nothing more is read or delivered.
    task->disconnect(this);
    if (task->state() != QProcess::NotRunning) {
        task->terminate();
        QProcess *const process = task.get();
        QTimer::singleShot(kKillAfterTerminateMs, process, [process] {
            if (process->state() != QProcess::NotRunning)
                process->kill();
        });
    }
}

void TaskWrapper::getData()
{
    const TaskSignalScope scope(this);
    if (!task)
        return;
    const QByteArray chunk = task->readAll();
    if (chunk.isEmpty())
        return;
    const QString text = decoder.decode(chunk);
    // A chunk holding only the start of a multi-byte character yields no
    // text yet; the character arrives with the next chunk.
    if (!text.isEmpty() && notifying)
        emit outputReceived(text);
}

// The child has exited. QProcess has by then read everything left in the
// pipe and closed it; anything a leftover grandchild writes later is not
// read (a daemon that lets go of its inherited output writes nothing there).
void TaskWrapper::endOfData()
{
    const TaskSignalScope scope(this);
    QPointer<TaskWrapper> self(this);
    getData();
    if (!self)
        return;
    if (decoder.hasPendingBytes()) {
        // The output ended inside a multi-byte character.
        decoder.resetState();
        if (notifying) {
            emit outputReceived(QString(QChar::ReplacementCharacter));
            if (!self)
                return;
        }
    }
    stopProcess();
}

void TaskWrapper::launchFailed()
{
    const TaskSignalScope scope(this);
    const QString program = arguments.value(0);
    if (notifying) {
        QPointer<TaskWrapper> self(this);
        emit outputReceived(
            QStringLiteral("Could not launch \"%1\": %2\n").arg(program, task ? task->errorString() : QString()));
        if (!self)
            return;
    }
    stopProcess();
}

void TaskWrapper::detachTask()
{
    QProcess *const process = task.release();
    process->disconnect(this);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}
