// The S3 client against a real S3 engine (Ceph's gateway, started by
// scripts/s3/start_store.sh through the s3_engine test fixture): uploads
// proven and byte-equal, nothing sent twice, nothing overwritten, damaged
// bytes refused, refused keys and a missing bucket named, and an engine that
// goes away mid-upload reported as unreachable. The last test stops the
// engine: the tests run in the order written.
#include "store/s3_client.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class TestS3Engine : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QProcessEnvironment engineEnv;
    StoreTarget target;
    Credentials credentials;
    QString prefix;
    int puts = 0; // PUT requests sent by clients made with client()

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    std::unique_ptr<S3Client> client(Credentials c, const QString &bucket = {})
    {
        StoreTarget t = target;
        if (!bucket.isEmpty())
            t.bucket = bucket;
        ClientOptions o;
        o.onRequest = [this](const QByteArray &method, const QString &) { puts += method == "PUT"; };
        o.connectTimeoutMs = 3000;
        return std::make_unique<S3Client>(t, c, o);
    }
    std::unique_ptr<S3Client> client() { return client(credentials); }

    QString key(const QString &name) const { return objectKey(target, name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString envFile = qEnvironmentVariable("TOLMIR_S3_ENV");
        QFile f(envFile);
        QVERIFY2(f.open(QIODevice::ReadOnly),
                 qPrintable("the engine's env file " + envFile + " is missing: did scripts/s3/start_store.sh run?"));
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (line.contains('='))
                engineEnv.insert(line.section('=', 0, 0), line.section('=', 1));
        }
        // A fresh prefix, so that a run after another on the same engine starts empty.
        prefix = QStringLiteral("run-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
        const TargetResult t = parseTarget("s3://" + engineEnv.value("TOLMIR_S3_BUCKET") + '/' + prefix,
                                           engineEnv.value("TOLMIR_S3_ENDPOINT"), engineEnv.value("TOLMIR_S3_REGION"));
        QVERIFY2(t.target, qPrintable(t.error));
        target = *t.target;
        QCOMPARE(target.scheme, QString("http")); // the engine is named http://, so plain HTTP
        // The keys as a person gives them: in the environment.
        const CredentialsResult c = loadCredentials(engineEnv);
        QVERIFY2(c.credentials, qPrintable(c.error));
        credentials = *c.credentials;
        QVERIFY2(!client()->checkBucket(), qPrintable(client()->checkBucket().line));
    }

    void uploadConfirmedAndByteEqual_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty file") << "L-0001/empty.bin" << qint64(0);
        QTest::newRow("one byte") << "L-0001/one.bin" << qint64(1);
        // Over a MiB curl waits for "100 Continue" before the body.
        QTest::newRow("3 MiB and a byte") << "L-0001/dump.bin" << qint64(3 * 1024 * 1024 + 1);
        QTest::newRow("key to encode") << QString::fromUtf8("Zürich site/L 0002/dump+1 (2027)~$.bin") << qint64(4096);
    }
    void uploadConfirmedAndByteEqual()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        const QByteArray bytes = pattern(size, quint32(size) + 7);
        const QString path = writeFile("up.bin", bytes);
        auto c = client();
        const UploadResult r = c->upload(key(name), path);
        QVERIFY2(r.outcome == UploadResult::Outcome::Uploaded, qPrintable(r.line()));
        QVERIFY(r.confirmed);
        QCOMPARE(r.key, key(name));
        QCOMPARE(r.bytesSent, size);

        QByteArray back;
        const StoreError e = c->get(key(name), &back);
        QVERIFY2(!e, qPrintable(e.line));
        QVERIFY(back == bytes);
        const FileDigest d = digestFile(path);
        const ObjectHead h = c->head(key(name));
        QCOMPARE(h.length, size);
        QCOMPARE(h.etag, d.md5Hex());
        QCOMPARE(h.sha256Hex, d.sha256Hex());
        QVERIFY(c->confirm(key(name), d).confirmed);

        // A file that is not these bytes is not confirmed by this object.
        FileDigest other = d;
        other.sha256[0] = char(other.sha256[0] ^ 1);
        const Confirmation no = c->confirm(key(name), other);
        QVERIFY(!no.confirmed && !no.error);
        QVERIFY2(no.mismatch.contains("SHA-256"), qPrintable(no.mismatch));
        QVERIFY(!c->confirm(key(name + ".absent"), d).confirmed);
    }

    void sameBytesAreNotSentTwice()
    {
        const QString path = writeFile("twice.bin", pattern(200000, 11));
        auto c = client();
        puts = 0;
        QCOMPARE(c->upload(key("twice.bin"), path).outcome, UploadResult::Outcome::Uploaded);
        QCOMPARE(puts, 1);
        // The same file again, and a copy of it from elsewhere, under the same key.
        QFile::copy(path, dir.filePath("copy.bin"));
        for (const QString &p : {path, dir.filePath("copy.bin")}) {
            const UploadResult r = client()->upload(key("twice.bin"), p);
            QVERIFY2(r.outcome == UploadResult::Outcome::AlreadyThere, qPrintable(r.line()));
            QVERIFY(r.confirmed);
            QCOMPARE(r.bytesSent, qint64(0));
        }
        QCOMPARE(puts, 1);
    }

    void otherBytesAreNeverOverwritten()
    {
        const QByteArray first = pattern(100000, 21);
        QByteArray second = first;
        second[5000] = char(second[5000] ^ 0x10); // one bit apart
        auto c = client();
        const QString k = key("L-0003/dump.bin");
        QCOMPARE(c->upload(k, writeFile("v1.bin", first)).outcome, UploadResult::Outcome::Uploaded);

        const QString path2 = writeFile("v2.bin", second);
        const FileDigest d2 = digestFile(path2);
        const UploadResult r = c->upload(k, path2);
        QVERIFY2(r.outcome == UploadResult::Outcome::Conflict, qPrintable(r.line()));
        QVERIFY(r.confirmed);
        QCOMPARE(r.key, k + ".conflict-" + d2.sha256Hex().left(16));
        QCOMPARE(r.key, S3Client::conflictKey(k, d2));
        QVERIFY2(r.line().contains("not overwritten") && r.line().contains(r.key), qPrintable(r.line()));
        QByteArray back;
        QVERIFY(!c->get(k, &back));
        QVERIFY(back == first);
        QVERIFY(!c->get(r.key, &back));
        QVERIFY(back == second);

        // Again: found under the conflict key, nothing sent.
        puts = 0;
        const UploadResult again = c->upload(k, path2);
        QCOMPARE(again.outcome, UploadResult::Outcome::Conflict);
        QCOMPARE(again.key, r.key);
        QCOMPARE(again.bytesSent, qint64(0));
        QCOMPARE(puts, 0);

        // A writer that came between our HEAD and our PUT: the PUT asks for
        // an absent key, and the engine refuses to replace the object.
        const StoreError e = c->put(k, path2, d2, true);
        QCOMPARE(e.httpStatus, 412);
        QVERIFY(!c->get(k, &back));
        QVERIFY(back == first);
    }

    // An object another tool put there carries no SHA-256 of ours: nothing
    // proves it holds these bytes, so it is left alone like other bytes.
    void objectOfAnotherToolIsLeftAlone()
    {
        const QByteArray theirs = pattern(3000, 61);
        const QString k = key("L-0004/dump.bin");
        const QString config = writeFile("curl.conf", "user = \"" + credentials.keys.accessKeyId + ':'
                                                          + credentials.keys.secretAccessKey + "\"\n");
        QProcess curl;
        curl.start("curl", {"-sS", "-f", "-K", config, "--aws-sigv4", "aws:amz:us-east-1:s3", "-H",
                            "x-amz-content-sha256: " + QString::fromLatin1(sha256Hex(theirs)), "-T",
                            writeFile("theirs.bin", theirs),
                            engineEnv.value("TOLMIR_S3_ENDPOINT") + '/' + target.bucket + '/' + k});
        QVERIFY(curl.waitForFinished(30000));
        QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());

        auto c = client();
        QVERIFY(c->head(k).exists && c->head(k).sha256Hex.isEmpty());
        const QString mine = writeFile("mine.bin", pattern(3000, 62));
        const UploadResult r = c->upload(k, mine);
        QCOMPARE(r.outcome, UploadResult::Outcome::Conflict);
        QCOMPARE(r.key, S3Client::conflictKey(k, digestFile(mine)));
        QByteArray back;
        QVERIFY(!c->get(k, &back));
        QVERIFY(back == theirs);
    }

    void damagedBytesAreRefused_data()
    {
        QTest::addColumn<bool>("flipMd5");
        QTest::addColumn<bool>("flipSha");
        QTest::addColumn<bool>("flipFile");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong Content-MD5") << true << false << false << "BadDigest";
        QTest::newRow("wrong payload hash") << false << true << false << "XAmzContentSHA256Mismatch";
        // The digests are the file's, one bit of the bytes that go out is not.
        QTest::newRow("a bit flipped on the way") << false << false << true << QString();
    }
    void damagedBytesAreRefused()
    {
        QFETCH(bool, flipMd5);
        QFETCH(bool, flipSha);
        QFETCH(bool, flipFile);
        QFETCH(QString, code);
        QByteArray bytes = pattern(50000, 31);
        FileDigest d = digestFile(writeFile("good.bin", bytes));
        if (flipMd5)
            d.md5[3] = char(d.md5[3] ^ 0x01);
        if (flipSha)
            d.sha256[3] = char(d.sha256[3] ^ 0x01);
        if (flipFile)
            bytes[777] = char(bytes[777] ^ 0x04);
        const QString path = writeFile("sent.bin", bytes);
        const QString k = key(QStringLiteral("damaged/%1.bin").arg(QTest::currentDataTag()));
        auto c = client();
        const StoreError e = c->put(k, path, d, false);
        QCOMPARE(e.kind, ErrorKind::Other);
        QCOMPARE(e.httpStatus, 400);
        if (!code.isEmpty())
            QCOMPARE(e.code, code);
        QVERIFY2(e.line.contains(k), qPrintable(e.line));
        const ObjectHead h = c->head(k);
        QVERIFY(!h.error);
        QVERIFY2(!h.exists, "a refused PUT made an object");
    }

    void refusedCredentialsAndMissingBucket()
    {
        const QString path = writeFile("cred.bin", pattern(1000, 41));
        const QByteArray realSecret = credentials.keys.secretAccessKey;
        Credentials wrongSecret = credentials;
        wrongSecret.keys.secretAccessKey = "not-the-secret-" + QByteArray::number(QRandomGenerator::global()->generate());
        Credentials unknownKey = credentials;
        unknownKey.keys.accessKeyId = "TOLMIRNOSUCHKEY00000";

        for (const Credentials &c : {wrongSecret, unknownKey}) {
            auto cl = client(c);
            const StoreError b = cl->checkBucket();
            QCOMPARE(b.kind, ErrorKind::CredentialsRefused);
            const UploadResult u = cl->upload(key("cred.bin"), path);
            QCOMPARE(u.outcome, UploadResult::Outcome::Failed);
            QCOMPARE(u.error.kind, ErrorKind::CredentialsRefused);
            QVERIFY2(u.line().startsWith("the store refuses these credentials: "), qPrintable(u.line()));
            QVERIFY(u.line().contains(QString::fromUtf8(c.keys.accessKeyId)));
            for (const QByteArray &secret : {realSecret, wrongSecret.keys.secretAccessKey})
                QVERIFY(!u.line().contains(QString::fromUtf8(secret)) && !b.line.contains(QString::fromUtf8(secret)));
        }
        QVERIFY(!client()->head(key("cred.bin")).exists);

        auto nowhere = client(credentials, "tolmir-no-such-bucket");
        const StoreError b = nowhere->checkBucket();
        QCOMPARE(b.kind, ErrorKind::BucketMissing);
        const UploadResult u = nowhere->upload(key("cred.bin"), path);
        QCOMPARE(u.error.kind, ErrorKind::BucketMissing);
        QVERIFY2(u.line().contains("no bucket \"tolmir-no-such-bucket\""), qPrintable(u.line()));
    }

    // Last: the engine is stopped while a large body goes out.
    void engineStoppedMidUploadIsUnreachable()
    {
        const qint64 size = 48 * 1024 * 1024;
        const QString path = writeFile("big.bin", pattern(size, 51));
        bool stopped = false;
        int stopStatus = -1;
        ClientOptions o;
        o.progress = [&](qint64 sent, qint64) {
            if (!stopped && sent > 2 * 1024 * 1024) {
                stopped = true;
                stopStatus = QProcess::execute(qEnvironmentVariable("TOLMIR_S3_STOP"),
                                               {qEnvironmentVariable("TOLMIR_S3_WORK")});
            }
            return true;
        };
        o.connectTimeoutMs = 3000;
        S3Client c(target, credentials, o);
        const UploadResult r = c.upload(key("big.bin"), path);
        QVERIFY(stopped);
        QCOMPARE(stopStatus, 0);
        QCOMPARE(r.outcome, UploadResult::Outcome::Failed);
        QVERIFY(!r.confirmed);
        QCOMPARE(r.error.kind, ErrorKind::Unreachable);
        QVERIFY2(r.line().startsWith("the store cannot be reached at http://127.0.0.1:"), qPrintable(r.line()));

        // And with nothing listening any more.
        const UploadResult after = client()->upload(key("after.bin"), writeFile("after.bin", "x"));
        QCOMPARE(after.error.kind, ErrorKind::Unreachable);
        QCOMPARE(client()->checkBucket().kind, ErrorKind::Unreachable);
    }
};

QTEST_GUILESS_MAIN(TestS3Engine)
#include "test_s3_engine.moc"
