#include "CorvaneController.h"

#include "AccountHealth.h"
#include "BLAuthentication.h"
#include "GatewayOperations.h"
#include "platform/PolkitAuthority.h"
#include "RunControlGenerator.h"
#include "StartupScriptGenerator.h"
#include "platform/Alerts.h"
#include "platform/ConsoleLog.h"
#include "platform/DesktopNotifier.h"
#include "platform/FolderLookup.h"
#include "platform/IntervalSlider.h"

#include "ui_MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanetext;

namespace {

const char kFetchmailPath[] = "/usr/bin/fetchmail";
const char kProcessName[] = "fetchmail";
const char kPrefsFileName[] = "/com.tarnwell.corvane.gateway.plist";
const char kHelperFileName[] = "/corvanehelper_v2";
const char kVendorFolderName[] = "/Tarnwell";
const char kStartupItemName[] = "/CorvaneGateway";
// Root's run-control file as the helper writes it, and the gateway switch
// file the helper keeps (named in alerts; the switch is read after a failed
// start).
const char kRunControlPath[] = "/private/var/root/.fetchmailrc";
const char kGatewaySwitchPath[] = "/etc/corvaneconfig";
const char kGatewaySwitchedOn[] = "MAILGATEWAY=-YES-";
// How long a daemon that has just been started or told to quit may take to
// show up in, or leave, the process listing.
constexpr int kDaemonSettleMs = 3000;
// What an alert quotes of a helper's output at most: its last lines.
constexpr int kQuotedLines = 20;

// The administrators' groups: any one of them makes an administrator.
const char *const kAdminGroups[] = {"sudo", "wheel", "admin"};

const char kPasswordRefusedMessage[] =
    "Corvane Gateway needs an administrator's password to install its helper, and the password dialog was "
    "cancelled or the password was refused. Nothing was changed. Start Corvane Gateway again to be asked again.";
const char kNoAgentMessage[] =
    "Corvane Gateway needs an administrator's password to install its helper, but no password dialog could be "
    "shown: no authentication agent runs in this session (as in a bare X session or over ssh). Nothing was "
    "changed. See \u201CNo password dialog\u201D under Troubleshooting in the README.";

const char kConfigureMessage[] =
    "Sorry, the Corvane Gateway application is unable to configure itself. Please remove the directory at "
    "\"/Library/Application Support/Tarnwell\" and try again.";

QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// The account name of the file's owner, or its number when it has none.
QString ownerAccountName(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    if (const passwd *pw = ::getpwuid(st.st_uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(st.st_uid);
}

bool existsAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The end of what a helper run printed, for an alert.
QString quotedOutput(const QString &output)
{
    QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    if (output.trimmed().isEmpty())
        return tr8("(It printed nothing.)");
    if (lines.size() > kQuotedLines) {
        lines = lines.mid(lines.size() - kQuotedLines);
        lines.prepend(tr8("\u2026"));
    }
    return lines.join(QLatin1Char('\n'));
}

// How a helper run ended, as the end of a sentence.
template <typename Run> QString howItEnded(const Run &run)
{
    if (!run.ran)
        return tr8("the helper could not be run while another run was in progress");
    if (run.exitStatus < 0)
        return tr8("the helper could not be run, or did not run to its end");
    return QStringLiteral("the helper ended with exit status %1").arg(run.exitStatus);
}

// The helper is installed when it is a regular file of root's with the
// set-user-id mode 04755 exactly.
bool helperInstalled(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0
           && (st.st_mode & 07777) == 04755;
}

// True when the path is no symbolic link, is owned by root and is writable
// by no one else: the helper runs the startup script only from such folders.
bool rootsAlone(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == 0
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Exit statuses of the installer (corvaneinstall).
constexpr int kInstallDone = 0;
constexpr int kInstallHelperFailed = 3;
constexpr int kInstallStartupItemsFailed = 4;
constexpr int kInstallItemFailed = 5;

// True for root and for members of one of the administrators' groups.
bool isAdministrator()
{
    if (::getuid() == 0)
        return true;
    std::vector<gid_t> groups(size_t(std::max(0, ::getgroups(0, nullptr))) + 1);
    const int n = ::getgroups(int(groups.size()), groups.data());
    groups.resize(size_t(std::max(0, n)));
    groups.push_back(::getgid());
    for (const char *name : kAdminGroups) {
        const struct group *gr = ::getgrnam(name);
        if (gr && std::find(groups.begin(), groups.end(), gr->gr_gid) != groups.end())
            return true;
    }
    return false;
}

QString userName()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::getuid());
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers outside the controller

QString intervalTitle(int position)
{
    static const char *const titles[] = {"5 minutes", "15 minutes", "30 minutes", "1 hour",  "2 hours",
                                         "4 hours",   "8 hours",    "12 hours",   "24 hours"};
    if (position < 0 || position >= int(std::size(titles)))
        return {};
    return QString::fromLatin1(titles[position]);
}

// ---------------------------------------------------------------------------
// The account table

AccountTableModel::AccountTableModel(CorvaneController *c, QTableView *t)
    : QAbstractTableModel(c)
    , controller(c)
    , table(t)
{
}

int AccountTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : controller->accountCount();
}

int AccountTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AccountTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.column() != NameColumn)
        return controller->accountHealthData(index.row(), index.column(), role);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return controller->accountName(index.row());
}

bool AccountTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole)
        return false;
    controller->renameAccount(index.row(), value);
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags AccountTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() != NameColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant AccountTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Account");
    case LastCheckColumn:
        return QStringLiteral("Last check");
    case StatusColumn:
        return QStringLiteral("Status");
    }
    return {};
}

void AccountTableModel::reloadData()
{
    beginResetModel();
    endResetModel();
}

void AccountTableModel::healthChanged()
{
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, LastCheckColumn), index(rows - 1, StatusColumn));
}

// ---------------------------------------------------------------------------
// Creation

