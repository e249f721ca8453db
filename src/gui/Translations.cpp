// SPDX-License-Identifier: GPL-3.0-or-later
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace translations {

namespace {

// The window's translations are built into the program (the resource
// folder below); Qt's own come from its translations folder.
const char kOwnFolder[] = ":/i18n";
const char kOwnName[] = "corvane-gateway";

QTranslator *ownTranslator = nullptr;
QTranslator *qtTranslator = nullptr;

void drop(QTranslator *&translator)
{
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

} // namespace

bool install(const QLocale &locale)
{
    remove();
    auto own = std::make_unique<QTranslator>();
    if (!own->load(locale, QLatin1String(kOwnName), QLatin1String("_"), QLatin1String(kOwnFolder)))
        return false;
    ownTranslator = own.release();
    QCoreApplication::installTranslator(ownTranslator);
    // Qt's standard texts (the buttons of its file dialog, the context
    // menus of text fields) in the same language; English where the system
    // has no translation of them.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(
            locale, QLatin1String("qtbase"), QLatin1String("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qtTranslator = qt.release();
        QCoreApplication::installTranslator(qtTranslator);
    }
    return true;
}

void remove()
{
    drop(qtTranslator);
    drop(ownTranslator);
}

} // namespace translations
