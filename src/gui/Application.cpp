// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "SingleInstance.h"
#include "SystemBeep.h"
#include "Translations.h"
#include "WindowProbe.h"

#include <QLocale>
#include <QSessionManager>
#include <QWidget>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("CorvaneGateway"));
    setApplicationDisplayName(QStringLiteral("Corvane Gateway"));
    setDesktopFileName(QStringLiteral("io.github.corvane.gateway"));
    // Closing the last window is a quit request like any other, decided by
    // the quit handler, never an exit of its own.
    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { requestQuit(); });
    // The services below the window ask for the beep; the window sounds it.
    connect(SystemBeep::instance(), &SystemBeep::beeped, this, &QApplication::beep);
}

Application::~Application() = default;

Application *Application::instance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::requestQuit()
{
    if (quitting || quitPending)
        return;
    switch (quitHandler ? quitHandler() : QuitReply::Now) {
    case QuitReply::Now:
        quitNow();
        break;
    case QuitReply::Later:
        quitPending = true;
        break;
    case QuitReply::Cancel:
        break;
    }
}

void Application::answerQuitRequest(bool quit)
{
    if (!quitPending)
        return;
    quitPending = false;
    if (quit)
        quitNow();
}

void Application::quitNow()
{
    if (quitting)
        return;
    quitting = true;
    emit aboutToQuitApplication();
    QCoreApplication::exit(0);
}

int runApplication(int argc, char *argv[], const std::function<LoadedInterface(Application &)> &loadMainInterface)
{
    Application app(argc, argv);
    // The window speaks the user's language where it has a translation,
    // English otherwise; from the first alert on.
    translations::install(QLocale::system());
    // A second start by the same user raises the running window instead of
    // opening a second one with its own unsaved state; a start that cannot
    // tell has said why in an alert.
    SingleInstance instance;
    if (!instance.claim())
        return instance.refused() ? 1 : 0;
    LoadedInterface interface = loadMainInterface(app);
    if (app.isQuitting())
        return 0;
    QWidget *window = interface.mainWindow;
    if (window) {
        window->show();
        installWindowProbe(window);
        QObject::connect(&instance, &SingleInstance::raiseRequested, window, [window] {
            window->showNormal();
            window->raise();
            window->activateWindow();
        });
    }
    return app.exec();
}
