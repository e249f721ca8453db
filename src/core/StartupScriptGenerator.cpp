#include "StartupScriptGenerator.h"

QString generateStartupScript(bool verbose)
{
    return QString::fromStdString(corvane::startupScriptText(verbose));
}
