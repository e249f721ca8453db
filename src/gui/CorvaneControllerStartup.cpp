// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and installation: the folders, the helper and startup item, the settings.
#include "CorvaneController.h"
#include "SettingsKeys.h"

#include "Alerts.h"
#include "BLAuthentication.h"
#include "ConsoleLog.h"
#include "CorvaneController_p.h"
#include "DaemonIdentity.h"
#include "FolderLookup.h"
#include "GatewayOperations.h"
#include "HelperContract.h"
#include "IntervalSlider.h"
#include "PolkitAuthority.h"
#include "ProcessWatch.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace corvanetext;
using namespace controllerdetail;

void CorvaneController::quitApplication()
{
    app->requestQuit();
}

bool CorvaneController::pathForFolder(const QString &folder, const QString &standardName, QString *ascii)
{
    if (folderlookup::folderPathToAscii(folder, ascii))
        return true;
    alerts::critical(tr("Parts Missing"),
        tr("Sorry, the folder %1 was found at \u201C%2\u201D, a path that Corvane Gateway cannot use: "
           "it must be ASCII text of at most 1023 bytes.")
            .arg(standardName, folder),
        tr("OK"));
    return false;
}

void CorvaneController::fetchAuthorization(const QString &alertMessage)
{
    if (authorizationFetched)
        return;
    BLAuthentication::sharedInstance();
    authorizationFetched = true;
    alerts::information(tr("Authentication"), alertMessage, tr("OK"));
}

