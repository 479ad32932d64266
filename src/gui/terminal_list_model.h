#pragma once
// lvDevices' item model: a view of the core terminal list, nothing more.
// Rows, cells, check boxes, icons and order all live in the core.
#include <QAbstractTableModel>

namespace varnel::gui {

class TerminalListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TerminalListModel(QObject* parent = nullptr);
    ~TerminalListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Role that gives a row's icon key ("disconnect", "ok", ...).
    static constexpr int kIconKeyRole = Qt::UserRole + 1;

    // The core changed the whole list (load, sort) or one row (icon).
    void Reloaded();
    void RowChanged(int row);

signals:
    // After a whole reload, so the view can restore the current row.
    void listReloaded();
};

}  // namespace varnel::gui
