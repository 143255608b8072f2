#pragma once
// A folder of dump files as the place where a logger's sensors are brought
// off: which file holds a sensor's earlier download, whether that file is
// complete or may be continued, and whether the logger still holds the data
// the file holds. Blocking, over the port seam, on the thread that owns the
// link.
//
// A file continues a download only when it is still the logger's recording:
// its last whole block is fetched from the logger again and compared. A
// logger erased since, or recording anew, holds other bytes there (or fewer
// blocks), and appending to the old file would join two recordings.

#include "protocol/serial_link.h"

#include <QString>

// The newest dump file of this logger and sensor in `folder`: of the files
// named "TolmirMotion{id}{infix}{14 digits}.bin", the one with the latest time
// stamp in its name. Empty when there is none.
QString newestDumpFile(const QString &folder, const QString &loggerIdText, int witch_sensor);

// Whether the file's blocks are the logger's: the file holds `wholeBlocks`
// whole blocks of the download that began at block `first`, and the logger
// now holds `loggerBlocks` blocks of the sensor.
struct RecordingCheck {
    enum Result {
        Same,       // the file's last whole block equals the logger's (or the file holds none)
        Differs,    // the logger holds other data or fewer blocks: `reason` says which
        NotChecked, // the block could not be fetched from the logger: `reason` says why
        Unreadable, // the file's last block could not be read: `reason` says why
    };
    Result result = NotChecked;
    QString reason;
};
RecordingCheck checkRecording(SerialLink &link, const QString &path, int witch_sensor, int first, qint64 wholeBlocks,
                              quint32 loggerBlocks);

// What becomes of one sensor's data in a folder.
struct FolderPlan {
    enum Action {
        NoBlocks,  // the logger holds no block of the sensor: no file
        Complete,  // `path` holds every block from `first` on and still matches the logger: left alone
        Continue,  // `path` holds the first `wholeBlocks` of them: fetch from `startBlock` on into it
        New,       // a new file; `why` says why an earlier file is not continued (empty: there is none)
        Failed,    // the count or the check could not be done: `why` says why (the link may be lost)
    };
    Action action = Failed;
    bool fileAtFault = false; // Failed: the file could not be read, not the logger
    quint32 loggerBlocks = 0; // the sensor's block count on the logger
    QString path;
    qint64 wholeBlocks = 0;
    qint64 bytesToCut = 0;    // Continue: a partial block at the end, to cut first
    int startBlock = 1;
    QString why;
};

// Reads the sensor's block count, then looks at the newest file of this
// logger and sensor in `folder` (see newestDumpFile): a file of that download
// (header of this logger and sensor, whole blocks from block `first` on, a
// torn last block aside) with fewer blocks than the logger holds is
// continued, one with all of them is complete; both only when its last whole
// block equals the logger's. Any other file is left alone and a new one made.
// Changes no file.
FolderPlan planSensorInFolder(SerialLink &link, const QString &folder, const QString &loggerIdText, int witch_sensor,
                              int first);