CorvaneController::CorvaneController(Application *application)
    : app(application)
    , mainUi(std::make_unique<Ui::MainWindow>())
{
    window = new QMainWindow;
    mainUi->setupUi(window);
    accountSheet = new AccountSheet(window);

    mailLogTextField = mainUi->mailLogTextField;
    startStopBut = mainUi->startStopBut;
    statusField = mainUi->statusField;
    descriptionField = mainUi->descriptionField;
    accList = mainUi->accList;
    applyNowBut = mainUi->applyNowBut;
    accAddBut = mainUi->accAddBut;
    accEditBut = mainUi->accEditBut;
    accDelBut = mainUi->accDelBut;
    accSettingPostmaster = mainUi->accSettingPostmaster;
    accSettingVerboseFlag = mainUi->accSettingVerboseFlag;
    accTimerSlider = mainUi->accTimerSlider;

    accTimerSlider->setMaximumPosition(int(kTimerSecs.size()) - 1);
    accTimerSlider->setDoubleValue(timerIndex);
    updateIntervalTitle();

    accountModel = new AccountTableModel(this, accList);
    accList->setModel(accountModel);
    accList->horizontalHeader()->setStretchLastSection(true);
    connect(accList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { adjustEditButtons(); });
    connect(accList, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && accEditBut->isEnabled())
            displayAccount(AccountAction::Edit);
    });
    auto *deleteKey = new QShortcut(QKeySequence::Delete, accList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
        if (accDelBut->isEnabled())
            displayAccount(AccountAction::Delete);
    });

    connect(startStopBut, &QPushButton::clicked, this, [this] { startCorvane(); });
    connect(accAddBut, &QPushButton::clicked, this, [this] { displayAccount(AccountAction::Add); });
    connect(accEditBut, &QPushButton::clicked, this, [this] { displayAccount(AccountAction::Edit); });
    connect(accDelBut, &QPushButton::clicked, this, [this] { displayAccount(AccountAction::Delete); });
    // OK stores the account; Cancel, Escape or the window's close box
    // discard it.
    connect(accountSheet, &AccountSheet::recordAccepted, this, [this](const QVariantMap &record) {
        modifyAccount(record);
    });
    connect(accountSheet, &QDialog::rejected, this, [this] { modifyAccount(std::nullopt); });
    connect(accountSheet, &AccountSheet::accountTested, this, &CorvaneController::appendOutput);

    connect(accSettingPostmaster, &QLineEdit::textEdited, this, [this] { touchGeneralSettings(); });
    connect(accSettingPostmaster, &QLineEdit::editingFinished, this,
            [this] { touchGeneralSettings(); });
    connect(accSettingVerboseFlag, &QCheckBox::clicked, this, [this] { touchGeneralSettings(); });
    connect(accTimerSlider, &QSlider::valueChanged, this, [this] { adjustTimer(); });
    connect(applyNowBut, &QPushButton::clicked, this, [this] { applyNow(); });
    connect(mainUi->actionQuit, &QAction::triggered, this, [this] { app->requestQuit(); });
    window->addAction(mainUi->actionQuit);

    // Help.
    QMenu *help = window->menuBar()->addMenu(tr8("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *documentation = help->addAction(tr8("&Documentation"));
    documentation->setObjectName(QStringLiteral("actionDocumentation"));
    connect(documentation, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(documentationUrl())); });
    QAction *about = help->addAction(tr8("&About Corvane Gateway"));
    about->setObjectName(QStringLiteral("actionAbout"));
    connect(about, &QAction::triggered, this, [this] { showAbout(); });

    setUpAccountHealth();

    window->installEventFilter(this);
    app->installEventFilter(this);
    app->setQuitHandler([this] { return quitRequested(); });
    connect(app, &Application::aboutToQuitApplication, this, &CorvaneController::aboutToQuit);
}

QString CorvaneController::documentationUrl()
{
    return QStringLiteral(CORVANE_DOCS_URL);
}

QString CorvaneController::aboutText()
{
    return QStringLiteral("Corvane Gateway %1\n\nA control panel for the fetchmail daemon on a mail gateway.\n\n"
                          "Free software under the %2.\n\nDocumentation: %3")
        .arg(QStringLiteral(CORVANE_VERSION), QStringLiteral(CORVANE_LICENSE), documentationUrl());
}

void CorvaneController::showAbout()
{
    QMessageBox *panel = alerts::create(alerts::Icon::Information, tr8("About Corvane Gateway"), aboutText(),
                                       tr8("OK"), QString(), QString(), window);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    alerts::open(panel, window, {});
}

CorvaneController::~CorvaneController()
{
    if (app) {
        app->removeEventFilter(this);
        app->setQuitHandler({});
    }
    if (runTimer)
        runTimer->stop();
    startStopFetchTask.reset();
    mailLogTextField->stopFollowing();
    delete window;
}

LoadedInterface loadMainInterface(Application &app)
{
    auto controller = std::make_unique<CorvaneController>(&app);
    QWidget *mainWindow = controller->mainWindow();
    controller->startUp();
    return LoadedInterface{std::move(controller), mainWindow};
}

void CorvaneController::startUp()
{
    loadSettings();
    // The table took its row count from the model when it was given it,
    // before any settings were loaded, and draws only that many rows until
    // it hears that the list has changed: tell it, so that the loaded
    // accounts are there when the window is first drawn.
    reloadAccounts();
}

bool CorvaneController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Close) {
        // A quit request like any other; while busy it waits, and so does
        // the window.
        event->setAccepted(windowCloseRequested());
        return true;
    }
    // While an Apply, Start or Stop is in progress the window takes no
    // input, not even through shortcuts: the work must end before the next
    // action can start. Only the Quit command gets through, and its
    // request waits (quitRequested). Alerts are windows of
    // their own and keep working.
    if (!isBusy())
        return QObject::eventFilter(watched, event);
    const auto inWindow = [this](const QWidget *w) {
        return w && (w->window() == window || w->window() == accountSheet);
    };
    switch (event->type()) {
    case QEvent::Shortcut:
        if (auto *action = qobject_cast<QAction *>(watched))
            return action != mainUi->actionQuit;
        if (auto *shortcut = qobject_cast<QShortcut *>(watched))
            return inWindow(qobject_cast<QWidget *>(shortcut->parent()));
        return watched->isWidgetType() && inWindow(static_cast<QWidget *>(watched));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
        return watched->isWidgetType() && inWindow(static_cast<QWidget *>(watched));
    default:
        return QObject::eventFilter(watched, event);
    }
}

// ---------------------------------------------------------------------------
// Start-up and installation

void CorvaneController::quitApplication()
{
    app->requestQuit();
}

bool CorvaneController::pathForFolder(const QString &folder, const QString &standardName, QString *ascii)
{
    if (folderlookup::folderPathToAscii(folder, ascii))
        return true;
    alerts::critical(
        tr8("Parts Missing"),
        QStringLiteral("Sorry, the folder %1 was found at \u201C%2\u201D, a path that Corvane Gateway cannot use: "
                       "it must be ASCII text of at most 1023 bytes.")
            .arg(standardName, folder),
        tr8("OK"));
    return false;
}

