// SPDX-License-Identifier: GPL-3.0-or-later
// The controller: its window, its wiring, Help, and the start of start-up.
#include "CorvaneController.h"

#include "AccountHealth.h"
#include "AccountSheet.h"
#include "AccountTableModel.h"
#include "Alerts.h"
#include "CorvaneController_p.h"
#include "CorvaneVersion.h"
#include "GatewayOperations.h"
#include "HelperContract.h"
#include "IntervalSlider.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace controllerdetail;

CorvaneController::CorvaneController(Application *application)
    : app(application)
    , mainUi(std::make_unique<Ui::MainWindow>())
{
    window = new QMainWindow;
    mainUi->setupUi(window);
    accountSheet = new AccountSheet(window);

    // Every helper run shows in the status line (Check Now's wake-up
    // excepted: it changes no state) and prints into the mail log view.
    operations = new gateway::GatewayOperations({}, this);
    connect(operations, &gateway::GatewayOperations::runStarted, this, [this](const QString &verb) {
        if (verb != QLatin1String(corvane::kVerbWake) && verb != QLatin1String(corvane::kVerbWriteToken))
            processStarted();
    });
    connect(operations, &gateway::GatewayOperations::runFinished, this, [this](const QString &verb) {
        if (verb != QLatin1String(corvane::kVerbWake) && verb != QLatin1String(corvane::kVerbWriteToken))
            processFinished();
    });
    connect(operations, &gateway::GatewayOperations::outputReceived, this, &CorvaneController::appendOutput);

    mailLogTextField = mainUi->mailLogTextField;
    logTask = new MailLogFollower(this);
    mailLogTextField->showFollowed(logTask);
    // Why the log stays empty (a log this user may not read) shows above it,
    // wrapped to the window's width, not as one long line of the log.
    logHintField = new QLabel(window);
    logHintField->setObjectName(QStringLiteral("logHintField"));
    logHintField->setWordWrap(true);
    logHintField->setTextFormat(Qt::PlainText);
    logHintField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    logHintField->setVisible(false);
    mainUi->logLayout->insertWidget(0, logHintField);
    connect(logTask, &MailLogFollower::textRead, this, [this](const QString &text) {
        const QString hint = mailLogAccessHint(text);
        if (hint.isEmpty())
            return;
        logHintField->setText(hint);
        logHintField->setVisible(true);
    });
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
    accSettingBounceFlag = mainUi->accSettingBounceFlag;
    accTimerSlider = mainUi->accTimerSlider;

    accTimerSlider->setMaximumPosition(int(kTimerSecs.size()) - 1);
    accTimerSlider->setDoubleValue(timerIndex);
    updateIntervalTitle();

    accountModel = new AccountTableModel(this, this);
    accList->setModel(accountModel);
    // Names and statuses stay on one line, cut off with an ellipsis (the
    // tooltip has the whole text); both share the width the window gains.
    accList->setWordWrap(false);
    accList->setTextElideMode(Qt::ElideRight);
    accList->horizontalHeader()->setStretchLastSection(true);
    accListViewport = accList->viewport();
    accListViewport->installEventFilter(this);
    connect(accList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { adjustEditButtons(); });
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
    connect(accountSheet, &AccountSheet::recordAccepted, this,
        [this](const QVariantMap &record) { modifyAccount(record); });
    connect(accountSheet, &QDialog::rejected, this, [this] { modifyAccount(std::nullopt); });
    connect(accountSheet, &AccountSheet::accountTested, this, &CorvaneController::appendOutput);
    accountSheet->setRefreshTokenStore([this](const QString &accountId, const QString &refreshToken) {
        return storeRefreshToken(accountId, refreshToken);
    });

    connect(accSettingPostmaster, &QLineEdit::textEdited, this, [this] { touchGeneralSettings(); });
    connect(accSettingPostmaster, &QLineEdit::editingFinished, this, [this] { touchGeneralSettings(); });
    connect(accSettingVerboseFlag, &QCheckBox::clicked, this, [this] { touchGeneralSettings(); });
    connect(accSettingBounceFlag, &QCheckBox::clicked, this, [this] { touchGeneralSettings(); });
    connect(accTimerSlider, &QSlider::valueChanged, this, [this] { adjustTimer(); });
    connect(applyNowBut, &QPushButton::clicked, this, [this] { applyNow(); });
    connect(mainUi->actionQuit, &QAction::triggered, this, [this] { app->requestQuit(); });
    window->addAction(mainUi->actionQuit);
    connect(mainUi->actionImport, &QAction::triggered, this, [this] { importRunControl(); });
    connect(mainUi->actionExport, &QAction::triggered, this, [this] { exportSettings(); });

    // Help.
    QMenu *help = window->menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *documentation = help->addAction(tr("&Documentation"));
    documentation->setObjectName(QStringLiteral("actionDocumentation"));
    connect(documentation, &QAction::triggered, this, [this] { showDocumentation(); });
    QAction *about = help->addAction(tr("&About Corvane Gateway"));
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

void CorvaneController::showDocumentation()
{
    // Shown in a window of its own, so that it needs no viewer for Markdown
    // on the desktop; where it is not installed, the alert says where it
    // would be.
    QFile file(documentationPath);
    if (!file.open(QIODevice::ReadOnly)) {
        alerts::open(alerts::create(alerts::Icon::Information, tr("Documentation Not Installed"),
                         tr("The documentation is installed with the package at %1, which is not there on this "
                            "machine. The manual page is \u201Cman corvane-gateway\u201D.")
                             .arg(documentationPath),
                         tr("OK"), QString(), QString(), window),
            window, {});
        return;
    }
    auto *panel = new QDialog(window);
    panel->setObjectName(QStringLiteral("documentationPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(tr("Corvane Gateway Documentation"));
    auto *layout = new QVBoxLayout(panel);
    auto *text = new QTextBrowser(panel);
    text->setObjectName(QStringLiteral("documentationText"));
    // Links to the other documents (docs/*.md) open in place; web links in
    // the desktop's browser.
    text->setOpenExternalLinks(true);
    text->setSearchPaths({QFileInfo(documentationPath).absolutePath()});
    text->setSource(QUrl::fromLocalFile(documentationPath), QTextDocument::MarkdownResource);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, panel);
    connect(buttons, &QDialogButtonBox::rejected, panel, &QDialog::close);
    layout->addWidget(buttons);
    panel->resize(760, 640);
    panel->show();
}

QString CorvaneController::aboutText()
{
    return tr("Corvane Gateway %1\n\nA control panel for the fetchmail daemon on a mail gateway.\n\n"
              "Free software under the %2. You may share and change it under its terms; it comes "
              "with no warranty.\n\nDocumentation: %3")
        .arg(QLatin1String(corvane::kVersion), QLatin1String(corvane::kLicenseName), documentationUrl());
}

void CorvaneController::showAbout()
{
    QString text = aboutText();
    if (!healthJournal)
        text += tr("\n\nThis system keeps no systemd journal, so the account statuses are read from "
                   "the text mail log, where any local user can write lines that look like the "
                   "daemon's: there a status can be forged.");
    QMessageBox *panel = alerts::create(
        alerts::Icon::Information, tr("About Corvane Gateway"), text, tr("OK"), QString(), QString(), window);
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
    operations->releaseRun();
    logTask->stop();
    delete window;
}

LoadedInterface loadMainInterface(Application &app)
{
    auto controller = std::make_unique<CorvaneController>(&app);
    QWidget *mainWindow = controller->mainWindow();
    controller->startUp();
    return LoadedInterface {std::move(controller), mainWindow};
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
    if (watched == accListViewport && event->type() == QEvent::Resize)
        fitAccountColumns();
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
    const auto inWindow = [this](
                              const QWidget *w) { return w && (w->window() == window || w->window() == accountSheet); };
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
