/*
 * Presents the station's rows to Qt's views and turns each change of them into the matching model
 * signal. The rows are changed directly through rows(), and they report back through the listener
 * methods, which bracket insertions and removals and announce the rest. Progress takes a slower
 * path: the rows concerned are gathered in progressDirty_ and sent together when progressTimer_
 * fires.
 */
#include "station_table_model.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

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
    // The gathered row numbers go with the rows they belong to; a timer still running then finds
    // nothing to send.
    beginResetModel();
    rows_.clear();
    progressDirty_.clear();
    endResetModel();
    emit rowsChanged();
}

int StationTableModel::rowCount(const QModelIndex &parent) const
{
    // Only the invalid root index has rows; a table's cells have no children.
    return parent.isValid() ? 0 : rows_.rows().size();
}

int StationTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

stationview::Rgb tableBase()
{
    const QColor c = QGuiApplication::palette().color(QPalette::Base);
    return stationview::Rgb{c.red(), c.green(), c.blue()};
}

QColor qColour(const stationview::Rgb &c)
{
    return QColor(c.r, c.g, c.b);
}

// The order of the outcome column: what needs a person first, then at work, then done.
int outcomeRank(const StationRow &r)
{
    // Each rank is a single digit, since SortRole puts it before the outcome's text and compares
    // the two as one string.
    switch (r.state) {
    case stationview::RowState::Failed:
        return 0;
    case stationview::RowState::Port:
        return 1;
    case stationview::RowState::DownloadedOnly:
        return 2;
    case stationview::RowState::Interrupted:
        return 3;
    case stationview::RowState::Stopped:
        return 4;
    case stationview::RowState::Working:
        return 5;
    case stationview::RowState::Done:
        return r.unplugged ? 7 : 6;
    }
    return 8;
}

} // namespace

QColor StationTableModel::colourOf(stationview::ColourRole role)
{
    // Worked out from the palette at each call, so a palette changed while running is followed.
    return qColour(stationview::outcomeColour(role, stationview::isDark(tableBase())));
}

QColor StationTableModel::backgroundOf(stationview::ColourRole role)
{
    return qColour(stationview::outcomeBackground(role, tableBase()));
}

QVariant StationTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.rows().size())
        return QVariant();
    const StationRow &r = rows_.rows().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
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
            return r.outcome;
        }
        break;
    case Qt::ToolTipRole:
        // The whole story of the row, for a table with the details pane hidden.
        return r.details().isEmpty() ? QVariant() : QVariant(r.details());
    case Qt::ForegroundRole:
        if (index.column() == OutcomeColumn && r.colour() != stationview::ColourRole::Neutral)
            return colourOf(r.colour());
        break;
    case Qt::BackgroundRole:
        // A tint of the colour, seen from across the room.
        if (index.column() == OutcomeColumn && r.colour() != stationview::ColourRole::Neutral)
            return backgroundOf(r.colour());
        break;
    case ProgressRole:
        // Without a known total there is no bar, and nothing is divided by zero.
        if (r.total <= 0)
            return -1;
        // Block 1 of 3 gives 333; a block beyond the total is held at 1000, a negative one at 0.
        return int(qBound<qint64>(0, r.block * 1000 / r.total, 1000));
    case ColourRole:
        return int(r.colour());
    case SortRole:
        switch (index.column()) {
        case PortColumn:
            return stationview::naturalKey(r.port);
        case LoggerColumn:
            return stationview::naturalKey(r.loggerId);
        case ActivityColumn:
            // Rows without progress get -1, which sorts them before a download still at 0.
            return r.total > 0 ? double(r.block) / double(r.total) : -1.0;
        case FilesColumn: {
            // A negative block count adds nothing, so it cannot lower the sum of the row's other
            // files.
            qint64 blocks = 0;
            for (const stationview::RowFile &f : r.files)
                blocks += qMax<qint64>(0, f.blocks);
            return blocks;
        }
        case OutcomeColumn:
            return QStringLiteral("%1 %2").arg(outcomeRank(r)).arg(r.outcome);
        }
        break;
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
    // Qt must be told before the row exists; the number is kept because inserted() is not given
    // one.
    beginInsertRows(QModelIndex(), row, row);
    inserting_ = row;
}

void StationTableModel::inserted()
{
    endInsertRows();
    const int row = inserting_;
    inserting_ = -1;
    emit rowsChanged();
    emit rowNews(row);
}

void StationTableModel::aboutToRemove(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    // The rows after it move up by one.
    QSet<int> moved;
    // With rows 2 and 5 waiting and row 3 removed, 2 and 4 remain; the removed row's own entry is
    // dropped.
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
        // The timer is started only when idle. Restarting it at each block would put the repaint
        // off for as long as blocks come faster than the interval.
        progressDirty_.insert(row);
        if (!progressTimer_.isActive())
            progressTimer_.start();
        return;
    }
    // The whole row is announced next, its activity included, so a progress update still waiting
    // for it is not needed.
    progressDirty_.remove(row);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    emit rowsChanged();
    emit rowNews(row);
}

void StationTableModel::flushProgress()
{
    // Emits neither rowsChanged() nor rowNews(), so progress alone does not scroll the table; the
    // window refreshes its overall line with a timer of its own.
    for (int row : qAsConst(progressDirty_))
        if (row < rows_.rows().size())
            emit dataChanged(index(row, ActivityColumn), index(row, ActivityColumn));
    progressDirty_.clear();
}

} // namespace stationwindow
