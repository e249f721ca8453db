// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

// A pop-up menu that a screen reader announces by its accessible name (what
// it is, "Protocol") with the chosen item as its value. Qt's own interface
// for a plain QComboBox answers the chosen item for both on this platform.
class PopUpMenu : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpMenu(QWidget *parent = nullptr);
};
