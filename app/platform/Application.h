#pragma once

#include <QApplication>

#include <functional>
#include <memory>

// Answers to a quit request.
enum NSApplicationTerminateReply { NSTerminateCancel = 0, NSTerminateNow = 1, NSTerminateLater = 2 };

class Application;

// The application's delegate: asked before the application quits.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual NSApplicationTerminateReply applicationShouldTerminate(Application *sender) = 0;
    virtual void applicationWillTerminate() = 0;
};

// The application object. Every quit request (the Quit command, closing the
// main window, the desktop session ending) goes through terminate(), which
// asks the delegate; a later reply arrives through
// replyToApplicationShouldTerminate().
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    void setDelegate(ApplicationDelegate *delegate) { appDelegate = delegate; }
    ApplicationDelegate *delegate() const { return appDelegate; }

    // A quit request. Ignored while an earlier one awaits its later reply.
    void terminate(QObject *sender);
    // The later reply to a pending quit request: yes quits, no keeps running.
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    bool isTerminatePending() const { return terminatePending; }
    // True once the application has decided to quit (the event loop, if it
    // runs, has been told to end; before it runs, it should not start).
    bool isTerminating() const { return terminating; }

signals:
    // Sent when the application has decided to quit, after the delegate's
    // applicationWillTerminate.
    void willTerminate();

private:
    void finishTerminate();

    ApplicationDelegate *appDelegate = nullptr;
    bool terminatePending = false;
    bool terminating = false;
};

// The application runner: makes the application object, loads the main
// interface (which creates the controller and its window and ends in
// awakeFromNib), shows the main window and runs the event loop, unless the
// start-up work has already asked to quit.
struct LoadedInterface {
    std::unique_ptr<QObject> owner; // the interface's controller, alive until exit
    QWidget *mainWindow = nullptr;
};
int NSApplicationMain(int argc, char *argv[], const std::function<LoadedInterface(Application &)> &loadMainInterface);
