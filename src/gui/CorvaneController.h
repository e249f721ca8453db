// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccountListSource.h"
#include "AccountSheet.h"
#include "Alerts.h"
#include "Application.h"
#include "AppliedStamp.h"
#include "GatewayOperations.h"
#include "MailLogFollower.h"
#include "MailLogView.h"
#include "SettingsStore.h"
#include "TaskWrapper.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class AccountHealth;
class AccountTableModel;
class HealthJournal;
class CorvaneController;
class DesktopNotifier;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class ProcessWatch;
class IntervalSlider;
namespace gateway {
class PreferencesFile;
}

namespace Ui {
class MainWindow;
} // namespace Ui

// Texts the window shows for the gateway's state.
namespace corvanetext {
inline const char kStartTitle[] = QT_TRANSLATE_NOOP("CorvaneController", "Start");
inline const char kStopTitle[] = QT_TRANSLATE_NOOP("CorvaneController", "Stop");
inline const char kStatusOn[] = QT_TRANSLATE_NOOP("CorvaneController", "On");
inline const char kStatusOff[] = QT_TRANSLATE_NOOP("CorvaneController", "Off");
inline const char kStopText[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Click Stop to turn off Corvane Gatway and prevent email in the specified accounts from being collected "
    "and forwarded to the specified servers.");
inline const char kStartText[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Click Start to turn on Corvane Gateway and allow email in the specified accounts to be collected and "
    "forwarded to the specified servers.");
inline const char kStartingUp[] = QT_TRANSLATE_NOOP("CorvaneController", "starting up\u2026");
inline const char kShuttingDown[] = QT_TRANSLATE_NOOP("CorvaneController", "shutting down\u2026");
inline const char kStartingText[] = QT_TRANSLATE_NOOP(
    "CorvaneController", "Allowing the mail gateway to collect email and forward it to the specified server.");
inline const char kStoppingText[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Preventing the mail gateway from collecting email and forwarding it to the specified server.");
} // namespace corvanetext

// The main controller: start-up and installation (CorvaneControllerStartup),
// the gateway's status, helper runs, start and stop (…StartStop), the
// account list and the account sheet's results (…Accounts), the account
// health columns and Check Now (…Health), the general settings with saving
// and quitting (…Saving); the window's wiring in CorvaneController.cpp.
class CorvaneController : public QObject, public AccountListSource {
    Q_OBJECT
public:
    // Loads the forms; startUp does the start-up work.
    explicit CorvaneController(Application *application);
    ~CorvaneController() override;

    QMainWindow *mainWindow() const { return window; }
    AccountSheet *accountEditor() const { return accountSheet; }

    // Loads the settings, installs what is missing and shows the state.
    void startUp();
    void loadSettings();

    // Status: runTimer's handler asks the process table off the GUI thread
    // and shows the answer when it comes; refreshStatus asks and shows at
    // once (at start-up, after a Start or Stop).
    void timerFired();
    void refreshStatus();

    // Start and stop. Answers true when the gateway ended up as asked (a
    // start: saved and a daemon running; a stop: no daemon running); a
    // failure has been shown in an alert.
    bool startCorvane();
    // A start/stop helper run begins and ends: the button and status line
    // say so meanwhile.
    void processStarted();
    void processFinished();

    // What the helper runs print goes to the mail log view, which shows the
    // newest kMailLogLines lines of it and of the followed mail log.
    static constexpr int kMailLogLines = MailLogView::kMaxLines;
    void appendOutput(const QString &output);

    // Account list and editor: Add, Edit and Delete, and storing what the
    // account sheet hands back (nothing when it was cancelled).
    enum class AccountAction { Add, Edit, Delete };
    void displayAccount(AccountAction action);
    void modifyAccount(const std::optional<QVariantMap> &record);
    void adjustEditButtons();
    // The account list as the table asks for it, and a rename in place.
    int accountCount() const override;
    QString accountName(int row) const override;
    void renameAccount(int row, const QString &name) override;
    // The delete question's answer for the account in `row`.
    void deleteQuestionAnswered(alerts::Reply reply, int row);

