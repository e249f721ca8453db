// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <functional>

// Asks whether a process runs without holding up the event loop: the query
// (a look at /proc) runs on a pool thread and its answer arrives as a
// signal. The status timer's question, every few seconds.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    // `query` answers a process id, or 0 when none runs, given the answer
    // before (0 at first), which it may look at first. It is called on a
    // pool thread, so it must share nothing unguarded with this thread.
    explicit ProcessWatch(std::function<int(int likely)> query, QObject *parent = nullptr);
    // Waits for a query in flight.
    ~ProcessWatch() override;

    // Starts a query; while one is in flight, a further call is dropped (its
    // answer would be no newer).
    void query();
    bool isQuerying() const { return watcher.isRunning(); }

signals:
    // The process id, or 0 when it does not run.
    void answered(int pid);

private:
    const std::function<int(int)> ask;
    int last = 0;
    QFutureWatcher<int> watcher;
};
