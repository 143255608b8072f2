// An erase with a store waits for the second place: a simulated logger (in
// this process) is downloaded into a folder, and erased only once its files
// are confirmed in a real S3 engine (the s3_engine fixture). With the gateway
// stopped the logger is downloaded and left "waiting for the store", not
// erased; once the gateway is back the queue drains, each object sent once,
// and the next visit erases it. Refused credentials erase nothing either,
// and a request without keys or with a bad target is refused before start.
#include "common/mock_link.h"
#include "common/station_recorder.h"
#include "download/file_checksum.h"
#include "sim/sim_logger.h"
#include "station/port_jobs.h"
#include "station/request_check.h"
#include "station/station.h"
#include "station/store_wire.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace station;

namespace {

// The light block count every simulated logger here starts with. The tests read the count back
// from the logger: BLOCKS means nothing was erased, 0 means the erase reached it.
constexpr quint32 BLOCKS = 40;

// A mock link whose far end is a logger in the same process. Whatever is written is fed to the
// logger and its reply is appended to rx. The logger is a member, so its blocks and any erase
// carry over when a test makes several visits on one link.
struct SimLink : MockLink {
    sim::SimLogger logger;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        // The lambda captures this, so a SimLink has to stay the object it was built as: a copy's
        // responder would still feed the first one's logger.
        responder = [this](const QByteArray &written, MockLink &self) { self.rx += logger.feed(written); };
    }
    QByteArray read(qint64 n) override
    {
        // Output the logger gives without a new write is fetched before the base class looks at
        // rx. bytesWaiting() does the same, so a caller that asks for the count first does not
        // miss it.
        rx += logger.lateOutput();
        return MockLink::read(n);
    }
    qint64 bytesWaiting() override
    {
        rx += logger.lateOutput();
        return MockLink::bytesWaiting();
    }
};

sim::SimConfig lightOnly(quint32 id)
{
    sim::SimConfig c;
    c.loggerId = id;
    c.blockCounts = {0, 0, 0, BLOCKS, 0};
    return c;
}

// PUTs by key, from the uploader's thread.
struct PutCount {
    // Guards counts, because add() runs on the uploader's thread while the test reads from its
    // own.
    std::mutex mutex;
    QMap<QString, int> counts;
    void add(const QString &key)
    {
        std::lock_guard<std::mutex> l(mutex);
        ++counts[key];
    }
    // Returns a copy taken under the lock, so the caller can walk it while further PUTs are still
    // being counted.
    QMap<QString, int> byKey()
    {
        std::lock_guard<std::mutex> l(mutex);
        return counts;
    }
};

// A link to a logger that lives on past the link (the station opens and
// closes links itself).
class SharedLink : public SerialLink {
public:
    // Ownership is shared: the link can be closed and destroyed while the test's own pointer keeps
    // the logger, with its block counts, for the next link and for the final checks.
    explicit SharedLink(std::shared_ptr<sim::SimLogger> logger) : logger_(std::move(logger)) {}
    QByteArray read(qint64 n) override
    {
        // Gives at most n bytes and never waits. With 10 bytes buffered and n = 4, the first 4 are
        // returned and 6 stay; a negative n counts as 0 and an n above the buffer's size returns
        // all of it.
        const QByteArray out = rx_.left(int(qMax<qint64>(0, n)));
        rx_.remove(0, out.size());
        return out;
    }
    bool write(const QByteArray &bytes) override
    {
        // The logger answers inside the write, so the whole reply is already in rx_ when write()
        // returns.
        rx_ += logger_->feed(bytes);
        return true;
    }
    qint64 bytesWaiting() override { return rx_.size(); }
    void close() override {}
    bool isBroken() const override { return false; }
    QString errorText() const override { return QString(); }

private:
    std::shared_ptr<sim::SimLogger> logger_;
    QByteArray rx_;
};

// One visit: the download, then the erase with the store's wait.
struct Round {
    JobOutcome download;
    JobOutcome outcome;
    QStringList lines;
};

