// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's status, the helper runs, Start and Stop.
#include "CorvaneController.h"

#include "AccountHealth.h"
#include "Alerts.h"
#include "BLAuthentication.h"
#include "ConsoleLog.h"
#include "CorvaneController_p.h"
#include "GatewayOperations.h"
#include "ProcessWatch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace corvanetext;
using namespace controllerdetail;

bool CorvaneController::fetchmailRunning()
{
    return operations->daemonPid() != 0;
}

void CorvaneController::timerFired()
{
    // The process table is read on a pool thread: with thousands of
    // processes and no daemon, reading all of it takes several
    // milliseconds, which the window should not stall for every few seconds.
    if (statusWatch->isQuerying())
        return;
    statusQueriedAt = statusShownAt;
    statusWatch->query();
}

void CorvaneController::refreshStatus()
{
    showStatus(fetchmailRunning());
}

void CorvaneController::showStatus(bool running)
{
    ++statusShownAt;
    if (running) {
        startStopBut->setText(tr(kStopTitle));
        statusField->setText(tr(kStatusOn));
        descriptionField->setText(tr(kStopText));
    } else {
        startStopBut->setText(tr(kStartTitle));
        statusField->setText(tr(kStatusOff));
        descriptionField->setText(tr(kStartText));
    }
    showAccountHealth(running);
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
    if (!operations->waitForDaemon(running, kDaemonSettleMs))
        return false;
    // The refresh at the end of the run may have come too early.
    if (statusField->text() != tr(running ? kStatusOn : kStatusOff))
        refreshStatus();
    return true;
}

bool CorvaneController::gatewaySwitchedOn() const
{
    return gateway::GatewayOperations::switchedOn();
}

bool CorvaneController::startCorvane()
{
    if (operations->isRunning())
        return false;
    Operation operation(this);
    if (fetchmailRunning()) {
        const HelperRun run = operations->runStop();
        const bool stillRunning = !daemonSettles(false);
        if (run.succeeded() && !stillRunning)
            return true;
        alerts::critical(tr("Gateway Not Stopped"),
            tr("Corvane Gateway could not be stopped: %1.\n\nThe helper said:\n\n%2")
                .arg(stillRunning ? tr("the fetchmail daemon is still running") : howItEnded(run),
                    quotedOutput(run.output)),
            tr("OK"));
        return false;
    }
    // Unsaved changes are saved first; when that fails (an alert has said
    // why) the gateway is not started with the old files.
    if (dirtyFlag && !savingSettings && !saveSettings())
        return false;
    const HelperRun run = operations->runStart();
    const bool running = daemonSettles(true);
    if (run.succeeded() && running)
        return true;
    QString message = tr("Corvane Gateway could not be started: %1.\n\nThe helper and the startup script said:\n\n%2")
                          .arg(run.succeeded() ? tr("no fetchmail daemon is running after the startup script ended")
                                               : howItEnded(run),
                              quotedOutput(run.output));
    if (!running && gatewaySwitchedOn())
        message += tr("\n\nThe gateway is still switched on, so it will start at the next boot.");
    alerts::critical(tr("Gateway Not Started"), message, tr("OK"));
    return false;
}

void CorvaneController::processStarted()
{
    startStopBut->setEnabled(false);
    if (fetchmailRunning()) {
        statusField->setText(tr(kShuttingDown));
        descriptionField->setText(tr(kStoppingText));
    } else {
        statusField->setText(tr(kStartingUp));
        descriptionField->setText(tr(kStartingText));
    }
}

void CorvaneController::processFinished()
{
    startStopBut->setEnabled(true);
    refreshStatus();
}

// ---------------------------------------------------------------------------
// Mail log view

void CorvaneController::appendOutput(const QString &output)
{
    mailLogTextField->appendOutput(output);
}
