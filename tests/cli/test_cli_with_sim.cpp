// The tolmir program against simulated loggers on pseudo-terminals, through
// the real serial layer: what each command sends, what it prints, its exit
// status, and the files a download leaves.
#include "common/csv.h"
#include "common/expected_dump.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/port_list.h"
#include "sim/pty_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <csignal>
#include <unistd.h>
#include <memory>

namespace {

constexpr int PROCESS_TIMEOUT_MS = 60000;
const QString READ_HS = QStringLiteral("hs   65 00 00 00 00 04 00");
const QString READ_BODY = QStringLiteral("body 00 00 80 00 98 1B");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// A simulated logger with `blocks` recorded blocks of one sensor.
std::unique_ptr<sim::PtyServer> startLogger(quint32 id, int sensor = 4, int blocks = 0,
                                            const sim::SimFaults &faults = {}, quint8 state = 0)
{
    sim::SimConfig config;
    config.loggerId = id;
    config.deviceState = state;
    config.blockCounts.fill(0);
    if (sensor > 0)
        config.blockCounts[size_t(sensor - 1)] = quint32(blocks);
    auto server = std::make_unique<sim::PtyServer>(config);
    server->setFaults(faults);
    if (!server->start())
        qFatal("simulated logger: %s", qPrintable(server->errorString()));
    return server;
}

// A simulated logger with these block counts (acc, mag, pressure, light, temp)
// in its `recording`.
std::unique_ptr<sim::PtyServer> startLoggerWith(quint32 id, const std::array<quint32, 5> &blocks, quint32 recording = 0,
                                                const sim::SimFaults &faults = {})
{
    sim::SimConfig config;
    config.loggerId = id;
    config.recording = recording;
    for (size_t i = 0; i < blocks.size(); ++i)
        config.blockCounts[i] = blocks[i];
    auto server = std::make_unique<sim::PtyServer>(config);
    server->setFaults(faults);
    if (!server->start())
        qFatal("simulated logger: %s", qPrintable(server->errorString()));
    return server;
}

QStringList frameLines(const sim::PtyServer &server)
{
    QStringList lines;
    for (const sim::SimFrame &f : server.frames())
        lines << f.toLogLine();
    return lines;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The files in `folder` and their contents.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.bin")}, QDir::Files))
        files.insert(name, fileBytes(QDir(folder).filePath(name)));
    return files;
}

int blockReads(const sim::PtyServer &server)
{
    return frameLines(server).filter("hs   6A").size();
}

// The name a dump file of `sensor` of logger `id` has for the moment `utc`.
QString nameAt(quint32 id, int sensor, const QDateTime &utc)
{
    return dumpFileName(QString::number(id), sensor, utc);
}

} // namespace

class TestCliWithSim : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QMap<QString, QString> extraEnv_; // set for one test, on top of HOME

    // `extraPorts`: TOLMIR_EXTRA_PORTS, when not empty. `launcher`: the
    // program (and its arguments) that starts tolmir, when not empty.
    QProcess *startTolmir(const QStringList &args, const QStringList &extraPorts = {},
                          const QStringList &launcher = {})
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        // The desktop's folders are read from HOME's .config, not the caller's.
        env.remove("XDG_CONFIG_HOME");
        env.remove("TOLMIR_PORTS_LIKE");
        for (auto it = extraEnv_.cbegin(); it != extraEnv_.cend(); ++it)
            env.insert(it.key(), it.value());
        if (!extraPorts.isEmpty())
            env.insert("TOLMIR_EXTRA_PORTS", extraPorts.join(':'));
        p->setProcessEnvironment(env);
        if (launcher.isEmpty())
            p->start(QStringLiteral(TOLMIR_EXE), args);
        else
            p->start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral(TOLMIR_EXE)} + args);
        p->closeWriteChannel(); // standard input is not a terminal
        return p;
    }

    Run finish(QProcess *p)
    {
        Run r;
        if (!p->waitForFinished(PROCESS_TIMEOUT_MS))
            qWarning("tolmir did not finish");
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.out = QString::fromLocal8Bit(p->readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p->readAllStandardError());
        delete p;
        return r;
    }

    Run tolmir(const QStringList &args, const QStringList &extraPorts = {})
    {
        return finish(startTolmir(args, extraPorts));
    }

    // A running tolmir's output so far; take() adds what has come since.
    struct Live {
        explicit Live(QProcess *p) : process(p) {}
        QProcess *process;
        QString out;
        QString err;
        void take()
        {
            out += QString::fromLocal8Bit(process->readAllStandardOutput());
            err += QString::fromLocal8Bit(process->readAllStandardError());
        }
    };

    QString documents() const { return home_.filePath("Documents"); }

