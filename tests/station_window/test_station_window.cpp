// The station window offscreen, fed the station's events by hand: the
// rows, colours, details, counts and record it shows; ports and the station's
// own problems that need a person; thirty loggers at once (rows fit, sorting,
// notifications); the erase banner; what Start hands the core; Stop and
// closing wait for the core's stopped(); the command line; the texts fit.
#include "common/fake_interaction.h"
#include "common/text_fit.h"
#include "station/station_for_window.h"
#include "station_window/station_args.h"
#include "station_window/station_table_model.h"
#include "station_window/station_window.h"
#include "study/roster.h"
#include "study/study.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using stationwindow::StationArgs;
using stationwindow::StationTableModel;
using stationwindow::StationWindow;

namespace {

// A sensor's file as a visit ends with it.
struct TestFile {
    QString sensor;
    QString path; // empty: no file
    qint64 blocks = -1;
    bool done = false;
    QString outcome;
};

QList<station::SensorResult> sensorsOf(const QList<TestFile> &files)
{
    QList<station::SensorResult> sensors;
    for (const TestFile &f : files)
        sensors.append({f.sensor,
                        f.path.isEmpty() ? station::SensorResult::Action::NotDone : station::SensorResult::Action::New,
                        f.path, f.blocks, f.blocks, f.done ? 0 : 1, f.done ? QString() : f.outcome});
    return sensors;
}

// The event of a visit that ended so, with the facts the station would have for it.
station::LoggerFinished finished(station::Visit r)
{
    r.outcome = station::classify(r);
    return {r};
}

station::LoggerFinished report(const QString &port, const QString &id, station::Outcome outcome,
                               const QString &failure, const QList<TestFile> &files)
{
    station::Visit r;
    r.port = port;
    r.loggerId = id;
    r.exitCode = outcome == station::Outcome::Done ? 0 : 1;
    r.interrupted = outcome == station::Outcome::Interrupted;
    r.failure = failure;
    r.sensors = sensorsOf(files);
    return finished(r);
}

station::Progress progress(const QString &port, const QString &id, const QString &sensor, qint64 block, qint64 total)
{
    ProgressFigures figures;
    figures.done = block;
    figures.total = total;
    return {port, id, QString(), sensor, figures, false};
}

// The window with a core whose start and stop are recorded instead of run.
struct Station {
    station::StationForWindow core;
    StationWindow window;
    QList<station::Options> started;
    int stopRequests = 0;
    bool startSucceeds = true;

    explicit Station(const QString &folder) : window(core, folder)
    {
        window.setCoreCalls({[this](const station::Options &o, QString *) {
                                 started << o;
                                 return startSucceeds;
                             },
                             [this] { ++stopRequests; }});
    }
    QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        const QAbstractItemModel *m = window.model();
        return m->data(m->index(row, column), role).toString();
    }
    template <class T> T *child(const char *name) const { return window.findChild<T *>(QLatin1String(name)); }
    QTableView *table() const { return child<QTableView>("table"); }
    // The rows as the table shows them, sorted or not: "port|outcome".
    QStringList shown() const
    {
        QStringList out;
        const QAbstractItemModel *m = table()->model();
        for (int row = 0; row < m->rowCount(); ++row)
            out << m->index(row, StationTableModel::PortColumn).data().toString() + '|'
                       + m->index(row, StationTableModel::OutcomeColumn).data().toString();
        return out;
    }
};

station::PortNotice portNotice(const QString &port, station::PortNotice::Kind kind, const QString &detail = {})
{
    station::PortNotice n;
    n.port = port;
    n.kind = kind;
    n.detail = detail;
    n.tries = 3;
    return n;
}

// Thirty loggers plugged in within seconds, and a silent device on the thirty-first port:
// 27 done (erased, clock set, logging on), 2 interrupted, 1 failed, as the core reports them.
void fillWithThirty(Station &s, const QString &folder, bool finish)
{
    const QStringList all{"stop", "erase", "set-time", "start"};
    for (int i = 1; i <= 30; ++i)
        emit s.core.event(station::LoggerStarted{QStringLiteral("COM%1").arg(i + 2), QString::number(6100 + i)});
    emit s.core.event(portNotice("COM33", station::PortNotice::NotALogger));
    for (int i = 1; i <= 30; ++i) {
        const QString port = QStringLiteral("COM%1").arg(i + 2), id = QString::number(6100 + i);
        emit s.core.event(progress(port, id, "acc", 200, 200));
        emit s.core.event(progress(port, id, "light", i * 30, 1000));
        if (!finish || i > 27)
            continue;
        station::Visit r;
        r.port = port;
        r.loggerId = id;
        r.run = i;
        r.downloaded = true;
        r.stepsAsked = r.stepsDone = all;
        r.battery = "3.9 V";
        r.clockOffsetSeconds = 2;
        r.sensors = sensorsOf({{"acc", QDir::toNativeSeparators(folder + QStringLiteral("/TolmirMotion%1_Acc.bin").arg(id)), 200,
                                true, "done"},
                               {"light", QDir::toNativeSeparators(folder + QStringLiteral("/TolmirMotion%1_Light.bin").arg(id)),
                                1000, true, "done"}});
        emit s.core.event(finished(r));
    }
    if (!finish)
        return;
    for (int i = 28; i <= 30; ++i) {
        station::Visit r;
        r.port = QStringLiteral("COM%1").arg(i + 2);
        r.loggerId = QString::number(6100 + i);
        r.exitCode = 1;
        r.interrupted = i != 30;
        r.failure = i == 30 ? "the logger refused the command" : "light: the link to the logger was lost";
        r.stepsAsked = all;
        emit s.core.event(finished(r));
    }
}

// Three loggers and a held port, as a station shows them after a while.
void fillWithLoggers(Station &s, const QString &folder)
{
    const QString d = QDir::toNativeSeparators(folder + "/");
    emit s.core.event(station::LoggerStarted{"COM3", "4711"});
    emit s.core.event(progress("COM3", "4711", "acc", 20, 20));
    emit s.core.event(station::TaskLine{"COM3", "4711", QString(), d + "TolmirMotion4711_Acc_Data_20260304050601.bin", true});
    emit s.core.event(progress("COM3", "4711", "light", 340, 1500));
    emit s.core.event(station::LoggerStarted{"COM5", "4712"});
    emit s.core.event(report(
        "COM5", "4712", station::Outcome::Done, QString(),
        {{"acc", d + "TolmirMotion4712_Acc_Data_20260304050604.bin", 20, true, "done"},
         {"light", d + "TolmirMotion4712_Light_Data_20260304050606.bin", 1500, true, "done"},
         {"mag", QString(), -1, false, QString()}}));
    emit s.core.event(portNotice("COM4", station::PortNotice::Busy));
    emit s.core.event(station::LoggerStarted{"COM6", "4713"});
    emit s.core.event(report("COM6", "4713", station::Outcome::Failed,
                             "the logger refused the command", {}));
    emit s.core.event(station::RecordLine{"2026-03-04T05:06:08Z\tCOM5\t4712\tacc\t" + d
                                          + "TolmirMotion4712_Acc_Data_20260304050604.bin\t20\tdone"});
}

