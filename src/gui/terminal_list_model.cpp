#include "terminal_list_model.h"

#include "core_bridge.h"
#include "row_icons.h"

namespace varnel::gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TerminalListModel::TerminalListModel(QObject* parent) : QAbstractTableModel(parent) {}
TerminalListModel::~TerminalListModel() = default;

int TerminalListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : bridge::RowCount();
}

int TerminalListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : bridge::ColumnCount();
}

QVariant TerminalListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= bridge::RowCount()) return {};
    const int row = index.row();
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return Q(bridge::Cell(row, col));
        case Qt::CheckStateRole:
            if (col == 0) return bridge::Checked(row) ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::DecorationRole:
            if (col == 0) return RowIcon(Q(bridge::IconKey(row)));
            return {};
        case kIconKeyRole:
            return Q(bridge::IconKey(row));
        case Qt::TextAlignmentRole:
            if (bridge::Centred(col)) return int(Qt::AlignCenter);
            return int(Qt::AlignLeading | Qt::AlignVCenter);
        default:
            return {};
    }
}

bool TerminalListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    const bool on = value.toInt() == Qt::Checked;
    bridge::SetChecked(index.row(), on);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TerminalListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TerminalListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= bridge::ColumnCount()) return {};
    if (role == Qt::DisplayRole) return Q(bridge::Header(section));
    if (role == Qt::TextAlignmentRole)
        return int(bridge::Centred(section) ? Qt::AlignCenter : (Qt::AlignLeading | Qt::AlignVCenter));
    return {};
}

void TerminalListModel::Reloaded() {
    beginResetModel();
    endResetModel();
    emit listReloaded();
}

void TerminalListModel::RowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

}  // namespace varnel::gui