void CorvaneController::fetchAuthorization(const QString &alertMessage)
{
    if (authorizationFetched)
        return;
    BLAuthentication::sharedInstance();
    authorizationFetched = true;
    alerts::information(tr8("Authentication"), alertMessage, tr8("OK"));
}

bool CorvaneController::installParts(Part missing, const QString &bundle)
{
    static const char *const reasons[] = {
        "",
        "Corvane Gateway needs authentication to configure itself to operate.",
        "Corvane Gateway needs authentication in order to create the directory /Library/StartupItems.",
        "Corvane Gateway needs authentication in order to copy some files into /Library/StartupItems.",
    };
    // The window stands behind the password dialog, so that it is clear who
    // asks; it takes no input until the installation has ended.
    window->setEnabled(false);
    statusField->setText(tr8("installing\u2026"));
    descriptionField->setText(tr8("Installing the helper that turns the mail gateway on and off."));
    window->show();
    QCoreApplication::processEvents();
    fetchAuthorization(tr8(reasons[int(missing)]));
    int status = -1;
    BLAuthentication *authentication = BLAuthentication::sharedInstance();
    authentication->executeCommand(bundle + QStringLiteral("/Contents/Resources/corvaneinstall"),
                                   {bundle + QStringLiteral("/Contents/Resources/corvanehelper"),
                                    bundle + QStringLiteral("/Contents/Resources/CorvaneGateway")},
                                   &status);
    window->setEnabled(true);
    if (status == kInstallDone)
        return true;
    // A refused or cancelled password, or no dialog at all, is no failure of
    // the installation: starting again is all it takes.
    switch (authentication->lastRefusal()) {
    case PolkitAuthority::Denied:
    case PolkitAuthority::Canceled:
        alerts::critical(tr8("Administrator Password Needed"), tr8(kPasswordRefusedMessage), tr8("OK"));
        return false;
    case PolkitAuthority::InteractionNotAllowed:
        alerts::critical(tr8("No Password Dialog"), tr8(kNoAgentMessage), tr8("OK"));
        return false;
    default:
        break;
    }
    // The installer's own failures name their step; a refused right or an
    // installer that did not run fails the first step that needed it.
    Part failed = missing;
    if (status == kInstallHelperFailed)
        failed = Part::Helper;
    else if (status == kInstallStartupItemsFailed)
        failed = Part::StartupItemsFolder;
    else if (status == kInstallItemFailed)
        failed = Part::StartupItem;
    switch (failed) {
    case Part::Helper:
        alerts::critical(tr8("Parts Missing(2)"), tr8(kConfigureMessage), tr8("OK"));
        break;
    case Part::StartupItemsFolder:
        alerts::critical(
            tr8("Directory Missing"),
            tr8("Sorry, the Corvane Gateway application is unable to create the directory /Library/StartupItems."),
            tr8("OK"));
        break;
    case Part::StartupItem:
    case Part::None:
        alerts::critical(tr8("Copy Problem"),
                                tr8("Sorry, the Corvane Gateway application has had trouble copying files into "
                                    "/Library/StartupItems. Please try starting the application again."),
                                tr8("OK"));
        break;
    }
    return false;
}

void CorvaneController::loadSettings()
{
    // 1. Guard.
    if (settingsLoadedFlag)
        return;
    settingsLoadedFlag = true;

    // The user: everything below needs an administrator, so anyone else
    // hears it once, before anything else is tried.
    if (!isAdministrator()) {
        const QString user = userName();
        alerts::critical(
            tr8("Administrators Only"),
            QStringLiteral("Corvane Gateway is for administrators: members of the group sudo. Your account, %1, "
                           "is not one.\n\nAn administrator can make it one with\n\nsudo adduser %1 sudo\n\nThen "
                           "log out, log in again and start Corvane Gateway.")
                .arg(user),
            tr8("OK"));
        quitApplication();
        return;
    }

    // 2. The daemon.
    if (!QFileInfo::exists(QString::fromLatin1(kFetchmailPath))) {
        alerts::critical(
            tr8("Parts Missing"),
            tr8("Corvane Gateway utilizes the fetchmail UNIX tool and it wasn't found at: /usr/bin/fetchmail."),
            tr8("OK"));
        quitApplication();
        return;
    }

    // 3. The Preferences folder.
    QString folder;
    if (folderlookup::findFolder(folderlookup::FolderType::Preferences, true, &folder) != folderlookup::FolderError::None) {
        alerts::critical(tr8("Parts Missing"),
                                tr8("Sorry, couldn't create the directory /Library/Preferences. Please try again."),
                                tr8("OK"));
        quitApplication();
        return;
    }
    QString path;
    if (!pathForFolder(folder, QStringLiteral("/Library/Preferences"), &path)) {
        quitApplication();
        return;
    }
    prefsPlistPath = path + QString::fromLatin1(kPrefsFileName);

    // 4. The helper tool.
    if (folderlookup::findFolder(folderlookup::FolderType::ApplicationSupport, true, &folder)
        != folderlookup::FolderError::None) {
        alerts::critical(
            tr8("Parts Missing"),
            tr8("Sorry, couldn't create the directory /Library/Application Support. Please try again."), tr8("OK"));
        quitApplication();
        return;
    }
    if (!pathForFolder(folder, QStringLiteral("/Library/Application Support"), &path)) {
        quitApplication();
        return;
    }
    const QString vendorFolder = path + QString::fromLatin1(kVendorFolderName);
    toolHelperPath = vendorFolder + QString::fromLatin1(kHelperFileName);
    const QString bundle = folderlookup::bundlePath();

    // 5. The startup-items folder.
    QString startupItems;
    const folderlookup::FolderError err = folderlookup::findFolder(folderlookup::FolderType::StartupItems, true, &folder);
    if (err == folderlookup::FolderError::NotFound || err == folderlookup::FolderError::AccessDenied) {
        // Made by the installation below, root's from the start.
        startupItems = QStringLiteral("/Library/StartupItems");
    } else {
        consoleLog(tr8("Can you believe it worked???"));
        if (err != folderlookup::FolderError::None) {
            alerts::critical(
                tr8("Parts Missing"),
                tr8("Sorry, couldn't create the directory /Library/StartupItems. Please try again."), tr8("OK"));
            quitApplication();
            return;
        }
        if (!pathForFolder(folder, QStringLiteral("/Library/StartupItems"), &startupItems)) {
            quitApplication();
            return;
        }
    }

    // 6. The startup item.
    startupScriptPath = startupItems + QString::fromLatin1(kStartupItemName);
    const QString script = startupScriptPath + QString::fromLatin1(kStartupItemName);
    const bool itemMissing = !existsAt(script);
    if (itemMissing)
        consoleLog(QStringLiteral("working on: %1").arg(startupItems));
    // One that someone besides root could change is installed again (the
    // installer keeps the script's text and makes it root's alone).
    const bool itemUntrusted = !rootsAlone(startupItems) || !rootsAlone(startupScriptPath) || !rootsAlone(script);

    // 4-6 as one privileged step: the installer makes the folders root's,
    // puts the helper in place root:root 04755 and copies a missing startup
    // item, all in one run behind one password dialog. A helper of another
    // owner or mode, or a startup item that is not root's alone, counts as
    // missing.
    const Part missing = !helperInstalled(toolHelperPath) ? Part::Helper
                         : !existsAt(startupItems)         ? Part::StartupItemsFolder
                         : itemMissing || itemUntrusted    ? Part::StartupItem
                                                           : Part::None;
    if (missing != Part::None && !installParts(missing, bundle)) {
        quitApplication();
        return;
    }
    if (!existsAt(toolHelperPath)) {
        alerts::critical(tr8("Parts Missing"),
                                tr8("Sorry, the Corvane Gateway application is damaged.  Please reinstall and try again."),
                                tr8("OK"));
        quitApplication();
        return;
    }

    // 7. The mail log, its last 100 lines and then every new one.
    startStopFetchTask.reset();
    followLogWithHealth();
    mailLogTextField->followMailLog();

    // 8. The status timer, and the status at once.
    runTimer = new QTimer(this);
    runTimer->setInterval(3000);
    connect(runTimer, &QTimer::timeout, this, [this] { timerFired(); });
    runTimer->start();
    timerFired();

    // 9. The settings.
    if (!loadStoredSettings() && !datastorage.unusableFileProblem().isEmpty())
        reportUnusablePrefs();
}

