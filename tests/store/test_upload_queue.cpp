// The folder's upload queue and the uploader against a real S3 engine (the
// s3_engine fixture): a folder's completed files uploaded once and confirmed,
// a file that no longer matches its checksum refused, two uploaders on one
// folder sending each object once, the gateway stopped mid-push and started
// again (the queue drains, nothing sent twice), refused credentials said in
// one lasting line, and tolmir store status|push listing and uploading what
// waits.
#include "download/file_checksum.h"
#include "store/upload_queue.h"
#include "store/uploader.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace store;

namespace {

QByteArray pattern(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(gen.generate() & 0xFF);
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PUT requests by key, from any thread (the standard library's mutex, which
// ThreadSanitizer sees).
struct PutCount {
    std::mutex mutex;
    QMap<QString, int> counts;
    void add(const QString &key)
    {
        std::lock_guard<std::mutex> l(mutex);
        ++counts[key];
    }
    QMap<QString, int> byKey()
    {
        std::lock_guard<std::mutex> l(mutex);
        return counts;
    }
    int total()
    {
        std::lock_guard<std::mutex> l(mutex);
        int n = 0;
        for (int v : counts)
            n += v;
        return n;
    }
};

// What an uploader said, as the main thread receives it (queued from the
// uploader's thread), and a wait on it that runs until a signal makes `done`
// true or the time is up.
struct Heard : QObject {
    QStringList retrying, lasting, failed;
    QList<int> delays;
    int confirmed = 0, cleared = 0;
    QEventLoop *loop = nullptr;
    explicit Heard(StoreUploader &u)
    {
        const auto wake = [this] {
            if (loop)
                loop->quit();
        };
        connect(&u, &StoreUploader::retrying, this, [=](const QString &line, int delay) {
            retrying << line;
            delays << delay;
            wake();
        });
        connect(&u, &StoreUploader::lastingProblem, this, [=](const QString &line) {
            lasting << line;
            wake();
        });
        connect(&u, &StoreUploader::failed, this, [=](const QString &line) {
            failed << line;
            wake();
        });
        connect(&u, &StoreUploader::confirmed, this, [=] {
            ++confirmed;
            wake();
        });
        connect(&u, &StoreUploader::problemCleared, this, [=] {
            ++cleared;
            wake();
        });
    }
    bool waitUntil(const std::function<bool()> &done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QEventLoop l;
            loop = &l;
            QTimer::singleShot(int(qMax<qint64>(1, deadline.remainingTime())), &l, &QEventLoop::quit);
            l.exec();
            loop = nullptr;
        }
        return true;
    }
};

} // namespace

class TestUploadQueue : public QObject {
    Q_OBJECT
    QProcessEnvironment engineEnv;
    Credentials credentials;
    StoreTarget base;

    // A target under a prefix of its own, so that each test starts empty.
    StoreTarget freshTarget()
    {
        StoreTarget t = base;
        t.prefix = QStringLiteral("queue-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        return t;
    }

    ClientOptions counting(PutCount *puts)
    {
        ClientOptions o;
        o.connectTimeoutMs = 3000;
        o.onRequest = [puts](const QByteArray &method, const QString &key) {
            if (method == "PUT")
                puts->add(key);
        };
        return o;
    }

    // A completed dump (its checksum file beside it) in `dir`; its path.
    static QString dump(const QString &dir, int n, qint64 size)
    {
        const QString path = QStringLiteral("%1/TolmirMotion%2A20270101%3.bin").arg(dir).arg(1000 + n).arg(n, 6, 10, QChar('0'));
        writeFile(path, pattern(size, quint32(n) * 31 + 5));
        QString why;
        if (!writeChecksumFile(path, &why))
            qFatal("%s", qPrintable(why));
        return path;
    }

    QProcessEnvironment toolEnv(const QByteArray &secret = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("AWS_ACCESS_KEY_ID", engineEnv.value("AWS_ACCESS_KEY_ID"));
        env.insert("AWS_SECRET_ACCESS_KEY", secret.isEmpty() ? engineEnv.value("AWS_SECRET_ACCESS_KEY") : QString::fromUtf8(secret));
        return env;
    }

    struct Run {
        int exitCode = -1;
        QStringList out, err;
    };
    Run tolmir(const QStringList &args, const QProcessEnvironment &env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOLMIR_EXE), args);
        Run r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        r.err = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return r;
    }
    QStringList storeArgs(const QString &command, const QString &dir, const StoreTarget &t) const
    {
        return {QStringLiteral("store"), command, QStringLiteral("--dir"), dir, QStringLiteral("--store"),
                QStringLiteral("s3://%1/%2").arg(t.bucket, t.prefix), QStringLiteral("--store-endpoint"),
                engineEnv.value("TOLMIR_S3_ENDPOINT")};
    }

