#pragma once
// TolmirStation's window: a front end of the station core and nothing more.
// The core watches the ports and runs each logger's work; the window picks
// the folder, the task and the ports, starts and stops the core, and shows
// what it reports: a row for each logger and each port that needs a person,
// lasting banners for the station's own problems and for erasing, the
// overall progress, a row's details, the record. Every word it shows comes
// from its presenter (row_words.h, row_colours.h, station_rows.h), and the
// steps' check boxes from station/steps.h.

#include "station/station_for_window.h"

#include <QFont>
#include <QMainWindow>
#include <QMap>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSystemTrayIcon;
class QTableView;
class QTimer;

namespace stationwindow {

class StationTableModel;

class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    // `folder`: empty for the folder remembered from the last run (at first
    // the Documents folder). The core must outlive the window.
    StationWindow(station::StationForWindow &core, const QString &folder, QWidget *parent = nullptr);
    ~StationWindow() override;

    // What the window asks of the core; a test may put its own in place.
    struct CoreCalls {
        std::function<bool(const station::Options &, QString *)> start;
        std::function<void()> requestStop;
    };
    void setCoreCalls(CoreCalls calls) { calls_ = std::move(calls); }
    // The file dialogs the window asks (a title, the file to start from, the
    // filter): the chosen file, empty when none; a test may put its own in place.
    struct FileDialogs {
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> open;
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> save;
    };
    void setFileDialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // "Download, then ready for a study…" with this study file and roster
    // (empty: none), as the command line gives them.
    void readyForStudy(const QString &studyFile, const QString &rosterFile);
    // The study task is chosen.
    bool studyTask() const;
    // The steps a study readies each logger with; their check boxes are ticked and fixed.
    static station::ThenSteps studySteps();

    // The options Start would use now.
    station::Options options() const;
    bool isRunning() const { return running_; }
    bool isStopping() const { return stopping_; }
    StationTableModel *model() const { return model_; }
    // How long the station stays without a logger at work before "all loggers done" is told.
    static constexpr int IDLE_NOTICE_MS = 3000;

public slots:
    // As the Start button: false (with the reason shown) when the station could not start.
    bool startStation();
    void stopStation();
    // The session ends: stop without asking, close when the files are closed.
    void endSession();
    // "Save sheet as PDF…": asks a file name and writes the deployment sheet
    // (the latest visit of each logger in the table). False when nothing was written.
    bool saveSheet();

signals:
    // A person is told (unless notifications are off): a logger or a port
    // that needs them, or every logger done once the station goes idle.
    void alerted(const QString &text);
    // The station is running (true) or has stopped with every file closed (false).
    void runningChanged(bool running);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWidgets();
    void connectCore();
    void updateControls();
    void updateRecordFileName();
    void showDetails();
    void alert(const QString &text);
    // Every event of the station, each to the part of the window it changes.
    void onEvent(const station::StationEvent &event);
    void onFinished(const station::Visit &visit);
    void onPortNotice(const station::PortNotice &notice);
    void onStationNotice(const station::StationNotice &notice);
    void onStationNoticeCleared(const station::StationNoticeCleared &cleared);
    void onRowsChanged();
    void onIdle();
    void onStopped();
    void browse();
    void browseStudy();
    void browseRoster();
    // The study file and the roster read again from their fields.
    void loadStudyFiles();
    // A study that Start may use: read, and its roster (if any) read.
    bool studyUsable() const;
    station::LoggerAction loggerAction() const;
    // A step's check box was ticked or cleared: a step that asks first asks,
    // with No as the default.
    void stepTicked(station::Step step, bool on);
    QCheckBox *stepBox(station::Step step) const;
    void openFolder();
    void clearTable();
    void updateStatus();
    // The row of the model under the table's current index, or -1.
    int currentRow() const;

    station::StationForWindow &core_;
    CoreCalls calls_;
    FileDialogs dialogs_;
    std::optional<study::Study> study_;
    std::optional<study::Roster> roster_;
    QString studyError_, rosterError_;
    // The step boxes as a person left them before a study fixed them.
    std::vector<bool> boxesBeforeStudy_;
    bool boxesFixed_ = false;
    StationTableModel *model_ = nullptr;
    bool running_ = false;
    bool stopping_ = false;
    bool closeWhenStopped_ = false;
    bool endedSinceIdle_ = false;       // a logger ended since "all loggers done" was last told
    QMap<int, QString> stationNotices_; // by kind, what the banner says

    QLineEdit *folder_ = nullptr;
    QLineEdit *store_ = nullptr;
    QLineEdit *storeEndpoint_ = nullptr;
    station::StoreWaiting storeWaiting_;
    QPushButton *browse_ = nullptr;
    QComboBox *task_ = nullptr;
    // The steps' check boxes (station/steps.h), in the order the steps run.
    std::vector<std::pair<station::Step, QCheckBox *>> stepBoxes_;
    QWidget *thenBox_ = nullptr;
    QLabel *studyLabel_ = nullptr;
    QWidget *studyLine_ = nullptr;
    QLineEdit *studyFile_ = nullptr;
    QPushButton *studyBrowse_ = nullptr;
    QLineEdit *rosterFile_ = nullptr;
    QPushButton *rosterBrowse_ = nullptr;
    QPushButton *saveSheet_ = nullptr;
    QLineEdit *portsLike_ = nullptr;
    QLineEdit *skipPorts_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *clear_ = nullptr;
    QLabel *eraseBanner_ = nullptr;
    QLabel *stationBanner_ = nullptr;
    QLabel *overall_ = nullptr;
    QLineEdit *recordFile_ = nullptr;
    QSortFilterProxyModel *sorted_ = nullptr;
    QTableView *table_ = nullptr;
    QWidget *lower_ = nullptr;
    QCheckBox *showDetails_ = nullptr;
    QCheckBox *notify_ = nullptr;
    QTimer *idleTimer_ = nullptr;
    QTimer *overallTimer_ = nullptr;
    QPlainTextEdit *details_ = nullptr;
    QPushButton *openFolder_ = nullptr;
    QPlainTextEdit *record_ = nullptr;
    QLabel *counts_ = nullptr;
    QLabel *stationMessage_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;
};

// The window's font: the interface font's family, in points and larger than
// the service window's, as the station is read from a step away; its layouts
// grow with it.
QFont stationFont();

// The choices of the last run (the folder, the ports, notifications, the
// details pane, the study file and roster), kept with QSettings in its default format.
QVariant remembered(const char *key, const QVariant &otherwise = QVariant());
void remember(const char *key, const QVariant &value);
QString rememberedFolder();

} // namespace stationwindow