bool CorvaneController::loadStoredSettings()
{
    dirtyFlag = false;
    applyNowBut->setEnabled(false);
    timerIndex = 3;
    // What was read is remembered, so that a save can tell whether someone
    // else (another administrator's window) has saved since. A file that
    // cannot be read has no such stamp: the store itself then refuses to
    // save over it.
    prefsFile = std::make_unique<gateway::PreferencesFile>(prefsPlistPath);
    SettingsStore seen;
    if (!prefsFile->load(seen).ok())
        prefsFile.reset();
    const bool loaded = datastorage.loadPrefs(prefsPlistPath, QString(), false, timerIndex);
    if (loaded) {
        const QVariantMap &dict = datastorage.getStorageDictionary();
        accTimerSlider->setDoubleValue(dict.value(QStringLiteral("timer")).toDouble());
        timerIndex = unsigned(std::trunc(accTimerSlider->doubleValue()));
        updateIntervalTitle();
        accSettingVerboseFlag->setChecked(dict.value(QStringLiteral("verbose")).toBool());
        accSettingPostmaster->setText(dict.value(QStringLiteral("postmaster")).toString());
    } else {
        accTimerSlider->setDoubleValue(timerIndex);
        updateIntervalTitle();
        accSettingVerboseFlag->setChecked(false);
        accSettingPostmaster->clear();
    }
    reloadAccounts();
    return loaded;
}

bool CorvaneController::settingsStillOurs()
{
    if (!prefsFile || !prefsFile->changedSinceLoad())
        return true;
    const alerts::Reply answer = alerts::warning(tr8("Settings Changed Elsewhere"),
        QStringLiteral("The settings file %1 has been changed since this window read it, perhaps by another "
                       "administrator.\n\nReload shows the settings as they are now; Overwrite saves this "
                       "window's settings over them.")
            .arg(prefsPlistPath),
        tr8("Reload"), tr8("Overwrite"), tr8("Cancel"));
    if (answer == alerts::Reply::Alternate)
        return true;
    if (answer == alerts::Reply::Default) {
        if (dirtyFlag
            && alerts::warning(tr8("Reload and lose your changes?"),
                             tr8("The changes you made in this window will be lost."), tr8("Reload"),
                             tr8("Cancel"))
                   != alerts::Reply::Default)
            return false;
        if (!loadStoredSettings() && !datastorage.unusableFileProblem().isEmpty())
            reportUnusablePrefs();
    }
    return false;
}

void CorvaneController::reportUnusablePrefs()
{
    // The file holds settings (another administrator's, perhaps) that this
    // run cannot see: say so, and what would bring them back. The store
    // refuses to save over the file for the rest of the run.
    const QByteArray path = QFile::encodeName(prefsPlistPath);
    QString remedy;
    if (::access(path.constData(), R_OK) != 0) {
        const QString owner = ownerAccountName(prefsPlistPath);
        QString groupName = QStringLiteral("sudo");
        struct stat folder {};
        if (::stat(QFile::encodeName(QFileInfo(prefsPlistPath).absolutePath()).constData(), &folder) == 0) {
            if (const struct group *gr = ::getgrgid(folder.st_gid))
                groupName = QString::fromLocal8Bit(gr->gr_name);
        }
        remedy = QStringLiteral("The file belongs to %1. Start Corvane Gateway as %1 and save once (change any "
                                "setting and press Apply): the file is then shared with every administrator. Or "
                                "make it readable for administrators yourself:\n\nsudo chgrp %3 \"%2\"\nsudo "
                                "chmod 660 \"%2\"\n\nThen quit and start Corvane Gateway again.")
                     .arg(owner.isEmpty() ? tr8("another user") : owner, prefsPlistPath, groupName);
    } else {
        remedy = QStringLiteral("If you have a copy of the file, put it back; otherwise move the damaged file "
                                "aside to start with empty settings:\n\nsudo mv \"%1\" \"%1.damaged\"\n\nThen "
                                "quit and start Corvane Gateway again.")
                     .arg(prefsPlistPath);
    }
    alerts::critical(
        tr8("Settings Not Loaded"),
        QStringLiteral("The settings file %1 could not be read: %2.\n\nThe window shows empty settings. The file "
                       "is left as it is, and nothing will be saved over it until Corvane Gateway is started "
                       "again.\n\n%3")
            .arg(prefsPlistPath, datastorage.unusableFileProblem(), remedy),
        tr8("OK"));
}

// ---------------------------------------------------------------------------
// Status, start and stop

bool CorvaneController::fetchmailRunning()
{
    return BLAuthentication::sharedInstance()->getPID(QString::fromLatin1(kProcessName)) != 0;
}

