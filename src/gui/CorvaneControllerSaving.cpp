// SPDX-License-Identifier: GPL-3.0-or-later
// General settings, Apply, saving and quitting.
#include "CorvaneController.h"
#include "SettingsKeys.h"

#include "Alerts.h"
#include "ApplyRules.h"
#include "ConsoleLog.h"
#include "CorvaneController_p.h"
#include "GatewayOperations.h"
#include "IntervalSlider.h"
#include "OAuthProxyConfig.h"
#include "RunControlGenerator.h"
#include "StartupScriptGenerator.h"
#include "ui_MainWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

using namespace corvanetext;
using namespace controllerdetail;

void CorvaneController::updateIntervalTitle()
{
    // The label names the interval that saving would store.
    mainUi->accTimerTitle->setText(intervalTitle(int(timerIndex)));
    // A screen reader announces the interval, not the slider's position.
    accTimerSlider->setAccessibleName(tr("Poll interval: %1").arg(intervalTitle(int(timerIndex))));
    QAccessibleValueChangeEvent changed(accTimerSlider, timerIndex);
    QAccessible::updateAccessibility(&changed);
}

void CorvaneController::touchGeneralSettings()
{
    makeDirty();
}

QVariantMap CorvaneController::windowSettings() const
{
    // The store with the general settings as the window shows them: what
    // Apply would save.
    QVariantMap dict = datastorage.getStorageDictionary();
    dict.insert(settingskey::kTimer, qint64(timerIndex));
    dict.insert(settingskey::kVerbose, qint64(accSettingVerboseFlag->isChecked() ? 1 : 0));
    dict.insert(settingskey::kPostmaster, accSettingPostmaster->text());
    if (accSettingBounceFlag->isChecked())
        dict.remove(settingskey::kNoBounceMail);
    else
        dict.insert(settingskey::kNoBounceMail, qint64(1));
    return dict;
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
    // Unsaved is what differs from the saved settings: an edit typed back
    // to the saved value leaves nothing to apply.
    dirtyFlag = windowSettings() != savedSettings;
    applyNowBut->setEnabled(dirtyFlag);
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
    RunControlResult rc = generateFetchmailRC(datastorage.getStorageDictionary());
    const RunControlResult proxy = generateOAuthProxyConfig(datastorage.getStorageDictionary());
    if (rc.ok && !proxy.ok)
        rc = proxy;
    if (!rc.ok) {
        alerts::critical(tr("Run-Control File Not Written"),
            tr("The daemon's run-control file could not be made: %1").arg(rc.error), tr("OK"));
        return false;
    }
    // The OAuth2 proxy's configuration first: the helper fills the
    // run-control file's OAuth2 entries from it.
    const HelperRun proxyRun = operations->runWriteOAuthConfig(proxy.text);
    if (!proxyRun.succeeded()) {
        reportWriteFailure(tr("Run-Control File Not Written"), tr("the daemon's run-control file"),
            QString::fromLatin1(corvane::kOAuthProxyConfigPath), proxyRun);
        return false;
    }
    // The text holds the passwords: it goes on standard input, never on a
    // command line that every local user can read.
    const HelperRun run = operations->runWriteRunControl(rc.text);
    if (!run.succeeded()) {
        reportWriteFailure(tr("Run-Control File Not Written"), tr("the daemon's run-control file"),
            QString::fromLatin1(corvane::kRunControlPath), run);
        return false;
    }
    return true;
}

bool CorvaneController::writeStartupScript()
{
    const bool verbose = datastorage.getStorageDictionary().value(settingskey::kVerbose).toBool();
    const HelperRun run = operations->runWriteStartupScript(verbose);
    if (!run.succeeded()) {
        reportWriteFailure(tr("Startup Script Not Written"), tr("the startup script"),
            startupScriptPath + QString::fromLatin1(kStartupItemName), run);
        return false;
    }
    return true;
}

void CorvaneController::reportWriteFailure(
    const QString &title, const QString &what, const QString &file, const HelperRun &run)
{
    // The file is named once: by the helper's own words when they name it.
    const QString quoted = quotedOutput(run.output);
    const QString named = quoted.contains(file) ? what : QStringLiteral("%1 %2").arg(what, file);
    alerts::critical(title,
        tr("The helper could not write %1: %2. It said:\n\n%3\n\nYour changes "
           "are kept in the window; press Apply once the cause is fixed.")
            .arg(named, howItEnded(run), quoted),
        tr("OK"));
}

bool CorvaneController::saveSettings()
{
    if (operations->isRunning() || savingSettings)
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
    // Settings the daemon would lose mail with (or log in without a
    // password) are not applied; the alert names the accounts.
    if (const QStringList problems = applyProblems(windowSettings()); !problems.isEmpty()) {
        alerts::critical(tr("Settings Not Applied"),
            tr("%1\n\nNothing was saved; your changes are kept in the window.")
                .arg(problems.join(QStringLiteral("\n\n"))),
            tr("OK"));
        return false;
    }

    // 1-2. A running daemon is stopped first. One that cannot be stopped
    // (an alert has said why) is left running: the daemon reads a changed
    // run-control file again by itself.
    const bool wasRunning = fetchmailRunning();
    const bool leftRunning = wasRunning && !startCorvane() && fetchmailRunning();

    // 3. The general settings into the store.
    datastorage.getStorageDictionary() = windowSettings();

    // 4-6. The preferences file, then the files the daemon reads; the first
    // that cannot be written ends the writing (its alert says why).
    QString error;
    const bool saved = savePrefs(&error);
    bool written = false;
    if (saved) {
        written = writeFetchmailRC() && writeStartupScript();
    } else {
        // The error names the file already.
        alerts::critical(tr("Settings Not Saved"),
            tr("%1\n\nYour changes are kept in the window.%2")
                .arg(error.contains(prefsPlistPath) ? error : QStringLiteral("%1: %2").arg(prefsPlistPath, error),
                    saveRemedy()),
            tr("OK"));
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
    if (ok) {
        dirtyFlag = false;
        savedSettings = windowSettings();
    }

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
        return tr(" Corvane Gateway cannot write in the folder %1. It must belong to the group sudo "
                  "and be writable by that group:\n\nsudo chgrp sudo \"%1\"\nsudo chmod 2775 \"%1\"\n\n"
                  "Then press Apply.")
            .arg(folder);
    return tr(" Free some room on the disk or fix the cause above, then press Apply.");
}

void CorvaneController::promptForSave()
{
    QMessageBox *panel = alerts::create(alerts::Icon::Warning,
        tr("Do you want to save the changes you made to the settings before quitting?"),
        tr("Your changes will be lost if you don't save them."), tr("Save"), tr("Don't Save"), alerts::cancelTitle(),
        window);
    alerts::setCaption(panel, tr("Save Changes"));
    alerts::open(panel, window, [this](alerts::Reply reply) { saveQuestionAnswered(reply); });
}

void CorvaneController::saveQuestionAnswered(alerts::Reply reply)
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
    logTask->stop();
}

bool CorvaneController::windowCloseRequested()
{
    // The window closes only when the application really quits: not while
    // the save question is pending, and not when it is cancelled.
    app->requestQuit();
    return app->isQuitting();
}
