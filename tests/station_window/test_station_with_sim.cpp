// The station window offscreen with its real core against simulated loggers
// on pseudo-terminals whose links come and go: the rows, states and files it
// shows, every file the logger's memory; a stop keeps whole blocks; the steps
// that make a logger ready again run only after a complete download; and the
// core tells the window what `tolmir watch` prints for the same loggers.

#include "common/csv.h"
#include "common/expected_dump.h"
#include "common/fake_interaction.h"
#include "common/sim_plug.h"
#include "sim/pty_server.h"
#include "cli/station_words.h"
#include "station/station_for_window.h"
#include "station_window/station_table_model.h"
#include "station_window/station_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using stationview::RowState;
using stationview::StationRow;
using stationwindow::StationWindow;

namespace {

constexpr int LIGHT = 4;
constexpr int WAIT_MS = 30000;

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A logger with `blocks` light blocks behind the link `path`.
std::unique_ptr<sim::PtyServer> plug(quint32 id, const QString &path, int lightBlocks, const sim::SimFaults &faults = {},
                                     const sim::LinkPace &pace = {})
{
    return plugLightLogger(id, path, lightBlocks, faults, pace);
}

int framesLike(const sim::PtyServer &server, const QString &start)
{
    int n = 0;
    for (const sim::SimFrame &f : server.frames())
        n += f.toLogLine().startsWith(start) ? 1 : 0;
    return n;
}

// The light files of logger `id` in `folder`.
QStringList lightFiles(const QString &folder, quint32 id)
{
    return QDir(folder).entryList({QStringLiteral("TolmirMotion%1_Light_Data_*.bin").arg(id)}, QDir::Files);
}

} // namespace

class TestStationWithSim : public QObject {
    Q_OBJECT
    QTemporaryDir settings_;
    QTemporaryDir links_;

    QString link(const char *name) const { return links_.filePath(QLatin1String(name)); }

