// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessWatch.h"

#include <QtConcurrent/QtConcurrentRun>

ProcessWatch::ProcessWatch(std::function<int(int)> query, QObject *parent)
    : QObject(parent)
    , ask(std::move(query))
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
    watcher.setFuture(QtConcurrent::run([ask = ask, likely = last] { return ask(likely); }));
}