bool CorvaneController::installParts(Part missing, const QString &bundle)
{
    static const char *const reasons[] = {
        "",
        QT_TR_NOOP("Corvane Gateway needs authentication to configure itself to operate."),
        QT_TR_NOOP("Corvane Gateway needs authentication in order to create the directory /Library/StartupItems."),
        QT_TR_NOOP("Corvane Gateway needs authentication in order to copy some files into /Library/StartupItems."),
    };
    // The window stands behind the password dialog, so that it is clear who
    // asks; it takes no input until the installation has ended.
    window->setEnabled(false);
    statusField->setText(tr("installing\u2026"));
    descriptionField->setText(tr("Installing the helper that turns the mail gateway on and off."));
    window->show();
    QCoreApplication::processEvents();
    fetchAuthorization(tr(reasons[int(missing)]));
    const gateway::InstallerRun run = gateway::runInstaller(bundle, gateway::InstallerPrompt::Desktop);
    // Behind the alert of a failure the window stays as it was: the saved
    // settings, taking no input.
    if (run.succeeded()) {
        window->setEnabled(true);
        return true;
    }
    // A refused or cancelled password, or no dialog at all, is no failure of
    // the installation: starting again is all it takes.
    if (run.refused()) {
        alerts::critical(tr("Administrator Password Needed"), tr(kPasswordRefusedMessage), tr("OK"));
        return false;
    }
    if (run.noDialog()) {
        alerts::critical(tr("No Password Dialog"), tr(kNoAgentMessage), tr("OK"));
        return false;
    }
    // The installer's own failures name their step; a refused right or an
    // installer that did not run fails the first step that needed it.
    Part failed = missing;
    if (run.exitStatus == corvane::kInstallExitHelperFailed)
        failed = Part::Helper;
    else if (run.exitStatus == corvane::kInstallExitNoStartupItems)
        failed = Part::StartupItemsFolder;
    else if (run.exitStatus == corvane::kInstallExitItemFailed)
        failed = Part::StartupItem;
    switch (failed) {
    case Part::Helper:
        alerts::critical(tr("Parts Missing(2)"), tr(kConfigureMessage), tr("OK"));
        break;
    case Part::StartupItemsFolder:
        alerts::critical(tr("Directory Missing"),
            tr("Sorry, the Corvane Gateway application is unable to create the directory /Library/StartupItems."),
            tr("OK"));
        break;
    case Part::StartupItem:
    case Part::None:
        alerts::critical(tr("Copy Problem"),
            tr("Sorry, the Corvane Gateway application has had trouble copying files into "
               "/Library/StartupItems. Please try starting the application again."),
            tr("OK"));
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
        alerts::critical(tr("Administrators Only"),
            tr("Corvane Gateway is for administrators: members of the group %2. Your account, %1, "
               "is not one.\n\nAn administrator can make it one with\n\nsudo adduser %1 %2\n\nThen "
               "log out, log in again and start Corvane Gateway.")
                .arg(user, QString::fromLatin1(corvane::kAdminGroup)),
            tr("OK"));
        quitApplication();
        return;
    }

    // 2. The daemon.
    if (!QFileInfo::exists(QString::fromLatin1(corvane::kDaemonPath))) {
        alerts::critical(tr("Parts Missing"),
            tr("Corvane Gateway utilizes the fetchmail UNIX tool and it wasn't found at: /usr/bin/fetchmail."),
            tr("OK"));
        quitApplication();
        return;
    }

    // 3. The Preferences folder.
    QString folder;
    if (folderlookup::findFolder(folderlookup::FolderType::Preferences, true, &folder)
        != folderlookup::FolderError::None) {
        alerts::critical(tr("Parts Missing"),
            tr("Sorry, couldn't create the directory /Library/Preferences. Please try again."), tr("OK"));
        quitApplication();
        return;
    }
    QString path;
    if (!pathForFolder(folder, QStringLiteral("/Library/Preferences"), &path)) {
        quitApplication();
        return;
    }
    prefsPlistPath = path + QString::fromLatin1(kPrefsFileName);
    // The saved settings are in the window from here on: behind the
    // password dialog of a first start too, where the window stands
    // disabled, and after that dialog is cancelled.
    const bool settingsLoaded = loadStoredSettings();

    // 4. The helper tool.
    if (folderlookup::findFolder(folderlookup::FolderType::ApplicationSupport, true, &folder)
        != folderlookup::FolderError::None) {
        alerts::critical(tr("Parts Missing"),
            tr("Sorry, couldn't create the directory /Library/Application Support. Please try again."), tr("OK"));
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
    const folderlookup::FolderError err =
        folderlookup::findFolder(folderlookup::FolderType::StartupItems, true, &folder);
    if (err == folderlookup::FolderError::NotFound || err == folderlookup::FolderError::AccessDenied) {
        // Made by the installation below, root's from the start.
        startupItems = QStringLiteral("/Library/StartupItems");
    } else {
        systemLog(utf8Text("Can you believe it worked???"));
        if (err != folderlookup::FolderError::None) {
            alerts::critical(tr("Parts Missing"),
                tr("Sorry, couldn't create the directory /Library/StartupItems. Please try again."), tr("OK"));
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
    operations->setLocation({toolHelperPath, startupScriptPath});
    const Part missing = !gateway::helperInstalled(toolHelperPath) ? Part::Helper
        : !existsAt(startupItems)                                  ? Part::StartupItemsFolder
        : itemMissing || itemUntrusted                             ? Part::StartupItem
                                                                   : Part::None;
    if (missing != Part::None && !installParts(missing, bundle)) {
        quitApplication();
        return;
    }
    if (!existsAt(toolHelperPath)) {
        alerts::critical(tr("Parts Missing"),
            tr("Sorry, the Corvane Gateway application is damaged.  Please reinstall and try again."), tr("OK"));
        quitApplication();
        return;
    }

    // 7. The mail log, its last 100 lines and then every new one.
    operations->releaseRun();
    followLogWithHealth();

    // 8. The status timer, and the status at once.
    statusWatch =
        new ProcessWatch([](int likely) { return corvane::rootDaemonPid(corvane::kGatewayDaemon, likely); }, this);
    connect(statusWatch, &ProcessWatch::answered, this, [this](int pid) {
        // A status shown since the query began (after a Start or Stop) is
        // newer than this answer.
        if (statusShownAt == statusQueriedAt)
            showStatus(pid != 0);
    });
    runTimer = new QTimer(this);
    runTimer->setInterval(3000);
    connect(runTimer, &QTimer::timeout, this, [this] { timerFired(); });
    runTimer->start();
    refreshStatus();

    // 9. Settings that could not be read (loaded above) are reported once
    // the window is ready.
    if (!settingsLoaded && !datastorage.unusableFileProblem().isEmpty())
        reportUnusablePrefs();
}

bool CorvaneController::loadStoredSettings()
{
    dirtyFlag = false;
    applyNowBut->setEnabled(false);
    timerIndex = kDefaultTimerIndex;
    // What was read is remembered, so that a save can tell whether someone
    // else (another administrator's window) has saved since. A file that
    // cannot be read has no such stamp: the store itself then refuses to
    // save over it.
    prefsFile = std::make_unique<gateway::PreferencesFile>(prefsPlistPath);
    const bool readable = prefsFile->load(datastorage).ok();
    const bool loaded = readable && prefsFile->existed();
    if (!readable)
        prefsFile.reset();
    showSettings(loaded);
    return loaded;
}

void CorvaneController::showSettings(bool fromFile)
{
    const QVariantMap &dict = datastorage.getStorageDictionary();
    timerIndex = kDefaultTimerIndex;
    if (fromFile) {
        accTimerSlider->setDoubleValue(dict.value(settingskey::kTimer).toDouble());
        timerIndex = unsigned(std::trunc(accTimerSlider->doubleValue()));
    } else {
        accTimerSlider->setDoubleValue(timerIndex);
    }
    updateIntervalTitle();
    accSettingVerboseFlag->setChecked(dict.value(settingskey::kVerbose).toBool());
    // The postmaster as the store holds it: a fresh install's default too.
    accSettingPostmaster->setText(dict.value(settingskey::kPostmaster).toString());
    accSettingBounceFlag->setChecked(!dict.value(settingskey::kNoBounceMail).toBool());
    reloadAccounts();
    savedSettings = windowSettings();
    dirtyFlag = false;
    applyNowBut->setEnabled(false);
}

bool CorvaneController::settingsStillOurs()
{
    if (!prefsFile || !prefsFile->changedSinceLoad())
        return true;
    const alerts::Reply answer = alerts::warning(tr("Settings Changed Elsewhere"),
        tr("The settings file %1 has been changed since this window read it, perhaps by another "
           "administrator.\n\nReload shows the settings as they are now; Overwrite saves this "
           "window's settings over them.")
            .arg(prefsPlistPath),
        tr("Reload"), tr("Overwrite"), alerts::cancelTitle());
    if (answer == alerts::Reply::Alternate)
        return true;
    if (answer == alerts::Reply::Default) {
        if (dirtyFlag && reloadQuestion() != alerts::Reply::Default)
            return false;
        if (!loadStoredSettings() && !datastorage.unusableFileProblem().isEmpty())
            reportUnusablePrefs();
    }
    return false;
}

alerts::Reply CorvaneController::reloadQuestion()
{
    QMessageBox *question = alerts::create(alerts::Icon::Warning, tr("Reload and lose your changes?"),
        tr("The changes you made in this window will be lost."), tr("Reload"), alerts::cancelTitle());
    alerts::setCaption(question, tr("Reload Settings"));
    return alerts::exec(question);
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
        struct stat folder { };
        if (::stat(QFile::encodeName(QFileInfo(prefsPlistPath).absolutePath()).constData(), &folder) == 0) {
            if (const struct group *gr = ::getgrgid(folder.st_gid))
                groupName = QString::fromLocal8Bit(gr->gr_name);
        }
        remedy = tr("The file belongs to %1. Start Corvane Gateway as %1 and save once (change any "
                    "setting and press Apply): the file is then shared with every administrator. Or "
                    "make it readable for administrators yourself:\n\nsudo chgrp %3 \"%2\"\nsudo "
                    "chmod 660 \"%2\"\n\nThen quit and start Corvane Gateway again.")
                     .arg(owner.isEmpty() ? tr("another user") : owner, prefsPlistPath, groupName);
    } else {
        remedy = tr("If you have a copy of the file, put it back; otherwise move the damaged file "
                    "aside to start with empty settings:\n\nsudo mv \"%1\" \"%1.damaged\"\n\nThen "
                    "quit and start Corvane Gateway again.")
                     .arg(prefsPlistPath);
    }
    alerts::critical(tr("Settings Not Loaded"),
        tr("The settings file %1 could not be read: %2.\n\nThe window shows empty settings. The file "
           "is left as it is, and nothing will be saved over it until Corvane Gateway is started "
           "again.\n\n%3")
            .arg(prefsPlistPath, datastorage.unusableFileProblem(), remedy),
        tr("OK"));
}
