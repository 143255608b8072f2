#pragma once
// What a command asks of each logger: the command, its options and the ports,
// as the command line or the station window gives them; and the exit status
// every job's outcome is told in.

#include "steps.h"

#include "protocol/port_list.h"
#include "study/roster.h"
#include "study/study.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <initializer_list>

#include <optional>

namespace station {

// The process exit status, also the outcome code of every port's job.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_LINK = 1,  // the logger or the link failed
    EXIT_USAGE = 2, // a bad command line, a question answered no, or a download stopped by the user
    EXIT_FILE = 3,  // a file could not be created, written, read or verified
    EXIT_STORE = 4, // the store could not be reached, refused the credentials or has no such bucket
};

enum class Command { Ports,
                     Info,
                     SetTime,
                     Config,
                     Start,
                     Stop,
                     Erase,
                     Download,
                     Verify,
                     StudyNew,
                     StudyShow,
                     StudyCheck,
                     StoreStatus,
                     StorePush,
                     Sheet };

// The settings `config` may change; unset ones are left as the logger has them.
// Each value is the index of the window's combo box item (on/off: 0 off, 1 on).
struct ConfigChanges {
    std::optional<int> acc, accRate, accRange, mag, magRate, magResolution, light, temp;
    bool any() const
    {
        return acc || accRate || accRange || mag || magRate || magResolution || light || temp;
    }
};

// After a download whose every file is complete, still the logger's and on
// the disk: the steps asked (steps.h), each once and in the order they run,
// each only when the one before succeeded. Never after a download that
// failed, was interrupted or was stopped.
class ThenSteps {
public:
    ThenSteps() = default;
    ThenSteps(std::initializer_list<Step> steps)
    {
        for (const Step step : steps)
            add(step);
    }
    // Put in its turn; a step given again is kept once.
    void add(Step step)
    {
        int at = 0;
        while (at < steps_.size() && steps_[at] < step)
            ++at;
        if (at == steps_.size() || steps_[at] != step)
            steps_.insert(at, step);
    }
    bool has(Step step) const { return steps_.contains(step); }
    bool any() const { return !steps_.isEmpty(); }
    // In the order they run.
    const QVector<Step> &steps() const { return steps_; }
    // Their words, as the record and a report's stepsAsked say them.
    QStringList words() const
    {
        QStringList out;
        for (const Step step : steps_)
            out << QLatin1String(stepRow(step).word);
        return out;
    }
    bool operator==(const ThenSteps &other) const { return steps_ == other.steps_; }

private:
    QVector<Step> steps_;
};

// The --port value that stands for every port that answers as a logger.
inline constexpr char ALL_PORTS[] = "all";

struct Invocation {
    Command command = Command::Ports;
    QStringList ports;       // in the order given, no duplicates; empty with allPorts
    bool allPorts = false;   // --port all, and every logger command under `watch`
    PortChoice portChoice;   // allPorts: --ports-like (or TOLMIR_PORTS_LIKE) and --skip-port
    bool watch = false;      // `tolmir watch COMMAND`: the station runs `command` on each logger plugged in
    QString log;             // watch: file that gets one line per finished logger
    bool json = false;       // info
    bool noInfoFile = false; // set-time; download under watch or --port all
    bool infoFile = false;   // info: write the info file into `dir` (or the default folder) instead of printing
    bool yes = false;        // erase
    ConfigChanges changes;   // config
    QString target;          // erase: acc|mag|light|temp|all; download: the sensor word as given
    QStringList sensors;     // download: the sensors' short names, in the order to fetch them
    int from = 1;            // download: first block, 1-based
    QString dir;             // download: folder of new dump files; info and set-time: of the info file (empty: the default folder)
    ThenSteps then;          // download under watch or --port all
    QString resume;          // download: file to continue
    QStringList files;       // verify
    // study new, show: FILE; study check: --study FILE; config: --save-study FILE.
    QString studyFile;
    // study new: the study of the options. config --save-study: its name,
    // days, battery, firmware and tolerance, the logger giving the settings.
    // study check: the study file's, read before any port is opened.
    std::optional<study::Study> study;
    bool afterErase = false; // study check: the memory as an erase leaves it
    // study check: --roster FILE, and the roster read before any port is opened.
    QString rosterFile;
    std::optional<study::Roster> roster;
    // --store s3://BUCKET/PREFIX, --store-endpoint URL, --store-region R: the
    // object store the folder's files go to (store status, store push).
    QString store;
    QString storeEndpoint;
    QString storeRegion;
    // sheet: the record to read, and the PDF and CSV files to write (either or both).
    QString recordFile, pdfFile, csvFile;

    // A download by the station (watch, --port all, the station window)
    // keeps the logger's state at retrieval beside the dumps: the info file,
    // unless --no-info-file.
    bool infoFileWithDownload() const { return command == Command::Download && allPorts && !noInfoFile; }
    // The folder a download writes its files into and continues them from:
    // `dir` (the desktop's Documents folder when empty), and with a study
    // the study's own folder inside it, named for the study.
    QString filesFolder() const;
};

// The words an option with a value list accepts (the settings `config`
// changes), in the order of the window's combo box items; empty for any
// other option.
QStringList allowedValues(const QString &option);

} // namespace station