// A file of the test's own with this content.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = QDir::toNativeSeparators(QDir(dir).filePath(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

const QByteArray SLEEP_STUDY = R"({"version": 1, "name": "SLEEP-2027", "acc": "on", "acc-rate": 25, "acc-range": 4,
    "mag": "off", "light": "on", "temp": "on", "days": 14, "min-battery": 3.70})";

// A visit of study SLEEP-2027 that ended ready (no failed check) or NOT ready for `why`.
station::LoggerFinished studyFinished(const QString &port, const QString &id, const QString &label,
                                      const QString &check = QString(), const QString &why = QString())
{
    const QStringList all{"stop", "erase", "configure", "set-time", "start"};
    station::Visit r;
    r.port = port;
    r.loggerId = id;
    r.downloaded = true;
    r.stepsAsked = all;
    r.stepsDone = check.isEmpty() ? all : QStringList{};
    r.exitCode = check.isEmpty() ? 0 : 1;
    r.stepFailure = check.isEmpty() ? QString() : "NOT ready: " + why; // as the station says it
    r.battery = check == "battery" ? "3.41 V" : "3.92 V";
    r.sensors = sensorsOf({{"acc", QStringLiteral("/data/SLEEP-2027/TolmirMotion%1_Acc.bin").arg(id), 200, true, "done"}});
    station::Readiness s;
    s.study = "SLEEP-2027";
    s.label = label;
    s.settings = QString::fromUtf8("acc 25 Hz \u00b14 g, light, temp");
    if (check.isEmpty())
        s.clockSetAtUtc = "2027-01-01T04:10:00Z";
    s.memoryDays = 21.7;
    s.failedCheck = check;
    s.failedWhy = why;
    r.readiness = s;
    return finished(r);
}

} // namespace