    // General settings, saving and quitting.
    void touchGeneralSettings();
    void adjustTimer();
    // Enables Apply exactly while the window's settings differ from the
    // saved ones.
    void makeDirty();
    // The settings as the window shows them: the store with the general
    // settings' controls in it.
    QVariantMap windowSettings() const;
    void applyNow();
    // Answers true when the settings were saved (the dirty flag cleared).
    bool saveSettings();
    void promptForSave();
    // What to advise when the preferences file could not be written.
    QString saveRemedy() const;
    // The save question's answer: Save, Cancel or Don't Save.
    void saveQuestionAnswered(alerts::Reply reply);
    // A quit request: now, or later once Apply/Start/Stop or the save
    // question has ended.
    QuitReply quitRequested();
    void aboutToQuit();
    // The main window's close button: closes only when the application quits.
    bool windowCloseRequested();

    // Generated files, written through the helper. The two writers answer
    // true when the helper wrote the file; a failure has been shown in an
    // alert.
    bool savePrefs(QString *error);
    bool writeFetchmailRC();
    bool writeStartupScript();

    // File > Import: asks for a run-control file and imports it; the
    // second does so for `path` (the daemon parses it, a plan is shown and
    // confirmed, and the accounts and settings are added unsaved).
    void importRunControl();
    void importRunControlFile(const QString &path);

    // File > Export: the settings as the window shows them, without
    // passwords, in the command line's configuration document (YAML for a
    // .yaml or .yml file, JSON otherwise); the second writes to `path` and
    // answers whether it did (a failure has been shown in an alert).
    void exportSettings();
    bool exportSettingsTo(const QString &path);

    // Help: where the documentation is, and what About says. Help >
    // Documentation shows the installed README in a window of its own (the
    // second sets where it is read from).
    static QString documentationUrl();
    void showDocumentation();
    void setDocumentationPath(const QString &path) { documentationPath = path; }
    static QString aboutText();
    void showAbout();

    // State, for whoever needs to look (tests, diagnostics).
    bool isDirty() const { return dirtyFlag; }
    unsigned currentTimerIndex() const { return timerIndex; }
    SettingsStore &store() { return datastorage; }
    const QString &helperPath() const { return toolHelperPath; }
    const QString &startupItemPath() const { return startupScriptPath; }
    const QString &preferencesPath() const { return prefsPlistPath; }
    bool isFollowingLog() const;
    // True while an Apply, a Start or Stop or one of their helper runs is in
    // progress: the window then takes no input and a quit request waits.
    bool isBusy() const { return operationDepth > 0; }
    int selectedRow() const;
    // Shows the store's settings in the window as the saved ones, against
    // which Apply compares (`fromFile`: read from the preferences file; a
    // store without one has the default interval).
    void showSettings(bool fromFile = true);
    // Shows the store's account list afresh (the table's reloadData).
    void reloadAccounts();

    // Account health: the Last check and Status columns and the summary
    // line, read from the daemon's records in the journal, or where there
    // is none from its lines in the followed mail log.
    QVariant healthData(int row, Health column, int role) const override;
    const AccountHealth *health() const { return accountHealth; }
    // Check Now: wakes the running daemon through the helper so that it
    // polls every account at once.
    void checkNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpAccountHealth();
    // Shares the list's width between the names and the statuses.
    void fitAccountColumns();
    void followLogWithHealth();
    void updateHealthAccounts();
    void showAccountHealth(bool gatewayRunning);
    // Shows the gateway as running or not: the Start/Stop title, status and
    // description, and the health columns.
    void showStatus(bool running);
    void showHealthSummary();
    void announceFailingAccount(const QStringList &names, int status, const QString &errorLine);
    void quitApplication();
    void reportUnusablePrefs();
    // Reads the preferences file into the store and the window (defaults
    // when there is none); true when a file was read.
    bool loadStoredSettings();
    // Before a save: true when the file is as this window read it, or the
    // user chose to overwrite; after Reload or Cancel, false.
    bool settingsStillOurs();
    // Asks before a Reload drops unsaved changes.
    alerts::Reply reloadQuestion();
    bool pathForFolder(const QString &folder, const QString &standardName, QString *ascii);
    // The parts of the installation, in the order start-up needs them.
    enum class Part { None, Helper, StartupItemsFolder, StartupItem };
    // Runs the installer as root for everything missing; false (after the
    // alert of the step that failed) when not all is in place.
    bool installParts(Part missing, const QString &bundle);
    void fetchAuthorization(const QString &alertMessage);
    // What a waited helper run ended with: its exit status (-1 when it did
    // not run or did not exit on its own) and everything it printed. The
    // runs are the gateway operations' own (GatewayOperations), shared with
    // the command line; their output also goes to the mail log view.
    using HelperRun = gateway::HelperRun;
    bool fetchmailRunning();
    // Marks an Apply, Start or Stop in progress for its lifetime; the last
    // one to end carries out a quit request that came meanwhile.
    class Operation {
    public:
        explicit Operation(CorvaneController *controller);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;

