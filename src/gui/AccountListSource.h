// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

// The account list as the account table reads it, row by row. Whoever keeps
// the list implements it and tells the table model when the list or the
// accounts' health changed (AccountTableModel::reloadData, healthChanged).
class AccountListSource {
public:
    // The two health columns beside the account's name.
    enum class Health { LastCheck, Status };

    virtual int accountCount() const = 0;
    // The name of the account in `row`; empty for a row that does not exist.
    virtual QString accountName(int row) const = 0;
    // What a health cell shows for `role` (Qt::ItemDataRole): its text, icon,
    // colour, tooltip and accessible texts; nothing for a role it leaves to
    // the view's defaults.
    virtual QVariant healthData(int row, Health column, int role) const = 0;
    // Renames the account in `row` in place; the same name stores nothing.
    virtual void renameAccount(int row, const QString &name) = 0;

protected:
    ~AccountListSource() = default;
};
