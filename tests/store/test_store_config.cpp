// Where the store's keys and address come from: the environment and the
// shared credentials file as S3 tools read them, and the s3:// name with its
// endpoint (HTTPS unless the endpoint names http://, path-style for an
// endpoint of one's own).
#include "store/credentials.h"
#include "store/store_target.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace store;

namespace {

// The rows of credentials_data() expect these exact values, so the two change together. The text
// mixes forms on purpose: both comment signs, a section name padded with spaces, `=` with and
// without spaces around it, names in capitals, a secret with a space in it, and a profile that has
// an id but no secret.
const char *FILE_TEXT = "# keys of the lab\n"
                        "[default]\n"
                        "aws_access_key_id = DEFAULTID\n"
                        "aws_secret_access_key = default/secret+1\n"
                        "\n"
                        "[ site-b ]\n"
                        "; a comment\n"
                        "AWS_ACCESS_KEY_ID=SITEBID\n"
                        "aws_secret_access_key=siteb secret\n"
                        "aws_session_token = token-b\n"
                        "[half]\n"
                        "aws_access_key_id = HALFID\n";

} // namespace

// Qt Test pairs the slots by name: credentials_data() fills the table that credentials() runs
// through once per row, and targets_data() does the same for targets().
class TestStoreConfig : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file;

