#include "station_table_model.h"

#include <QColor>

namespace stationwindow {

using stationview::StationRow;

StationTableModel::StationTableModel(QObject *parent) : QAbstractTableModel(parent)
{
    rows_.setListener(this);
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(PROGRESS_REPAINT_MS);
    connect(&progressTimer_, &QTimer::timeout, this, &StationTableModel::flushProgress);
}

void StationTableModel::clear()
{
    beginResetModel();
    rows_.clear();
    progressDirty_.clear();
    endResetModel();
    emit rowsChanged();
}

int StationTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_.rows().size();
}

int StationTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QColor StationTableModel::colourOf(stationview::ColourRole role)
{
    switch (role) {
    case stationview::ColourRole::Green:
        return QColor(0x1b, 0x7f, 0x3a);
    case stationview::ColourRole::Amber:
        return QColor(0xb3, 0x6b, 0x00);
    case stationview::ColourRole::Red:
        return QColor(0xc0, 0x1c, 0x28);
    case stationview::ColourRole::Neutral:
        break;
    }
    return QColor();
}

QVariant StationTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.rows().size())
        return QVariant();
    const StationRow &r = rows_.rows().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case PortColumn:
            return r.port;
        case LoggerColumn:
            return r.loggerId;
        case ActivityColumn:
            return r.activity;
        case FilesColumn:
            return r.filesText();
        case OutcomeColumn:
            return role == Qt::ToolTipRole && !r.message.isEmpty() ? r.message : r.outcome;
        }
        break;
    case Qt::ForegroundRole:
        if (index.column() == OutcomeColumn && r.colour() != stationview::ColourRole::Neutral)
            return colourOf(r.colour());
        break;
    case Qt::BackgroundRole:
        if (index.column() == OutcomeColumn && r.colour() != stationview::ColourRole::Neutral) {
            // A light tint of the colour, seen from across the room.
            QColor tint = colourOf(r.colour());
            tint.setAlpha(40);
            return tint;
        }
        break;
    case ProgressRole:
        if (r.total <= 0)
            return -1;
        return int(qBound<qint64>(0, r.block * 1000 / r.total, 1000));
    case ColourRole:
        return int(r.colour());
    case Qt::TextAlignmentRole:
        if (index.column() == LoggerColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return QVariant();
}

QVariant StationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case PortColumn:
        return QStringLiteral("Port");
    case LoggerColumn:
        return QStringLiteral("Logger ID");
    case ActivityColumn:
        return QStringLiteral("Doing");
    case FilesColumn:
        return QStringLiteral("Files");
    case OutcomeColumn:
        return QStringLiteral("Outcome");
    }
    return QVariant();
}

void StationTableModel::aboutToInsert(int row)
{
    beginInsertRows(QModelIndex(), row, row);
}

void StationTableModel::inserted()
{
    endInsertRows();
    emit rowsChanged();
}

void StationTableModel::aboutToRemove(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    // The rows after it move up by one.
    QSet<int> moved;
    for (int r : qAsConst(progressDirty_))
        if (r != row)
            moved.insert(r > row ? r - 1 : r);
    progressDirty_ = moved;
}

void StationTableModel::removed()
{
    endRemoveRows();
    emit rowsChanged();
}

void StationTableModel::changed(int row, bool progressOnly)
{
    if (progressOnly) {
        progressDirty_.insert(row);
        if (!progressTimer_.isActive())
            progressTimer_.start();
        return;
    }
    progressDirty_.remove(row);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    emit rowsChanged();
}

void StationTableModel::flushProgress()
{
    for (int row : qAsConst(progressDirty_))
        if (row < rows_.rows().size())
            emit dataChanged(index(row, ActivityColumn), index(row, ActivityColumn));
    progressDirty_.clear();
}

} // namespace stationwindow
