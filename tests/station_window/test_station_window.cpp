// The station window offscreen, fed the station core's signals by hand: the
// rows, colours, details, counts and record it shows; what Start hands the
// core; Stop and closing wait for the core's stopped(); the command line;
// the texts fit.
#include "common/fake_interaction.h"
#include "common/text_fit.h"
#include "station/station_core.h"
#include "station_window/station_args.h"
#include "station_window/station_table_model.h"
#include "station_window/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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

station::LoggerReport report(const QString &port, const QString &id, station::Outcome outcome,
                             const QString &failure, const QList<station::FileState> &files)
{
    station::LoggerReport r;
    r.port = port;
    r.loggerId = id;
    r.outcome = outcome;
    r.failure = failure;
    r.line = QStringLiteral("logger %1: %2 files").arg(id).arg(files.size());
    r.files = files;
    return r;
}

// The window with a core whose start and stop are recorded instead of run.
struct Station {
    station::StationCore core;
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
};

// Three loggers and a held port, as a station shows them after a while.
void fillWithLoggers(Station &s, const QString &folder)
{
    const QString d = QDir::toNativeSeparators(folder + "/");
    emit s.core.message(QStringLiteral("waiting for loggers"));
    emit s.core.loggerStarted("COM3", "4711");
    emit s.core.sensorProgress("COM3", "4711", "acc", 20, 20);
    emit s.core.loggerResult("COM3", "4711", d + "TolmirMotion4711_Acc_Data_20260304050601.bin");
    emit s.core.sensorProgress("COM3", "4711", "light", 340, 1500);
    emit s.core.loggerStarted("COM5", "4712");
    emit s.core.loggerFinished(report(
        "COM5", "4712", station::Outcome::Done, QString(),
        {{"acc", d + "TolmirMotion4712_Acc_Data_20260304050604.bin", 20, true, "done"},
         {"light", d + "TolmirMotion4712_Light_Data_20260304050606.bin", 1500, true, "done"},
         {"mag", QString(), -1, false, QString()}}));
    emit s.core.portBusy("COM4", "COM4 is in use by another program. Close that program, then try again.");
    emit s.core.loggerStarted("COM6", "4713");
    emit s.core.loggerFinished(report("COM6", "4713", station::Outcome::Failed,
                                      "the logger refused the command", {}));
    emit s.core.recordLine("2026-03-04T05:06:08Z\tCOM5\t4712\tacc\t" + d
                           + "TolmirMotion4712_Acc_Data_20260304050604.bin\t20\tdone");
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
        QCOMPARE(s.cell(3, StationTableModel::OutcomeColumn), QStringLiteral("Failed: the logger refused the command"));
        const auto colour = [&](int row) {
            return s.window.model()->data(s.window.model()->index(row, StationTableModel::OutcomeColumn),
                                          Qt::ForegroundRole).value<QColor>();
        };
        QCOMPARE(colour(1), StationTableModel::colourOf(stationview::ColourRole::Green));
        QCOMPARE(colour(3), StationTableModel::colourOf(stationview::ColourRole::Red));
        QVERIFY(!colour(2).isValid()); // a held port is no failure
        QCOMPARE(s.child<QLabel>("counts")->text(), QStringLiteral("3 loggers seen: 1 done, 0 interrupted, 1 failed"));
        QVERIFY(s.child<QPlainTextEdit>("record")->toPlainText().contains("   4712   acc   "));
        QCOMPARE(s.child<QLabel>("stationMessage")->text(), QStringLiteral("waiting for loggers"));

        // Pulled out mid-download, plugged in again on another port: the same row, its port follows.
        emit s.core.loggerFinished(report("COM3", "4711", station::Outcome::Interrupted, "light: link lost",
                                          {{"light", folder_.path() + "/l.bin", 340, false, "interrupted"}}));
        QCOMPARE(s.cell(0, StationTableModel::OutcomeColumn),
                 QStringLiteral("Interrupted: plug it in again to continue"));
        QCOMPARE(s.window.model()->data(s.window.model()->index(0, StationTableModel::OutcomeColumn),
                                        Qt::ForegroundRole).value<QColor>(),
                 StationTableModel::colourOf(stationview::ColourRole::Amber));
        emit s.core.loggerStarted("COM7", "4711");
        emit s.core.loggerStarted("COM4", "4714"); // the held port taken
        QCOMPARE(s.window.model()->rowCount(), 4);
        QCOMPARE(s.cell(0, StationTableModel::PortColumn), QStringLiteral("COM7"));
        QCOMPARE(s.cell(3, StationTableModel::LoggerColumn), QStringLiteral("4714"));
        QCOMPARE(s.child<QLabel>("counts")->text(), QStringLiteral("4 loggers seen: 1 done, 0 interrupted, 1 failed"));

        // A person is told of each ending that needs them, not of progress.
        QCOMPARE(alerts.size(), 3);
        QCOMPARE(alerts.at(0).at(0).toString(), QStringLiteral("Logger 4712: Done: safe to unplug"));
        QCOMPARE(alerts.at(1).at(0).toString(), QStringLiteral("Logger 4713: Failed: the logger refused the command"));

        // The details of the selected row, and its folder opened.
        auto *table = s.child<QTableView>("table");
        table->setCurrentIndex(s.window.model()->index(1, 0));
        const QString details = s.child<QPlainTextEdit>("details")->toPlainText();
        QVERIFY2(details.contains(QDir::toNativeSeparators(folder_.path() + "/")
                                  + "TolmirMotion4712_Light_Data_20260304050606.bin (1,500 blocks)"),
                 qPrintable(details));
        QVERIFY(details.contains("logger 4712: 3 files"));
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
        emit s.core.loggerStarted("COM8", "4715");
        emit s.core.loggerFinished(report(
            "COM8", "4715", station::Outcome::Interrupted, "light: the link to the logger was lost",
            {{"light", QDir::toNativeSeparators(folder_.path() + "/TolmirMotion4715_Light_Data_20260304050702.bin"),
              119, false, "interrupted"}}));
        s.child<QTableView>("table")->setCurrentIndex(s.window.model()->index(0, 0));
        QTest::qWait(StationTableModel::PROGRESS_REPAINT_MS + 50);
        const QString path = QStringLiteral(STATION_PICTURE_DIR "/TolmirStation-rows.png");
        QVERIFY(s.window.grab().save(path));
        qInfo("saved %s", qPrintable(path));
    }

    // Progress reaches the view a few times a second, however often a download reports it.
    void progressIsRepaintedAFewTimesASecond()
    {
        FakeInteraction fake;
        Station s(folder_.path());
        QVERIFY(s.window.startStation());
        emit s.core.loggerStarted("COM3", "4711");
        emit s.core.sensorProgress("COM3", "4711", "acc", 1, 5000);
        QSignalSpy changes(s.window.model(), &QAbstractItemModel::dataChanged);
        for (int block = 2; block <= 5000; ++block)
            emit s.core.sensorProgress("COM3", "4711", "acc", block, 5000);
        QCOMPARE(changes.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 2000);
        QCOMPARE(s.cell(0, StationTableModel::ActivityColumn), QStringLiteral("downloading acc, block 5,000 of 5,000"));
        // An ending is shown at once.
        emit s.core.loggerFinished(report("COM3", "4711", station::Outcome::Done, QString(), {}));
        QCOMPARE(changes.size(), 2);
    }

    void startHandsTheCoreTheChosenOptions()
    {
        FakeInteraction fake;
        const QString folder = QDir::toNativeSeparators(folder_.path());
        {
            Station s(folder);
            QCOMPARE(s.child<QLineEdit>("recordFile")->text(),
                     QDir::toNativeSeparators(folder_.path() + "/" + station::StationCore::defaultRecordFileName()));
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
            QCOMPARE(int(o.task), int(station::Task::Download));
            QCOMPARE(o.folder, folder);
            QCOMPARE(o.recordFile, s.child<QLineEdit>("recordFile")->text());
            QVERIFY(o.then.erase && o.then.setClock && !o.then.startLogging);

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
            QCOMPARE(int(s.started.last().task), int(station::Task::InfoFile));
            QVERIFY(!s.started.last().then.erase && !s.started.last().then.setClock);
            emit s.core.stopped();
        }
        // The folder is remembered for the next run.
        Station next{QString()};
        QCOMPARE(next.child<QLineEdit>("folder")->text(), folder);
    }

    void startRefused()
    {
        FakeInteraction fake;
        station::StationCore core;
        // The core itself says why it cannot start: here its record file
        // cannot be opened, a folder being in its place.
        QTemporaryDir blocked;
        QVERIFY(QDir(blocked.path()).mkdir(station::StationCore::defaultRecordFileName()));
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
        emit s.core.loggerStarted("COM3", "4711");
        s.window.endSession();
        QVERIFY(fake.shown.isEmpty());
        QCOMPARE(s.stopRequests, 1);
        QTest::qWait(50);
        QVERIFY(s.window.isVisible());
        emit s.core.stopped();
        QTRY_VERIFY(!s.window.isVisible());
        QCOMPARE(s.cell(0, StationTableModel::OutcomeColumn), QStringLiteral("Stopped"));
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
        QCOMPARE(keys.size(), 9);
        QCOMPARE(QApplication::focusWidget(), s.child<QWidget>("start"));

        QStringList order;
        QWidget *w = s.child<QWidget>("folder");
        for (int i = 0; i < 12; ++i, w = w->nextInFocusChain()) {
            while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled())
                w = w->nextInFocusChain();
            order << w->objectName();
        }
        QCOMPARE(order, (QStringList{"folder", "browse", "task", "erase", "setClock", "startLogging", "start",
                                     "recordFile", "table", "details", "openFolder", "record"}));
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
        font.setPixelSize(font.pixelSize() * scale);
        QApplication::setFont(font);
        FakeInteraction fake;
        Station s(folder_.path());
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QVERIFY(s.window.startStation());
        fillWithLoggers(s, folder_.path());

        // The default folder of a Windows user.
        const QString documents = QStringLiteral("C:\\Users\\technician\\Documents");
        QList<textfit::Fit> fits = textfit::textFits(
            s.window, {{"folder", {documents}}, {"recordFile", {documents + "\\TolmirStation-record.txt"}}});
        // The table's headers and the outcomes that say what to do.
        auto *table = s.child<QTableView>("table");
        const QFontMetrics fm(table->font());
        for (int c = 0; c < StationTableModel::ColumnCount; ++c) {
            const QString title = s.window.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            fits.append({"header", title, fm.horizontalAdvance(title), table->horizontalHeader()->sectionSize(c)});
        }
        for (const QString &outcome : {QStringLiteral("Interrupted: plug it in again to continue"),
                                       QStringLiteral("Done: safe to unplug")})
            fits.append({"outcome", outcome, fm.horizontalAdvance(outcome) + 8,
                         table->horizontalHeader()->sectionSize(StationTableModel::OutcomeColumn)});
        QStringList misfits;
        for (const textfit::Fit &f : fits)
            if (f.need > f.room)
                misfits << textfit::describe(f);
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join('\n')));
        // The window fits a 1920 x 1080 screen at 192 dpi (half that in the window's own pixels at 1 x).
        const QSize least = s.window.minimumSizeHint();
        QVERIFY2(least.width() * 2 <= 1920 * scale && least.height() * 2 <= 1040 * scale,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        s.window.setCoreCalls({[](const station::Options &, QString *) { return true; }, [] {}});
        emit s.core.stopped();
        QApplication::setFont(stationwindow::stationFont());
    }
};

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
