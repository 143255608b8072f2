/*
 * Turns what a logger exchange or a file write gave back into the one-line reasons and outcomes
 * that jobs report. The exit code keeps the causes apart: a stop ends as EXIT_USAGE, an info file
 * failure as EXIT_FILE. Nothing is kept between calls; the caller owns the link, the snapshot and
 * the sink.
 */
#include "job_common.h"

#include "info_report.h"

#include "download/dump_file.h"
#include "protocol/frames.h"
#include "views/info_text.h"

#include <QDateTime>

namespace station {

QString linkLost(const SerialLink &link, const QString &during)
{
    // An empty error text drops the colon too, leaving "link lost during erase" for `during`
    // "erase".
    const QString reason = link.errorText();
    return QStringLiteral("link lost during %1%2").arg(during, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

QString ackProblem(const exchanges::AckPair &acks)
{
    // The first ack with a problem decides, so a refusal there hides whatever the second says.
    for (const QByteArray &ack : {acks.first, acks.second}) {
        if (ack.isEmpty())
            return QStringLiteral("no reply from the logger");
        // Must come before the status is indexed, as a cut reply may not hold that byte.
        if (ack.size() < frames::ACK_BYTES)
            return QStringLiteral("short reply from the logger (%1 of %2 bytes)").arg(ack.size()).arg(frames::ACK_BYTES);
        // Unsigned, so that 0x80 and above stay two hex digits; 5 shows as 0x05.
        const quint8 status = quint8(ack[frames::ACK_STATUS_INDEX]);
        if (status != 0)
            return QStringLiteral("refused by the logger (status 0x%1)").arg(status, 2, 16, QLatin1Char('0'));
    }
    return QString();
}

JobOutcome stoppedBefore(const QString &what)
{
    return JobOutcome::failed(EXIT_USAGE, QStringLiteral("stopped before %1, nothing more sent").arg(what));
}

JobOutcome snapshotOnce(SerialLink &link, DeviceSnapshot &s, const JobSink &sink, const DeviceSnapshot *known,
                        const std::atomic<bool> *stop)
{
    // A known snapshot without a logger ID counts as unread. Reuse sends nothing, so the stop flag
    // is not looked at on this path.
    if (known && known->qv_device_tl_id) {
        s = *known;
        if (sink.loggerId)
            sink.loggerId(*s.qv_device_tl_id);
        return JobOutcome();
    }
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    return readSnapshot(link, s, sink);
}

JobOutcome writeInfoFile(const DeviceSnapshot &s, const JobSink &sink, const QString &folder, const QString &lead)
{
    QString path;
    QString error;
    switch (info::exportInfoFile(s, folder, QDateTime::currentDateTimeUtc(), &path, &error)) {
    case info::ExportResult::NoFolder:
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1the info file %2 could not be written: %3")
                                                 .arg(lead, path, missingFolderAdvice(path)));
    case info::ExportResult::WriteFailed:
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1the info file could not be written: %2").arg(lead, error));
    case info::ExportResult::Written:
        break;
    }
    JobOutcome outcome;
    outcome.file = path;
    sink.result(path);
    return outcome;
}

QString stateText(const DeviceSnapshot &s)
{
    // For display; loggingNow is what decides on the state.
    return s.qv_logger_stateactive_standby.value_or(QStringLiteral("unknown"));
}

} // namespace station
