#pragma once
// TolmirStation's window: a front end of the station core and nothing more.
// The core watches the ports and runs each logger's work; the window picks
// the folder and the task, starts and stops the core, and shows what it
// reports (the table of loggers, a row's details, the record, the counts).

#include "station/station_core.h"

#include <QFont>
#include <QMainWindow>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTableView;

namespace stationwindow {

class StationTableModel;

class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    // `folder`: empty for the folder remembered from the last run (at first
    // the Documents folder). The core must outlive the window.
    StationWindow(station::StationCore &core, const QString &folder, QWidget *parent = nullptr);
    ~StationWindow() override;

    // What the window asks of the core; a test may put its own in place.
    struct CoreCalls {
        std::function<bool(const station::Options &, QString *)> start;
        std::function<void()> requestStop;
    };
    void setCoreCalls(CoreCalls calls) { calls_ = std::move(calls); }

    // The options Start would use now.
    station::Options options() const;
    bool isRunning() const { return running_; }
    bool isStopping() const { return stopping_; }
    StationTableModel *model() const { return model_; }

public slots:
    // As the Start button: false (with the reason shown) when the station could not start.
    bool startStation();
    void stopStation();
    // The session ends: stop without asking, close when the files are closed.
    void endSession();

signals:
    // A logger's work ended in a way a person must notice (done or not done).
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
    void onFinished(const station::LoggerReport &report);
    void onStopped();
    void browse();
    void eraseToggled(bool on);
    void openFolder();

    station::StationCore &core_;
    CoreCalls calls_;
    StationTableModel *model_ = nullptr;
    bool running_ = false;
    bool stopping_ = false;
    bool closeWhenStopped_ = false;

    QLineEdit *folder_ = nullptr;
    QPushButton *browse_ = nullptr;
    QComboBox *task_ = nullptr;
    QCheckBox *erase_ = nullptr;
    QCheckBox *setClock_ = nullptr;
    QCheckBox *startLogging_ = nullptr;
    QWidget *thenBox_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLineEdit *recordFile_ = nullptr;
    QTableView *table_ = nullptr;
    QPlainTextEdit *details_ = nullptr;
    QPushButton *openFolder_ = nullptr;
    QPlainTextEdit *record_ = nullptr;
    QLabel *counts_ = nullptr;
    QLabel *stationMessage_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;
};

// The window's font: the interface font's family, larger than the service
// window's, as the station is read from a step away; its layouts grow with it.
QFont stationFont();

// The folder of the last run, kept with QSettings in its default format.
QString rememberedFolder();
void rememberFolder(const QString &folder);

} // namespace stationwindow
