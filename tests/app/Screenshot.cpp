// Renders the main window (with a few accounts and some log) and the account
// sheet to PNG files for the documentation. Used by scripts/screenshot.
//   app_screenshot OUTPUT_FOLDER
#include "CorvaneController.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    CorvaneController controller(&app);
    QMainWindow *window = controller.mainWindow();

    const auto account = [](const char *name, const char *server, const char *user, int protocol) {
        QString pass = QStringLiteral("secret");
        obsficateString(pass);
        return QVariantMap{{"name", name},       {"server", server},        {"user", user},
                           {"pass", pass},       {"qmailflag", 0},          {"qvirtual", ""},
                           {"envelopeflag", 1},  {"envelope", "Received:"}, {"domains", "example.org"},
                           {"smtphost", "localhost"}, {"keepflag", 1},      {"fetchallflag", 0},
                           {"protocol", protocol}};
    };
    controller.store().getStorageDictionary().insert(
        "accounts", QVariantList{account("Office", "imap.example.org", "ann", 1),
                                 account("Sales", "pop.example.org", "sales", 3),
                                 account("Support", "mail.example.net", "help", 0)});
    controller.reloadAccounts();
    window->findChild<QLineEdit *>("accSettingPostmaster")->setText("postmaster@example.org");
    window->findChild<QLabel *>("statusField")->setText("On");
    window->findChild<QLabel *>("descriptionField")->setText(corvanetext::kStopText);
    window->findChild<QPushButton *>("startStopBut")->setText("Stop");
    for (int i = 0; i < 12; ++i)
        controller.appendOutput(QStringLiteral("Dec 12 10:%1:07 gateway fetchmail[2211]: 3 messages for ann at "
                                               "imap.example.org (12043 octets).\n")
                                    .arg(10 + i));
    window->resize(820, 660);
    window->show();
    window->findChild<QTableView *>("accList")->selectRow(0);

    QTimer::singleShot(200, [&] {
        window->grab().save(out + "/app-window.png");
        window->findChild<QPushButton *>("accEditBut")->click();
        QTimer::singleShot(200, [&] {
            controller.accountSheet()->grab().save(out + "/app-account-sheet.png");
            app.exit(0);
        });
    });
    return app.exec();
}
