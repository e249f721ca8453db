#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>

// Asks whether a program runs without holding up the event loop: the query
// (ProcessTable::firstPidOf, which reads /proc) runs on a pool thread and
// its answer arrives as a signal. The status timer's question, every few
// seconds, however many processes the machine has.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    explicit ProcessWatch(const QByteArray &name, QObject *parent = nullptr);
    // Waits for a query in flight.
    ~ProcessWatch() override;

    // Starts a query; while one is in flight, a further call is dropped (its
    // answer would be no newer).
    void query();
    bool isQuerying() const { return watcher.isRunning(); }

signals:
    // The program's process id, or 0 when it does not run.
    void answered(int pid);

private:
    const QByteArray name;
    // The process found last, looked at first by the next query.
    int last = 0;
    QFutureWatcher<int> watcher;
};