class TestStationWindow : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;
    QTemporaryDir folder_;

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir_.isValid() && folder_.isValid());
        // The remembered folder goes into a file of the test's own.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
        QApplication::setFont(stationwindow::stationFont());
    }

    void rowsFromTheCoresSignals()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QSignalSpy alerts(&s.window, &StationWindow::alerted);
        s.window.show();
        QVERIFY(s.window.startStation());
        fillWithLoggers(s, folder_.path());

        QCOMPARE(s.window.model()->rowCount(), 4);
        QCOMPARE(s.cell(0, StationTableModel::PortColumn), QStringLiteral("COM3"));
        QCOMPARE(s.cell(0, StationTableModel::ActivityColumn), QStringLiteral("downloading light, block 340 of 1,500"));
        QCOMPARE(s.cell(1, StationTableModel::FilesColumn), QStringLiteral("2 files, 1,520 blocks"));
        QCOMPARE(s.cell(1, StationTableModel::OutcomeColumn), QStringLiteral("Done: safe to unplug"));
        QCOMPARE(s.cell(2, StationTableModel::OutcomeColumn), QStringLiteral("Held by another program"));
        QCOMPARE(s.cell(2, StationTableModel::ActivityColumn),
                 QStringLiteral("close the other program; tried again by itself"));
        QCOMPARE(s.cell(3, StationTableModel::OutcomeColumn), QStringLiteral("Failed: the logger refused the command"));
        const auto colour = [&](int row) {
            return s.window.model()->data(s.window.model()->index(row, StationTableModel::OutcomeColumn),
                                          Qt::ForegroundRole)
                .value<QColor>();
        };
        QCOMPARE(colour(1), StationTableModel::colourOf(stationview::ColourRole::Green));
        QCOMPARE(colour(3), StationTableModel::colourOf(stationview::ColourRole::Red));
        QCOMPARE(colour(2), StationTableModel::colourOf(stationview::ColourRole::Amber)); // a held port: close it
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("3 loggers: 1 done, 1 at work, 0 interrupted, 1 failed; 1 port needs a person"));
        QCOMPARE(s.child<QLabel>("overall")->text(), QStringLiteral("1 of 3 done, 1 needs a person"));
        QVERIFY(s.child<QPlainTextEdit>("record")->toPlainText().contains("   4712   acc   "));
        QCOMPARE(s.child<QLabel>("stationMessage")->text(), QStringLiteral("Running: plug the loggers in"));

        // Pulled out mid-download, plugged in again on another port: the same row, its port follows.
        emit s.core.event(report("COM3", "4711", station::Outcome::Interrupted, "light: link lost",
                                 {{"light", folder_.path() + "/l.bin", 340, false, "interrupted"}}));
        QCOMPARE(s.cell(0, StationTableModel::OutcomeColumn), QStringLiteral("Interrupted: plug it in again"));
        QCOMPARE(s.window.model()->data(s.window.model()->index(0, StationTableModel::OutcomeColumn),
                                        Qt::ForegroundRole)
                     .value<QColor>(),
                 StationTableModel::colourOf(stationview::ColourRole::Amber));
        emit s.core.event(station::LoggerStarted{"COM7", "4711"});
        emit s.core.event(station::LoggerStarted{"COM4", "4714"}); // the held port taken
        QCOMPARE(s.window.model()->rowCount(), 4);
        QCOMPARE(s.cell(0, StationTableModel::PortColumn), QStringLiteral("COM7"));
        QCOMPARE(s.cell(3, StationTableModel::LoggerColumn), QStringLiteral("4714"));
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("4 loggers: 1 done, 2 at work, 0 interrupted, 1 failed"));

        // A person is told of each port and ending that needs them, not of progress nor of a logger done.
        QCOMPARE(alerts.size(), 3);
        QCOMPARE(alerts.at(0).at(0).toString(), QStringLiteral("COM4: Held by another program"));
        QCOMPARE(alerts.at(1).at(0).toString(),
                 QStringLiteral("Logger 4713 (COM6): Failed: the logger refused the command"));
        QCOMPARE(alerts.at(2).at(0).toString(), QStringLiteral("Logger 4711 (COM3): Interrupted: plug it in again"));

        // The details of the selected row, and its folder opened.
        auto *table = s.table();
        table->setCurrentIndex(table->model()->index(1, 0));
        const QString details = s.child<QPlainTextEdit>("details")->toPlainText();
        QVERIFY2(details.contains(QDir::toNativeSeparators(folder_.path() + "/")
                                  + "TolmirMotion4712_Light_Data_20260304050606.bin (1,500 blocks)"),
                 qPrintable(details));
        QVERIFY2(details.startsWith("Logger 4712 on COM5\n") && details.contains("Outcome: Done: safe to unplug"),
                 qPrintable(details));
        QTest::mouseClick(s.child<QPushButton>("openFolder"), Qt::LeftButton);
        QCOMPARE(fake.opened, QList<QString>{QFileInfo(folder_.path()).absoluteFilePath()});
    }

    // A picture of the window with loggers in it, for the README and a look.
    void pictureWithLoggers()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        s.window.resize(980, 560);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QVERIFY(s.window.startStation());
        fillWithLoggers(s, folder_.path());
        emit s.core.event(station::LoggerStarted{"COM8", "4715"});
        emit s.core.event(report(
            "COM8", "4715", station::Outcome::Interrupted, "light: the link to the logger was lost",
            {{"light", QDir::toNativeSeparators(folder_.path() + "/TolmirMotion4715_Light_Data_20260304050702.bin"),
              119, false, "interrupted"}}));
        s.table()->setCurrentIndex(s.table()->model()->index(0, 0));
        QTest::qWait(StationTableModel::PROGRESS_REPAINT_MS + 50);
        const QString path = QStringLiteral(STATION_PICTURE_DIR "/TolmirStation-rows.png");
        QVERIFY(s.window.grab().save(path));
        qInfo("saved %s", qPrintable(path));
    }

    // A port that needs a person gets a row that says why and what to do; the station's own
    // problems a lasting banner; each is told once, and goes when the core says it is over.
    void portsAndStationNotices()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QSignalSpy alerts(&s.window, &StationWindow::alerted);
        s.window.show();
        QVERIFY(s.window.startStation());
        emit s.core.event(portNotice("COM7", station::PortNotice::NotALogger));
        emit s.core.event(portNotice("/dev/ttyACM0", station::PortNotice::NoAccess, "Permission denied"));
        emit s.core.event(portNotice("COM7", station::PortNotice::NotALogger)); // told again: no second row
        QCOMPARE(s.shown(), (QStringList{"COM7|A device that does not answer as a logger",
                                         "/dev/ttyACM0|Not allowed to open this port"}));
        QCOMPARE(s.cell(0, StationTableModel::ActivityColumn),
                 QStringLiteral("left alone: check its firmware, battery and cable"));
        s.table()->setCurrentIndex(s.table()->model()->index(1, 0));
        const QString details = s.child<QPlainTextEdit>("details")->toPlainText();
        QVERIFY2(details.contains("dialout group") && details.contains("The system says: Permission denied"),
                 qPrintable(details));
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts.at(0).at(0).toString(), QStringLiteral("COM7: A device that does not answer as a logger"));
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("0 loggers: 0 done, 0 interrupted, 0 failed; 2 ports need a person"));

        auto *banner = s.child<QLabel>("stationBanner");
        QVERIFY(!banner->isVisible());
        emit s.core.event(station::StationNotice{station::StationNotice::RecordUnwritable, "/d/TolmirStation-record.txt",
                                                 "No space left on device"});
        emit s.core.event(station::StationNotice{station::StationNotice::FolderUnusable, "/d", "No space left on device"});
        QVERIFY(banner->isVisible());
        QVERIFY2(banner->text().contains("The record file /d/TolmirStation-record.txt cannot be written "
                                         "(No space left on device)")
                     && banner->text().contains("No new logger is started"),
                 qPrintable(banner->text()));
        QCOMPARE(s.child<QLabel>("stationMessage")->text(),
                 QStringLiteral("Running, but no new logger is started: the folder cannot take files"));
        QCOMPARE(alerts.size(), 4);
        emit s.core.event(station::StationNoticeCleared{station::StationNotice::FolderUnusable});
        QVERIFY(banner->isVisible() && !banner->text().contains("No new logger"));
        emit s.core.event(station::StationNoticeCleared{station::StationNotice::RecordUnwritable});
        QVERIFY(!banner->isVisible());
        QCOMPARE(s.child<QLabel>("stationMessage")->text(), QStringLiteral("Running: plug the loggers in"));

        // The store refuses the keys: a lasting banner; what waits in the counts line.
        emit s.core.event(station::StoreWaiting{3, 1234567});
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("0 loggers: 0 done, 0 interrupted, 0 failed; 2 ports need a person; "
                                "3 files (1,234,567 bytes) wait for the store"));
        emit s.core.event(station::StationNotice{station::StationNotice::StoreRefused, "s3://tolmir-study/site-a",
                                                 "the store refuses these credentials: InvalidAccessKeyId"});
        QVERIFY(banner->isVisible());
        QVERIFY2(banner->text().contains("The store s3://tolmir-study/site-a cannot be used (the store refuses these "
                                         "credentials: InvalidAccessKeyId)")
                     && banner->text().contains("none is erased until its files are in the store"),
                 qPrintable(banner->text()));
        emit s.core.event(station::StationNoticeCleared{station::StationNotice::StoreRefused});
        QVERIFY(!banner->isVisible());
        emit s.core.event(station::StoreWaiting{0, 0});
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("0 loggers: 0 done, 0 interrupted, 0 failed; 2 ports need a person"));

        // A logger answers on the refused port, the silent device is unplugged.
        emit s.core.event(station::PortCleared{"/dev/ttyACM0"});
        emit s.core.event(station::LoggerStarted{"/dev/ttyACM0", "4711"});
        emit s.core.event(station::PortCleared{"COM7"});
        QCOMPARE(s.shown(), QStringList{"/dev/ttyACM0|"});
        emit s.core.stopped();
    }

    // Thirty loggers and a silent device: every row in the window's height, sorted by any
    // column, one notification for each that needs a person and one when all are done.
    void thirtyLoggers()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QSignalSpy alerts(&s.window, &StationWindow::alerted);
        s.window.resize(1100, 860);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.child<QCheckBox>("erase")->click();
        s.child<QCheckBox>("setClock")->click();
        s.child<QCheckBox>("startLogging")->click();
        QVERIFY(s.window.startStation());
        QVERIFY(s.started.last().then.has(station::Step::Erase));
        fillWithThirty(s, folder_.path(), false);
        QCOMPARE(s.window.model()->rowCount(), 31);
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("30 loggers: 0 done, 30 at work, 0 interrupted, 0 failed; 1 port needs a person"));
        // The bar of a logger runs over all its sensors: the accelerometer's 200 and 30 of light's 1,000.
        QCOMPARE(s.window.model()->data(s.window.model()->index(0, StationTableModel::ActivityColumn),
                                        StationTableModel::ProgressRole)
                     .toInt(),
                 230 * 1000 / 1200);

        // The row that changed last (the thirtieth logger's download began) is scrolled into
        // view, with the details pane taking part of the height.
        auto *table = s.table();
        const auto inView = [table](int row) {
            return table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 0)).center());
        };
        QVERIFY(!inView(0) || !inView(29)); // not all of them fit with the details shown
        QTRY_VERIFY(inView(29));

        fillWithThirty(s, folder_.path(), true);
        QCOMPARE(s.child<QLabel>("overall")->text(), QStringLiteral("27 of 30 done, 3 need a person"));
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("30 loggers: 27 done, 2 interrupted, 1 failed; 1 port needs a person"));
        QCOMPARE(s.cell(0, StationTableModel::OutcomeColumn),
                 QStringLiteral("Done, erased, clock set, logging on: safe to unplug"));
        // The silent device, the two interrupted and the failed one; then all done, once, after a while.
        QCOMPARE(alerts.size(), 4);
        QVERIFY(alerts.wait(StationWindow::IDLE_NOTICE_MS + 2000));
        QCOMPARE(alerts.size(), 5);
        QCOMPARE(alerts.last().at(0).toString(),
                 QStringLiteral("All loggers done. 30 loggers: 27 done, 2 interrupted, 1 failed; "
                                "1 port needs a person"));

        // With the details hidden, all thirty-one rows fit the window's height.
        s.child<QCheckBox>("showDetails")->setChecked(false);
        QTRY_VERIFY(inView(0) && inView(30));
        int visible = 0;
        for (int row = 0; row < 31; ++row)
            visible += inView(row);
        QCOMPARE(visible, 31);

        // Sorted by outcome: what needs a person first, then done; by port, COM9 before COM10.
        table->sortByColumn(StationTableModel::OutcomeColumn, Qt::AscendingOrder);
        const QStringList byOutcome = s.shown();
        QCOMPARE(byOutcome.first(), QStringLiteral("COM32|Failed: the logger refused the command"));
        QCOMPARE(byOutcome.at(1), QStringLiteral("COM33|A device that does not answer as a logger"));
        QVERIFY(byOutcome.at(2).endsWith("Interrupted: plug it in again"));
        QVERIFY(byOutcome.last().endsWith(": safe to unplug"));
        table->sortByColumn(StationTableModel::PortColumn, Qt::AscendingOrder);
        QCOMPARE(s.shown().mid(6, 2), (QStringList{"COM9|Done, erased, clock set, logging on: safe to unplug",
                                                   "COM10|Done, erased, clock set, logging on: safe to unplug"}));
        // The details follow the selected row through the sorting.
        table->setCurrentIndex(table->model()->index(7, 0));
        s.child<QCheckBox>("showDetails")->setChecked(true);
        QVERIFY(s.child<QPlainTextEdit>("details")->toPlainText().startsWith("Logger 6108 on COM10\n"));

        // A done logger unplugged says so.
        emit s.core.event(station::PortCleared{"COM10"});
        QCOMPARE(s.shown().at(7), QStringLiteral("COM10|Done, erased, clock set, logging on, unplugged"));

        QTest::qWait(StationTableModel::PROGRESS_REPAINT_MS + 50);
        const QString path = QStringLiteral(STATION_PICTURE_DIR "/station-window-30.png");
        table->sortByColumn(-1, Qt::AscendingOrder);
        s.child<QCheckBox>("showDetails")->setChecked(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(s.window.grab().save(path));
        qInfo("saved %s", qPrintable(path));
        s.child<QCheckBox>("showDetails")->setChecked(true);
        emit s.core.stopped();
    }

    // Notifications can be turned off; starting again keeps the table of the session that ended.
    void notificationsOffAndStartingAgain()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QSignalSpy alerts(&s.window, &StationWindow::alerted);
        s.child<QCheckBox>("notify")->setChecked(false);
        QVERIFY(s.window.startStation());
        fillWithLoggers(s, folder_.path());
        QCOMPARE(alerts.size(), 0);
        emit s.core.stopped();
        QCOMPARE(s.window.model()->rowCount(), 3); // the held port is no longer watched
        QVERIFY(s.window.startStation());
        QCOMPARE(s.window.model()->rowCount(), 3);
        QCOMPARE(s.cell(1, StationTableModel::OutcomeColumn), QStringLiteral("Done: safe to unplug"));
        QVERIFY(!s.child<QPushButton>("clear")->isEnabled());
        emit s.core.stopped();
        QTest::mouseClick(s.child<QPushButton>("clear"), Qt::LeftButton);
        QCOMPARE(s.window.model()->rowCount(), 0);
        Station next(folder_.path());
        QVERIFY(!next.child<QCheckBox>("notify")->isChecked()); // remembered
        next.child<QCheckBox>("notify")->setChecked(true);
    }

    // While each logger is erased, the title and a banner say so; turning it on asks with No
    // as the default button, so that Return does not erase.
    void eraseIsSaidAloud()
    {
        Station s(folder_.path());
        s.window.show();
        auto *erase = s.child<QCheckBox>("erase");
        auto *banner = s.child<QLabel>("eraseBanner");
        QVERIFY(!banner->isVisible());
        QVERIFY(!s.window.windowTitle().contains("ERASING"));
        QString defaultButton;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        erase->click(); // the real question, answered with Return
        QVERIFY(!defaultButton.isEmpty());
        QVERIFY2(defaultButton.contains("No"), qPrintable(defaultButton));
        QVERIFY(!erase->isChecked());

        FakeInteraction fake;
        erase->click();
        QVERIFY(erase->isChecked());
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->text(), QStringLiteral("Each logger is ERASED after its download"));
        QVERIFY(s.window.windowTitle().contains("ERASING"));
        // Another task erases nothing.
        s.child<QComboBox>("task")->setCurrentIndex(1);
        QVERIFY(!banner->isVisible());
        s.child<QComboBox>("task")->setCurrentIndex(0);
        QVERIFY(banner->isVisible());
    }

    // Progress reaches the view a few times a second, however often a download reports it.
    void progressIsRepaintedAFewTimesASecond()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QVERIFY(s.window.startStation());
        emit s.core.event(station::LoggerStarted{"COM3", "4711"});
        emit s.core.event(progress("COM3", "4711", "acc", 1, 5000));
        QSignalSpy changes(s.window.model(), &QAbstractItemModel::dataChanged);
        for (int block = 2; block <= 5000; ++block)
            emit s.core.event(progress("COM3", "4711", "acc", block, 5000));
        QCOMPARE(changes.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 2000);
        QCOMPARE(s.cell(0, StationTableModel::ActivityColumn), QStringLiteral("downloading acc, block 5,000 of 5,000"));
        // An ending is shown at once.
        emit s.core.event(report("COM3", "4711", station::Outcome::Done, QString(), {}));
        QCOMPARE(changes.size(), 2);
    }

    void startHandsTheCoreTheChosenOptions()
    {
        FakeInteraction fake;
        const QString folder = QDir::toNativeSeparators(folder_.path());
        {
            Station s(folder);
            QCOMPARE(s.child<QLineEdit>("recordFile")->text(),
                     QDir::toNativeSeparators(folder_.path() + "/" + station::StationForWindow::defaultRecordFileName()));
            // Erasing is asked about when ticked; No leaves it off.
            fake.answerYes = false;
            s.child<QCheckBox>("erase")->click();
            QVERIFY(!s.child<QCheckBox>("erase")->isChecked());
            fake.answerYes = true;
            s.child<QCheckBox>("erase")->click();
            QVERIFY(s.child<QCheckBox>("erase")->isChecked());
            QCOMPARE(fake.shown.size(), 2);
            QCOMPARE(fake.shown.at(0).kind, QStringLiteral("question"));
            s.child<QCheckBox>("setClock")->click();
            QVERIFY(!s.child<QCheckBox>("startLogging")->isChecked()); // off by default

            QTest::mouseClick(s.child<QPushButton>("start"), Qt::LeftButton);
            QCOMPARE(s.started.size(), 1);
            const station::Options o = s.started.first();
            QCOMPARE(int(o.action), int(station::LoggerAction::Download));
            QCOMPARE(o.folder, folder);
            QCOMPARE(o.recordFile, s.child<QLineEdit>("recordFile")->text());
            QVERIFY(o.then.has(station::Step::Erase) && o.then.has(station::Step::SetClock)
                    && !o.then.has(station::Step::StartLogging));
            QVERIFY(o.portsLike.isEmpty() && o.skipPorts.isEmpty());

            // Running: nothing to change; Stop asks the core and waits for it.
            for (const char *name : {"folder", "browse", "task", "erase", "start"})
                QVERIFY2(!s.child<QWidget>(name)->isEnabled(), name);
            QTest::mouseClick(s.child<QPushButton>("stop"), Qt::LeftButton);
            QCOMPARE(s.stopRequests, 1);
            QVERIFY(!s.child<QPushButton>("stop")->isEnabled());
            QVERIFY(!s.child<QPushButton>("start")->isEnabled());
            emit s.core.stopped();
            QVERIFY(s.child<QPushButton>("start")->isEnabled());
            QVERIFY(!s.window.isRunning());

            // The other tasks have no steps after a download.
            s.child<QComboBox>("task")->setCurrentIndex(1);
            QVERIFY(!s.child<QWidget>("then")->isEnabled());
            QVERIFY(s.window.startStation());
            QCOMPARE(int(s.started.last().action), int(station::LoggerAction::InfoFile));
            QVERIFY(!s.started.last().then.any());
            emit s.core.stopped();
        }
        // The folder and the ports are remembered for the next run.
        {
            Station s(folder);
            s.child<QLineEdit>("portsLike")->setText("0403:6001, 2341:0043");
            s.child<QLineEdit>("skipPorts")->setText("COM1; COM4");
            s.child<QLineEdit>("store")->setText("s3://tolmir-study/site-a");
            s.child<QLineEdit>("storeEndpoint")->setText("http://127.0.0.1:7480");
            QVERIFY(s.window.startStation());
            QCOMPARE(s.started.last().portsLike, (QStringList{"0403:6001", "2341:0043"}));
            QCOMPARE(s.started.last().skipPorts, (QStringList{"COM1", "COM4"}));
            QCOMPARE(s.started.last().store, QStringLiteral("s3://tolmir-study/site-a"));
            QCOMPARE(s.started.last().storeEndpoint, QStringLiteral("http://127.0.0.1:7480"));
            emit s.core.stopped();
        }
        Station next{QString()};
        QCOMPARE(next.child<QLineEdit>("folder")->text(), folder);
        QCOMPARE(next.child<QLineEdit>("skipPorts")->text(), QStringLiteral("COM1; COM4"));
        QCOMPARE(next.child<QLineEdit>("store")->text(), QStringLiteral("s3://tolmir-study/site-a"));
        QCOMPARE(next.child<QLineEdit>("storeEndpoint")->text(), QStringLiteral("http://127.0.0.1:7480"));
        next.child<QLineEdit>("store")->clear();
        next.child<QLineEdit>("storeEndpoint")->clear();
        // USB IDs that cannot be read are refused before the core is asked.
        next.child<QLineEdit>("portsLike")->setText("0403-6001");
        QVERIFY(!next.window.startStation());
        QVERIFY(next.started.isEmpty());
        QVERIFY2(fake.lastText().contains("vendor:product"), qPrintable(fake.lastText()));
        next.child<QLineEdit>("portsLike")->clear();
        next.child<QLineEdit>("skipPorts")->clear();
        QVERIFY(next.window.startStation());
        emit next.core.stopped();
    }

    // "Download, then ready for a study…": the study file and roster picked and remembered,
    // the study's summary where the erase banner stands, its steps ticked and fixed, and
    // Start hands the core the study, its roster and its steps.
    void studyPicked()
    {
        FakeInteraction fake;
        QTemporaryDir dir;
        const QString studyPath = writeFile(dir.path(), "sleep.json", SLEEP_STUDY);
        const QString rosterPath = writeFile(dir.path(), "roster.csv", "logger,label\n17,P-017\n18,P-018\n");
        {
            Station s(folder_.path());
            QStringList asked;
            s.window.setFileDialogs({[&](QWidget *, const QString &title, const QString &, const QString &) {
                                         asked << title;
                                         return title == "Roster" ? rosterPath : studyPath;
                                     },
                                     {}});
            s.window.show();
            auto *banner = s.child<QLabel>("eraseBanner");
            auto *start = s.child<QPushButton>("start");
            QVERIFY(!s.child<QWidget>("studyLine")->isVisible());
            s.child<QCheckBox>("setClock")->click(); // a person's choice, back once the study task is left
            auto *task = s.child<QComboBox>("task");
            QCOMPARE(task->itemText(3), QString::fromUtf8("Download, then ready for a study\u2026"));
            task->setCurrentIndex(3);
            QVERIFY(s.child<QWidget>("studyLine")->isVisible());
            QVERIFY(!start->isEnabled()); // no study yet
            QCOMPARE(s.child<QLabel>("stationMessage")->text(), QStringLiteral("Choose the study file, then Start"));

            QTest::mouseClick(s.child<QPushButton>("studyBrowse"), Qt::LeftButton);
            QVERIFY(start->isEnabled());
            QTest::mouseClick(s.child<QPushButton>("rosterBrowse"), Qt::LeftButton);
            QCOMPARE(asked, (QStringList{"Study file", "Roster"}));
            QVERIFY(banner->isVisible());
            QCOMPARE(banner->text(), QString::fromUtf8("Study SLEEP-2027: acc 25 Hz \u00b14 g, light, temp; 14 days; "
                                                       "battery \u2265 3.70 V; ERASED and configured after download; "
                                                       "roster of 2 loggers"));
            QVERIFY(s.window.windowTitle().contains("ERASING"));
            for (const char *name : {"erase", "setClock", "startLogging"}) {
                QVERIFY2(s.child<QCheckBox>(name)->isChecked(), name);
                QVERIFY2(!s.child<QCheckBox>(name)->isEnabled(), name);
            }
            QVERIFY(fake.shown.isEmpty());                            // the study's erase asks nothing: picking the study was the choice
            QVERIFY(!s.child<QPushButton>("saveSheet")->isEnabled()); // no visit has ended

            QTest::mouseClick(start, Qt::LeftButton);
            QCOMPARE(s.started.size(), 1);
            const station::Options o = s.started.first();
            QCOMPARE(int(o.action), int(station::LoggerAction::Download));
            QVERIFY(o.study && o.study->name == "SLEEP-2027" && o.study->days == 14);
            QVERIFY(o.roster && o.roster->entries.size() == 2 && o.roster->find("17")->label == "P-017");
            QVERIFY(o.then == StationWindow::studySteps());
            QVERIFY(o.then.has(station::Step::Configure) && o.then.has(station::Step::Erase));
            QVERIFY(!s.child<QWidget>("studyLine")->isEnabled()); // nothing to change while running
            emit s.core.stopped();

            // Another task: the boxes as the person left them, the banner as without a study.
            task->setCurrentIndex(0);
            QVERIFY(!s.child<QCheckBox>("erase")->isChecked() && s.child<QCheckBox>("erase")->isEnabled());
            QVERIFY(s.child<QCheckBox>("setClock")->isChecked());
            QVERIFY(!banner->isVisible());
            QVERIFY(s.window.startStation());
            QVERIFY(!s.started.last().study && !s.started.last().then.has(station::Step::Configure));
            emit s.core.stopped();
        }
        // Remembered for the next run.
        Station next(folder_.path());
        QCOMPARE(next.child<QLineEdit>("studyFile")->text(), studyPath);
        QCOMPARE(next.child<QLineEdit>("rosterFile")->text(), rosterPath);
        next.child<QLineEdit>("studyFile")->clear();
        next.child<QLineEdit>("rosterFile")->clear();
        stationwindow::remember("studyFile", QString());
        stationwindow::remember("rosterFile", QString());
    }

    // A study file or roster that cannot be read is a banner with the loader's own line, and
    // Start stays off; one that goes bad after it was picked is read again at Start.
    void badStudyFile()
    {
        FakeInteraction fake;
        QTemporaryDir dir;
        const QString bad = writeFile(dir.path(), "bad.json", QByteArray(SLEEP_STUDY).replace("25", "30"));
        const QString good = writeFile(dir.path(), "sleep.json", SLEEP_STUDY);
        const QString twice = writeFile(dir.path(), "twice.csv", "logger,label\n17,P-017\n17,P-018\n");
        const QString roster = writeFile(dir.path(), "roster.csv", "logger,label\n17,P-017\n");
        Station s(folder_.path());
        s.window.show();
        auto *banner = s.child<QLabel>("eraseBanner");
        auto *start = s.child<QPushButton>("start");

        s.window.readyForStudy(bad, QString()); // as --study gives it
        QVERIFY(s.window.studyTask());
        const QString studyError = study::loadStudy(bad).error;
        QVERIFY2(studyError.contains("acc-rate: 30 is not one of 10, 25, 50"), qPrintable(studyError));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->text(), "The study file cannot be used: " + studyError);
        QVERIFY(!start->isEnabled());
        QVERIFY(!s.window.startStation()); // as --start asks
        QVERIFY(s.started.isEmpty());

        // A study named relative to the working folder is kept as a whole path.
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        s.window.readyForStudy("sleep.json", QString());
        QDir::setCurrent(here);
        QCOMPARE(s.child<QLineEdit>("studyFile")->text(), good);
        QVERIFY(start->isEnabled());

        s.window.readyForStudy(good, twice);
        QCOMPARE(banner->text(), "The roster cannot be used: " + study::loadRoster(twice).error);
        QVERIFY(!start->isEnabled());
        QVERIFY(!s.window.startStation());

        s.child<QLineEdit>("rosterFile")->setText(roster);
        QVERIFY(banner->text().startsWith("Study SLEEP-2027: "));
        QVERIFY(start->isEnabled());
        // The file goes bad after it was picked: Start reads it again and starts nothing.
        writeFile(dir.path(), "sleep.json", "{\"version\": 1,");
        QVERIFY(!s.window.startStation());
        QVERIFY(s.started.isEmpty());
        QVERIFY2(banner->text().startsWith("The study file cannot be used: " + good), qPrintable(banner->text()));
        QVERIFY(!start->isEnabled());
        QVERIFY(fake.shown.isEmpty()); // the banner says it; no box to click away at a station PC's log-in
    }

    // Thirty loggers readied for a study, some ready and some not: each row says which and
    // why, the counts line how many are ready; the sheet of their latest visits is saved; and
    // a picture of it for a look.
    void studyWithThirtyLoggers()
    {
        FakeInteraction fake;
        QTemporaryDir dir;
        const QString studyPath = writeFile(dir.path(), "sleep.json", SLEEP_STUDY);
        QByteArray rosterCsv = "logger,label,site\n";
        for (int i = 1; i <= 30; ++i)
            rosterCsv += QStringLiteral("%1,P-%2,ward %3\n").arg(i).arg(i, 3, 10, QLatin1Char('0')).arg(1 + i % 3).toUtf8();
        const QString rosterPath = writeFile(dir.path(), "roster.csv", rosterCsv);
        Station s(folder_.path());
        QSignalSpy alerts(&s.window, &StationWindow::alerted);
        // The room thirty rows need beside the study's line and banner.
        s.window.resize(1280, 900);
        s.child<QCheckBox>("showDetails")->setChecked(false);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.window.readyForStudy(studyPath, rosterPath);
        QVERIFY(s.window.startStation());

        // 23 ready; NOT ready: 2 for the battery, 1 for its firmware, 1 whose settings did not
        // take, 1 off the roster; 1 interrupted; 2 still at work.
        const QMap<int, QPair<QString, QString>> notReady{
            {4, {"battery", "battery 3.41 V, the study needs 3.70 V: charge it"}},
            {11, {"battery", "battery 3.52 V, the study needs 3.70 V: charge it"}},
            {17, {"firmware", "firmware 1.1.0 is not one the study allows (1.2.10, 1.4.2): update it"}},
            {22, {"settings", "the logger did not take the settings (acc-rate 25 asked, 10 read back)"}},
            {26, {"roster", "not on the roster of study SLEEP-2027"}}};
        for (int i = 1; i <= 30; ++i)
            emit s.core.event(station::LoggerStarted{QStringLiteral("COM%1").arg(i + 2), QString::number(i)});
        for (int i = 1; i <= 30; ++i) {
            const QString port = QStringLiteral("COM%1").arg(i + 2), id = QString::number(i);
            const QString label = i == 26 ? QString() : QStringLiteral("P-%1").arg(i, 3, 10, QLatin1Char('0'));
            emit s.core.event(progress(port, id, "acc", i == 29 || i == 30 ? i * 5 : 200, 200));
            if (i >= 29)
                continue;
            if (i == 8)
                emit s.core.event(report(port, id, station::Outcome::Interrupted, "acc: the link to the logger was lost", {}));
            else if (notReady.contains(i))
                emit s.core.event(studyFinished(port, id, label, notReady[i].first, notReady[i].second));
            else
                emit s.core.event(studyFinished(port, id, label));
        }
        QCOMPARE(s.cell(15, StationTableModel::OutcomeColumn),
                 QStringLiteral("Ready for SLEEP-2027 (P-016): erased, configured, clock set, logging on: safe to unplug"));
        QCOMPARE(s.cell(3, StationTableModel::OutcomeColumn),
                 QStringLiteral("Downloaded, NOT ready: battery 3.41 V, the study needs 3.70 V: charge it"));
        QCOMPARE(s.cell(3, StationTableModel::ActivityColumn), QStringLiteral("to do: unplug it, keep it back"));
        QCOMPARE(s.window.model()->data(s.window.model()->index(3, StationTableModel::OutcomeColumn),
                                        Qt::ForegroundRole)
                     .value<QColor>(),
                 StationTableModel::colourOf(stationview::ColourRole::Red));
        QCOMPARE(s.child<QLabel>("counts")->text(),
                 QStringLiteral("30 loggers: 22 ready, 2 at work, 5 NOT ready, 1 interrupted, 0 failed"));
        QVERIFY2(s.child<QLabel>("overall")->text().startsWith("22 of 30 ready, 6 need a person"),
                 qPrintable(s.child<QLabel>("overall")->text()));
        // The first NOT ready one told, as every logger that needs a person.
        QVERIFY(alerts.size() >= 6);
        QCOMPARE(alerts.at(0).at(0).toString(),
                 QStringLiteral("Logger 4 (COM6): Downloaded, NOT ready: battery 3.41 V, the study needs 3.70 V: charge it"));

        // The details of a NOT ready one.
        s.child<QCheckBox>("showDetails")->setChecked(true);
        s.table()->setCurrentIndex(s.table()->model()->index(21, 0));
        const QString details = s.child<QPlainTextEdit>("details")->toPlainText();
        for (const char *line : {"Study: SLEEP-2027", "Label: P-022", "Check failed: settings: the logger did not take",
                                 "Clock set at: not set", "Memory lasts: 21.7 days"})
            QVERIFY2(details.contains(QLatin1String(line)), qPrintable(details));
        s.child<QCheckBox>("showDetails")->setChecked(false);

        // The picture: the study's banner and the table of thirty, nothing selected.
        s.table()->selectionModel()->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString path = QStringLiteral(STATION_PICTURE_DIR "/station-window-study.png");
        QVERIFY(s.window.grab().save(path));
        qInfo("saved %s", qPrintable(path));

        // The sheet: a PDF of the latest visits, ".pdf" added to a name without it.
        auto *save = s.child<QPushButton>("saveSheet");
        QVERIFY(save->isEnabled());
        QString offered;
        s.window.setFileDialogs({{}, [&](QWidget *, const QString &, const QString &start, const QString &) {
                                     offered = start;
                                     return QDir(dir.path()).filePath("sheet");
                                 }});
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("SLEEP-2027-sheet.pdf"));
        QFile pdf(QDir(dir.path()).filePath("sheet.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY2(s.child<QLabel>("stationMessage")->text().startsWith("Sheet saved: "),
                 qPrintable(s.child<QLabel>("stationMessage")->text()));
        // A file that cannot be written says so.
        s.window.setFileDialogs({{}, [&](QWidget *, const QString &, const QString &, const QString &) {
                                     return QDir(dir.path()).filePath("no such folder/sheet.pdf");
                                 }});
        QVERIFY(!s.window.saveSheet());
        QCOMPARE(fake.shown.last().kind, QStringLiteral("critical"));

        s.child<QCheckBox>("showDetails")->setChecked(true);
        emit s.core.stopped();
    }

    void startRefused()
    {
        FakeInteraction fake;
        station::StationForWindow core;
        // The core itself says why it cannot start: here its record file
        // cannot be opened, a folder being in its place.
        QTemporaryDir blocked;
        QVERIFY(QDir(blocked.path()).mkdir(station::StationForWindow::defaultRecordFileName()));
        StationWindow window(core, blocked.path());
        QVERIFY(!window.startStation());
        QVERIFY(!window.isRunning());
        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown.at(0).kind, QStringLiteral("critical"));
        QVERIFY(window.findChild<QPushButton *>("start")->isEnabled());

        // A folder that does not exist is named, and the core is not asked.
        Station s(folder_.path() + "/missing");
        QVERIFY(!s.window.startStation());
        QVERIFY(s.started.isEmpty());
        QVERIFY2(fake.lastText().contains(QDir::toNativeSeparators(folder_.path() + "/missing")),
                 qPrintable(fake.lastText()));
    }

    // Closing while loggers work asks first, then stops and closes only when the files are closed.
    void closingWhileRunning()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        s.window.show();
        QVERIFY(s.window.startStation());
        emit s.core.event(station::LoggerStarted{"COM3", "4711"});
        fake.answerYes = false;
        QVERIFY(!s.window.close());
        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown.at(0).kind, QStringLiteral("question"));
        QCOMPARE(s.stopRequests, 0);
        QVERIFY(s.window.isVisible());

        fake.answerYes = true;
        QVERIFY(!s.window.close());
        QCOMPARE(s.stopRequests, 1);
        QVERIFY(s.window.isVisible());
        QVERIFY(!s.window.close()); // asked again while stopping: no second question, no second stop
        QCOMPARE(fake.shown.size(), 2);
        QCOMPARE(s.stopRequests, 1);
        QTest::qWait(50);
        QVERIFY(s.window.isVisible());
        emit s.core.stopped();
        QTRY_VERIFY(!s.window.isVisible());
    }

    // The end of the session (SIGTERM, a log-out) stops the same way without asking.
    void sessionEndStopsWithoutAsking()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        s.window.show();
        QVERIFY(s.window.startStation());
        emit s.core.event(station::LoggerStarted{"COM3", "4711"});
        s.window.endSession();
        QVERIFY(fake.shown.isEmpty());
        QCOMPARE(s.stopRequests, 1);
        QTest::qWait(50);
        QVERIFY(s.window.isVisible());
        emit s.core.stopped();
        QTRY_VERIFY(!s.window.isVisible());
        QCOMPARE(s.cell(0, StationTableModel::OutcomeColumn), QStringLiteral("Stopped: plug it in again to continue"));
    }

    // Every control has a mnemonic of its own, and Tab goes through the window top to bottom.
    void keyboard()
    {
        Station s(folder_.path());
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QMap<QChar, QString> keys;
        for (QWidget *w : s.window.findChildren<QWidget *>()) {
            QString text;
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            else if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            const int at = text.indexOf(QRegularExpression("&[^&]"));
            if (at < 0)
                continue;
            const QChar key = text.at(at + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(keys.value(key) + " and " + text));
            keys.insert(key, text);
        }
        QCOMPARE(keys.size(), 19);
        QCOMPARE(QApplication::focusWidget(), s.child<QWidget>("start"));

        QStringList order;
        QWidget *w = s.child<QWidget>("folder");
        for (int i = 0; i < 17; ++i, w = w->nextInFocusChain()) {
            // Tab passes over what is disabled or hidden (the study's line without the study task).
            while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisible())
                w = w->nextInFocusChain();
            order << w->objectName();
        }
        QCOMPARE(order, (QStringList{"folder", "browse", "store", "storeEndpoint", "task", "erase", "setClock", "startLogging", "portsLike",
                                     "skipPorts", "start", "table", "details", "openFolder", "recordFile", "record",
                                     "notify"}));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("start");
        QTest::newRow("none") << QStringList{} << int(StationArgs::Run) << QString() << false;
        QTest::newRow("dir and start") << QStringList{"--dir", "/d/a b%1", "--start"} << int(StationArgs::Run)
                                       << "/d/a b%1" << true;
        QTest::newRow("dir=") << QStringList{"--dir=C:\\Loggers"} << int(StationArgs::Run) << "C:\\Loggers" << false;
        QTest::newRow("help") << QStringList{"--help"} << int(StationArgs::Help) << QString() << false;
        QTest::newRow("version") << QStringList{"--version"} << int(StationArgs::Version) << QString() << false;
        QTest::newRow("dir without a folder") << QStringList{"--dir"} << int(StationArgs::Error) << QString() << false;
        QTest::newRow("unknown option") << QStringList{"--go"} << int(StationArgs::Error) << QString() << false;
        QTest::newRow("stray argument") << QStringList{"/d"} << int(StationArgs::Error) << QString() << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        const StationArgs a = stationwindow::parseStationArgs(arguments);
        QTEST(int(a.kind), "kind");
        QTEST(a.folder, "folder");
        QTEST(a.start, "start");
        if (a.kind == StationArgs::Error)
            QVERIFY(!a.text.isEmpty());
    }

    void studyCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("study");
        QTest::addColumn<QString>("roster");
        QTest::newRow("study") << QStringList{"--study", "C:\\Studies\\sleep.json", "--start"}
                               << int(StationArgs::Run) << "C:\\Studies\\sleep.json" << QString();
        QTest::newRow("study and roster") << QStringList{"--dir", "/d", "--study=/s/a b.json", "--roster", "/s/r.csv"}
                                          << int(StationArgs::Run) << "/s/a b.json"
                                          << "/s/r.csv";
        QTest::newRow("study without a file") << QStringList{"--study"} << int(StationArgs::Error) << QString()
                                              << QString();
        QTest::newRow("study empty") << QStringList{"--study="} << int(StationArgs::Error) << QString() << QString();
        QTest::newRow("roster without a study") << QStringList{"--roster", "/s/r.csv"} << int(StationArgs::Error)
                                                << QString() << "/s/r.csv";
    }
    void studyCommandLine()
    {
        QFETCH(QStringList, arguments);
        const StationArgs a = stationwindow::parseStationArgs(arguments);
        QTEST(int(a.kind), "kind");
        if (a.kind == StationArgs::Error) {
            QVERIFY(!a.text.isEmpty());
            return;
        }
        QTEST(a.studyFile, "study");
        QTEST(a.rosterFile, "roster");
    }

    // Every text fits, with the window's font and with text twice the pixels (192 dpi), in every style.
    void textFits_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("scale");
        for (const QString &key : QStyleFactory::keys()) {
            QTest::newRow(qPrintable(key + " 96 dpi")) << key << 1;
            QTest::newRow(qPrintable(key + " 192 dpi")) << key << 2;
        }
    }
    void textFits()
    {
        QFETCH(QString, style);
        QFETCH(int, scale);
        QApplication::setStyle(QStyleFactory::create(style));
        QFont font = stationwindow::stationFont();
        font.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(font);
        FakeInteraction fake;
        Station s(folder_.path());
        // What a 1366 x 768 screen at 100 % and a 1920 x 1080 one at 150 % leave a window
        // (1280 x 720 in the window's own pixels), less a taskbar and the title bar.
        const QSize screen = QSize(1280, 640) * scale;
        s.window.resize(screen);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        // A display smaller than that screen (Wine on a test X server) keeps
        // the window smaller than asked: the room it leaves is the display's.
        if (s.window.size() != screen)
            QSKIP(qPrintable(QStringLiteral("the display keeps the window at %1 x %2")
                                 .arg(s.window.width())
                                 .arg(s.window.height())));
        QVERIFY(s.window.startStation());
        fillWithLoggers(s, folder_.path());
        // The labels' new texts laid out, as the event loop would before the next paint.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        // The default folder of a Windows user.
        const QString documents = QStringLiteral("C:\\Users\\technician\\Documents");
        QList<textfit::Fit> fits = textfit::textFits(
            s.window, {{"folder", {documents}}, {"recordFile", {documents + "\\TolmirStation-record.txt"}}, {"portsLike", {"0403:6001, 2341:0043"}}, {"skipPorts", {"COM1, COM4"}}, {"store", {"s3://tolmir-study/site-a"}}, {"storeEndpoint", {"https://s3.example.org"}}});
        // The table's headers and the outcomes that say what to do.
        auto *table = s.child<QTableView>("table");
        const QFontMetrics fm(table->font());
        for (int c = 0; c < StationTableModel::ColumnCount; ++c) {
            const QString title = s.window.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            fits.append({"header", title, fm.horizontalAdvance(title), table->horizontalHeader()->sectionSize(c)});
        }
        for (const QString &outcome :
             {QStringLiteral("Done, erased, clock set, logging on: safe to unplug"),
              QStringLiteral("A device that does not answer as a logger"),
              QStringLiteral("Ready for SLEEP-2027 (P-017): erased, configured, clock set, logging on: safe to unplug"),
              QStringLiteral("Downloaded, NOT ready: battery 3.41 V, the study needs 3.70 V: charge it")})
            fits.append({"outcome", outcome, fm.horizontalAdvance(outcome) + 8,
                         table->horizontalHeader()->sectionSize(StationTableModel::OutcomeColumn)});
        QStringList misfits;
        for (const textfit::Fit &f : fits)
            if (f.need > f.room)
                misfits << textfit::describe(f);
        // With a study: its line, and its summary in the banner.
        QTemporaryDir dir;
        s.window.readyForStudy(writeFile(dir.path(), "sleep.json", SLEEP_STUDY), QString());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const textfit::Fit &f :
             textfit::textFits(s.window, {{"folder", {documents}},
                                          {"recordFile", {documents + "\\TolmirStation-record.txt"}},
                                          {"portsLike", {"0403:6001, 2341:0043"}},
                                          {"skipPorts", {"COM1, COM4"}},
                                          {"studyFile", {documents + "\\SLEEP-2027.json"}},
                                          {"rosterFile", {documents + "\\SLEEP-2027-roster.csv"}},
                                          {"store", {"s3://tolmir-study/site-a"}},
                                          {"storeEndpoint", {"https://s3.example.org"}}}))
            if (f.need > f.room)
                misfits << textfit::describe(f);
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join('\n')));
        // The window fits those screens.
        const QSize least = s.window.minimumSizeHint();
        QVERIFY2(least.width() <= screen.width() && least.height() <= screen.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        s.window.setCoreCalls({[](const station::Options &, QString *) { return true; }, [] {}});
        emit s.core.stopped();
        QApplication::setFont(stationwindow::stationFont());
    }
};

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