    static int gateway(const char *what)
    {
        return QProcess::execute(qEnvironmentVariable("TOLMIR_S3_GATEWAY"), {qEnvironmentVariable("TOLMIR_S3_WORK"), what});
    }

private slots:
    void initTestCase()
    {
        QFile f(qEnvironmentVariable("TOLMIR_S3_ENV"));
        QVERIFY2(f.open(QIODevice::ReadOnly), "the engine's env file is missing: did scripts/s3/start_store.sh run?");
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (line.contains('='))
                engineEnv.insert(line.section('=', 0, 0), line.section('=', 1));
        }
        const TargetResult t = parseTarget("s3://" + engineEnv.value("TOLMIR_S3_BUCKET"),
                                           engineEnv.value("TOLMIR_S3_ENDPOINT"), engineEnv.value("TOLMIR_S3_REGION"));
        QVERIFY2(t.target, qPrintable(t.error));
        base = *t.target;
        const CredentialsResult c = loadCredentials(engineEnv);
        QVERIFY2(c.credentials, qPrintable(c.error));
        credentials = *c.credentials;
    }

    void folderUploadedOnceAndConfirmed()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        const QString small = dump(dir.path(), 1, 70000);
        const QString large = dump(dir.path(), 2, 3 * 1024 * 1024 + 3);
        const QString info = dir.filePath("Info_Motion1001_20270101000001.txt");
        writeFile(info, "logger 1001\nbattery 3.9 V\n");
        const QByteArray line = "2027-01-01T00:00:01Z,/dev/ttyUSB0,1001,done\n";
        const QString lineKey = recordLineKey(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1), Qt::UTC), line);
        QCOMPARE(lineKey.left(27), QString("records/2027-01-01/000001Z-"));

        UploadQueue queue(dir.path());
        QString why;
        QVERIFY2(queue.enqueueDump(small, &why) && queue.enqueueDump(large, &why) && queue.enqueueFile(info, &why)
                     && queue.enqueueText(lineKey, line, &why),
                 qPrintable(why));
        QVERIFY(queue.enqueueDump(small)); // again: the same marker
        const QStringList files = {small, checksumPathFor(small), large, checksumPathFor(large), info};
        qint64 bytes = line.size();
        for (const QString &f : files)
            bytes += QFileInfo(f).size();
        QCOMPARE(queue.totals(), (QueueTotals{6, bytes}));
        QCOMPARE(queue.unconfirmed(files), files);
        QVERIFY(!queue.enqueueFile("/etc/hostname", &why));
        {
            // A folder named relative to the working folder (--dir loggers):
            // its files, named the same way, are the same objects.
            const QString before = QDir::currentPath();
            QVERIFY(QDir::setCurrent(QFileInfo(dir.path()).absolutePath()));
            const QString relativeFolder = QFileInfo(dir.path()).fileName();
            UploadQueue relative(relativeFolder);
            const QString relativeInfo = relativeFolder + "/" + QFileInfo(info).fileName();
            const bool queued = relative.enqueueFile(relativeInfo, &why);
            const QStringList left = relative.unconfirmed({relativeInfo});
            QVERIFY(QDir::setCurrent(before));
            QVERIFY2(queued, qPrintable(why));
            QCOMPARE(left, QStringList{relativeInfo});
            QCOMPARE(queue.totals(), (QueueTotals{6, bytes}));
        }

        PutCount puts;
        S3Client client(target, credentials, counting(&puts));
        const PushReport r = pushPending(queue, client);
        QVERIFY2(!r.ended, qPrintable(r.ended.line));
        QCOMPARE(r.confirmed, 6);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.bytesSent, bytes);
        QCOMPARE(puts.total(), 6);
        QCOMPARE(queue.totals(), (QueueTotals{0, 0}));
        QVERIFY(queue.unconfirmed(files).isEmpty());
        QVERIFY(queue.isKeyConfirmed(lineKey));
        for (const QString &f : files) {
            QByteArray back;
            QVERIFY(!client.get(objectKey(target, queue.relativeKeyOf(f)), &back));
            QVERIFY2(back == readFile(f), qPrintable(f));
        }
        QByteArray back;
        QVERIFY(!client.get(objectKey(target, lineKey), &back));
        QCOMPARE(back, line);

        // Queued again, swept again, pushed again: nothing waits, nothing sent.
        for (const QString &f : files)
            QVERIFY(queue.enqueueFile(f));
        QVERIFY(queue.enqueueText(lineKey, line));
        QCOMPARE(queue.enqueueCompletedDumps(), 0);
        QCOMPARE(queue.totals().files, 0);
        QCOMPARE(pushPending(queue, client).confirmed, 0);
        QCOMPARE(puts.total(), 6);

        // A dump continued since (more bytes, a new checksum) is not the
        // confirmed one: it waits again, and its new bytes never replace the
        // stored ones.
        QFile grow(small);
        QVERIFY(grow.open(QIODevice::Append) && grow.write(pattern(4096, 99)) == 4096);
        grow.close();
        QVERIFY(writeChecksumFile(small));
        QCOMPARE(queue.unconfirmed(files), (QStringList{small, checksumPathFor(small)}));
        QCOMPARE(queue.enqueueCompletedDumps(), 2);
        const PushReport again = pushPending(queue, client);
        QCOMPARE(again.confirmed, 2);
        QVERIFY(queue.unconfirmed(files).isEmpty());
        QVERIFY(!client.get(objectKey(target, queue.relativeKeyOf(small)), &back));
        QCOMPARE(back.size(), 70000);
        QVERIFY(client.head(S3Client::conflictKey(objectKey(target, queue.relativeKeyOf(small)), digestFile(small))).exists);
    }

    // The checksum file's SHA-256 signs the upload: bytes damaged since the
    // download are refused by the store, and stay queued.
    void fileNoLongerItsChecksumIsRefused()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        const QString path = dump(dir.path(), 3, 50000);
        QByteArray bytes = readFile(path);
        bytes[1234] = char(bytes[1234] ^ 0x08);
        writeFile(path, bytes);
        UploadQueue queue(dir.path());
        QVERIFY(queue.enqueueFile(path));
        S3Client client(target, credentials);
        QStringList lines;
        PushEvents events;
        events.failed = [&](const QueueItem &, const QString &line) { lines << line; };
        const PushReport r = pushPending(queue, client, events);
        QCOMPARE(r.confirmed, 0);
        QCOMPARE(r.failed, 1);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains("no longer matches its checksum file"), qPrintable(lines.first()));
        QVERIFY(!client.head(objectKey(target, queue.relativeKeyOf(path))).exists);
        QCOMPARE(queue.totals().files, 1);
        QVERIFY(!queue.isConfirmed(path));
    }

    // Two uploaders on one folder at once (two stations on a shared folder):
    // each object is claimed, sent and confirmed by one of them.
    void twoUploadersSendEachObjectOnce()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        QStringList files;
        for (int i = 0; i < 24; ++i)
            files << dump(dir.path(), 10 + i, 20000 + i);
        UploadQueue(dir.path()).enqueueCompletedDumps();
        for (const QString &f : QStringList(files))
            files << checksumPathFor(f);
        QCOMPARE(UploadQueue(dir.path()).totals().files, files.size());

        PutCount puts;
        std::mutex mutex;
        QMap<QString, int> confirmedBy; // key -> times confirmed by either
        int each[2] = {0, 0};
        std::atomic<int> ready{0};
        auto pusher = [&](int n) {
            // Both at the same moment, as two stations would be.
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            UploadQueue queue(dir.path());
            S3Client client(target, credentials, counting(&puts));
            PushEvents events;
            events.confirmed = [&](const QueueItem &item, const UploadResult &) {
                std::lock_guard<std::mutex> l(mutex);
                ++confirmedBy[item.key];
                ++each[n];
            };
            pushPending(queue, client, events);
        };
        std::thread a(pusher, 0), b(pusher, 1);
        a.join();
        b.join();
        QCOMPARE(confirmedBy.size(), files.size());
        for (auto it = confirmedBy.begin(); it != confirmedBy.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(puts.total(), files.size());
        QVERIFY2(each[0] > 0 && each[1] > 0, "one uploader did all: the claim was not tried against the other");
        QVERIFY(UploadQueue(dir.path()).unconfirmed(files).isEmpty());
    }

    void refusedCredentialsAreOneLastingLine()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        for (int i = 0; i < 3; ++i)
            dump(dir.path(), 40 + i, 1000);
        const QByteArray wrong = "wrong-secret-" + QByteArray::number(QRandomGenerator::global()->generate());

        // tolmir store push: one line for the refusal, not one per object.
        const Run r = tolmir(storeArgs("push", dir.path(), target), toolEnv(wrong));
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().startsWith("the store refuses these credentials: "), qPrintable(r.err.first()));
        for (const QString &l : r.out + r.err) {
            QVERIFY(!l.contains(QString::fromUtf8(wrong)));
            QVERIFY(!l.contains(engineEnv.value("AWS_SECRET_ACCESS_KEY")));
        }
        QCOMPARE(UploadQueue(dir.path()).totals().files, 6);

        // The uploader: said once, then nothing more asked of the store
        // however often it is kicked, until told to retry.
        Credentials c = credentials;
        c.keys.secretAccessKey = wrong;
        PutCount puts;
        std::atomic<int> requests{0};
        UploaderOptions o;
        o.client.onRequest = [&](const QByteArray &, const QString &) { ++requests; };
        StoreUploader uploader(dir.path(), target, c, o);
        Heard heard(uploader);
        uploader.start();
        QVERIFY(heard.waitUntil([&] { return !heard.lasting.isEmpty(); }, 30000));
        QVERIFY2(heard.lasting.first().startsWith("the store refuses these credentials: "), qPrintable(heard.lasting.first()));
        const int asked = requests;
        for (int i = 0; i < 5; ++i)
            uploader.kick();
        QStringList left;
        QVERIFY(!uploader.waitConfirmed({dir.filePath("TolmirMotion1040A20270101000040.bin")}, 300, &left));
        QCOMPARE(left.size(), 1);
        uploader.requestStop();
        QVERIFY(uploader.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(heard.lasting.size(), 1);
        QVERIFY(heard.retrying.isEmpty());
        QCOMPARE(int(requests), asked);
        QCOMPARE(UploadQueue(dir.path()).totals().files, 6);
    }

    void statusListsWhatWaitsAndPushEmptiesIt()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        const QString a = dump(dir.path(), 50, 12345);
        const QString b = dump(dir.path(), 51, 2000);
        writeFile(dir.filePath("TolmirMotion1052A20270101000052.bin"), pattern(700, 1)); // no checksum: not complete
        const QString info = dir.filePath("Info_Motion1050_20270101000050.txt");
        writeFile(info, "info\n");
        UploadQueue queue(dir.path());
        QVERIFY(queue.enqueueFile(info));
        QVERIFY(queue.enqueueText("records/2027-01-01/000050Z-line.csv", "a line\n"));
        // b and its checksum are confirmed already: they do not wait.
        QVERIFY(queue.enqueueDump(b));
        S3Client client(target, credentials);
        for (const QueueItem &item : queue.pending())
            if (item.key != QFileInfo(b).fileName() && item.key != QFileInfo(b).fileName() + ".sha256")
                continue;
            else if (auto claim = queue.claim(item.id)) {
                const FileDigest d = digestFile(item.path);
                QVERIFY(claim->finish(client.upload(objectKey(target, item.key), item.path, d), d, nullptr));
            }

        const Run status = tolmir(storeArgs("status", dir.path(), target), toolEnv());
        QCOMPARE(status.exitCode, 0);
        const auto row = [&](const QString &rel, qint64 size, const QString &path) {
            return QStringLiteral("%1/%2\t%3\t%4").arg(target.prefix, rel).arg(size).arg(QDir::toNativeSeparators(path));
        };
        const QString fa = QFileInfo(a).fileName();
        const QString lineId = queue.pending().at(3).id; // the text's payload in the queue
        QStringList expected = {
            row("Info_Motion1050_20270101000050.txt", 5, info),
            row(fa, 12345, a),
            row(fa + ".sha256", QFileInfo(checksumPathFor(a)).size(), checksumPathFor(a)),
        };
        QCOMPARE(status.out.mid(0, 3), expected);
        QVERIFY2(status.out.value(3).startsWith(target.prefix + "/records/2027-01-01/000050Z-line.csv\t7\t"),
                 qPrintable(status.out.value(3)));
        QVERIFY(status.out.value(3).endsWith(lineId + ".txt"));
        const qint64 total = 5 + 12345 + QFileInfo(checksumPathFor(a)).size() + 7;
        QCOMPARE(status.out.value(4), QStringLiteral("4 files, %1 bytes wait for %2").arg(total).arg(target.describe()));
        QCOMPARE(status.out.size(), 5);

        const Run push = tolmir(storeArgs("push", dir.path(), target), toolEnv());
        QCOMPARE(push.exitCode, 0);
        QVERIFY2(push.err.isEmpty(), qPrintable(push.err.join('\n')));
        QCOMPARE(push.out.filter("uploaded and confirmed: ").size(), 4);
        QVERIFY2(push.out.last().startsWith(QStringLiteral("4 confirmed, %1 bytes sent in ").arg(total)),
                 qPrintable(push.out.last()));
        const Run after = tolmir(storeArgs("status", dir.path(), target), toolEnv());
        QCOMPARE(after.out, QStringList{QStringLiteral("0 files, 0 bytes wait for %1").arg(target.describe())});
    }

    // A pusher killed in the middle (a crash, a power cut): what it had not
    // confirmed still waits, no claim of it stands in the way, and the next
    // push uploads the rest, none of the first one's objects again.
    void killedPusherLeavesTheRestWaiting()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        for (int i = 0; i < 30; ++i)
            dump(dir.path(), 70 + i, 300000 + i);
        QProcess first;
        first.setProcessEnvironment(toolEnv());
        first.start(QStringLiteral(TOLMIR_EXE), storeArgs("push", dir.path(), target));
        QVERIFY(first.waitForStarted());
        QStringList firstConfirmed;
        while (firstConfirmed.size() < 3 && first.waitForReadyRead(60000)) {
            while (first.canReadLine())
                firstConfirmed << QString::fromUtf8(first.readLine()).trimmed();
        }
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        firstConfirmed << QString::fromUtf8(first.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        firstConfirmed = firstConfirmed.filter("uploaded and confirmed: ");
        QVERIFY(firstConfirmed.size() >= 3);
        QVERIFY2(firstConfirmed.size() < 60, "the first push ended before it was killed");

        UploadQueue queue(dir.path());
        const QList<QueueItem> left = queue.pending();
        // Killed between the done record and its line, one object may be
        // confirmed without a line.
        QVERIFY(left.size() == 60 - firstConfirmed.size() || left.size() == 59 - firstConfirmed.size());
        for (const QueueItem &item : left)
            QVERIFY2(queue.claim(item.id), qPrintable(item.key + " is still claimed by the killed pusher"));

        const Run second = tolmir(storeArgs("push", dir.path(), target), toolEnv());
        QCOMPARE(second.exitCode, 0);
        const QStringList uploaded = second.out.filter("uploaded and confirmed: ");
        // The one in flight when it was killed may have reached the store whole.
        const QStringList found = second.out.filter("already in the store: ");
        QVERIFY(found.size() <= 1);
        QCOMPARE(uploaded.size() + found.size(), left.size());
        for (const QString &line : uploaded)
            QVERIFY2(!firstConfirmed.contains(line), qPrintable(line));
        QCOMPARE(queue.totals().files, 0);
    }

    // The store goes away in the middle of a push and comes back: the
    // uploader retries with a growing delay, the queue drains, and no object
    // confirmed before the stop is sent again. Last but one: test_s3_engine
    // ends the engine after this program.
    void gatewayStoppedMidPushThenQueueDrains()
    {
        QTemporaryDir dir;
        const StoreTarget target = freshTarget();
        QStringList files;
        for (int i = 0; i < 4; ++i)
            files << dump(dir.path(), 60 + i, 6 * 1024 * 1024 + i);
        PutCount puts;
        // The uploader's thread's, read under the lock.
        std::mutex shared;
        QString sending, cut;
        bool stopped = false;
        int stopStatus = -1;
        UploaderOptions o;
        o.retryFirstMs = 100;
        o.retryMostMs = 800;
        o.client = counting(&puts);
        o.client.onRequest = [&](const QByteArray &method, const QString &key) {
            if (method == "PUT") {
                puts.add(key);
                std::lock_guard<std::mutex> l(shared);
                sending = key;
            }
        };
        // The third large file, a MiB into its body: the gateway goes.
        o.client.progress = [&](qint64 sent, qint64 total) {
            std::lock_guard<std::mutex> l(shared);
            if (!stopped && total > 1024 * 1024 && sent > 1024 * 1024 && puts.total() >= 5) {
                stopped = true;
                cut = sending;
                stopStatus = gateway("stop");
            }
            return true;
        };
        StoreUploader uploader(dir.path(), target, credentials, o);
        Heard heard(uploader);
        uploader.start();                                                            // finds the completed dumps itself
        QVERIFY(heard.waitUntil([&] { return heard.retrying.size() >= 2; }, 60000)); // and again, later
        {
            std::lock_guard<std::mutex> l(shared);
            QVERIFY(stopped);
            QCOMPARE(stopStatus, 0);
        }
        QVERIFY(heard.delays.at(1) > heard.delays.at(0));
        QVERIFY2(heard.retrying.first().startsWith("the store cannot be reached at "), qPrintable(heard.retrying.first()));
        const int before = heard.confirmed;
        QCOMPARE(before, 4);
        QCOMPARE(uploader.queue().totals().files, 4);
        QStringList left;
        QVERIFY(!uploader.waitConfirmed(files, 200, &left));
        QVERIFY(!left.isEmpty());

        QCOMPARE(gateway("start"), 0);
        uploader.retryNow();
        QVERIFY2(uploader.waitConfirmed(files, 60000, &left), qPrintable(left.join(", ")));
        QVERIFY(heard.waitUntil([&] { return heard.confirmed == 8 && heard.cleared >= 1; }, 30000));
        uploader.requestStop();
        QVERIFY(uploader.wait(10000));
        QCOMPARE(uploader.queue().totals().files, 0);
        QVERIFY(heard.failed.isEmpty());
        // One PUT per object; the one cut off by the stop, two.
        const QMap<QString, int> sent = puts.byKey();
        QCOMPARE(sent.size(), 8);
        std::lock_guard<std::mutex> l(shared);
        for (auto it = sent.begin(); it != sent.end(); ++it)
            QVERIFY2(it.value() == (it.key() == cut ? 2 : 1), qPrintable(QStringLiteral("%1: %2 PUTs").arg(it.key()).arg(it.value())));
        S3Client client(target, credentials);
        for (const QString &f : files) {
            QByteArray back;
            QVERIFY(!client.get(objectKey(target, QFileInfo(f).fileName()), &back));
            QVERIFY(back == readFile(f));
        }
    }
};

QTEST_GUILESS_MAIN(TestUploadQueue)
#include "test_upload_queue.moc"
