// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowProbe.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QWidget>

namespace {

// Reports, once a second, the window's state to the file named by the environment, and carries out
// an "apply" command read from a file beside it.
class WindowProbe : public QObject {
public:
    WindowProbe(QWidget *window, const QString &path)
        : QObject(window)
        , window_(window)
        , path_(path)
    {
        // A 20 ms tick that arrives late measures how long the event loop was blocked.
        tick_.setInterval(kTickMs);
        connect(&tick_, &QTimer::timeout, this, &WindowProbe::onTick);
        report_.setInterval(1000);
        connect(&report_, &QTimer::timeout, this, &WindowProbe::onReport);
        clock_.start();
        tick_.start();
        report_.start();
    }

private:
    static constexpr qint64 kTickMs = 20;

    void onTick()
    {
        const qint64 now = clock_.elapsed();
        // A stall is the gap beyond the interval: ticks at 100 and 170 ms give 50 ms. The first
        // tick only sets last_.
        if (last_ > 0)
            longestStallMs_ = qMax(longestStallMs_, now - last_ - kTickMs);
        last_ = now;
    }

    QString text(const char *name) const
    {
        // Looks a label up by object name; a missing label reports an empty value.
        const QLabel *label = window_->findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QString();
    }

    void onReport()
    {
        QFile commands(path_ + QStringLiteral(".cmd"));
        if (commands.open(QIODevice::ReadWrite)) {
            const QByteArray wanted = commands.readAll().trimmed();
            // The command file is emptied after reading, so each command is carried out once.
            commands.resize(0);
            commands.close();
            if (wanted == "apply") {
                if (QPushButton *apply = window_->findChild<QPushButton *>(QStringLiteral("applyNowBut")))
                    apply->click();
            }
        }
        QByteArray out;
        out += "status=" + text("statusField").toUtf8() + '\n';
        out += "health=" + text("healthSummaryField").toUtf8() + '\n';
        const QPushButton *apply = window_->findChild<QPushButton *>(QStringLiteral("applyNowBut"));
        out += "apply_enabled=" + QByteArray(apply && apply->isEnabled() ? "1" : "0") + '\n';
        if (const QTableView *table = window_->findChild<QTableView *>(QStringLiteral("accList"))) {
            if (const QAbstractItemModel *model = table->model()) {
                for (int row = 0; row < model->rowCount(); ++row) {
                    QStringList cells;
                    for (int column = 0; column < model->columnCount(); ++column)
                        cells << model->index(row, column).data().toString();
                    // One line per table row, its cells joined by tabs.
                    out += "account=" + cells.join(QLatin1Char('\t')).toUtf8() + '\n';
                }
            }
        }
        out += "longest_stall_ms=" + QByteArray::number(longestStallMs_) + '\n';
        out += "uptime_ms=" + QByteArray::number(clock_.elapsed()) + '\n';
        // QSaveFile writes to a temporary file and replaces the report on commit, so a reader
        // never sees half a report.
        QSaveFile file(path_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(out);
            file.commit();
        }
    }

    QWidget *window_;
    QString path_;
    QTimer tick_;
    QTimer report_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longestStallMs_ = 0;
};

} // namespace

void installWindowProbe(QWidget *window)
{
    const QString path = qEnvironmentVariable("CORVANE_WINDOW_PROBE");
    // The probe is parented to the window and ends with it; without the variable or a window
    // nothing is installed.
    if (window && !path.isEmpty())
        new WindowProbe(window, path);
}
