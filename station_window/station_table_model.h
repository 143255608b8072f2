#pragma once
// The station's rows (station_rows.h) as a table for a QTableView.
// Progress alone is passed on to the view at most a few times a second: a
// download reports every block, and repainting the table for each costs
// more than the download's own work.

#include "station_view/station_rows.h"
#include "station_view/row_words.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QTimer>

namespace stationwindow {

class StationTableModel : public QAbstractTableModel, private stationview::StationRows::Listener {
    Q_OBJECT
public:
    enum Column { PortColumn,
                  LoggerColumn,
                  ActivityColumn,
                  FilesColumn,
                  OutcomeColumn,
                  ColumnCount };
    enum Role {
        ProgressRole = Qt::UserRole + 1, // the activity's bar: value per mille, -1 for none
        ColourRole,                      // int(stationview::ColourRole)
        SortRole,                        // what a click on the column's header sorts by
    };
    // How often progress alone reaches the view.
    static constexpr int PROGRESS_REPAINT_MS = 250;

    explicit StationTableModel(QObject *parent = nullptr);

    stationview::StationRows &rows() { return rows_; }
    const stationview::StationRows &rows() const { return rows_; }
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The outcome's colours on the application's table base, light or dark.
    static QColor colourOf(stationview::ColourRole role);
    static QColor backgroundOf(stationview::ColourRole role);

signals:
    // Something else than progress changed (an outcome, a row came or went).
    void rowsChanged();
    // A row came, or something else than its progress changed: worth scrolling to.
    void rowNews(int row);

private:
    void aboutToInsert(int row) override;
    void inserted() override;
    void aboutToRemove(int row) override;
    void removed() override;
    void changed(int row, bool progressOnly) override;
    void flushProgress();

    stationview::StationRows rows_;
    QSet<int> progressDirty_;
    int inserting_ = -1;
    QTimer progressTimer_;
};

} // namespace stationwindow
