// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The texts the window and the field checks show are UTF-8 string literals
// (they hold “quotes” and …); this makes one a QString, as it stands.
inline QString utf8Text(const char *text)
{
    return QString::fromUtf8(text);
}
