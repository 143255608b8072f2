// tolmir-store-bench: upload throughput of our S3 client against the curl
// command line, both uploading the same files to the same real S3 engine
// (started here by scripts/s3/start_store.sh, stopped at the end).
//
// Ours, whole: S3Client::upload per file (MD5 and SHA-256 read from the
// disk, HEAD, PUT signed with the payload's SHA-256 and Content-MD5, HEAD to
// confirm). Ours, digests known: the same with the digests made before the
// clock starts. curl: one `curl -T FILE --aws-sigv4` process per file, as a
// script would run it, with the same x-amz-content-sha256 and Content-MD5
// headers, their digests made before the clock starts (nothing confirmed).
// The three kinds alternate and their order turns each run; each run uploads
// under keys of its own.
// Figures go to stdout as "name: value unit", progress to stderr.

#include "store/s3_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace store;

namespace {

struct Engine {
    QString work;
    bool started = false;
    ~Engine()
    {
        if (started)
            QProcess::execute(QStringLiteral(TOLMIR_SOURCE_DIR "/scripts/s3/stop_store.sh"), {work});
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int argValue(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = argValue(args, QStringLiteral("--files"), 8);
    const int mib = argValue(args, QStringLiteral("--mib"), 16);
    const int runs = argValue(args, QStringLiteral("--runs"), 5);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    Engine engine;
    engine.work = dir.filePath(QStringLiteral("engine-work"));
    QElapsedTimer clock;
    clock.start();
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QStringLiteral(TOLMIR_SOURCE_DIR "/scripts/s3/start_store.sh"), {engine.work});
    engine.started = true;
    if (!start.waitForFinished(10 * 60 * 1000) || start.exitCode() != 0) {
        std::fprintf(stderr, "the S3 engine did not start\n");
        return 1;
    }
    std::printf("store engine start: %.1f s\n", clock.elapsed() / 1000.0);

    QProcessEnvironment env;
    QFile envFile(engine.work + QStringLiteral("/engine/store.env"));
    if (!envFile.open(QIODevice::ReadOnly))
        return 1;
    while (!envFile.atEnd()) {
        const QString line = QString::fromUtf8(envFile.readLine()).trimmed();
        env.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    const QString endpoint = env.value(QStringLiteral("TOLMIR_S3_ENDPOINT"));
    const QString bucket = env.value(QStringLiteral("TOLMIR_S3_BUCKET"));
    const StoreTarget target = *parseTarget(QStringLiteral("s3://") + bucket, endpoint).target;
    const Credentials credentials = *loadCredentials(env).credentials;

    // curl takes the keys from a file of its own options, not from its
    // command line, where every process could read them.
    const QString curlConfig = dir.filePath(QStringLiteral("curl.conf"));
    {
        QFile f(curlConfig);
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write("user = \"" + credentials.keys.accessKeyId + ':' + credentials.keys.secretAccessKey + "\"\n");
    }

    std::fprintf(stderr, "writing %d files of %d MiB\n", files, mib);
    QStringList paths;
    std::vector<FileDigest> digests;
    for (int i = 0; i < files; ++i) {
        QByteArray bytes(mib * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(quint32(i + 1));
        gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        paths << dir.filePath(QStringLiteral("dump-%1.bin").arg(i));
        QFile f(paths.last());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        digests.push_back(digestFile(paths.last()));
    }
    const double totalBytes = double(files) * mib * 1024 * 1024;

    S3Client client(target, credentials);
    enum Kind { OURS,
                OURS_KNOWN,
                CURL,
                KINDS };
    const char *names[KINDS] = {"ours", "known", "curl"};
    std::vector<double> best(KINDS, 0), ratioWhole, ratioKnown, digestRates;
    for (int run = 0; run < runs; ++run) {
        double seconds[KINDS] = {0, 0, 0};
        for (int k = 0; k < KINDS; ++k) {
            const Kind kind = Kind((k + run) % KINDS);
            clock.restart();
            for (int i = 0; i < files; ++i) {
                const QString key = QStringLiteral("%1-%2/dump-%3.bin").arg(names[kind]).arg(run).arg(i);
                if (kind != CURL) {
                    const UploadResult r = kind == OURS ? client.upload(key, paths[i])
                                                        : client.upload(key, paths[i], digests[i]);
                    if (r.outcome != UploadResult::Outcome::Uploaded) {
                        std::fprintf(stderr, "%s\n", qPrintable(r.line()));
                        return 1;
                    }
                } else {
                    const QString url = endpoint + '/' + bucket + '/' + QString::fromLatin1(uriEncode(key.toUtf8(), true));
                    QProcess curl;
                    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                    curl.start(QStringLiteral("curl"),
                               {"-sS", "-f", "-o", "/dev/null", "-K", curlConfig, "--aws-sigv4",
                                "aws:amz:" + target.region + ":s3", "-H",
                                "x-amz-content-sha256: " + QString::fromLatin1(digests[i].sha256Hex()), "-H",
                                "Content-MD5: " + QString::fromLatin1(digests[i].md5.toBase64()), "-T", paths[i], url});
                    if (!curl.waitForFinished(10 * 60 * 1000) || curl.exitCode() != 0) {
                        std::fprintf(stderr, "curl failed for %s\n", qPrintable(key));
                        return 1;
                    }
                }
            }
            seconds[kind] = clock.nsecsElapsed() / 1e9;
        }
        for (int k = 0; k < KINDS; ++k)
            best[k] = std::max(best[k], totalBytes / seconds[k]);
        ratioWhole.push_back(seconds[CURL] / seconds[OURS]);
        ratioKnown.push_back(seconds[CURL] / seconds[OURS_KNOWN]);
        clock.restart();
        for (const QString &p : paths)
            digestFile(p);
        digestRates.push_back(totalBytes / (clock.nsecsElapsed() / 1e9));
        std::fprintf(stderr, "run %d: ours %.2f s, ours with digests known %.2f s, curl %.2f s\n", run + 1,
                     seconds[OURS], seconds[OURS_KNOWN], seconds[CURL]);
    }
    const double mibs = 1024.0 * 1024.0;
    std::printf("store files: %d of %d MiB\n", files, mib);
    std::printf("store upload tolmir: %.1f MiB/s\n", best[OURS] / mibs);
    std::printf("store upload tolmir, digests known: %.1f MiB/s\n", best[OURS_KNOWN] / mibs);
    std::printf("store upload curl: %.1f MiB/s\n", best[CURL] / mibs);
    std::printf("store ratio tolmir/curl: %.3f\n", median(ratioWhole));
    std::printf("store ratio tolmir/curl, digests known: %.3f\n", median(ratioKnown));
    std::printf("store digests (MD5 and SHA-256 of a file): %.1f MiB/s\n",
                *std::max_element(digestRates.begin(), digestRates.end()) / mibs);
    return 0;
}
