#pragma once
// What each command does with one logger, over the port seam: blocking, on
// the thread that owns the link, made of the shared exchanges and views. A
// job reports its lines through a sink as it goes and ends with an outcome;
// the runner puts many of them side by side, prefixes and summarises.

#include "command_line.h"
#include "download/download_loop.h"
#include "protocol/device_snapshot.h"
#include "protocol/serial_link.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <functional>

struct DumpFileInfo;

namespace cli {

// Called on the job's thread, in order.
struct JobSink {
    std::function<void(const QString &)> result;   // a line for standard output
    std::function<void(const QString &)> message;  // a line for standard error
    std::function<void(const QString &)> loggerId; // once the logger's ID is known
};

struct JobOutcome {
    int exitCode = EXIT_OK;
    QString failure;   // one line naming what failed and why; empty on success
    QString file;      // a file the job wrote
    QJsonObject json;  // info --json
    static JobOutcome failed(int code, const QString &why)
    {
        JobOutcome o;
        o.exitCode = code;
        o.failure = why;
        return o;
    }
};

// What can be checked of the files a command will write or continue before
// any port is opened: the folder of a new file exists, a file to continue is
// a log dump. A failure here means nothing is sent to any logger.
JobOutcome checkFilesFirst(const Invocation &invocation);

// One configuration read into `s`. Refuses (exit 1) a read that got no reply,
// that the logger refused, that lost the link or that held no logger ID.
JobOutcome readSnapshot(SerialLink &link, DeviceSnapshot &s, const JobSink &sink);

JobOutcome infoJob(SerialLink &link, const JobSink &sink, bool json);

// `infoFolder` empty: no info file.
JobOutcome setTimeJob(SerialLink &link, const JobSink &sink, const std::function<qint64()> &nowUnixSeconds,
                      const QString &infoFolder);

JobOutcome configJob(SerialLink &link, const JobSink &sink, const ConfigChanges &changes);

JobOutcome loggingJob(SerialLink &link, const JobSink &sink, bool activate);

// `target`: acc, mag, light, temp or all.
JobOutcome eraseJob(SerialLink &link, const JobSink &sink, const QString &target);

struct DownloadRequest {
    QString sensor;     // short sensor name
    int from = 1;       // first block of the whole download
    QString folder;     // for a new file
    QString resume;     // file to continue; empty for a new one
    QDateTime nowUtc;   // names a new file
};

struct PreparedDownload {
    JobOutcome outcome;         // a failure here means no download
    DownloadJob job{};
};

// The configuration read that names the logger, then the file: a new one in
// the folder, or the checks and the cut of a file to continue.
PreparedDownload prepareDownload(SerialLink &link, const JobSink &sink, const DownloadRequest &request);

// The outcome of a finished download; `reason` is the download's last
// failure line (see DownloadProgress::failed), empty when it gave none.
JobOutcome downloadOutcome(DownloadOutcome outcome, const DownloadJob &job, const QString &reason);

// The command that continues an interrupted download of `path`.
QString resumeCommand(const QString &sensor, const QString &port, const QString &path, int from);

// One line per file and whether all of them are whole log dumps.
struct VerifyResult {
    QStringList lines;
    int exitCode = EXIT_OK;
};
VerifyResult verifyFiles(const QStringList &paths);
QString verifyLine(const DumpFileInfo &info);

} // namespace cli