void CorvaneController::timerFired()
{
    const bool running = fetchmailRunning();
    if (running) {
        startStopBut->setText(tr8(kStopTitle));
        statusField->setText(tr8(kStatusOn));
        descriptionField->setText(tr8(kStopText));
    } else {
        startStopBut->setText(tr8(kStartTitle));
        statusField->setText(tr8(kStatusOff));
        descriptionField->setText(tr8(kStartText));
    }
    showAccountHealth(running);
}

namespace {
// Passes a helper run's calls on to the controller and keeps a copy of what
// the helper printed.
class HelperRunRecorder : public TaskWrapperController {
public:
    explicit HelperRunRecorder(TaskWrapperController *controller) : controller(controller) {}
    void appendOutput(const QString &text) override
    {
        output += text;
        controller->appendOutput(text);
    }
    void processStarted() override { controller->processStarted(); }
    void processFinished() override { controller->processFinished(); }
    QString output;

private:
    TaskWrapperController *controller;
};
} // namespace

CorvaneController::HelperRun CorvaneController::runHelper(const QStringList &arguments,
                                                          const std::optional<QByteArray> &standardInput)
{
    HelperRun run;
    if (helperRunDepth > 0) {
        // A run is waited for further up this call chain; replacing its
        // wrapper now would pull it out from under that wait.
        consoleLog(QStringLiteral("helper run refused while another one is in progress: %1")
                       .arg(arguments.value(1)));
        return run;
    }
    startStopFetchTask.reset();
    HelperRunRecorder recorder(this);
    startStopFetchTask = std::make_unique<TaskWrapper>(&recorder, arguments);
    if (standardInput)
        startStopFetchTask->setStandardInput(*standardInput);
    ++helperRunDepth;
    startStopFetchTask->startProcess(true);
    --helperRunDepth;
    if (!startStopFetchTask)
        return run; // released while it was waited for
    run.ran = true;
    run.exitStatus = startStopFetchTask->exitStatus();
    run.output = recorder.output;
    // The recorder ends with this call; the finished run keeps no pointer to it.
    startStopFetchTask.reset();
    return run;
}

CorvaneController::Operation::Operation(CorvaneController *c)
    : controller(c)
{
    ++controller->operationDepth;
}

CorvaneController::Operation::~Operation()
{
    if (--controller->operationDepth == 0 && controller->quitDeferred) {
        // Answered once the action that is ending has returned to the
        // event loop.
        QTimer::singleShot(0, controller, [c = controller] { c->carryOutDeferredQuit(); });
    }
}

void CorvaneController::carryOutDeferredQuit()
{
    if (!quitDeferred || isBusy())
        return;
    quitDeferred = false;
    if (!app->isQuitPending())
        return;
    if (dirtyFlag)
        promptForSave();
    else
        app->answerQuitRequest(true);
}

