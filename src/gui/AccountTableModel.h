#pragma once

#include <QAbstractTableModel>

class CorvaneController;
class QTableView;

// The account list as a table: every question goes to the controller.
class AccountTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    AccountTableModel(CorvaneController *controller, QTableView *table);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Asks every question again (the table's reloadData).
    void reloadData();
    // The health columns changed (new log lines, the clock moved on).
    void healthChanged();

    enum Column { NameColumn, LastCheckColumn, StatusColumn, ColumnCount };

private:
    CorvaneController *controller;
    QTableView *table;
};
