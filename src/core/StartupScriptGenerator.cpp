#include "StartupScriptGenerator.h"

const char kStartupScript[] =
    "#!/bin/sh\n"
    "\n"
    ". /etc/rc.common\n"
    ". /etc/corvaneconfig\n"
    "\n"
    "##\n"
    "# Start fetchmail server\n"
    "##\n"
    "\n"
    "if\n"
    "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then\n"
    "\n"
    "    CheckForNetwork\n"
    "    if [ \"${NETWORKUP}\" = \"-NO-\" ]; then\n"
    "        ConsoleMessage \"Corvane Gateway: network check failed\"\n"
    "        exit\n"
    "    fi\n"
    "\n"
    "    ConsoleMessage \"Starting Corvane Gateway services\"\n"
    "\n"
    "    HOME=/private/var/root/\n"
    "    /usr/bin/fetchmail <verbose>\n"
    "\n"
    "fi\n";

const char kTagStartupVerbose[] = "<verbose>";

QString generateStartupScript(bool verbose)
{
    QString script = QString::fromLatin1(kStartupScript);
    const QString tag = QString::fromLatin1(kTagStartupVerbose);
    const qsizetype at = script.indexOf(tag);
    if (at >= 0)
        script.replace(at, tag.size(), verbose ? QStringLiteral("-v") : QString());
    return script;
}