    private:
        CorvaneController *controller;
    };
    void carryOutDeferredQuit();
    // The save sequence proper, inside saveSettings' bracket.
    bool saveSettingsSteps();
    // Shows why a helper run that wrote `file` failed, in an alert titled
    // `title`, quoting what the helper printed.
    void reportWriteFailure(const QString &title, const QString &what, const QString &file, const HelperRun &run);
    bool gatewaySwitchedOn() const;
    // Waits (serving the event loop) until the daemon runs or not as asked,
    // for a few seconds at most; answers whether it does.
    bool daemonSettles(bool running);
    void deselectAll();
    // Hands a sign-in's refresh token to the helper, which keeps it for
    // root; answers an empty text when it did, else why not.
    QString storeRefreshToken(const QString &accountId, const QString &refreshToken);
    void updateIntervalTitle();
    QVariantList accountList() const;

    Application *app;
    std::unique_ptr<Ui::MainWindow> mainUi;
    AccountTableModel *accountModel = nullptr;

    // Follows the mail log for the whole run; the log view shows what it
    // reads, and account health reads it where there is no journal.
    MailLogFollower *logTask = nullptr;

    // The window's controls and the controller's state.
    MailLogView *mailLogTextField = nullptr;
    QMainWindow *window = nullptr;
    AccountSheet *accountSheet = nullptr;
    QPushButton *startStopBut = nullptr;
    QLabel *statusField = nullptr;
    QLabel *descriptionField = nullptr;
    QTableView *accList = nullptr;
    // The table's viewport, remembered when its filter is installed: events
    // can reach the filter while the table is being destroyed, when asking
    // the table for it is no longer allowed.
    QObject *accListViewport = nullptr;
    // The last "changes not applied" answer, reused while neither the
    // settings nor the stamp changed.
    gateway::AppliedStamp::Memo appliedMemo;
    QPushButton *applyNowBut = nullptr;
    QPushButton *accAddBut = nullptr;
    QPushButton *accEditBut = nullptr;
    QPushButton *accDelBut = nullptr;
    QLineEdit *accSettingPostmaster = nullptr;
    QCheckBox *accSettingVerboseFlag = nullptr;
    QCheckBox *accSettingBounceFlag = nullptr;
    // The settings as last loaded or saved, which Apply compares with.
    QVariantMap savedSettings;
    // Above the mail log: why it cannot be shown, wrapped to the window.
    QLabel *logHintField = nullptr;
    QString documentationPath = QUrl(documentationUrl()).toLocalFile();
    IntervalSlider *accTimerSlider = nullptr;
    unsigned timerIndex = kDefaultTimerIndex;
    SettingsStore datastorage;
    std::unique_ptr<gateway::PreferencesFile> prefsFile;
    QTimer *runTimer = nullptr;
    ProcessWatch *statusWatch = nullptr;
    // Counts the statuses shown; an answer to a query begun before the
    // latest one was shown is dropped.
    quint64 statusShownAt = 0;
    quint64 statusQueriedAt = 0;
    QString toolHelperPath;
    QString startupScriptPath;
    QString prefsPlistPath;
    bool dirtyFlag = false;
    bool settingsLoadedFlag = false;

    bool authorizationFetched = false;
    // The helper runs, the same operations the command line uses.
    gateway::GatewayOperations *operations = nullptr;
    // Apply, Start or Stop in progress (nested: Apply stops and starts).
    int operationDepth = 0;
    // A quit request arrived while busy; answered once the work has ended.
    bool quitDeferred = false;
    bool savingSettings = false;

    AccountHealth *accountHealth = nullptr;
    HealthJournal *healthJournal = nullptr; // none: the health reads the text mail log
    DesktopNotifier *desktopNotifier = nullptr;
    QLabel *healthSummaryField = nullptr;
    QPushButton *checkNowBut = nullptr;
    bool gatewayRunningShown = false;
};

// The main interface: the controller with its window, made and woken up.
LoadedInterface loadMainInterface(Application &app);