// Runs both jobs in the calling thread, one after the other. waitMs limits how long the erase may
// be held up for the store, so each test picks its own patience.
Round visit(SimLink &link, const QString &folder, store::StoreUploader &uploader, int waitMs)
{
    Round v;
    JobSink sink;
    sink.result = sink.message = [&v](const QString &line) { v.lines << line; };
    DownloadRequest request;
    request.sensors = QStringList{QStringLiteral("light")};
    request.folder = folder;
    v.download = downloadJob(link, sink, request, nullptr);
    ReadyAgainRequest ready;
    ready.download = request;
    ready.then = {Step::Erase};
    // This callback is the only tie between the erase job and the uploader: the job hands over its
    // files and learns whether they were confirmed in time, with the rest listed in left.
    ready.storeConfirmed = [&uploader, waitMs](const QStringList &files, QStringList *left) {
        return uploader.waitConfirmed(files, waitMs, left);
    };
    // Copied before the clear below, so the erase job still gets the held files while the
    // v.download returned to the test no longer has them.
    JobOutcome copy = v.download;
    // The files' locks end with the visit, as the port worker lets them go.
    v.download.heldFiles.clear();
    v.outcome = readyAgainJob(link, sink, std::move(copy), ready, nullptr);
    // Tests keep a Round in scope while they visit the same folder again, so held files left in it
    // would outlast their visit.
    v.outcome.heldFiles.clear();
    return v;
}

} // namespace

// initTestCase fills base and credentials once from the engine's env file. The tests then work on
// copies, so a changed prefix or key stays within one test.
class TestEraseWaitsForStore : public QObject {
    Q_OBJECT
    QProcessEnvironment engineEnv;
    store::Credentials credentials;
    store::StoreTarget base;

    // Each call draws a random prefix of eight hex digits, padded with zeros: 0x1a2b becomes
    // erase-00001a2b. This keeps objects of other tests and earlier runs in the same bucket from
    // being taken for this test's.
    store::StoreTarget freshTarget()
    {
        store::StoreTarget t = base;
        t.prefix = QStringLiteral("erase-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        return t;
    }
    // Short delays let the queue recover within the tests' timeouts once the gateway is back. The
    // pointer is kept in the request callback, so a PutCount must outlive its uploader; the tests
    // declare it first for that reason. Null means no counting.
    static store::UploaderOptions quick(PutCount *puts)
    {
        store::UploaderOptions o;
        o.client.connectTimeoutMs = 2000;
        o.retryFirstMs = 200;
        o.retryMostMs = 1000;
        if (puts)
            o.client.onRequest = [puts](const QByteArray &method, const QString &key) {
                // Other requests for the same key must not count, or the check for exactly one
                // send would fail on them.
                if (method == "PUT")
                    puts->add(key);
            };
        return o;
    }
    static int gateway(const char *what)
    {
        // Blocks until the script ends and returns its exit code. QProcess gives a negative number
        // if it crashed or could not start, so callers compare with 0.
        return QProcess::execute(qEnvironmentVariable("TOLMIR_S3_GATEWAY"), {qEnvironmentVariable("TOLMIR_S3_WORK"), what});
    }

private slots:
    void initTestCase()
    {
        QFile f(qEnvironmentVariable("TOLMIR_S3_ENV"));
        QVERIFY2(f.open(QIODevice::ReadOnly), "the engine's env file is missing: did scripts/s3/start_store.sh run?");
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            // Splits at the first equals sign only, so a value may contain more of them: K=a=b
            // gives K and a=b. Lines without one are skipped.
            if (line.contains('='))
                engineEnv.insert(line.section('=', 0, 0), line.section('=', 1));
        }
        const store::TargetResult t = store::parseTarget("s3://" + engineEnv.value("TOLMIR_S3_BUCKET"),
                                                         engineEnv.value("TOLMIR_S3_ENDPOINT"),
                                                         engineEnv.value("TOLMIR_S3_REGION"));
        QVERIFY2(t.target, qPrintable(t.error));
        base = *t.target;
        const store::CredentialsResult c = store::loadCredentials(engineEnv);
        QVERIFY2(c.credentials, qPrintable(c.error));
        credentials = *c.credentials;
    }

    void erasedOnceItsFilesAreInTheStore()
    {
        QTemporaryDir dir;
        PutCount puts;
        store::StoreUploader uploader(dir.path(), freshTarget(), credentials, quick(&puts));
        uploader.start();
        SimLink link(lightOnly(4711));
        const Round v = visit(link, dir.path(), uploader, 60000);
        QVERIFY2(v.outcome.exitCode == EXIT_OK, qPrintable(v.outcome.failure + '\n' + v.lines.join('\n')));
        QCOMPARE(v.outcome.stepsDone, QStringList{QStringLiteral("erase")});
        QCOMPARE(link.logger.config().blockCounts[sim::Light], 0u);
        // value(0) gives an empty entry if no sensor was downloaded, so the checks below fail
        // instead of reading past the end.
        const QString dump = v.download.sensors.value(0).file;
        QVERIFY(uploader.queue().isConfirmed(dump));
        QVERIFY(uploader.queue().isConfirmed(checksumPathFor(dump)));
        QVERIFY(!v.outcome.waitingForStore);
    }

