// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <functional>
#include <memory>

// The answer to a quit request: quit now, do not quit, or wait for
// Application::answerQuitRequest (a question to the user is pending).
enum class QuitReply { Cancel, Now, Later };

// The application object. Every quit request (the Quit command, closing the
// main window, the desktop session ending) goes through requestQuit(), which
// asks the quit handler; a later answer arrives through answerQuitRequest().
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    // Decides every quit request; without one, a request quits at once.
    void setQuitHandler(std::function<QuitReply()> handler) { quitHandler = std::move(handler); }

    // A quit request. Ignored while an earlier one awaits its later answer.
    void requestQuit();
    // The later answer to a pending quit request: yes quits, no keeps running.
    void answerQuitRequest(bool quit);

    bool isQuitPending() const { return quitPending; }
    // True once the application has decided to quit (the event loop, if it
    // runs, has been told to end; before it runs, it should not start).
    bool isQuitting() const { return quitting; }

signals:
    // The application has decided to quit; the event loop ends next.
    void aboutToQuitApplication();

private:
    void quitNow();

    std::function<QuitReply()> quitHandler;
    bool quitPending = false;
    bool quitting = false;
};

// The application runner: makes the application object, loads the main
// interface (which creates the controller and its window and does the
// start-up work), shows the main window and runs the event loop, unless the
// start-up work has already asked to quit.
struct LoadedInterface {
    std::unique_ptr<QObject> owner; // the interface's controller, alive until exit
    QWidget *mainWindow = nullptr;
};
int runApplication(int argc, char *argv[], const std::function<LoadedInterface(Application &)> &loadMainInterface);