private slots:
    // Runs once before the other slots. A check that fails here keeps them from running, so they
    // may rely on `file` being set.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        file = dir.filePath("credentials");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text reaches the disk when `f` closes at the end of this slot; credentials() copies
        // the file from there.
        f.write(FILE_TEXT);
    }

    // An empty `id` marks a row that must fail, and only then is `errorHas` looked at; `secret`
    // and `token` are compared only in rows that succeed.
    void credentials_data()
    {
        QTest::addColumn<QStringList>("env"); // NAME=VALUE; @FILE@ is the credentials file, @DIR@ its folder
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("id"); // empty: none found
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("errorHas");

        const QString shared = "AWS_SHARED_CREDENTIALS_FILE=@FILE@";
        // The shared file is offered too and its default profile is complete, so getting ENVID
        // shows that the environment wins.
        QTest::newRow("environment first") << QStringList{"AWS_ACCESS_KEY_ID=ENVID", "AWS_SECRET_ACCESS_KEY=envsecret",
                                                          "AWS_SESSION_TOKEN=t", shared}
                                           << QString() << "ENVID"
                                           << "envsecret"
                                           << "t" << QString();
        // Half a pair in the environment is an error that names the missing variable. It must not
        // fall through to DEFAULTID in the file, which would quietly use other keys than the user
        // set.
        QTest::newRow("id without secret") << QStringList{"AWS_ACCESS_KEY_ID=ENVID", shared} << QString() << QString()
                                           << QString() << QString() << "AWS_SECRET_ACCESS_KEY";
        QTest::newRow("default profile") << QStringList{shared} << QString() << "DEFAULTID"
                                         << "default/secret+1"
                                         << QString() << QString();
        QTest::newRow("AWS_PROFILE, names in any case") << QStringList{shared, "AWS_PROFILE=site-b"} << QString()
                                                        << "SITEBID"
                                                        << "siteb secret"
                                                        << "token-b" << QString();
        // The profile comes as the argument here, not through AWS_PROFILE as in the row above, and
        // it wins over a complete pair in the environment.
        QTest::newRow("named profile beats the environment")
            << QStringList{"AWS_ACCESS_KEY_ID=ENVID", "AWS_SECRET_ACCESS_KEY=envsecret", shared} << "site-b"
            << "SITEBID"
            << "siteb secret"
            << "token-b" << QString();
        QTest::newRow("no such profile") << QStringList{shared} << "nope" << QString() << QString() << QString()
                                         << "no profile \"nope\"";
        QTest::newRow("profile without secret") << QStringList{shared} << "half" << QString() << QString() << QString()
                                                << "lacks";
        // With no AWS_SHARED_CREDENTIALS_FILE the file has to be found through HOME, where
        // credentials() puts a copy for each row.
        QTest::newRow("home's file") << QStringList{"HOME=@DIR@"} << QString() << "DEFAULTID"
                                     << "default/secret+1"
                                     << QString() << QString();
        QTest::newRow("no file") << QStringList{"HOME=@DIR@/nowhere"} << QString() << QString() << QString() << QString()
                                 << "cannot be read";
    }
    void credentials()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, profile);
        QFETCH(QString, id);
        QFETCH(QString, secret);
        QFETCH(QString, token);
        QFETCH(QString, errorHas);
        // The home folder's file is @DIR@/.aws/credentials.
        QDir(dir.path()).mkpath(".aws");
        // QFile::copy() does not overwrite, and the rows share one folder, so the copy of the row
        // before has to go first. On the first row there is nothing to remove, hence no check of
        // the result.
        QFile::remove(dir.filePath(".aws/credentials"));
        QVERIFY(QFile::copy(file, dir.filePath(".aws/credentials")));

        // Starts empty, not as a copy of the system's environment, so `e` holds just the variables
        // the row names.
        QProcessEnvironment e;
        for (QString kv : env) {
            kv.replace("@FILE@", file).replace("@DIR@", dir.path());
            // Splits at the first `=` only: a path such as /tmp/a=b/credentials stays whole as the
            // value.
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        }
        const CredentialsResult r = loadCredentials(e, profile);
        if (id.isEmpty()) {
            QVERIFY(!r.credentials);
            QVERIFY2(r.error.contains(errorHas), qPrintable(r.error));
            // An error may end up in a log or on a screen, so none of these secrets may be quoted
            // in it, whichever of them the row uses.
            for (const QByteArray s : {"default/secret+1", "siteb secret", "envsecret"})
                QVERIFY(!r.error.contains(QString::fromLatin1(s)));
            return;
        }
        QVERIFY2(r.credentials, qPrintable(r.error));
        QCOMPARE(QString::fromUtf8(r.credentials->keys.accessKeyId), id);
        QCOMPARE(QString::fromUtf8(r.credentials->keys.secretAccessKey), secret);
        QCOMPARE(QString::fromUtf8(r.credentials->sessionToken), token);
        QVERIFY(!r.credentials->source.contains(secret));
    }

    // Rows with an empty `describe` must be refused. Their `host` and `pathStyle` are there
    // because a row needs a value for each column; targets() returns before comparing them.
    void targets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("describe"); // empty: refused
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("pathStyle");

        QTest::newRow("cloud, default region") << "s3://lab-data/study-7/" << QString() << QString()
                                               << "s3://lab-data/study-7 at https://lab-data.s3.us-east-1.amazonaws.com"
                                               << "lab-data.s3.us-east-1.amazonaws.com" << false;
        // A dotted bucket in the host name would not match the cloud's wildcard certificate, which
        // covers a single label, so the bucket moves to the path even without an endpoint of one's
        // own.
        QTest::newRow("cloud, dotted bucket in the path") << "s3://lab.data" << QString() << "eu-central-1"
                                                          << "s3://lab.data at https://s3.eu-central-1.amazonaws.com"
                                                          << "s3.eu-central-1.amazonaws.com" << true;
        QTest::newRow("own endpoint, HTTPS without a scheme") << "s3://b01/p"
                                                              << "ceph.lab:7480" << QString()
                                                              << "s3://b01/p at https://ceph.lab:7480"
                                                              << "ceph.lab:7480"
                                                              << true;
        QTest::newRow("plain HTTP only when named") << "s3://b01"
                                                    << "http://127.0.0.1:9000/" << QString()
                                                    << "s3://b01 at http://127.0.0.1:9000"
                                                    << "127.0.0.1:9000" << true;
        // 443 is the default of https and is dropped from the host, while 7480 and 9000 in the
        // rows above are not defaults and stay.
        QTest::newRow("the scheme's own port is not named") << "s3://b01"
                                                            << "https://minio.lab:443" << QString()
                                                            << "s3://b01 at https://minio.lab"
                                                            << "minio.lab" << true;
        QTest::newRow("not s3://") << "https://b01/p" << QString() << QString() << QString() << QString() << true;
        // S3 bucket names allow neither capitals nor underscores.
        QTest::newRow("bucket name") << "s3://B_01/p" << QString() << QString() << QString() << QString() << true;
        // A `..` segment would point outside the prefix.
        QTest::newRow("prefix leaves") << "s3://b01/../x" << QString() << QString() << QString() << QString() << true;
        QTest::newRow("ftp endpoint") << "s3://b01"
                                      << "ftp://host" << QString() << QString() << QString() << true;
        QTest::newRow("keys in the endpoint") << "s3://b01"
                                              << "https://id:pw@host" << QString() << QString()
                                              << QString() << true;
    }
    void targets()
    {
        QFETCH(QString, url);
        QFETCH(QString, endpoint);
        QFETCH(QString, region);
        QFETCH(QString, describe);
        QFETCH(QString, host);
        QFETCH(bool, pathStyle);
        const TargetResult r = parseTarget(url, endpoint, region);
        if (describe.isEmpty()) {
            QVERIFY(!r.target);
            // A refusal has to come with a reason, but its wording is left open.
            QVERIFY(!r.error.isEmpty());
            return;
        }
        QVERIFY2(r.target, qPrintable(r.error));
        QCOMPARE(r.target->describe(), describe);
        QCOMPARE(r.target->host, host);
        QCOMPARE(r.target->pathStyle, pathStyle);
        QCOMPARE(r.target->region, region.isEmpty() ? QString("us-east-1") : region);
    }

    // As S3 tools do: a region not given is the environment's.
    void regionFromTheEnvironment()
    {
        // qgetenv() gives a null array for a variable that is not set; the restoring below relies
        // on that to choose between unsetting and putting back.
        const QByteArray region = qgetenv("AWS_REGION"), fallback = qgetenv("AWS_DEFAULT_REGION");
        qunsetenv("AWS_REGION");
        qputenv("AWS_DEFAULT_REGION", "eu-west-3");
        const QString fromDefault = parseTarget("s3://b01").target->region;
        // Both variables are set from here on and differ, so the next results show that AWS_REGION
        // beats AWS_DEFAULT_REGION and that a region passed in beats both.
        qputenv("AWS_REGION", "eu-central-1");
        const QString fromRegion = parseTarget("s3://b01").target->region;
        const QString given = parseTarget("s3://b01", {}, "ap-south-1").target->region;
        const QString host = parseTarget("s3://b01").target->connectHost;
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the changed variables to the slots that follow.
        region.isNull() ? qunsetenv("AWS_REGION") : qputenv("AWS_REGION", region);
        fallback.isNull() ? qunsetenv("AWS_DEFAULT_REGION") : qputenv("AWS_DEFAULT_REGION", fallback);
        QCOMPARE(fromDefault, QString("eu-west-3"));
        QCOMPARE(fromRegion, QString("eu-central-1"));
        QCOMPARE(given, QString("ap-south-1"));
        QCOMPARE(host, QString("b01.s3.eu-central-1.amazonaws.com"));
    }

    void objectKeys()
    {
        const StoreTarget withPrefix = *parseTarget("s3://b01/site-a/2027").target;
        const StoreTarget bare = *parseTarget("s3://b01").target;
        // Backslashes become slashes and the space stays as it is, with no percent-encoding in the
        // key.
        QCOMPARE(objectKey(withPrefix, "L-0001\\dump 1.bin"), QString("site-a/2027/L-0001/dump 1.bin"));
        QCOMPARE(objectKey(bare, "record.csv"), QString("record.csv"));
        // An empty key is how objectKey() refuses a name. The prefix makes the check stricter: a
        // plain join would give a non-empty key even for the empty name.
        for (const QString bad : {"", "/etc/passwd", "C:/x", "a/../b", "./a", "a//b"})
            QVERIFY2(objectKey(withPrefix, bad).isEmpty(), qPrintable(bad));
        // S3 allows keys of up to 1024 bytes, and `k` is one byte in UTF-8. The target without a
        // prefix is used so that the name alone sets the length; "site-a/2027/" would add 12.
        QVERIFY(!objectKey(bare, QString(1024, 'k')).isEmpty());
        QVERIFY(objectKey(bare, QString(1025, 'k')).isEmpty());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStoreConfig)
#include "test_store_config.moc"
