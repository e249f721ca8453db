/*
 * Routes every quit request through terminate(), which asks the delegate: Now quits at once, Later
 * parks the request until replyToApplicationShouldTerminate() answers, and Cancel keeps running.
 * Quitting happens only once: the delegate's applicationWillTerminate, then willTerminate, then an
 * exit of the event loop with code 0. NSApplicationMain builds the application, claims the single
 * instance, loads the interface, and runs the event loop unless loading has already decided to
 * quit.
 */
#include "platform/Application.h"

#include "platform/SingleInstance.h"

#include <QSessionManager>
#include <QWidget>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("CorvaneGateway"));
    setApplicationDisplayName(QStringLiteral("Corvane Gateway"));
    setDesktopFileName(QStringLiteral("corvane-gateway"));
    // Closing the last window is a quit request like any other, decided by
    // the delegate, never an exit of its own.
    setQuitOnLastWindowClosed(false);
    // A session ending goes through the same delegate question, so it can be deferred or cancelled
    // like the Quit command.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        terminate(nullptr);
    });
}

Application::~Application() = default;

Application *Application::instance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::terminate(QObject *)
{
    if (terminating || terminatePending)
        return;
    const NSApplicationTerminateReply reply =
        appDelegate ? appDelegate->applicationShouldTerminate(this) : NSTerminateNow;
    switch (reply) {
    case NSTerminateNow:
        finishTerminate();
        break;
    case NSTerminateLater:
        terminatePending = true;
        break;
    case NSTerminateCancel:
        break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    // A reply with no request pending, such as a second reply, does nothing.
    if (!terminatePending)
        return;
    terminatePending = false;
    if (shouldTerminate)
        finishTerminate();
}

void Application::finishTerminate()
{
    if (terminating)
        return;
    terminating = true;
    if (appDelegate)
        appDelegate->applicationWillTerminate();
    emit willTerminate();
    QCoreApplication::exit(0);
}

int NSApplicationMain(int argc, char *argv[], const std::function<LoadedInterface(Application &)> &loadMainInterface)
{
    Application app(argc, argv);
    // A second start by the same user raises the running window instead of
    // opening a second one with its own unsaved state.
    SingleInstance instance;
    if (!instance.claim())
        return 0;
    LoadedInterface interface = loadMainInterface(app);
    // QCoreApplication::exit does nothing before exec runs, so a quit decided while loading has to
    // be caught here or the loop would start anyway.
    if (app.isTerminating())
        return 0;
    QWidget *window = interface.mainWindow;
    if (window) {
        window->show();
        QObject::connect(&instance, &SingleInstance::raiseRequested, window, [window] {
            window->showNormal();
            window->raise();
            window->activateWindow();
        });
    }
    return app.exec();
}