private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        QVERIFY(QDir(home_.path()).mkpath("Documents"));
    }

    // Every command: the frames the logger received, the exit status and the key output.
    void commands_data()
    {
        QTest::addColumn<QStringList>("args");   // %PORT stands for the logger's path
        QTest::addColumn<int>("state");          // the logger's state before
        QTest::addColumn<QString>("fault");      // ack status fault OP:A:S, or empty
        QTest::addColumn<QStringList>("frames"); // each received frame starts with its entry
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("output"); // on standard output
        QTest::addColumn<QString>("message");    // on standard error

        const QStringList read{READ_HS, READ_BODY};
        const QStringList stateWrite{"hs   66 00 00 00 00 04 00"};
        QTest::newRow("info") << QStringList{"info", "--port", "%PORT"} << 0 << "" << read << 0
                              << QStringList{"Logger ID:", "4711", "Tolmir Motion V1.2", "Acc.", "Light"} << "";
        QTest::newRow("info json") << QStringList{"info", "--port", "%PORT", "--json"} << 0 << "" << read << 0
                                   << QStringList{"\"logger_id\": 4711", "\"days_left\"", "\"written_sectors\": 6"}
                                   << "";
        QTest::newRow("set-time") << QStringList{"set-time", "--port", "%PORT"} << 0 << ""
                                  << QStringList{"hs   66 00 00 00 00 07 00", "body 01 05 04"} + read << 0
                                  << QStringList{documents() + "/Info_Motion4711_"} << "Logger Time (UTC):";
        QTest::newRow("set-time no file") << QStringList{"set-time", "--port", "%PORT", "--no-info-file"} << 0 << ""
                                          << QStringList{"hs   66 00 00 00 00 07 00", "body 01 05 04"} + read << 0
                                          << QStringList{} << "Logger Time (UTC):";
        QTest::newRow("set-time refused") << QStringList{"set-time", "--port", "%PORT", "--no-info-file"} << 0
                                          << "0x66:2:1"
                                          << QStringList{"hs   66 00 00 00 00 07 00", "body 01 05 04"} << 1
                                          << QStringList{} << "set time: refused by the logger (status 0x01)";
        // Factory mode 0x1B with the magnetometer off is 0x19; 50 Hz is rate 3; the rest as read.
        QTest::newRow("config") << QStringList{"config", "--port", "%PORT", "--acc-rate", "50", "--mag", "off"} << 0
                                << "" << read + QStringList{"hs   66 00 00 00 00 14 00", "body 8F 01 01 19 8F 02 01 03 8F 03 01 01 8F 04 01 02 8F 0B 01 55"} + read
                                << 0 << QStringList{"[3] 50 Hz", "Mag.    [0] OFF"} << "";
        QTest::newRow("config not taken") << QStringList{"config", "--port", "%PORT", "--acc-range", "16"} << 0
                                          << "0x66:2:3"
                                          << read + QStringList{"hs   66 00 00 00 00 14 00", "body 8F 01 01 1B"} + read
                                          << 1 << QStringList{}
                                          << "--acc-range 16 asked, the logger holds 4 (refused by the logger (status 0x03))";
        QTest::newRow("config shows only") << QStringList{"config", "--port", "%PORT"} << 0 << "" << read << 0
                                           << QStringList{"[2] 25 Hz"} << "";
        QTest::newRow("start") << QStringList{"start", "--port", "%PORT"} << 0 << ""
                               << read + stateWrite + QStringList{"body 01 13 01 01 97 4F"} + read << 0
                               << QStringList{"Active/StandBy: [1] Active"} << "";
        QTest::newRow("start when active") << QStringList{"start", "--port", "%PORT"} << 1 << "" << read << 0
                                           << QStringList{"Active/StandBy: [1] Active"} << "already active: nothing sent";
        QTest::newRow("stop") << QStringList{"stop", "--port", "%PORT"} << 1 << ""
                              << read + stateWrite + QStringList{"body 01 13 01 00 B6 5F"} + read << 0
                              << QStringList{"Active/StandBy: [0] Standby"} << "";
        QTest::newRow("stop when standby") << QStringList{"stop", "--port", "%PORT"} << 0 << "" << read << 0
                                           << QStringList{} << "already in standby: nothing sent";
        // An erase is read back: each erased sensor's block count must be 0.
        const auto countOf = [](int sensor) {
            return QStringList{"hs   65 00 00 00 00 02 00",
                               QStringLiteral("body 0F %1").arg(QString::number(sensorRegion(sensor)->count_record_id, 16).rightJustified(2, '0').toUpper())};
        };
        QStringList everyCount;
        for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor)
            everyCount += countOf(sensor);
        // With --yes, what the erase destroys is told first, from a configuration read.
        QTest::newRow("erase light") << QStringList{"erase", "light", "--port", "%PORT", "--yes"} << 0 << ""
                                     << read + QStringList{"hs   6C 01 00 08 00 00 00"} + read + countOf(4) << 0
                                     << QStringList{"Light Written Sector: 0"}
                                     << "erase: light: 3 blocks on the logger; no light file of this logger in ";
        QTest::newRow("erase all") << QStringList{"erase", "all", "--port", "%PORT", "--yes"} << 0 << ""
                                   << read + QStringList{"hs   6C 01 00 FF 00 00 00"} + read + everyCount << 0
                                   << QStringList{"Acc. Written Sector: 0", "Temp. Written Sector: 0"}
                                   << "erase: pressure: no blocks on the logger";
        // A refusal is not the last word either: the counts are read back.
        QTest::newRow("erase refused") << QStringList{"erase", "light", "--port", "%PORT", "--yes"} << 0 << "0x6C:2:1"
                                       << read + QStringList{"hs   6C 01 00 08 00 00 00"} + read + countOf(4) << 1
                                       << QStringList{"Light Written Sector: 6"}
                                       << "not erased: erase light: refused by the logger (status 0x01); "
                                          "the logger still holds 3 blocks of light";
        QTest::newRow("erase unconfirmed") << QStringList{"erase", "acc", "--port", "%PORT"} << 0 << "" << QStringList{}
                                           << 2 << QStringList{} << "not confirmed, nothing sent";
        // The configuration and the block count are each read once: the
        // folder's check and the download share them.
        const QStringList lightCount{"hs   65 00 00 00 00 02 00", "body 0F 08"};
        QTest::newRow("download") << QStringList{"download", "light", "--port", "%PORT"} << 0 << ""
                                  << read + lightCount + QStringList{"hs   6A 00 52 E1 00 01 08", "hs   6A 02 52 E1 00 01 08", "hs   6A 04 52 E1 00 01 08"}
                                  << 0 << QStringList{documents() + "/TolmirMotion4711_Light_Data_"} << "light: 3/3 blocks";
    }
    void commands()
    {
        QFETCH(QStringList, args);
        QFETCH(int, state);
        QFETCH(QString, fault);
        QFETCH(QStringList, frames);
        QFETCH(int, exitCode);
        QFETCH(QStringList, output);
        QFETCH(QString, message);

        sim::SimFaults faults;
        if (!fault.isEmpty()) {
            const QStringList f = fault.split(':');
            faults.statusOpcode = quint8(f[0].toUInt(nullptr, 16));
            faults.statusAck = f[1].toInt();
            faults.status = quint8(f[2].toUInt());
        }
        auto server = startLogger(4711, 4, 3, faults, quint8(state));
        const Run r = tolmir(args.replaceInStrings("%PORT", server->devicePath()));
        QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1\n%2%3").arg(r.exitCode).arg(r.out, r.err)));

        const QStringList received = frameLines(*server);
        QVERIFY2(received.size() == frames.size(), qPrintable(received.join('\n')));
        for (int i = 0; i < frames.size(); ++i)
            QVERIFY2(received[i].startsWith(frames[i]), qPrintable(received[i] + " / " + frames[i]));
        for (const QString &text : output)
            QVERIFY2(r.out.contains(text), qPrintable(r.out));
        if (!message.isEmpty())
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // A single port's lines carry no prefix.
        QVERIFY(!r.out.contains(server->devicePath() + ": "));
        if (exitCode != 0)
            QVERIFY2(!r.err.trimmed().isEmpty(), "a failure says what failed");
    }

    // What set-time and erase say is what they read back, not what was acknowledged.
    void saysWhatWasReadBack()
    {
        sim::SimFaults keeps;
        keeps.clockKeepsTime = true;
        sim::SimConfig config;
        config.deviceTime = 850000000; // 2026-12-07 23:06:40 UTC, far from the PC's clock
        config.freezeTime = true;
        auto clock = std::make_unique<sim::PtyServer>(config);
        clock->setFaults(keeps);
        QVERIFY(clock->start());
        const Run t = tolmir({"set-time", "--port", clock->devicePath(), "--no-info-file"});
        QVERIFY2(t.exitCode == 1, qPrintable(t.err));
        QVERIFY2(t.err.contains("clock NOT set: the logger reports 2026-12-07T23:06:40Z, "), qPrintable(t.err));

        sim::SimFaults cut;
        cut.eraseAckCut = true;
        auto erase = startLogger(4711, 4, 3, cut);
        const Run e = tolmir({"erase", "all", "--port", erase->devicePath(), "--yes"});
        QVERIFY2(e.exitCode == 0, qPrintable(e.err));
        QVERIFY2(e.err.contains("erased, though its acknowledgement was lost or refused (short reply"), qPrintable(e.err));
        QVERIFY(e.out.contains("Light Written Sector: 0"));
    }

    // What a command writes: the info file as the window writes it, the dump file byte for byte.
    void filesOfSetTimeAndDownload()
    {
        auto server = startLogger(4711, 1, 5);
        QTemporaryDir dir;
        const Run d = tolmir({"download", "acc", "--port", server->devicePath(), "--dir", dir.path(), "--from", "2"});
        QCOMPARE(d.exitCode, 0);
        const QString path = d.out.trimmed();
        QVERIFY2(QFileInfo(path).fileName().startsWith("TolmirMotion4711_Acc_Data_"), qPrintable(path));
        QCOMPARE(QFileInfo(path).absolutePath(), dir.path());
        QVERIFY(fileBytes(path) == expectedDump(1, 4711, 2, 4));

        const Run t = tolmir({"set-time", "--port", server->devicePath()});
        QCOMPARE(t.exitCode, 0);
        const QString info = fileBytes(t.out.trimmed());
        QVERIFY2(info.startsWith("Information File of TOLMIR Motion No.4711\n"), qPrintable(info.left(80)));
        QVERIFY(info.contains("Written Acc. Data Block Nr.\t\t160\n"));
    }

    // Without --dir, files go where the desktop's user-dirs.dirs puts
    // Documents, in the desktop's language; ~/Documents when it names none
    // or names the home folder itself (a folder switched off).
    void documentsFolderOfTheDesktop_data()
    {
        QTest::addColumn<QString>("userDirs"); // ~/.config/user-dirs.dirs, "-" for none
        QTest::addColumn<QString>("expected"); // relative to HOME, or absolute (%OTHER)
        QTest::newRow("German desktop") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                        << "Dokumente";
        QTest::newRow("outside the home folder") << "XDG_DOCUMENTS_DIR=\"%OTHER\"\n"
                                                 << "%OTHER";
        QTest::newRow("none named") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                    << "Documents";
        QTest::newRow("switched off") << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"
                                      << "Documents";
        QTest::newRow("no user-dirs.dirs") << "-"
                                           << "Documents";
    }
    void documentsFolderOfTheDesktop()
    {
        QFETCH(QString, userDirs);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QTemporaryDir other;
        QVERIFY(home.isValid() && other.isValid());
        userDirs.replace("%OTHER", other.path());
        expected = expected == "%OTHER" ? other.path() : home.filePath(expected);
        QVERIFY(QDir(home.path()).mkpath(".config"));
        QVERIFY(QDir().mkpath(expected));
        if (userDirs != "-")
            QVERIFY(writeFile(home.filePath(".config/user-dirs.dirs"), userDirs.toUtf8()));
        extraEnv_.insert("HOME", home.path());
        auto server = startLogger(4711, 4, 2);
        const Run r = tolmir({"download", "light", "--port", server->devicePath()});
        extraEnv_.clear();
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(QFileInfo(r.out.trimmed()).absolutePath(), expected);
    }

    // A hang-up at a block, then --resume: the file equals an uninterrupted download of the same range.
    void resumeAfterHangUp_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("hangUpBlock");
        QTest::newRow("from the first block") << 1 << 4;
        QTest::newRow("from block 3") << 3 << 5;
    }
    void resumeAfterHangUp()
    {
        QFETCH(int, from);
        QFETCH(int, hangUpBlock);
        constexpr int BLOCKS = 7;
        QTemporaryDir dir;
        QString path;
        {
            sim::SimFaults faults;
            faults.hangUpBlock = hangUpBlock;
            auto server = startLogger(77, 1, BLOCKS, faults);
            const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--dir", dir.path(), "--from",
                                  QString::number(from)});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("Connection to the logger lost"), qPrintable(r.err));
            const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files);
            QCOMPARE(files.size(), 1);
            path = dir.filePath(files.first());
            QVERIFY(fileBytes(path) == expectedDump(1, 77, from, hangUpBlock - from));
            const QString resume = QStringLiteral("tolmir download acc --port %1 --resume %2%3")
                                       .arg(server->devicePath(), path,
                                            from > 1 ? QStringLiteral(" --from %1").arg(from) : QString());
            QVERIFY2(r.err.contains(resume), qPrintable(r.err));
        }
        auto server = startLogger(77, 1, BLOCKS);
        const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--resume", path, "--from",
                              QString::number(from)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out.trimmed(), path);
        QVERIFY(fileBytes(path) == expectedDump(1, 77, from, BLOCKS - from + 1));
        // The blocks already in the file are not fetched again, but for the
        // file's first and last, fetched once each to see that the logger
        // still holds them (one when the file holds a single block).
        const int compared = hangUpBlock - from > 1 ? 2 : 1;
        QCOMPARE(frameLines(*server).filter("hs   6A").size(), compared + BLOCKS - hangUpBlock + 1);
    }

    void resumeCutsAPartialBlock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.bin");
        QVERIFY(writeFile(path, expectedDump(4, 77, 1, 2) + QByteArray(300, '\x5A')));
        auto server = startLogger(77, 4, 5);
        const Run r = tolmir({"download", "light", "--port", server->devicePath(), "--resume", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("cut a partial block of 300 bytes"), qPrintable(r.err));
        QVERIFY(fileBytes(path) == expectedDump(4, 77, 1, 5));
    }

    // Another logger's or sensor's file is refused and left as it was.
    void resumeRefused_data()
    {
        QTest::addColumn<quint32>("fileLogger");
        QTest::addColumn<int>("fileSensor");
        QTest::addColumn<QString>("says");
        QTest::newRow("another logger") << quint32(999) << 1 << "holds data of logger 999, not of the connected logger 77";
        QTest::newRow("another sensor") << quint32(77) << 2 << "holds mag data, not acc data";
    }
    void resumeRefused()
    {
        QFETCH(quint32, fileLogger);
        QFETCH(int, fileSensor);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString path = dir.filePath("other.bin");
        const QByteArray before = expectedDump(fileSensor, fileLogger, 1, 1) + QByteArray(10, '\x01');
        QVERIFY(writeFile(path, before));
        auto server = startLogger(77, 1, 4);
        const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--resume", path});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(fileBytes(path) == before);
        QCOMPARE(frameLines(*server), QStringList({READ_HS, READ_BODY}));
    }

    // Ctrl-C: the download stops at a block boundary with whole blocks in the file.
    void interruptStopsAtABlockBoundary()
    {
        auto server = startLogger(55, 4, 200000);
        QTemporaryDir dir;
        QProcess *p = startTolmir({"download", "light", "--port", server->devicePath(), "--dir", dir.path()});
        QTRY_VERIFY_WITH_TIMEOUT(server->frames().size() > 50, 10000);
        ::kill(pid_t(p->processId()), SIGINT);
        const Run r = finish(p);
        QVERIFY2(r.exitCode == 2, qPrintable(r.err));
        QVERIFY2(r.err.contains("Download stopped by the user before block"), qPrintable(r.err));
        QVERIFY2(r.err.contains("--resume " + dir.path()), qPrintable(r.err));
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray content = fileBytes(dir.filePath(files.first()));
        const int blocks = (content.size() - DUMP_HEADER_BYTES) / 1024;
        QVERIFY(blocks > 0 && blocks < 200000);
        QVERIFY(content == expectedDump(4, 55, 1, blocks));
    }

    // Three loggers in one command, one of them hangs up: the others' files are whole.
    void threeLoggersOneFails()
    {
        sim::SimFaults hangUp;
        hangUp.hangUpBlock = 3;
        auto a = startLogger(201, 1, 6);
        auto b = startLogger(202, 1, 6, hangUp);
        auto c = startLogger(203, 1, 6);
        QTemporaryDir dir;
        const Run r = tolmir({"download", "acc", "--port", a->devicePath(), "--port", b->devicePath(), "--port",
                              c->devicePath(), "--dir", dir.path()});
        QCOMPARE(r.exitCode, 1);
        for (const auto &[server, id] : {std::pair{a.get(), 201u}, std::pair{c.get(), 203u}}) {
            const QRegularExpression line(QStringLiteral("^%1 \\[%2\\]: (/.*\\.bin)$")
                                              .arg(QRegularExpression::escape(server->devicePath()))
                                              .arg(id),
                                          QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(r.out);
            QVERIFY2(m.hasMatch(), qPrintable(r.out));
            QVERIFY(fileBytes(m.captured(1)) == expectedDump(1, id, 1, 6));
        }
        // The summary names the logger pulled out and why, in the word every line uses for it.
        const QRegularExpression failed(QStringLiteral("^%1 +202 .*interrupted: .*Connection to the logger lost")
                                            .arg(QRegularExpression::escape(b->devicePath())),
                                        QRegularExpression::MultilineOption);
        QVERIFY2(failed.match(r.out).hasMatch(), qPrintable(r.out));
        QVERIFY2(r.err.contains(b->devicePath() + " [202]: "), qPrintable(r.err));
    }

    // A bad command line or input: refused with one line, the right status, nothing sent.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command";
        QTest::newRow("unknown sensor") << QStringList{"download", "gyro", "--port", "%PORT"} << 2 << "unknown sensor";
        QTest::newRow("value outside a list") << QStringList{"config", "--port", "%PORT", "--mag-rate", "25"} << 2
                                              << "not one of 10, 20, 50";
        QTest::newRow("missing port") << QStringList{"start"} << 2 << "start needs --port PATH";
        QTest::newRow("port that does not exist") << QStringList{"info", "--port", "/dev/tolmir-no-such-port"} << 1
                                                  << "does not exist";
        QTest::newRow("download into a missing folder") << QStringList{"download", "acc", "--port", "%PORT", "--dir", "%DIR/none"}
                                                        << 3 << "The folder %DIR/none does not exist";
        QTest::newRow("resume a text file") << QStringList{"download", "acc", "--port", "%PORT", "--resume", "%TEXT"} << 3
                                            << "cannot resume: %TEXT: not a log dump";
        QTest::newRow("verify a text file") << QStringList{"verify", "%TEXT"} << 3 << "not a log dump";
        QTest::newRow("verify an empty file") << QStringList{"verify", "%EMPTY"} << 3 << "empty file";
        QTest::newRow("verify a cut file") << QStringList{"verify", "%GOOD", "%CUT"} << 3
                                           << "partial block at the end (100 bytes)";
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("text.txt"), "Logger readings, 12 May\n"));
        QVERIFY(writeFile(dir.filePath("empty.bin"), QByteArray()));
        QVERIFY(writeFile(dir.filePath("good.bin"), expectedDump(5, 9, 1, 2)));
        QVERIFY(writeFile(dir.filePath("cut.bin"), expectedDump(5, 9, 1, 2) + QByteArray(100, '\0')));
        auto server = startLogger(9);
        args.replaceInStrings("%PORT", server->devicePath());
        args.replaceInStrings("%TEXT", dir.filePath("text.txt"));
        args.replaceInStrings("%EMPTY", dir.filePath("empty.bin"));
        args.replaceInStrings("%GOOD", dir.filePath("good.bin"));
        args.replaceInStrings("%CUT", dir.filePath("cut.bin"));
        args.replaceInStrings("%DIR", dir.path());
        says.replace("%TEXT", dir.filePath("text.txt"));
        says.replace("%DIR", dir.path());

        const Run r = tolmir(args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1: %2").arg(r.exitCode).arg(r.err)));
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        QVERIFY(server->frames().isEmpty());
        if (args.first() == "verify") {
            QVERIFY2(r.out.contains(dir.filePath("good.bin") + ": log dump, logger 9, sensor temp, 2 whole blocks, "
                                                               "0 trailing bytes, ok")
                         || !args.contains(dir.filePath("good.bin")),
                     qPrintable(r.out));
        } else {
            QCOMPARE(r.err.trimmed().count('\n'), 0);
        }
    }

    // The system's ports first, then the extra paths in their order.
    void portsListsTheExtraPathsLast()
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOLMIR_EXTRA_PORTS", "/tmp/logger-b:/tmp/logger-a");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TOLMIR_EXE), {"ports"});
        const Run r = finish(p);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.mid(lines.size() - 2), QStringList({"/tmp/logger-b", "/tmp/logger-a"}));
        for (const QString &line : lines.mid(0, lines.size() - 2))
            QCOMPARE(line.count('\t'), 4);
    }

    // --port all: the loggers that answer; a held port is reported and skipped, a
    // silent one and a path that is not there are passed over without a word.
    void allPortsTakesTheLoggersThatAnswer()
    {
        sim::SimFaults silent;
        silent.silent = true;
        auto a = startLogger(501, 4, 3);
        auto b = startLogger(502, 4, 3);
        auto held = startLogger(503, 4, 3);
        auto mute = startLogger(504, 4, 3, silent);
        QSerialPort holder(held->devicePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        QTemporaryDir dir;
        const QString missing = dir.filePath("not-plugged");
        const QStringList extra{a->devicePath(), held->devicePath(), mute->devicePath(), missing, b->devicePath()};

        const Run r = tolmir({"download", "light", "--port", "all", "--dir", dir.path()}, extra);
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        // A dump and the info file of each logger that answered.
        QCOMPARE(QDir(dir.path()).entryList({"*.bin"}, QDir::Files).size(), 2);
        QCOMPARE(QDir(dir.path()).entryList({"Info_Motion50[12]_*.txt"}, QDir::Files).size(), 2);
        for (const auto &[server, id] : {std::pair{a.get(), 501u}, std::pair{b.get(), 502u}}) {
            const QRegularExpression line(QStringLiteral("^%1 \\[%2\\]: (/.*\\.bin)$")
                                              .arg(QRegularExpression::escape(server->devicePath()))
                                              .arg(id),
                                          QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = line.match(r.out);
            QVERIFY2(m.hasMatch(), qPrintable(r.out));
            QVERIFY(fileBytes(m.captured(1)) == expectedDump(4, id, 1, 3));
        }
        QVERIFY2(r.err.contains(held->devicePath() + ": skipped: " + held->devicePath() + " is in use by another program"),
                 qPrintable(r.err));
        QVERIFY(held->frames().isEmpty());
        // The summary has the loggers found, and only them.
        QCOMPARE(r.out.count(QRegularExpression("^/\\S+ +50[12] .* ok$", QRegularExpression::MultilineOption)), 2);
        for (const QString &quiet : {held->devicePath() + " ", mute->devicePath(), missing})
            QVERIFY2(!r.out.contains(quiet) && !(quiet.endsWith(' ') ? false : r.err.contains(quiet)),
                     qPrintable(quiet + "\n" + r.out + r.err));

        // No logger among the ports, or no port at all: an error that says so.
        const Run none = tolmir({"info", "--port", "all"}, {mute->devicePath(), held->devicePath(), missing});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.contains(QStringLiteral("--port all: no logger found: no logger answered on %1; %2 held by "
                                                  "another program")
                                       .arg(mute->devicePath(), held->devicePath())),
                 qPrintable(none.err));
        if (!loggerPortCandidates().isEmpty())
            QSKIP("this machine has USB serial ports of its own");
        const Run nothing = tolmir({"info", "--port", "all"}, {missing});
        QCOMPARE(nothing.exitCode, 1);
        QVERIFY2(nothing.err.contains("--port all: no logger found: there is no USB serial port"), qPrintable(nothing.err));
    }

    // The station: loggers plugged in one after the other; one is pulled out at
    // a block and plugged in again on another path, and its file is continued;
    // a held port is reported once and taken when it is free; a silent one is
    // passed over. Ctrl-C then ends the station.
    void stationContinuesAPulledLogger_data()
    {
        QTest::addColumn<QString>("sensors");
        QTest::addColumn<QVector<int>>("blocks"); // per sensor; the light one is pulled out
        QTest::newRow("one sensor") << "light" << QVector<int>{0, 0, 0, 12, 0};
        QTest::newRow("every sensor") << "all" << QVector<int>{3, 0, 2, 12, 0};
    }
    void stationContinuesAPulledLogger()
    {
        QFETCH(QString, sensors);
        QFETCH(QVector<int>, blocks);
        constexpr int LIGHT = 4;
        constexpr int PULLED_AT = 5;
        const int lightBlocks = blocks[LIGHT - 1];
        QTemporaryDir links;
        QTemporaryDir dir;
        const QString pathA = links.filePath("a"), pathB = links.filePath("b"), pathAgain = links.filePath("c"),
                      pathHeld = links.filePath("d"), pathSilent = links.filePath("e");
        const QString record = links.filePath("record.csv");
        const auto plug = [&blocks](quint32 id, const QString &path, const sim::SimFaults &faults = {}) {
            sim::SimConfig config;
            config.loggerId = id;
            for (int s = 0; s < SENSOR_COUNT; ++s)
                config.blockCounts[size_t(s)] = quint32(blocks[s]);
            auto server = std::make_unique<sim::PtyServer>(config);
            server->setFaults(faults);
            server->setLinkPath(path);
            if (!server->start())
                qFatal("simulated logger: %s", qPrintable(server->errorString()));
            return server;
        };

        // Held by another program before the station starts. (Opened by its
        // link's path: the lock file that tells a root user of it is named so.)
        auto held = plug(403, pathHeld);
        QSerialPort holder(pathHeld);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        sim::SimFaults silent;
        silent.silent = true;
        auto mute = plug(404, pathSilent, silent);

        Live live{startTolmir({"watch", "download", sensors, "--dir", dir.path(), "--log", record},
                              {pathA, pathB, pathAgain, pathHeld, pathSilent})};
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.err.contains("waiting for loggers")), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT((live.take(), live.err.contains(pathHeld + ": skipped: ")), qPrintable(live.err), 20000);

        sim::SimFaults pull;
        pull.hangUpBlock = PULLED_AT; // only the light region reaches it
        auto a = plug(401, pathA, pull);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(pathA + " [401]: interrupted: ")), 20000);
        QVERIFY2(live.out.contains(QString("keeps %1 whole blocks: plug the logger in again to continue").arg(PULLED_AT - 1)),
                 qPrintable(live.out));
        // Unplugged: its link goes before another logger is plugged in, whose
        // pseudo-terminal may take the number the hung-up line gave back.
        a->stop();
        auto b = plug(402, pathB);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(pathB + " [402]: done, safe to unplug")), 20000);

        holder.close();
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(pathHeld + " [403]: done, safe to unplug")), 20000);
        QCOMPARE(live.err.count(pathHeld + ": skipped: "), 1);

        auto again = plug(401, pathAgain);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(pathAgain + " [401]: done, safe to unplug")), 20000);

        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString out = live.out + r.out, err = live.err + r.err;
        QVERIFY2(r.exitCode == 0, qPrintable(out + err));
        QVERIFY2(err.contains("station stopped: 3 done, 0 interrupted, 0 failed"), qPrintable(err));
        QVERIFY2(!(out + err).contains(pathSilent), qPrintable(out + err));

        // One file per logger and recorded sensor, each the logger's memory;
        // the pulled one continued, not fetched again.
        const QStringList files = QDir(dir.path()).entryList({"*.bin"}, QDir::Files);
        int expectedFiles = 0;
        for (quint32 id : {401u, 402u, 403u}) {
            for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor) {
                const QStringList own = files.filter(QString("TolmirMotion%1%2").arg(id).arg(sensorRegion(sensor)->file_infix));
                QCOMPARE(own.size(), blocks[sensor - 1] > 0 ? 1 : 0);
                if (own.isEmpty())
                    continue;
                ++expectedFiles;
                QVERIFY2(fileBytes(dir.filePath(own.first())) == expectedDump(sensor, id, 1, blocks[sensor - 1]),
                         qPrintable(own.first()));
            }
        }
        QCOMPARE(files.size(), expectedFiles);
        // The light blocks from the one cut off on, and each file's first and
        // last block once more, to check that the logger still holds what the
        // file does (every file here holds more than one block).
        QCOMPARE(frameLines(*again).filter("hs   6A").size(), lightBlocks - PULLED_AT + 1 + 2 * (expectedFiles / 3));

        // The record: a line per visit (four), under its header; the pulled
        // logger's first visit interrupted with the light blocks it kept.
        const QList<QMap<QString, QString>> visits = csvRecords(QString::fromUtf8(fileBytes(record)));
        QCOMPARE(visits.size(), 4);
        const QString light401 = dir.filePath(files.filter("TolmirMotion401_Light_").first());
        const auto fileBlocks = [](const QMap<QString, QString> &visit, const QString &file) {
            const int at = visit["Files"].split("; ").indexOf(file);
            return at < 0 ? QString() : visit["Blocks"].split("; ").value(at);
        };
        QList<QMap<QString, QString>> interrupted;
        for (const auto &visit : visits)
            if (visit["Outcome"].startsWith("interrupted: "))
                interrupted << visit;
        QCOMPARE(interrupted.size(), 1);
        QCOMPARE(interrupted[0]["Port"], pathA);
        QCOMPARE(interrupted[0]["Logger ID"], QString("401"));
        QCOMPARE(fileBlocks(interrupted[0], light401), QString::number(PULLED_AT - 1));
        QVERIFY2(interrupted[0]["Outcome"].contains("Connection to the logger lost"), qPrintable(interrupted[0]["Outcome"]));
        QVERIFY(interrupted[0]["UTC"].contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT[0-9:]{8}Z$")));
        int done = 0;
        for (const auto &visit : visits)
            if (visit["Outcome"] == "done") {
                ++done;
                if (visit["Port"] == pathAgain) {
                    QCOMPARE(visit["Logger ID"], QString("401"));
                    QCOMPARE(fileBlocks(visit, light401), QString::number(lightBlocks));
                }
            }
        QCOMPARE(done, 3);
    }

    // Ctrl-C while the station downloads: stopped at a block boundary, the
    // files closed with whole blocks, the way to continue said.
    void stationStopsAtABlockBoundary()
    {
        QTemporaryDir links;
        QTemporaryDir dir;
        sim::SimConfig config;
        config.loggerId = 405;
        config.blockCounts = {0, 0, 0, 200000, 0};
        sim::PtyServer server(config);
        server.setLinkPath(links.filePath("a"));
        QVERIFY(server.start());
        Live live{startTolmir({"watch", "download", "light", "--dir", dir.path()}, {links.filePath("a")})};
        QTRY_VERIFY_WITH_TIMEOUT(server.frames().size() > 50, 20000);
        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString out = live.out + r.out, allErr = live.err + r.err;
        QVERIFY2(r.exitCode == 2, qPrintable(out + allErr));
        QVERIFY2(allErr.contains("stopping: waiting for 1 logger to close its files"), qPrintable(allErr));
        QVERIFY2(allErr.contains("station stopped: 0 done, 1 interrupted, 0 failed"), qPrintable(allErr));
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString path = dir.filePath(files.first());
        const QByteArray content = fileBytes(path);
        const int blocks = (content.size() - DUMP_HEADER_BYTES) / 1024;
        QVERIFY(blocks > 0 && content == expectedDump(4, 405, 1, blocks));
        QVERIFY2(out.contains(QString("%1 [405]: stopped: %2 keeps %3 whole blocks; continue it with: "
                                      "tolmir download light --port %1 --dir %4")
                                  .arg(links.filePath("a"), path)
                                  .arg(blocks)
                                  .arg(dir.path())),
                 qPrintable(out));
    }

    // watch info --json: one JSON object a line on standard output, the station's own lines elsewhere.
    void stationJsonLines()
    {
        QTemporaryDir links;
        sim::SimConfig config;
        config.loggerId = 406;
        sim::PtyServer server(config);
        server.setLinkPath(links.filePath("a"));
        QVERIFY(server.start());
        Live live{startTolmir({"watch", "info", "--json"}, {links.filePath("a")})};
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.err.contains("[406]: done, safe to unplug")), 20000);
        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = (live.out + r.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QJsonObject object = QJsonDocument::fromJson(lines.first().toUtf8()).object();
        QCOMPARE(object.value("logger_id").toDouble(), 406.0);
        QCOMPARE(object.value("port").toString(), links.filePath("a"));
    }

    // A port another program holds is refused, not shared.
    void busyPortIsRefused()
    {
        auto server = startLogger(9);
        QSerialPort holder(server->devicePath());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        const Run r = tolmir({"info", "--port", server->devicePath()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("in use by another program"), qPrintable(r.err));
        QVERIFY(server->frames().isEmpty());
    }

    // Every sensor with blocks gets a file equal to the logger's memory, the
    // empty ones none; a second run over the folder leaves them alone,
    // fetching only each file's first and last block to compare.
    void downloadAllThenAgain()
    {
        const std::array<quint32, 5> blocks{3, 0, 4, 0, 5};
        auto server = startLoggerWith(501, blocks);
        QTemporaryDir dir;
        const Run first = tolmir({"download", "all", "--port", server->devicePath(), "--dir", dir.path()});
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        QMap<QString, QByteArray> files = folderContents(dir.path());
        QCOMPARE(files.size(), 3);
        for (int sensor : {1, 3, 5}) {
            const QString name = files.keys().filter(QLatin1String(sensorRegion(sensor)->file_infix)).value(0);
            QVERIFY2(files.value(name) == expectedDump(sensor, 501, 1, int(blocks[size_t(sensor - 1)])), qPrintable(name));
            QVERIFY2(first.out.contains(dir.filePath(name) + '\n'), qPrintable(first.out));
        }
        for (const char *empty : {"mag", "light"})
            QVERIFY2(first.err.contains(QStringLiteral("%1: no blocks recorded: skipped, no file written").arg(empty)),
                     qPrintable(first.err));
        QVERIFY2(first.out.endsWith("logger 501: 3 files, 12 blocks (12 fetched now): ok\n"), qPrintable(first.out));

        server->clearFrames();
        const Run again = tolmir({"download", "all", "--port", server->devicePath(), "--dir", dir.path()});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(folderContents(dir.path()) == files);
        QCOMPARE(blockReads(*server), 2 * 3);
        for (const QString &name : files.keys())
            QVERIFY2(again.err.contains(QStringLiteral(": %1 holds all ").arg(dir.filePath(name))), qPrintable(again.err));
        QVERIFY2(again.err.contains(QStringLiteral("acc: %1 holds all 3 blocks: left alone")
                                        .arg(dir.filePath(files.keys().filter("_Acc_").value(0)))),
                 qPrintable(again.err));
        QVERIFY2(again.out.endsWith("logger 501: 3 files, 12 blocks (0 fetched now): ok\n"), qPrintable(again.out));

        // A list takes just the sensors named, in its order.
        QTemporaryDir listed;
        const Run list = tolmir({"download", "temp,mag,acc", "--port", server->devicePath(), "--dir", listed.path()});
        QVERIFY2(list.exitCode == 0, qPrintable(list.err));
        const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].contains("_Temp_Data_") && lines[1].contains("_Acc_Data_"), qPrintable(list.out));
        QCOMPARE(folderContents(listed.path()).size(), 2);
    }

    // A hang-up ends the work; the next run over the folder continues the
    // file (a torn block cut off first) instead of starting another, and
    // fetches the sensors not reached.
    void rerunAfterAHangUpContinues()
    {
        const std::array<quint32, 5> blocks{6, 0, 0, 0, 4};
        QTemporaryDir dir;
        sim::SimFaults hangUp;
        hangUp.hangUpBlock = 3;
        {
            auto server = startLoggerWith(502, blocks, 0, hangUp);
            const Run r = tolmir({"download", "all", "--port", server->devicePath(), "--dir", dir.path()});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("\nnot begun: mag, pressure, light, temp (the link to the logger was lost)\n"), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("continue it with: tolmir download all --port %1 --dir %2")
                                        .arg(server->devicePath(), dir.path())),
                     qPrintable(r.err));
            QVERIFY2(QRegularExpression("^logger 502: 1 file, 2 blocks \\(2 fetched now\\): interrupted: acc: download "
                                        "failed: Connection to the logger lost.*; not begun: mag, pressure, light, temp\n$")
                         .match(r.out.section('\n', -2))
                         .hasMatch(),
                     qPrintable(r.out));
            // Each failure is told once on standard error.
            QCOMPARE(r.err.count("acc: download failed: Connection to the logger lost"), 1);
        }
        const QStringList before = QDir(dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(before.size(), 1);
        const QString accFile = dir.filePath(before.first());
        QVERIFY(fileBytes(accFile) == expectedDump(1, 502, 1, 2));
        QFile torn(accFile);
        QVERIFY(torn.open(QIODevice::Append) && torn.write(QByteArray(700, '\x5A')) == 700);
        torn.close();

        auto server = startLoggerWith(502, blocks);
        const Run r = tolmir({"download", "all", "--port", server->devicePath(), "--dir", dir.path()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("acc: cut a partial block of 700 bytes from the end of %1").arg(accFile)),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("acc: %1 holds 2 of 6 blocks: continuing from block 3").arg(accFile)),
                 qPrintable(r.err));
        const QMap<QString, QByteArray> files = folderContents(dir.path());
        QCOMPARE(files.size(), 2);
        QVERIFY(fileBytes(accFile) == expectedDump(1, 502, 1, 6));
        QVERIFY(files.value(files.keys().filter("_Temp_").value(0)) == expectedDump(5, 502, 1, 4));
        // Blocks 1 and 2 once more to compare, then 3 to 6; and the four of temp.
        QCOMPARE(blockReads(*server), 2 + 4 + 4);
        QVERIFY2(r.out.endsWith("logger 502: 2 files, 10 blocks (8 fetched now): ok\n"), qPrintable(r.out));
    }

    // --then erase never takes data the files lack: a sensor the download did
    // not fetch, or a download from a later block.
    void readyAgainNeverErasesWhatTheFilesLack()
    {
        QTemporaryDir dir;
        auto server = startLoggerWith(621, {3, 0, 0, 4, 0});
        const Run light = tolmir({"download", "light", "--port", "all", "--dir", dir.path(), "--then", "erase"},
                                 {server->devicePath()});
        QCOMPARE(light.exitCode, 2);
        QVERIFY2(light.err.contains("not made ready again: the logger holds 3 blocks of acc, which this download did "
                                    "not fetch; nothing erased"),
                 qPrintable(light.err));
        const Run later = tolmir({"download", "acc", "--port", "all", "--dir", dir.path(), "--from", "2", "--then",
                                  "erase"},
                                 {server->devicePath()});
        QCOMPARE(later.exitCode, 2);
        QVERIFY2(later.err.contains("the download began at block 2"), qPrintable(later.err));
        QCOMPARE(frameLines(*server).filter("hs   6C").size(), 0);
        // Every sensor fetched: erased, and the clock set after it.
        const Run all = tolmir({"download", "all", "--port", "all", "--dir", dir.path(), "--then", "set-time",
                                "--then", "erase"},
                               {server->devicePath()});
        QVERIFY2(all.exitCode == 0, qPrintable(all.err));
        QCOMPARE(frameLines(*server).filter("hs   6C").size(), 1);
        QVERIFY2(all.err.indexOf("ready again: erase done") < all.err.indexOf("ready again: set-time done"),
                 qPrintable(all.err));
        // The logger's state at retrieval is kept beside the dumps (one file a
        // second of the downloads above: a slow machine may give each its own).
        QVERIFY(!QDir(dir.path()).entryList({QStringLiteral("Info_Motion621_*.txt")}, QDir::Files).isEmpty());

        // An erase is done when the memory reads back empty, not when it is
        // acknowledged: a logger that keeps its memory is not made ready.
        QTemporaryDir kept;
        sim::SimFaults keeps;
        keeps.eraseKeepsMemory = true;
        auto stubborn = startLoggerWith(622, {0, 0, 0, 4, 0}, 0, keeps);
        const Run erase = tolmir({"download", "all", "--port", "all", "--dir", kept.path(), "--no-info-file", "--then",
                                  "erase", "--then", "start"},
                                 {stubborn->devicePath()});
        QCOMPARE(erase.exitCode, 1);
        QVERIFY2(erase.err.contains("erase: the logger acknowledged the erase but still holds 4 blocks of light"),
                 qPrintable(erase.err));
        QVERIFY2(!erase.err.contains("ready again: erase done") && !erase.err.contains("ready again: start done"),
                 qPrintable(erase.err));
        QCOMPARE(QDir(kept.path()).entryList({QStringLiteral("Info_*")}, QDir::Files).size(), 0);
    }

    // A logger still logging is switched off and downloaded again before the
    // erase: that second download names the same files, and each file and
    // the closing line are told once all the same.
    void stepsAfterALoggingLoggerTellEachFileOnce()
    {
        QTemporaryDir dir;
        sim::SimConfig config;
        config.loggerId = 624;
        config.deviceState = 1;
        config.blockCounts.fill(0);
        config.blockCounts[0] = 3;
        config.blockCounts[3] = 4;
        sim::PtyServer server(config);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const Run run = tolmir({"download", "all", "--port", "all", "--dir", dir.path(), "--then", "erase", "--then",
                                "set-time", "--then", "start"},
                               {server.devicePath()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.err.contains("ready again: stop done"), qPrintable(run.err));
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 2);
        for (const QString &file : files)
            QVERIFY2(run.out.count(file) == 1, qPrintable(run.out));
        QVERIFY2(run.out.count("logger 624: ") == 1, qPrintable(run.out));
    }

    // Two downloads of one logger's data (two loggers of the same ID on two
    // ports) into one folder that holds its interrupted file, started
    // together: one continues the file, the other makes a new one; neither
    // writes into the other's file, and both end as the logger's memory.
    void twoDownloadsNeverShareAFile()
    {
        constexpr int BLOCKS = 40;
        QTemporaryDir dir;
        const QString old = dir.filePath(nameAt(611, 4, QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC)));
        QVERIFY(writeFile(old, expectedDump(4, 611, 1, 9)));
        // Slow enough a link that the two downloads overlap.
        sim::LinkPace slow;
        slow.latencyNs = 30'000'000;
        std::vector<std::unique_ptr<sim::PtyServer>> loggers;
        for (int i = 0; i < 2; ++i) {
            sim::SimConfig config;
            config.loggerId = 611;
            config.blockCounts.fill(0);
            config.blockCounts[3] = BLOCKS;
            loggers.push_back(std::make_unique<sim::PtyServer>(config));
            loggers.back()->setLinkPace(slow);
            QVERIFY(loggers.back()->start());
        }
        QProcess *first = startTolmir({"download", "light", "--port", loggers[0]->devicePath(), "--dir", dir.path()});
        QProcess *second = startTolmir({"download", "light", "--port", loggers[1]->devicePath(), "--dir", dir.path()});
        const Run a = finish(first), b = finish(second);
        QVERIFY2(a.exitCode == 0 && b.exitCode == 0, qPrintable(a.err + b.err));
        const QString passedOver = QStringLiteral("light: not continuing %1: another download is writing it; starting a new file").arg(old);
        QCOMPARE(int(a.err.contains(passedOver)) + int(b.err.contains(passedOver)), 1);
        const QMap<QString, QByteArray> files = folderContents(dir.path());
        QCOMPARE(files.size(), 2);
        for (const QByteArray &bytes : files)
            QVERIFY(bytes == expectedDump(4, 611, 1, BLOCKS));
    }

    // A logger erased and recorded anew since: its files in the folder are
    // not continued but left as they are beside new ones; --resume refuses.
    void aLoggerRecordedAnewGetsNewFiles()
    {
        QTemporaryDir dir;
        const QDateTime earlier(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC);
        const QString accOld = dir.filePath(nameAt(503, 1, earlier));  // 2 of the old recording's blocks
        const QString tempOld = dir.filePath(nameAt(503, 5, earlier)); // all 4 of them
        QVERIFY(writeFile(accOld, expectedDump(1, 503, 1, 2)));
        QVERIFY(writeFile(tempOld, expectedDump(5, 503, 1, 4)));
        const QMap<QString, QByteArray> before = folderContents(dir.path());

        // The new recording: other bytes in acc, fewer blocks in temp.
        auto server = startLoggerWith(503, {5, 0, 0, 0, 3}, 1);
        const Run resume = tolmir({"download", "acc", "--port", server->devicePath(), "--resume", accOld});
        QCOMPARE(resume.exitCode, 3);
        QVERIFY2(resume.err.contains(QStringLiteral("cannot resume: %1: the logger's block 1 differs from the file's first "
                                                    "block (the logger was erased or has recorded anew since); the file "
                                                    "is left as it is")
                                         .arg(accOld)),
                 qPrintable(resume.err));
        QVERIFY(folderContents(dir.path()) == before);
        QCOMPARE(blockReads(*server), 1);

        const Run r = tolmir({"download", "all", "--port", server->devicePath(), "--dir", dir.path()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("acc: not continuing %1: the logger's block 1 differs from the file's first "
                                               "block (the logger was erased or has recorded anew since); starting a new file")
                                    .arg(accOld)),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("temp: not continuing %1: the file holds blocks 1 to 4, the logger only 3 "
                                               "(the logger was erased or has recorded anew since); starting a new file")
                                    .arg(tempOld)),
                 qPrintable(r.err));
        const QMap<QString, QByteArray> after = folderContents(dir.path());
        QCOMPARE(after.size(), 4);
        for (const QString &name : before.keys())
            QVERIFY(after.value(name) == before.value(name));
        for (const QString &name : after.keys()) {
            if (before.contains(name))
                continue;
            const int sensor = name.contains("_Acc_") ? 1 : 5;
            QVERIFY2(after.value(name) == expectedDump(sensor, 503, 1, sensor == 1 ? 5 : 3, 1), qPrintable(name));
        }
    }

    // The file's last block cannot be fetched to compare: nothing is
    // appended and no new file made; the sensor fails.
    void aFileThatCannotBeCheckedIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(nameAt(505, 1, QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC)));
        QVERIFY(writeFile(path, expectedDump(1, 505, 1, 2)));
        sim::SimFaults badCrc;
        badCrc.badCrcBlock = 2;
        auto server = startLoggerWith(505, {5, 0, 0, 0, 0}, 0, badCrc);
        const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--dir", dir.path()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("cannot check %1 against the logger: block 2 could not be read from the "
                                               "logger to compare: CRC ERROR of block 2")
                                    .arg(path)),
                 qPrintable(r.err));
        QCOMPARE(folderContents(dir.path()).keys(), QStringList{QFileInfo(path).fileName()});
        QVERIFY(fileBytes(path) == expectedDump(1, 505, 1, 2));
    }

    // Downloads in the same second as earlier ones of the logger and sensor:
    // the name moves on to the next free second, and no file is replaced.
    void downloadsWithinOneSecondKeepEveryFile()
    {
        QTemporaryDir dir;
        QString first;
        {
            auto server = startLoggerWith(504, {2, 0, 0, 0, 0});
            const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--dir", dir.path()});
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            first = r.out.trimmed();
        }
        // Three more downloads of that recording in the seconds after it.
        const QDateTime t = QDateTime::fromString(QFileInfo(first).fileName().mid(QStringLiteral("TolmirMotion504_Acc_Data_").size(), 14),
                                                  QStringLiteral("yyyyMMddHHmmss"));
        QVERIFY(t.isValid());
        const QDateTime at(t.date(), t.time(), Qt::UTC);
        for (int s = 1; s <= 3; ++s)
            QVERIFY(QFile::copy(first, dir.filePath(nameAt(504, 1, at.addSecs(s)))));
        const QMap<QString, QByteArray> before = folderContents(dir.path());

        // The logger recorded anew: a new file, whose name is after all of them.
        auto server = startLoggerWith(504, {3, 0, 0, 0, 0}, 1);
        const Run r = tolmir({"download", "acc", "--port", server->devicePath(), "--dir", dir.path()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QMap<QString, QByteArray> after = folderContents(dir.path());
        QCOMPARE(after.size(), 5);
        for (const QString &name : before.keys())
            QVERIFY(after.value(name) == before.value(name));
        const QString added = QFileInfo(r.out.trimmed()).fileName();
        QVERIFY2(added > before.lastKey(), qPrintable(added));
        QVERIFY(after.value(added) == expectedDump(1, 504, 1, 3, 1));
    }

    // A docking cradle: one port that stays while loggers come and go behind
    // it. Silent, then logger 601 (downloaded, then probed again and left
    // alone while it stays), silent again, then 602, then at once 603 in its
    // place: each new logger downloaded once.
    void cradleTakesEachNewLogger()
    {
        QTemporaryDir links;
        QTemporaryDir dir;
        sim::SimConfig config;
        config.blockCounts = {0, 0, 0, 3, 0};
        sim::PtyServer cradle(config);
        sim::SimFaults silent;
        silent.silent = true;
        cradle.setFaults(silent);
        cradle.setLinkPath(links.filePath("cradle"));
        QVERIFY(cradle.start());
        const auto dock = [&cradle](quint32 id) {
            cradle.withLogger([id](sim::SimLogger &logger) { logger.config().loggerId = id; });
            cradle.setFaults({});
        };
        const auto probed = [&cradle](const QString &frame) { return frameLines(cradle).contains(frame); };
        const QString port = links.filePath("cradle");
        const QString record = links.filePath("record.csv");

        Live live{startTolmir({"watch", "download", "light", "--dir", dir.path(), "--log", record}, {port})};
        QTRY_VERIFY_WITH_TIMEOUT(probed(READ_HS), 10000);
        dock(601);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(port + " [601]: done, safe to unplug")), 20000);
        // Still there: asked again, at the slow pace, and left alone.
        cradle.clearFrames();
        QTRY_VERIFY_WITH_TIMEOUT(probed(READ_BODY), 20000);
        cradle.setFaults(silent);
        cradle.clearFrames();
        // Two probes without an answer: the port was empty in between.
        QTRY_VERIFY_WITH_TIMEOUT(frameLines(cradle).count(READ_HS) >= 2, 30000);
        dock(602);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(port + " [602]: done, safe to unplug")), 20000);
        dock(603);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(port + " [603]: done, safe to unplug")), 30000);

        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString out = live.out + r.out, err = live.err + r.err;
        QVERIFY2(r.exitCode == 0, qPrintable(out + err));
        QCOMPARE(out.count("done, safe to unplug"), 3);
        QVERIFY2(err.contains("station stopped: 3 done, 0 interrupted, 0 failed"), qPrintable(err));
        for (quint32 id : {601u, 602u, 603u}) {
            const QStringList files = QDir(dir.path()).entryList({QString("TolmirMotion%1_Light_*.bin").arg(id)});
            QCOMPARE(files.size(), 1);
            QVERIFY(fileBytes(dir.filePath(files.first())) == expectedDump(4, id, 1, 3));
        }
        QCOMPARE(csvRecords(QString::fromUtf8(fileBytes(record))).size(), 3);
    }

    // A port that refuses to be opened (the moments after plug-in, before the
    // system gives the device its group): not a failed logger; said once, and
    // taken when it opens. --port all, which does not wait, says it in its
    // "no logger found" line. Permissions refuse root too once it lacks the
    // capability to override them.
    void aRefusedPortIsTriedAgain()
    {
        QStringList launcher;
        if (::geteuid() == 0)
            launcher = QStringList{"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
        QTemporaryDir links;
        auto server = startLogger(611, 4, 2);
        const QString device = server->devicePath();
        const QString port = links.filePath("a");
        QVERIFY(QFile::link(device, port));
        QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));

        const Run all = finish(startTolmir({"info", "--port", "all"}, {port}, launcher));
        QCOMPARE(all.exitCode, 1);
        QVERIFY2(all.err.contains(QString("--port all: no logger found: %1: Permission denied").arg(port)),
                 qPrintable(all.err));
        QVERIFY2(!all.out.contains(port), qPrintable(all.out));

        const QString record = links.filePath("record.csv");
        Live live{startTolmir({"watch", "--log", record, "info"}, {port}, launcher)};
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.err.contains(port + ": cannot open it: Permission denied")), 20000);
        QVERIFY(server->frames().isEmpty());
        QVERIFY(QFile::setPermissions(device, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains(port + " [611]: done, safe to unplug")), 20000);
        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString out = live.out + r.out, err = live.err + r.err;
        QVERIFY2(r.exitCode == 0, qPrintable(out + err));
        QCOMPARE(err.count("Permission denied"), 1);
        QVERIFY2(err.contains("station stopped: 1 done, 0 interrupted, 0 failed"), qPrintable(err));
        const QList<QMap<QString, QString>> visits = csvRecords(QString::fromUtf8(fileBytes(record)));
        QCOMPARE(visits.size(), 1);
        QCOMPARE(visits[0]["Port"], port);
        QCOMPARE(visits[0]["Logger ID"], QString("611"));
        QCOMPARE(visits[0]["Outcome"], QString("done"));
    }

    // Ctrl-C while a slow logger answers the probe of `watch erase all --yes`:
    // nothing more goes to it, its memory is whole, and it is said so.
    void stopDuringAProbeSendsNothing()
    {
        QTemporaryDir links;
        sim::SimConfig config;
        config.loggerId = 621;
        config.blockCounts = {4, 0, 0, 6, 0};
        sim::PtyServer server(config);
        sim::LinkPace slow;
        slow.latencyNs = 1500LL * 1000 * 1000; // each reply starts 1.5 s after its request
        server.setLinkPace(slow);
        server.setLinkPath(links.filePath("a"));
        QVERIFY(server.start());
        Live live{startTolmir({"watch", "erase", "all", "--yes"}, {links.filePath("a")})};
        QTRY_VERIFY_WITH_TIMEOUT(frameLines(server).contains(READ_HS), 10000);
        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString out = live.out + r.out, err = live.err + r.err;
        QVERIFY2(r.exitCode == 2, qPrintable(out + err));
        QVERIFY2(out.contains(links.filePath("a") + " [621]: stopped, nothing sent"), qPrintable(out + err));
        QCOMPARE(frameLines(server), QStringList({READ_HS, READ_BODY}));
        server.withLogger([](sim::SimLogger &logger) {
            QCOMPARE(logger.config().blockCounts[0], 4u);
            QCOMPARE(logger.config().blockCounts[3], 6u);
        });
    }

    // --ports-like and --skip-port choose among the ports; a path named in
    // TOLMIR_EXTRA_PORTS is one whatever its USB IDs. The probe's
    // configuration read is the download's: one read per logger.
    void portsLikeAndSkipPort()
    {
        auto a = startLogger(631, 4, 2);
        auto b = startLogger(632, 4, 2);
        QTemporaryDir dir;
        const Run r = tolmir({"download", "light", "--port", "all", "--dir", dir.path(), "--ports-like", "0403:6001",
                              "--skip-port", b->devicePath()},
                             {a->devicePath(), b->devicePath()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(a->devicePath() + " [631]: "), qPrintable(r.out));
        QVERIFY(b->frames().isEmpty());
        QCOMPARE(frameLines(*a).count(READ_BODY), 1);
        QCOMPARE(QDir(dir.path()).entryList({"*.bin"}, QDir::Files).size(), 1);
        a->clearFrames();
        const Run info = tolmir({"info", "--port", "all", "--skip-port", b->devicePath()}, {a->devicePath(), b->devicePath()});
        QVERIFY2(info.exitCode == 0 && info.out.contains("[631]: Logger ID:"), qPrintable(info.out + info.err));
        QCOMPARE(frameLines(*a), QStringList({READ_HS, READ_BODY}));
        a->clearFrames();

        const Run none = tolmir({"info", "--port", "all", "--skip-port", a->devicePath(), "--skip-port", b->devicePath()},
                                {a->devicePath(), b->devicePath()});
        QCOMPARE(none.exitCode, 1);
        if (loggerPortCandidates().isEmpty())
            QVERIFY2(none.err.contains("there is no USB serial port") && none.err.contains("--skip-port"),
                     qPrintable(none.err));
        QVERIFY(a->frames().isEmpty());
        QVERIFY(b->frames().isEmpty());
    }

    // A record line that cannot be written is said, and the station's status is 3.
    void aRecordLineThatFailsIsSaid()
    {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full here");
        QTemporaryDir links;
        sim::SimConfig config;
        config.loggerId = 641;
        sim::PtyServer server(config);
        server.setLinkPath(links.filePath("a"));
        QVERIFY(server.start());
        Live live{startTolmir({"watch", "--log", "/dev/full", "info"}, {links.filePath("a")})};
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.out.contains("[641]: done, safe to unplug")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT((live.take(), live.err.contains("cannot write to the record file /dev/full: ")), 5000);
        ::kill(pid_t(live.process->processId()), SIGINT);
        const Run r = finish(live.process);
        const QString err = live.err + r.err;
        QVERIFY2(r.exitCode == 3, qPrintable(err));
        QCOMPARE(err.count("cannot write to the record file"), 1);
        QVERIFY2(err.contains(QString("; the line was: ")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestCliWithSim)
#include "test_cli_with_sim.moc"
