// Whole downloads through the real serial layer against the simulated logger,
// with its fault switches: the dump file must hold exactly the good blocks.
#include "common/expected_dump.h"
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/qt_serial_link.h"
#include "sim/pty_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Faulty attempts wait for the read deadline; a short one keeps the table quick.
constexpr int SHORT_READ_TIMEOUT_MS = 300;

} // namespace

// Runs complete downloads from a simulated logger on a pseudo-terminal, one table row per case,
// and checks the outcome, the dump file and the log against each other. Each row sets how many
// blocks the logger holds and at most one fault. The server must be running before its device path
// can be opened, and the faults are set before the link opens, so the first exchange already meets
// them.
class TestDownloadWithSim : public QObject {
    Q_OBJECT
private slots:
    void downloads_data()
    {
        QTest::addColumn<int>("sensor");
        QTest::addColumn<int>("recorded"); // blocks the logger holds
        QTest::addColumn<int>("startBlock");
        QTest::addColumn<QString>("fault"); // which switch, see below
        // Kept as an int so that the enum needs no meta-type declaration.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("stored"); // blocks expected in the file
        // Text that must occur somewhere in the joined log, not necessarily at its end; an empty
        // string skips the check.
        QTest::addColumn<QString>("lastLine");

        QTest::newRow("light whole") << 4 << 12 << 1 << "" << int(DownloadOutcome::Complete) << 12
                                     << "End Read Light Data without errors\n";
        QTest::newRow("acc whole") << 1 << 6 << 1 << "" << int(DownloadOutcome::Complete) << 6
                                   << "End Read Acc. Data without errors\n";
        // Block numbers start at 1, so starting at 3 of 5 stores blocks 3, 4 and 5.
        QTest::newRow("temp from block 3") << 5 << 5 << 3 << "" << int(DownloadOutcome::Complete) << 3
                                           << "End Read Temp. Data without errors\n";
        QTest::newRow("no blocks") << 2 << 0 << 1 << "" << int(DownloadOutcome::NoBlocks) << 0
                                   << "0 Mag. Data Block saved \n";
        // Starting past the last block is a complete download of nothing, unlike the row above,
        // where the logger holds no blocks at all.
        QTest::newRow("start beyond count") << 4 << 3 << 5 << "" << int(DownloadOutcome::Complete) << 0
                                            << "End Read Light Data without errors\n";
        // Block 2 fails on its first attempt and succeeds on the second, so all 4 blocks are
        // stored.
        QTest::newRow("acks differ once") << 4 << 4 << 1 << "mismatch 2 1" << int(DownloadOutcome::Complete) << 4
                                          << "End Read Light Data without errors\n";
        // The third failure at one block ends the download; blocks 1 to 4 stay in the file.
        QTest::newRow("acks differ thrice at 5 of 9") << 4 << 9 << 1 << "mismatch 5 3" << int(DownloadOutcome::BlockFailedThreeTimes)
                                                      << 4 << "UART ERROR of block 5/9!!\n";
        // The block with the bad checksum is kept out of the file, so only block 1 remains.
        QTest::newRow("crc error at 2 of 4") << 5 << 4 << 1 << "crc 2" << int(DownloadOutcome::CrcError) << 1
                                             << "CRC ERROR of block 2/4!!\n";
        QTest::newRow("short payload at block 2") << 4 << 3 << 1 << "short 2" << int(DownloadOutcome::BlockFailedThreeTimes) << 1
                                                  << "UART ERROR of block 2/3!!\n";
        QTest::newRow("silent logger") << 4 << 3 << 1 << "silent" << int(DownloadOutcome::CountFailed) << 0
                                       << "No block count from the logger (reply too short)\n";
        QTest::newRow("hang-up mid-block") << 1 << 5 << 1 << "hangup 3" << int(DownloadOutcome::LinkLost) << 2
                                           << "";
    }
    void downloads()
    {
        QFETCH(int, sensor);
        QFETCH(int, recorded);
        QFETCH(int, startBlock);
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QFETCH(int, stored);
        QFETCH(QString, lastLine);

        sim::SimConfig config;
        config.loggerId = 258;
        config.blockCounts.fill(0);
        // Translates the sensor numbers of the table into the simulator's own indexes; slot 0 only
        // fills the gap, as numbering starts at 1. The other counts stay 0, so asking for the
        // wrong sensor would find no blocks.
        const int simIndex[] = {0, sim::Acc, sim::Mag, sim::Pressure, sim::Light, sim::Temp};
        config.blockCounts[size_t(simIndex[sensor])] = quint32(recorded);
        sim::PtyServer server(config);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        sim::SimFaults faults;
        // An empty fault gives an empty list, and value(0) then yields an empty string where f[0]
        // would be out of range.
        const QStringList f = fault.split(' ', Qt::SkipEmptyParts);
        if (f.value(0) == "mismatch") {
            faults.ackMismatchBlock = f[1].toInt();
            faults.ackMismatchAttempts = f[2].toInt();
        } else if (f.value(0) == "crc") {
            faults.badCrcBlock = f[1].toInt();
        } else if (f.value(0) == "short") {
            faults.shortPayloadBlock = f[1].toInt();
        } else if (f.value(0) == "silent") {
            faults.silent = true;
        } else if (f.value(0) == "hangup") {
            faults.hangUpBlock = f[1].toInt();
        }
        server.setFaults(faults);

        QString error;
        auto link = QtSerialLink::open(server.devicePath(), &error, SHORT_READ_TIMEOUT_MS);
        QVERIFY2(link, qPrintable(error));

        QTemporaryDir dir;
        // The fields are filled by position, so this relies on their order in DownloadJob.
        DownloadJob job{sensor, startBlock, "258", dir.filePath("dump.bin")};
        QStringList log;
        const DownloadOutcome result = runDownload(job, *link, [&](const QString &s) { log << s; });

        QCOMPARE(int(result), outcome);
        QFile file(job.path);
        // The file must exist after each outcome, even when the logger stayed silent; it then
        // holds just the header.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // Comparing sizes first reports both numbers on a mismatch, while the content check below
        // can only say that it failed.
        QCOMPARE(content.size(), DUMP_HEADER_BYTES + stored * sensorRegion(sensor)->block_length_bytes);
        QVERIFY(content == expectedDump(sensor, 258, qMax(startBlock, 1), stored));

        const QString all = log.join(QString());
        if (!lastLine.isEmpty())
            QVERIFY2(all.contains(lastLine), qPrintable(all));
        if (result != DownloadOutcome::Complete)
            QVERIFY(!all.contains("without errors"));
        // The path is the last log line even after a failure, provided some block was stored. A
        // complete download names it with none stored too, as when the start lies beyond the
        // count.
        if (stored > 0 || result == DownloadOutcome::Complete)
            QCOMPARE(log.last(), QString("Binary Path:\n%1\n").arg(job.path));
        // Every failed attempt is marked once.
        const int failedAttempts = f.value(0) == "mismatch" ? f[2].toInt() : 0;
        // Only the acknowledgement faults state their number of failed attempts: "mismatch 5 3"
        // expects three marks. For other rows the number is 0 and nothing is checked.
        if (failedAttempts)
            QCOMPARE(all.count(".. \n"), failedAttempts);
    }
};

// Creates a QCoreApplication rather than a GUI one, so the test needs no display.
QTEST_GUILESS_MAIN(TestDownloadWithSim)
#include "test_download_with_sim.moc"
