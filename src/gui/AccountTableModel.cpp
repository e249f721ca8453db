// SPDX-License-Identifier: GPL-3.0-or-later
// The account list as a table model.
#include "AccountTableModel.h"

#include "AccountListSource.h"

#include <QTextDocument>

// The model holds only the source pointer; every count and value is asked of the source.
AccountTableModel::AccountTableModel(AccountListSource *listSource, QObject *parent)
    : QAbstractTableModel(parent)
    , source(listSource)
{ }

// A flat table: an index with a valid parent has no rows or columns.
int AccountTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : source->accountCount();
}

int AccountTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AccountTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.column() != NameColumn) {
        // Every column other than the name is a health column. The last-check column asks the
        // source for LastCheck, and every other column for Status.
        const auto column = index.column() == LastCheckColumn ? AccountListSource::Health::LastCheck
                                                              : AccountListSource::Health::Status;
        const QVariant value = source->healthData(index.row(), column, role);
        // A tooltip that looks like markup is shown as rich text, and these
        // quote the daemon, which quotes mail servers: always plain text.
        if (role == Qt::ToolTipRole && value.typeId() == QMetaType::QString)
            return Qt::convertFromPlainText(value.toString(), Qt::WhiteSpaceNormal);
        return value;
    }
    // A name cut off in a narrow column is whole in its tooltip, as plain
    // text.
    if (role == Qt::ToolTipRole)
        return Qt::convertFromPlainText(source->accountName(index.row()), Qt::WhiteSpaceNormal);
    // The name answers only display, edit and tooltip roles, so the editor starts with the current
    // name.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return source->accountName(index.row());
}

// Only the name cell in the edit role can be set. The source renames the account, and the single
// cell is reported as changed.
bool AccountTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole)
        return false;
    source->renameAccount(index.row(), value.toString());
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags AccountTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() != NameColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant AccountTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Account");
    case LastCheckColumn:
        return tr("Last check");
    case StatusColumn:
        return tr("Status");
    }
    return {};
}

void AccountTableModel::reloadData()
{
    // The data lives in the source, so a reset with nothing in between makes views ask everything
    // again.
    beginResetModel();
    endResetModel();
}

void AccountTableModel::healthChanged()
{
    // One signal covers both health columns for every row. It is skipped when there are no rows,
    // because index(-1, …) would be invalid.
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, LastCheckColumn), index(rows - 1, StatusColumn));
}
