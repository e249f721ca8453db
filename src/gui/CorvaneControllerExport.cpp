// SPDX-License-Identifier: GPL-3.0-or-later
// File > Export Configuration: the settings the window shows, in the
// document that `corvane-gateway-cli sync` reads, for handing a gateway's
// configuration to configuration management. Passwords are left out.
#include "CorvaneController.h"
#include "SettingsKeys.h"

#include "Alerts.h"
#include "AtomicFile.h"
#include "ConfigExport.h"
#include "CorvaneController_p.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QSaveFile>

using namespace controllerdetail;

void CorvaneController::exportSettings()
{
    const QString path = QFileDialog::getSaveFileName(window, tr("Export Configuration"),
        QDir::home().filePath(QStringLiteral("corvane-gateway.yaml")),
        tr("Configuration (*.yaml *.yml *.json);;All files (*)"));
    if (!path.isEmpty())
        exportSettingsTo(path);
}

bool CorvaneController::exportSettingsTo(const QString &path)
{
    // The general settings as shown, the way Apply would store them.
    SettingsStore shown = datastorage;
    QVariantMap &dict = shown.getStorageDictionary();
    dict.insert(settingskey::kTimer, qint64(timerIndex));
    dict.insert(settingskey::kVerbose, qint64(accSettingVerboseFlag->isChecked() ? 1 : 0));
    dict.insert(settingskey::kPostmaster, accSettingPostmaster->text());
    const bool yaml = path.endsWith(QLatin1String(".yaml"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".yml"), Qt::CaseInsensitive);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(gateway::exportConfiguration(
            shown, yaml ? gateway::ConfigSyntax::Yaml : gateway::ConfigSyntax::Json, false));
        // commit() syncs the file before the rename; the folder is ours.
        if (file.commit()) {
            atomicfile::syncFolderOf(path);
            return true;
        }
    }
    alerts::critical(
        tr("Configuration Not Exported"), tr("%1 could not be written: %2").arg(path, file.errorString()), tr("OK"));
    return false;
}
