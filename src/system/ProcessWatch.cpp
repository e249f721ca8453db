#include "ProcessWatch.h"

#include "ProcessTable.h"

#include <QtConcurrent/QtConcurrentRun>

ProcessWatch::ProcessWatch(const QByteArray &name, QObject *parent)
    : QObject(parent)
    , name(name)
{
    connect(&watcher, &QFutureWatcher<int>::finished, this, [this] {
        last = watcher.result();
        emit answered(last);
    });
}

ProcessWatch::~ProcessWatch()
{
    watcher.disconnect(this);
    watcher.waitForFinished();
}

void ProcessWatch::query()
{
    if (watcher.isRunning())
        return;
    // The pool thread gets copies: nothing of this object is shared with it.
    watcher.setFuture(QtConcurrent::run(
        [name = name, likely = last] { return ProcessTable::firstPidOf(name, likely); }));
}