bool CorvaneController::daemonSettles(bool running)
{
    QElapsedTimer clock;
    clock.start();
    while (fetchmailRunning() != running) {
        if (clock.elapsed() >= kDaemonSettleMs)
            return false;
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    // The refresh at the end of the run may have come too early.
    if (statusField->text() != tr8(running ? kStatusOn : kStatusOff))
        timerFired();
    return true;
}

bool CorvaneController::gatewaySwitchedOn() const
{
    QFile file(QString::fromLatin1(kGatewaySwitchPath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().split('\n').contains(QByteArray(kGatewaySwitchedOn));
}

bool CorvaneController::startCorvane()
{
    if (helperRunDepth > 0)
        return false;
    Operation operation(this);
    if (fetchmailRunning()) {
        const HelperRun run = runHelper({toolHelperPath, QStringLiteral("--stop")});
        const bool stillRunning = !daemonSettles(false);
        if (run.succeeded() && !stillRunning)
            return true;
        alerts::critical(
            tr8("Gateway Not Stopped"),
            QStringLiteral("Corvane Gateway could not be stopped: %1.\n\nThe helper said:\n\n%2")
                .arg(stillRunning ? tr8("the fetchmail daemon is still running") : howItEnded(run),
                     quotedOutput(run.output)),
            tr8("OK"));
        return false;
    }
    // Unsaved changes are saved first; when that fails (an alert has said
    // why) the gateway is not started with the old files.
    if (dirtyFlag && !savingSettings && !saveSettings())
        return false;
    const HelperRun run = runHelper({toolHelperPath, QStringLiteral("--start"), startupScriptPath});
    const bool running = daemonSettles(true);
    if (run.succeeded() && running)
        return true;
    QString message =
        QStringLiteral("Corvane Gateway could not be started: %1.\n\nThe helper and the startup script said:\n\n%2")
            .arg(run.succeeded() ? tr8("no fetchmail daemon is running after the startup script ended")
                                 : howItEnded(run),
                 quotedOutput(run.output));
    if (!running && gatewaySwitchedOn())
        message += tr8("\n\nThe gateway is still switched on, so it will start at the next boot.");
    alerts::critical(tr8("Gateway Not Started"), message, tr8("OK"));
    return false;
}

void CorvaneController::processStarted()
{
    startStopBut->setEnabled(false);
    if (fetchmailRunning()) {
        statusField->setText(tr8(kShuttingDown));
        descriptionField->setText(tr8(kStoppingText));
    } else {
        statusField->setText(tr8(kStartingUp));
        descriptionField->setText(tr8(kStartingText));
    }
}

void CorvaneController::processFinished()
{
    startStopBut->setEnabled(true);
    timerFired();
}

// ---------------------------------------------------------------------------
// Mail log view

void CorvaneController::appendOutput(const QString &output)
{
    mailLogTextField->appendOutput(output);
}

// ---------------------------------------------------------------------------
// Account health

namespace {

// A wake-up run of the helper: its output goes to the log view and is kept
// for an alert; the gateway's status line is left as it is.
class WakeRun : public TaskWrapperController {
public:
    explicit WakeRun(TaskWrapperController *view) : view(view) {}
    void appendOutput(const QString &text) override
    {
        output += text;
        view->appendOutput(text);
    }
    void processStarted() override {}
    void processFinished() override {}
    QString output;

private:
    TaskWrapperController *view;
};

} // namespace

void CorvaneController::setUpAccountHealth()
{
    healthSummaryField = mainUi->healthSummaryField;
    checkNowBut = mainUi->checkNowBut;
    accountHealth = new AccountHealth(this);
    desktopNotifier = new DesktopNotifier(this);
    // The account health reads the daemon's lines in the followed mail log.
    connect(mailLogTextField, &MailLogView::mailLogRead, accountHealth,
            [this](const QString &text) { accountHealth->feed(text); });
    connect(accountHealth, &AccountHealth::changed, this, [this] { showAccountHealth(gatewayRunningShown); });
    connect(accountHealth, &AccountHealth::accountFailing, this,
            [this](const QStringList &names, AccountHealth::Status status, const QString &line) {
                announceFailingAccount(names, int(status), line);
            });
    connect(checkNowBut, &QPushButton::clicked, this, [this] { checkNow(); });
    // Room for the two columns: the list takes the larger share of the
    // width beside the general settings.
    QHeaderView *header = accList->horizontalHeader();
    const QFontMetrics metrics(accList->font());
    header->resizeSection(AccountTableModel::NameColumn, metrics.horizontalAdvance(QStringLiteral("Account name xx")));
    header->resizeSection(AccountTableModel::LastCheckColumn,
                          metrics.horizontalAdvance(QStringLiteral("59 min ago xx")));
    mainUi->settingsLayout->setStretch(0, 3);
    mainUi->settingsLayout->setStretch(1, 2);
    healthSummaryField->setAccessibleName(tr8("Accounts summary"));
}

void CorvaneController::followLogWithHealth()
{
    // The lines the log starts with are history: they set the statuses but
    // raise no notification.
    accountHealth->setAnnounceFrom(QDateTime::currentDateTime());
}

void CorvaneController::updateHealthAccounts()
{
    // The table is reloaded right after; only the summary is shown here.
    accountHealth->setAccounts(AccountHealth::accountsFromRecords(accountList()));
    showHealthSummary();
}

void CorvaneController::showHealthSummary()
{
    const QString summary = accountHealth->summaryText(gatewayRunningShown);
    if (healthSummaryField->text() != summary) {
        healthSummaryField->setText(summary);
        healthSummaryField->setAccessibleDescription(summary);
    }
}

void CorvaneController::showAccountHealth(bool gatewayRunning)
{
    gatewayRunningShown = gatewayRunning;
    checkNowBut->setEnabled(gatewayRunning);
    showHealthSummary();
    // Also moves "2 min ago" on.
    accountModel->healthChanged();
}

QVariant CorvaneController::accountHealthData(int row, int column, int role) const
{
    if (row < 0 || row >= accountHealth->accountCount())
        return {};
    const AccountHealth::AccountStatus state = accountHealth->status(row);
    if (column == AccountTableModel::LastCheckColumn) {
        const QString when = AccountHealth::lastCheckText(state.lastCheck, QDateTime::currentDateTime());
        switch (role) {
        case Qt::DisplayRole:
            return when;
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return state.lastCheck.isValid()
                       ? QLocale().toString(state.lastCheck.toLocalTime(), QLocale::LongFormat)
                       : tr8("The mail log shows no poll of this account yet.");
        case Qt::AccessibleTextRole:
            return state.lastCheck.isValid() ? QStringLiteral("Last check %1").arg(when) : tr8("Not checked yet");
        }
        return {};
    }
    if (column != AccountTableModel::StatusColumn)
        return {};
    const bool off = !gatewayRunningShown;
    const bool failing = !off && AccountHealth::isFailing(state.status);
    const bool working =
        !off && (state.status == AccountHealth::Status::Ok || state.status == AccountHealth::Status::NoMail);
    const QString text = off ? QStringLiteral("off") : accountHealth->statusText(row);
    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::DecorationRole:
        // The text says it all; the icon and colour only make a failure
        // stand out.
        if (failing)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (working)
            return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        return {};
    case Qt::ForegroundRole:
        if (failing)
            return QColor(0xb0, 0x00, 0x20);
        return {};
    case Qt::AccessibleTextRole:
        return failing ? QStringLiteral("Status: failing, %1").arg(text) : QStringLiteral("Status: %1").arg(text);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        QStringList lines;
        if (off)
            lines << tr8("The gateway is stopped: no account is collected.");
        else if (failing && !state.errorLine.isEmpty())
            lines << QStringLiteral("The daemon said: %1").arg(state.errorLine);
        else if (state.status == AccountHealth::Status::NotChecked)
            lines << tr8("The mail log shows no poll of this account yet.");
        else
            lines << text;
        if (!state.sharedWith.isEmpty())
            lines << QStringLiteral("Same server and user as %1: the daemon polls them as one mailbox, so they "
                                    "share this status.")
                         .arg(state.sharedWith.join(QStringLiteral(", ")));
        return lines.join(QLatin1Char('\n'));
    }
    }
    return {};
}

void CorvaneController::announceFailingAccount(const QStringList &names, int status, const QString &errorLine)
{
    const QString reason = AccountHealth::statusText(AccountHealth::Status(status));
    QString body = QStringLiteral("%1: %2").arg(names.join(QStringLiteral(", ")), reason);
    if (!errorLine.isEmpty())
        body += QLatin1Char('\n') + errorLine;
    desktopNotifier->notify(names.join(QLatin1Char('\n')),
                            QStringLiteral("Mail account failing: %1").arg(names.join(QStringLiteral(", "))), body);
}

void CorvaneController::checkNow()
{
    if (helperRunDepth > 0 || !fetchmailRunning())
        return;
    Operation operation(this);
    WakeRun recorder(this);
    TaskWrapper task(&recorder, {toolHelperPath, QStringLiteral("--wake")});
    checkNowBut->setEnabled(false);
    ++helperRunDepth;
    task.startProcess(true);
    --helperRunDepth;
    HelperRun run;
    run.ran = true;
    run.exitStatus = task.exitStatus();
    showAccountHealth(fetchmailRunning());
    if (run.succeeded())
        return;
    alerts::critical(tr8("Accounts Not Checked"),
                            QStringLiteral("The fetchmail daemon could not be woken to check the accounts now: "
                                           "%1.\n\nThe helper said:\n\n%2")
                                .arg(howItEnded(run), quotedOutput(recorder.output)),
                            tr8("OK"));
}

// ---------------------------------------------------------------------------
// Account list and editor

QVariantList CorvaneController::accountList() const
{
    return datastorage.getStorageDictionary().value(QStringLiteral("accounts")).toList();
}

int CorvaneController::selectedRow() const
{
    const QItemSelectionModel *selection = accList->selectionModel();
    if (!selection)
        return -1;
    // Read from the selection itself: asking the model (selectedRows) would
    // come back here through the row count.
    const QItemSelection ranges = selection->selection();
    for (const QItemSelectionRange &range : ranges) {
        if (range.isValid())
            return range.top();
    }
    return -1;
}

void CorvaneController::deselectAll()
{
    accList->clearSelection();
    if (accList->selectionModel())
        accList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void CorvaneController::reloadAccounts()
{
    // The table keeps its selected row across a reload while that row still
    // exists.
    const int row = selectedRow();
    updateHealthAccounts();
    accountModel->reloadData();
    if (row >= 0 && row < accountModel->rowCount())
        accList->selectRow(row);
    adjustEditButtons();
}

void CorvaneController::adjustEditButtons()
{
    const bool selected = selectedRow() >= 0;
    accEditBut->setEnabled(selected);
    accDelBut->setEnabled(selected);
}

int CorvaneController::accountCount()
{
    const QVariant accounts = datastorage.getStorageDictionary().value(QStringLiteral("accounts"));
    adjustEditButtons();
    return accounts.isValid() ? int(accounts.toList().size()) : 0;
}

QVariant CorvaneController::accountName(int row)
{
    const QVariantList accounts = accountList();
    if (row < 0 || row >= accounts.size()) {
        consoleLog(QStringLiteral("account table asked for row %1 of %2").arg(row).arg(accounts.size()));
        return {};
    }
    return accounts.at(row).toMap().value(QStringLiteral("name"));
}

void CorvaneController::renameAccount(int row, const QVariant &value)
{
    QVariantMap &dict = datastorage.getStorageDictionary();
    QVariantList accounts = dict.value(QStringLiteral("accounts")).toList();
    if (row < 0 || row >= accounts.size()) {
        consoleLog(QStringLiteral("account table edited row %1 of %2").arg(row).arg(accounts.size()));
        return;
    }
    QVariantMap record = accounts.at(row).toMap();
    // An editor opened and left without a change stores nothing.
    if (record.value(QStringLiteral("name")).toString() == value.toString())
        return;
    record.insert(QStringLiteral("name"), value.toString());
    accounts[row] = record;
    dict.insert(QStringLiteral("accounts"), accounts);
    makeDirty();
}

void CorvaneController::displayAccount(AccountAction action)
{
    if (accountSheet->isOpen())
        return;
    switch (action) {
    case AccountAction::Add:
        deselectAll();
        accountSheet->fillForNewAccount();
        accountSheet->adjustControls();
        accountSheet->setPostmaster(accSettingPostmaster->text());
        accountSheet->openAccountSheet();
        break;
    case AccountAction::Edit: {
        const int row = selectedRow();
        const QVariantList accounts = accountList();
        if (row < 0 || row >= accounts.size())
            return;
        accountSheet->fillFromRecord(accounts.at(row).toMap());
        accountSheet->adjustControls();
        accountSheet->setPostmaster(accSettingPostmaster->text());
        accountSheet->openAccountSheet();
        break;
    }
    case AccountAction::Delete: {
        const int row = selectedRow();
        const QVariantList accounts = accountList();
        if (row < 0 || row >= accounts.size())
            return;
        const QString question = QStringLiteral("Are you sure you want to delete the account named \"%1\"?")
                                     .arg(accounts.at(row).toMap().value(QStringLiteral("name")).toString());
        QMessageBox *panel = alerts::create(alerts::Icon::Question, question, QString(), tr8("Delete"), tr8("Cancel"),
                                           QString(), window);
        alerts::setDefault(panel, alerts::Reply::Alternate);
        alerts::open(panel, window, [this, row](alerts::Reply reply) { deleteSheetDidEnd(reply, row); });
        break;
    }
    }
}

void CorvaneController::deleteSheetDidEnd(alerts::Reply reply, int row)
{
    if (reply != alerts::Reply::Default)
        return;
    QVariantMap &dict = datastorage.getStorageDictionary();
    QVariantList accounts = dict.value(QStringLiteral("accounts")).toList();
    if (row < 0 || row >= accounts.size())
        return;
    accounts.removeAt(row);
    dict.insert(QStringLiteral("accounts"), accounts);
    reloadAccounts();
    makeDirty();
}

void CorvaneController::modifyAccount(const std::optional<QVariantMap> &record)
{
    const int returnCode = 0;
    consoleLog(QStringLiteral("returnCode: %1").arg(returnCode));

    if (record) {
        QVariantMap &dict = datastorage.getStorageDictionary();
        // A store without an account list gets one with this account in it.
        QVariantList accounts = dict.value(QStringLiteral("accounts")).toList();
        const int row = selectedRow();
        if (row < 0 || row >= accounts.size())
            accounts.append(*record);
        else
            accounts[row] = *record;
        dict.insert(QStringLiteral("accounts"), accounts);
        reloadAccounts();
        makeDirty();
    }
}

// ---------------------------------------------------------------------------
// General settings, saving and quitting

void CorvaneController::updateIntervalTitle()
{
    // The label names the interval that saving would store.
    mainUi->accTimerTitle->setText(intervalTitle(int(timerIndex)));
    // A screen reader announces the interval, not the slider's position.
    accTimerSlider->setAccessibleName(tr8("Poll interval: %1").arg(intervalTitle(int(timerIndex))));
    QAccessibleValueChangeEvent changed(accTimerSlider, timerIndex);
    QAccessible::updateAccessibility(&changed);
}

void CorvaneController::touchGeneralSettings()
{
    const QVariantMap &dict = datastorage.getStorageDictionary();
    const QString postmaster = QStringLiteral("postmaster");
    if (!dict.contains(postmaster) || dict.value(postmaster).toString() != accSettingPostmaster->text()) {
        makeDirty();
        return;
    }
    if (accSettingVerboseFlag->isChecked() != dict.value(QStringLiteral("verbose")).toBool())
        makeDirty();
}

void CorvaneController::adjustTimer()
{
    const double v = accTimerSlider->doubleValue();
    if (v == double(timerIndex))
        return;
    timerIndex = unsigned(std::trunc(v));
    updateIntervalTitle();
    makeDirty();
}

void CorvaneController::makeDirty()
{
    dirtyFlag = true;
    applyNowBut->setEnabled(true);
}

void CorvaneController::applyNow()
{
    if (isBusy())
        return;
    saveSettings();
}

bool CorvaneController::savePrefs(QString *error)
{
    return datastorage.savePrefs(prefsPlistPath, error);
}

bool CorvaneController::writeFetchmailRC()
{
    const RunControlResult rc = generateFetchmailRC(datastorage.getStorageDictionary());
    if (!rc.ok) {
        alerts::critical(tr8("Run-Control File Not Written"),
                                QStringLiteral("The daemon's run-control file could not be made: %1").arg(rc.error),
                                tr8("OK"));
        return false;
    }
    // The text holds the passwords: it goes on standard input, never on a
    // command line that every local user can read.
    const HelperRun run =
        runHelper({toolHelperPath, QStringLiteral("--writerc"), QStringLiteral("-")}, rc.text.toLocal8Bit());
    if (!run.succeeded()) {
        reportWriteFailure(tr8("Run-Control File Not Written"), tr8("the daemon's run-control file"),
                           QString::fromLatin1(kRunControlPath), run);
        return false;
    }
    return true;
}

bool CorvaneController::writeStartupScript()
{
    const bool verbose = datastorage.getStorageDictionary().value(QStringLiteral("verbose")).toBool();
    const HelperRun run = runHelper({toolHelperPath, QStringLiteral("--writess"), startupScriptPath, QStringLiteral("-")},
                                    generateStartupScript(verbose).toLocal8Bit());
    if (!run.succeeded()) {
        reportWriteFailure(tr8("Startup Script Not Written"), tr8("the startup script"),
                           startupScriptPath + QString::fromLatin1(kStartupItemName), run);
        return false;
    }
    return true;
}

void CorvaneController::reportWriteFailure(const QString &title, const QString &what, const QString &file,
                                           const HelperRun &run)
{
    // The file is named once: by the helper's own words when they name it.
    const QString quoted = quotedOutput(run.output);
    const QString named = quoted.contains(file) ? what : QStringLiteral("%1 %2").arg(what, file);
    alerts::critical(title,
                            QStringLiteral("The helper could not write %1: %2. It said:\n\n%3\n\nYour changes "
                                           "are kept in the window; press Apply once the cause is fixed.")
                                .arg(named, howItEnded(run), quoted),
                            tr8("OK"));
}

bool CorvaneController::saveSettings()
{
    if (helperRunDepth > 0 || savingSettings)
        return false;
    Operation operation(this);
    savingSettings = true;
    const auto saved = saveSettingsSteps();
    savingSettings = false;
    return saved;
}

bool CorvaneController::saveSettingsSteps()
{
    // Someone else's save is never overwritten unasked.
    if (!settingsStillOurs())
        return false;

    // 1-2. A running daemon is stopped first. One that cannot be stopped
    // (an alert has said why) is left running: the daemon reads a changed
    // run-control file again by itself.
    const bool wasRunning = fetchmailRunning();
    const bool leftRunning = wasRunning && !startCorvane() && fetchmailRunning();

    // 3. The general settings into the store.
    QVariantMap &dict = datastorage.getStorageDictionary();
    dict.insert(QStringLiteral("timer"), qint64(timerIndex));
    dict.insert(QStringLiteral("verbose"), qint64(accSettingVerboseFlag->isChecked() ? 1 : 0));
    dict.insert(QStringLiteral("postmaster"), accSettingPostmaster->text());

    // 4-6. The preferences file, then the files the daemon reads; the first
    // that cannot be written ends the writing (its alert says why).
    QString error;
    const bool saved = savePrefs(&error);
    bool written = false;
    if (saved) {
        written = writeFetchmailRC() && writeStartupScript();
    } else {
        // The error names the file already.
        alerts::critical(tr8("Settings Not Saved"),
                                QStringLiteral("%1\n\nYour changes are kept in the window.%2")
                                    .arg(error.contains(prefsPlistPath)
                                             ? error
                                             : QStringLiteral("%1: %2").arg(prefsPlistPath, error),
                                         saveRemedy())
                                    ,
                                tr8("OK"));
    }

    // 7. Saved only when every file was written. What is on disk now is
    // what this window has seen.
    if (saved) {
        prefsFile = std::make_unique<gateway::PreferencesFile>(prefsPlistPath);
        SettingsStore seen;
        if (!prefsFile->load(seen).ok())
            prefsFile.reset();
    }
    const bool ok = saved && written;
    if (ok)
        dirtyFlag = false;

    // 8. Start again what ran before (with the old files if the new ones
    // could not be written; while saving, the start does not save again).
    if (wasRunning && !leftRunning)
        startCorvane();

    // 9.
    if (ok)
        applyNowBut->setEnabled(false);
    return ok;
}

QString CorvaneController::saveRemedy() const
{
    // Only what can help: a folder the user cannot write is a matter of
    // rights, a full disk of room; anything else may pass.
    const QString folder = QFileInfo(prefsPlistPath).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QStringLiteral(" Corvane Gateway cannot write in the folder %1. It must belong to the group sudo "
                              "and be writable by that group:\n\nsudo chgrp sudo \"%1\"\nsudo chmod 2775 \"%1\"\n\n"
                              "Then press Apply.")
            .arg(folder);
    return tr8(" Free some room on the disk or fix the cause above, then press Apply.");
}

void CorvaneController::promptForSave()
{
    QMessageBox *panel = alerts::create(alerts::Icon::Warning,
                                       tr8("Do you want to save the changes you made to the settings before quitting?"),
                                       tr8("Your changes will be lost if you don't save them."), tr8("Save"),
                                       tr8("Don't Save"), tr8("Cancel"), window);
    alerts::open(panel, window, [this](alerts::Reply reply) { saveSheetDidEnd(reply); });
}

void CorvaneController::saveSheetDidEnd(alerts::Reply reply)
{
    consoleLog(QStringLiteral("saveSheetDidEnd, returnCode: %1").arg(static_cast<int>(reply)));
    if (reply == alerts::Reply::Default) {
        // A save that failed keeps the application running with the
        // changes in the window.
        app->answerQuitRequest(saveSettings());
    } else if (reply == alerts::Reply::Other) {
        app->answerQuitRequest(false);
    } else {
        app->answerQuitRequest(true);
    }
}

QuitReply CorvaneController::quitRequested()
{
    // Never in the middle of an Apply, Start or Stop: the quit (with its
    // save question) follows once that has ended.
    if (isBusy()) {
        quitDeferred = true;
        return QuitReply::Later;
    }
    if (dirtyFlag) {
        promptForSave();
        return QuitReply::Later;
    }
    return QuitReply::Now;
}

void CorvaneController::aboutToQuit()
{
    mailLogTextField->stopFollowing();
}

bool CorvaneController::windowCloseRequested()
{
    // The window closes only when the application really quits: not while
    // the save question is pending, and not when it is cancelled.
    app->requestQuit();
    return app->isQuitting();
}
