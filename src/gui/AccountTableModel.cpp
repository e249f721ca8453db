// The account list as a table model.
#include "AccountTableModel.h"

#include "CorvaneController.h"

#include <QTableView>
#include <QTextDocument>

AccountTableModel::AccountTableModel(CorvaneController *c, QTableView *t)
    : QAbstractTableModel(c)
    , controller(c)
    , table(t)
{
}

int AccountTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : controller->accountCount();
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
        const QVariant value = controller->accountHealthData(index.row(), index.column(), role);
        // A tooltip that looks like markup is shown as rich text, and these
        // quote the daemon, which quotes mail servers: always plain text.
        if (role == Qt::ToolTipRole && value.typeId() == QMetaType::QString)
            return Qt::convertFromPlainText(value.toString(), Qt::WhiteSpaceNormal);
        return value;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return controller->accountName(index.row());
}

bool AccountTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole)
        return false;
    controller->renameAccount(index.row(), value);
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
        return QStringLiteral("Account");
    case LastCheckColumn:
        return QStringLiteral("Last check");
    case StatusColumn:
        return QStringLiteral("Status");
    }
    return {};
}

void AccountTableModel::reloadData()
{
    beginResetModel();
    endResetModel();
}

void AccountTableModel::healthChanged()
{
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, LastCheckColumn), index(rows - 1, StatusColumn));
}
