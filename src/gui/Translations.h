// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLocale;

namespace translations {

// Installs the window's translation for the locale's languages (the first
// of its UI languages that has one), with Qt's own translation of its
// standard texts when the system has it. Texts without a translation, and
// every text when there is no translation for the locale, stay English.
// Replaces whatever an earlier call installed; answers true when the
// window's own translation was found.
bool install(const QLocale &locale);

// Takes the installed translations out again: the window speaks English.
void remove();

} // namespace translations