    // The gateway goes before the visit: downloaded, not erased; back, the
    // queue drains with each object sent once, and the next visit erases.
    void storeAwayThenBack()
    {
        QTemporaryDir dir;
        PutCount puts;
        // Stopped before the uploader starts, so no object can slip through ahead of the visit.
        QCOMPARE(gateway("stop"), 0);
        store::StoreUploader uploader(dir.path(), freshTarget(), credentials, quick(&puts));
        uploader.start();
        SimLink link(lightOnly(4712));
        const Round away = visit(link, dir.path(), uploader, 1500);
        // The gateway is started again before any result is checked: a failing QVERIFY or QCOMPARE
        // returns at once and would leave it stopped for the tests that follow.
        const bool backUp = gateway("start") == 0;
        QVERIFY(backUp);
        QVERIFY2(away.download.exitCode == EXIT_OK, qPrintable(away.download.failure));
        QCOMPARE(away.outcome.exitCode, int(EXIT_STORE));
        QCOMPARE(away.outcome.failure, QLatin1String(NOT_ERASED_WAITING_FOR_STORE));
        QVERIFY(away.outcome.waitingForStore);
        QVERIFY(away.outcome.downloaded);
        QVERIFY(away.outcome.stepsDone.isEmpty());
        QCOMPARE(link.logger.config().blockCounts[sim::Light], BLOCKS);
        // The downloads went on meanwhile: a second logger into the same folder.
        SimLink other(lightOnly(4713));
        // A wait of 0 is enough, since only this logger's download is checked.
        const Round second = visit(other, dir.path(), uploader, 0);
        QVERIFY2(second.download.exitCode == EXIT_OK, qPrintable(second.download.failure));

        const QString dump = away.download.sensors.value(0).file;
        const QStringList files{dump, checksumPathFor(dump)};
        QStringList left;
        QVERIFY2(uploader.waitConfirmed(files, 60000, &left), qPrintable(left.join(", ")));
        const Round next = visit(link, dir.path(), uploader, 60000);
        QVERIFY2(next.outcome.exitCode == EXIT_OK, qPrintable(next.outcome.failure));
        // The same file name as on the first visit: the logger was not downloaded into a second
        // file, which would have needed sends of its own.
        QCOMPARE(next.download.sensors.value(0).file, dump);
        QCOMPARE(next.outcome.stepsDone, QStringList{QStringLiteral("erase")});
        QCOMPARE(link.logger.config().blockCounts[sim::Light], 0u);
        const QMap<QString, int> sent = puts.byKey();
        // Without this the loop below would pass on an empty map.
        QVERIFY(!sent.isEmpty());
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
            // A count of one is not enough, because an object stored under a conflict name would
            // be counted once under that key.
            QVERIFY2(!it.key().contains(QStringLiteral(".conflict-")), qPrintable(it.key()));
        }
    }

    void refusedCredentialsEraseNothing()
    {
        QTemporaryDir dir;
        store::Credentials wrong = credentials;
        wrong.keys.secretAccessKey = QByteArray("not-the-secret");
        store::StoreUploader uploader(dir.path(), freshTarget(), wrong, quick(nullptr));
        QStringList lasting;
        // With this as the context the lambda runs in the test's thread, so lines signalled from
        // the uploader's thread arrive only while events are processed. That is why the check
        // below is a QTRY.
        connect(&uploader, &store::StoreUploader::lastingProblem, this, [&](const QString &l) { lasting << l; });
        uploader.start();
        SimLink link(lightOnly(4714));
        const Round v = visit(link, dir.path(), uploader, 3000);
        QCOMPARE(v.outcome.exitCode, int(EXIT_STORE));
        QVERIFY(v.outcome.waitingForStore);
        QCOMPARE(link.logger.config().blockCounts[sim::Light], BLOCKS);
        QTRY_VERIFY_WITH_TIMEOUT(!lasting.isEmpty(), 10000);
        QVERIFY2(lasting.first().startsWith(QStringLiteral("the store refuses these credentials")), qPrintable(lasting.first()));
        QVERIFY(!lasting.first().contains(QStringLiteral("not-the-secret")));
    }

    // The whole station: one logger plugged in, its files and record line
    // queued beside the download, confirmed, then erased.
    void stationUploadsAVisit()
    {
        QTemporaryDir dir;
        const store::StoreTarget target = freshTarget();
        Invocation inv;
        inv.command = Command::Download;
        inv.allPorts = inv.watch = true;
        inv.sensors = QStringList{QStringLiteral("light")};
        inv.target = QStringLiteral("light");
        inv.dir = dir.path();
        inv.store = QStringLiteral("s3://%1/%2").arg(target.bucket, target.prefix);
        inv.then.add(Step::Erase);
        StationRecorder out;
        Station station(inv, out);
        station.setPollTimer(false);
        auto logger = std::make_shared<sim::SimLogger>(lightOnly(4720));
        // The lister names the same port each time it is asked, so the logger stays plugged in for
        // the whole test.
        station.setPortLister([](const PortChoice &) {
            PortDescription p;
            p.name = p.path = QStringLiteral("SIM1");
            p.usbId = QStringLiteral("1234:5678");
            return QList<PortDescription>{p};
        });
        station.setLinkOpener([logger](const QString &, PortOpenError *) -> std::unique_ptr<SerialLink> {
            return std::make_unique<SharedLink>(logger);
        });
        station.setStoreUploader(std::make_unique<store::StoreUploader>(dir.path(), target, credentials, quick(nullptr)));
        station.start();
        QTRY_VERIFY_WITH_TIMEOUT(!out.finished().isEmpty(), 60000);
        const station::Visit v = out.finished().first();
        QVERIFY2(v.outcome == Outcome::Done, qPrintable(v.failure));
        QCOMPARE(v.stepsDone, QStringList{QStringLiteral("erase")});
        QCOMPARE(logger->config().blockCounts[sim::Light], 0u);
        const QList<RecordLine> lines = out.all<RecordLine>();
        QCOMPARE(lines.size(), 1);
        // The key is worked out from the visit's end time and the line's bytes, newline included,
        // so both have to match what the station queued.
        const QByteArray bytes = lines.first().line.toUtf8() + '\n';
        const QString key = store::recordLineKey(v.endedAt, bytes);
        // Borrowed: the station took ownership of the uploader above, so this pointer is good only
        // while the station lives.
        store::StoreUploader *uploader = station.storeUploader();
        // Waited for, not checked at once: the record line may be confirmed after the visit has
        // been reported finished.
        QTRY_VERIFY_WITH_TIMEOUT(uploader->queue().isKeyConfirmed(key), 30000);
        QVERIFY(uploader->queue().isConfirmed(v.infoFile));
        QVERIFY(!out.all<StoreWaiting>().isEmpty());
        station.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(station.running() == 0, 10000);
    }

    // Refused before anything starts: no keys, or a target that is none.
    void refusedBeforeStart_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<bool>("keys");
        // Each row has one thing wrong, a good target without keys or keys with the wrong scheme,
        // so a refusal can have only that cause.
        QTest::newRow("no keys") << QStringLiteral("s3://bucket/prefix") << false;
        QTest::newRow("not an s3 target") << QStringLiteral("http://bucket/prefix") << true;
    }
    void refusedBeforeStart()
    {
        QFETCH(QString, store);
        QFETCH(bool, keys);
        QTemporaryDir dir;
        const QByteArray secret = "a-secret-never-shown";
        // Names a file that does not exist in the new folder. With the profile unset too, keys set
        // up on the machine cannot turn the row without keys into a valid request.
        qputenv("AWS_SHARED_CREDENTIALS_FILE", dir.filePath("none").toUtf8());
        qunsetenv("AWS_PROFILE");
        if (keys) {
            qputenv("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE");
            qputenv("AWS_SECRET_ACCESS_KEY", secret);
        } else {
            qunsetenv("AWS_ACCESS_KEY_ID");
            qunsetenv("AWS_SECRET_ACCESS_KEY");
        }
        Invocation inv;
        inv.command = Command::Download;
        inv.allPorts = true;
        inv.sensors = QStringList{QStringLiteral("light")};
        inv.dir = dir.path();
        inv.store = store;
        inv.then.add(Step::Erase);
        const JobOutcome o = checkRequest(inv);
        QCOMPARE(o.exitCode, int(EXIT_USAGE));
        QVERIFY2(o.failure.startsWith(QStringLiteral("--store: ")), qPrintable(o.failure));
        QVERIFY(!o.failure.contains(QString::fromUtf8(secret)));
        // The same request must not yield an uploader either, so nothing could be sent even by a
        // caller that skipped checkRequest.
        QVERIFY(!makeStoreUploader(inv));
    }
};

// No window is needed, but the event loop is: the QTRY checks and signals from other threads
// depend on it.
QTEST_GUILESS_MAIN(TestEraseWaitsForStore)
#include "test_erase_waits_for_store.moc"
