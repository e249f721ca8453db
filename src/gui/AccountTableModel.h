// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>

class AccountListSource;

// The account list as a table: the account's name (editable in place), its
// last check and its status. Every question goes to the source.
class AccountTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `source` must outlive the model.
    explicit AccountTableModel(AccountListSource *source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The source's list changed: every question is asked again.
    void reloadData();
    // The health columns changed (new log lines, the clock moved on).
    void healthChanged();

    enum Column { NameColumn, LastCheckColumn, StatusColumn, ColumnCount };

private:
    AccountListSource *source;
};
