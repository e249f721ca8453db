// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window and the account sheet to PNG files for the
// documentation, the way an administrator sees them after starting the
// application again. Used by scripts/screenshot, on a throw-away machine
// (tests/sandbox) that it has laid out.
//   app_screenshot --save-prefs PREFS_FILE   saves three accounts and the
//                                            general settings, as an Apply would
//   app_screenshot OUTPUT_FOLDER             starts the application (its
//                                            whole start-up) and renders it
#include "Application.h"
#include "CorvaneController.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

int savePrefs(const QString &path)
{
    const auto account = [](const char *name, const char *server, const char *user, int protocol) {
        QString pass = QStringLiteral("secret");
        obsficateString(pass);
        return QVariantMap {{"name", name}, {"server", server}, {"user", user}, {"pass", pass}, {"qmailflag", 0},
            {"qvirtual", ""}, {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "example.org"},
            {"smtphost", "localhost"}, {"keepflag", 1}, {"fetchallflag", 0}, {"protocol", protocol}};
    };
    SettingsStore store;
    QVariantMap &dict = store.getStorageDictionary();
    dict.insert("postmaster", "postmaster@example.org");
    dict.insert("verbose", 0);
    dict.insert("timer", 1);
    dict.insert("accounts",
        QVariantList {account("Office", "imap.example.org", "ann", 1), account("Sales", "pop.example.org", "sales", 3),
            account("Support", "mail.example.net", "help", 0)});
    QString error;
    if (!store.savePrefs(path, &error)) {
        std::fprintf(stderr, "app_screenshot: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--save-prefs")
        return savePrefs(QString::fromLocal8Bit(argv[2]));

    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    return runApplication(argc, argv, [&out](Application &app) {
        // Nobody answers alerts here: one that the start-up shows (the
        // machine is not laid out as expected) would wait for ever.
        QTimer::singleShot(20000, &app, [] {
            std::fprintf(stderr, "app_screenshot: no window after 20 s; did the start-up show an alert?\n");
            std::_Exit(1);
        });
        LoadedInterface ui = loadMainInterface(app);
        auto *controller = static_cast<CorvaneController *>(ui.owner.get());
        QWidget *window = ui.mainWindow;
        window->resize(820, 660);
        // Once the log has come in and the status has been read: the first
        // account selected, then its sheet.
        QTimer::singleShot(1500, window, [controller, window, out, &app] {
            window->findChild<QTableView *>("accList")->selectRow(0);
            QTimer::singleShot(200, window, [controller, window, out, &app] {
                window->grab().save(out + "/app-window.png");
                window->findChild<QPushButton *>("accEditBut")->click();
                QTimer::singleShot(200, window, [controller, out, &app] {
                    controller->accountEditor()->grab().save(out + "/app-account-sheet.png");
                    app.requestQuit();
                });
            });
        });
        return ui;
    });
}