    const StationRow *row(const StationWindow &w, const QString &id) const
    {
        for (const StationRow &r : w.model()->rows().rows())
            if (r.loggerId == id)
                return &r;
        return nullptr;
    }
    bool rowIs(const StationWindow &w, const QString &id, RowState state) const
    {
        const StationRow *r = row(w, id);
        return r && r->state == state;
    }

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
        // The simulated loggers' links, which come and go as loggers are plugged in and out.
        QStringList paths;
        for (const char *name : {"a", "b", "c", "d", "e"})
            paths << link(name);
        qputenv("TOLMIR_EXTRA_PORTS", paths.join(QLatin1Char(':')).toLocal8Bit());
    }

    // Two loggers appear; one is pulled out mid-download and comes back on
    // another path: the same row, its file continued, both files the
    // loggers' memory.
    void loggersComeAndGo()
    {
        FakeInteraction fake;
        QTemporaryDir folder;
        station::StationForWindow core;
        StationWindow window(core, folder.path());
        window.show();
        QVERIFY(window.startStation());

        sim::SimFaults pull;
        pull.hangUpBlock = 5;
        auto a = plug(701, link("a"), 12, pull);
        QTRY_VERIFY_WITH_TIMEOUT(rowIs(window, "701", RowState::Interrupted), WAIT_MS);
        QCOMPARE(row(window, "701")->outcome, QStringLiteral("Interrupted: plug it in again"));
        auto b = plug(702, link("b"), 6);
        QTRY_VERIFY_WITH_TIMEOUT(rowIs(window, "702", RowState::Done), WAIT_MS);
        a->stop();
        auto again = plug(701, link("c"), 12);
        QTRY_VERIFY_WITH_TIMEOUT(rowIs(window, "701", RowState::Done), WAIT_MS);

        QCOMPARE(window.model()->rowCount(), 2);
        const StationRow *first = row(window, "701");
        QCOMPARE(first->port, link("c"));
        QCOMPARE(first->outcome, QStringLiteral("Done: safe to unplug"));
        QCOMPARE(first->filesText(), QStringLiteral("1 file, 12 blocks"));
        QCOMPARE(int(first->colour()), int(stationview::ColourRole::Green));
        for (const auto &[id, blocks] : {std::pair<quint32, int>{701, 12}, std::pair<quint32, int>{702, 6}}) {
            const QStringList files = lightFiles(folder.path(), id);
            QCOMPARE(files.size(), 1);
            QVERIFY(fileBytes(QDir(folder.path()).filePath(files.first())) == expectedDump(LIGHT, id, 1, blocks));
        }
        // The pulled one was continued, not fetched again: its first and last
        // block compared, then blocks 5 to 12.
        QCOMPARE(framesLike(*again, "hs   6A"), 2 + 8);

        window.stopStation();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isRunning(), WAIT_MS);
        const QString record = fileBytes(QDir(folder.path()).filePath(station::StationForWindow::defaultRecordFileName()));
        // Logger 701 cut off after 4 light blocks (its temp never begun), then done; 702 done.
        // The record: each visit of 701 and 702 with its light file's blocks (the first sensor).
        QStringList visits;
        for (const auto &visit : csvRecords(record))
            visits << QStringLiteral("%1 %2 %3 %4").arg(visit["Logger ID"], visit["Sensors"].section("; ", 0, 0), visit["Blocks"].section("; ", 0, 0), visit["Outcome"].section(QLatin1Char(':'), 0, 0));
        QVERIFY2(visits.contains("701 light 4 interrupted"), qPrintable(record));
        QVERIFY2(visits.contains("701 light 12 done"), qPrintable(record));
        QVERIFY2(visits.contains("702 light 6 done"), qPrintable(record));
    }

    // Stop in the middle of a download: the file keeps whole blocks, each the
    // logger's, and the row says it was stopped.
    void stopMidDownloadKeepsWholeBlocks()
    {
        FakeInteraction fake;
        QTemporaryDir folder;
        station::StationForWindow core;
        StationWindow window(core, folder.path());
        QVERIFY(window.startStation());
        sim::LinkPace slow;
        slow.latencyNs = 10'000'000;
        auto logger = plug(711, link("d"), 400, {}, slow);
        QTRY_VERIFY_WITH_TIMEOUT(row(window, "711") && row(window, "711")->block >= 5, WAIT_MS);
        window.stopStation();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isRunning(), WAIT_MS);
        QVERIFY(rowIs(window, "711", RowState::Stopped));
        const QStringList files = lightFiles(folder.path(), 711);
        QCOMPARE(files.size(), 1);
        const QByteArray bytes = fileBytes(QDir(folder.path()).filePath(files.first()));
        const int blocks = (bytes.size() - DUMP_HEADER_BYTES) / 1024;
        QCOMPARE((bytes.size() - DUMP_HEADER_BYTES) % 1024, 0);
        QVERIFY(blocks >= 5 && blocks < 400);
        QVERIFY(bytes == expectedDump(LIGHT, 711, 1, blocks));
    }

    // Erase and the clock after a download: never after an interrupted one,
    // and after a complete one only once the logger holds nothing the files
    // lack.
    void readyAgainOnlyAfterACompleteDownload()
    {
        FakeInteraction fake;
        QTemporaryDir folder;
        station::StationForWindow core;
        station::Options options;
        options.folder = folder.path();
        options.then = {station::Step::Erase, station::Step::SetClock};
        QList<station::Visit> reports;
        connect(&core, &station::StationForWindow::event, this, [&reports](const station::StationEvent &e) {
            if (const auto *finished = std::get_if<station::LoggerFinished>(&e))
                reports << finished->visit;
        });
        QString why;
        QVERIFY2(core.start(options, &why), qPrintable(why));

        sim::SimFaults pull;
        pull.hangUpBlock = 3;
        auto cut = plug(721, link("a"), 6, pull);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, WAIT_MS);
        QCOMPARE(int(reports.last().outcome), int(station::Outcome::Interrupted));
        QVERIFY(reports.last().stepsDone.isEmpty());
        QCOMPARE(framesLike(*cut, "hs   6C"), 0); // no erase
        cut->stop();

        auto whole = plug(721, link("b"), 6);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 2, WAIT_MS);
        QCOMPARE(int(reports.last().outcome), int(station::Outcome::Done));
        QCOMPARE(reports.last().stepsDone, (QStringList{"erase", "set-time"}));
        QCOMPARE(framesLike(*whole, "hs   6C"), 1);
        const QStringList files = lightFiles(folder.path(), 721);
        QCOMPARE(files.size(), 1);
        QVERIFY(fileBytes(QDir(folder.path()).filePath(files.first())) == expectedDump(LIGHT, 721, 1, 6));

        core.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(!core.isRunning(), WAIT_MS);
    }

    // The same loggers through `tolmir watch` and through the core: the same
    // closing line for each, the folder aside.
    void sameOutcomesAsTolmirWatch()
    {
        const auto scenario = [this](const std::function<void()> &waitForTwo) {
            sim::SimFaults pull;
            pull.hangUpBlock = 4;
            auto whole = plug(731, link("a"), 5);
            auto cut = plug(732, link("b"), 9, pull);
            waitForTwo();
        };

        QTemporaryDir viaCore;
        station::StationForWindow core;
        QMap<QString, QString> coreLines;
        station::Options options;
        options.folder = viaCore.path();
        options.sensors = QStringList{QStringLiteral("light")};
        // The core's visits in the console's words.
        const station::Invocation invocation = station::StationForWindow::invocationFor(options);
        connect(&core, &station::StationForWindow::event, this, [&](const station::StationEvent &e) {
            if (const auto *finished = std::get_if<station::LoggerFinished>(&e))
                coreLines.insert(finished->visit.loggerId, cli::closingLine(finished->visit, invocation));
        });
        QString why;
        QVERIFY2(core.start(options, &why), qPrintable(why));
        scenario([&] { QTRY_COMPARE_WITH_TIMEOUT(coreLines.size(), 2, WAIT_MS); });
        core.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(!core.isRunning(), WAIT_MS);

        QTemporaryDir viaWatch;
        QProcess watch;
        watch.start(QStringLiteral(TOLMIR_EXE), {"watch", "download", "light", "--dir", viaWatch.path()});
        QVERIFY(watch.waitForStarted());
        QString out;
        QMap<QString, QString> watchLines;
        scenario([&] {
            QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(watch.readAllStandardOutput()),
                                      out.count(QStringLiteral(": done, safe to unplug"))
                                              + out.count(QStringLiteral(": interrupted: "))
                                          == 2),
                                     WAIT_MS);
        });
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(WAIT_MS));
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            // "PATH [ID]: the closing line"
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\S+ \\[(\\d+)\\]: ((done|interrupted).*)$")).match(line);
            if (m.hasMatch())
                watchLines.insert(m.captured(1), m.captured(2));
        }
        // Each run names its files by the moment it made them.
        const auto same = [](QString line, const QString &folder) {
            return line.replace(folder, QStringLiteral("D"))
                .replace(QRegularExpression(QStringLiteral("_Data_\\d{14}")), QStringLiteral("_Data_T"));
        };
        QCOMPARE(watchLines.keys(), coreLines.keys());
        for (const QString &id : coreLines.keys())
            QCOMPARE(same(watchLines.value(id), viaWatch.path()), same(coreLines.value(id), viaCore.path()));
    }
};

QTEST_MAIN(TestStationWithSim)
#include "test_station_with_sim.moc"
