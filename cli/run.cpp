/*
 * Takes a parsed command line to its exit status along one of three paths: an answer given at
 * once, one command run on a fixed set of ports, or a station that runs until it is stopped. What
 * can be refused early is refused in run(), before a worker or the station exists. On ports, each
 * worker reports through the shared StationWords to the one Console while an event loop waits for
 * the last to finish. Only then are passed-over ports dropped, the files handed to the store, and
 * the JSON, the table and the exit status made from the remaining visits.
 */
#include "run.h"

#include "command_line.h"
#include "console.h"
#include "store_command.h"
#include "sheet_command.h"
#include "study_command.h"
#include "station/port_jobs.h"
#include "station/port_worker.h"
#include "station/request_check.h"
#include "station/station.h"
#include "station/stop_signals.h"
#include "station/store_wire.h"
#include "station/summary.h"
#include "station_words.h"
#include "terminal.h"

#include "protocol/port_list.h"
#include "tolmir_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace cli {

using namespace station;
namespace {

// The text brings its own line break, if it has one. The erase question has none, so without the
// flush it could stay in the buffer while the program already waits for the answer.
void printTo(std::FILE *stream, const QString &text)
{
    writeText(stream, text);
    std::fflush(stream);
}

int listPorts(Console &console)
{
    for (const PortDescription &p : availablePorts()) {
        // An extra port prints as its path alone. The others print five tab-separated fields in a
        // fixed order, and an empty field still leaves its tab, so a script can count on the
        // columns.
        if (p.extra)
            console.result(p.path);
        else
            console.result(QStringList{p.path, p.description, p.manufacturer, p.serialNumber, p.usbId}
                               .join(QLatin1Char('\t')));
    }
    return EXIT_OK;
}

int verify(Console &console, const QStringList &files)
{
    const VerifyResult result = verifyFiles(files);
    for (const QString &line : result.lines)
        console.result(line);
    // The verdict goes to standard error, so standard output holds the lines of verifyFiles() and
    // nothing else.
    if (result.exitCode != EXIT_OK)
        console.message(QStringLiteral("verify: not every file is a whole log dump"));
    return result.exitCode;
}

// The question before a single port's erase; false (nothing sent) unless
// answered yes on a terminal.
bool confirmErase(Console &console, const Invocation &inv)
{
    if (inv.yes)
        return true;
    // Piped input must not be taken for an answer, so without a terminal the erase is refused
    // instead of read from the pipe. run() turns a false from here into EXIT_USAGE.
    if (!isTerminal(stdin)) {
        console.message(QStringLiteral("erase: not confirmed, nothing sent: standard input is not a terminal to ask on; "
                                       "add --yes to erase without a question"));
        return false;
    }
    const QString what = inv.target == QLatin1String("all") ? QStringLiteral("ALL data")
                                                            : QStringLiteral("the %1 data").arg(inv.target);
    // Facts and question go straight to standard error: the answer is typed behind the question,
    // and standard output stays free for results. The list of ports must not be empty here.
    for (const QString &line : eraseFactsOnPort(inv.ports.first(), inv.target))
        printTo(stderr, QStringLiteral("erase: %1\n").arg(line));
    printTo(stderr, QStringLiteral("Erase %1 of the logger on %2? [y/N] ").arg(what, inv.ports.first()));
    QTextStream in(stdin);
    // At the end of input readLine() gives a null string, which matches neither word and so counts
    // as no. Blanks and case do not matter: " YES " is a yes, while an empty line is a no.
    const QString answer = in.readLine().trimmed().toLower();
    if (answer == QLatin1String("y") || answer == QLatin1String("yes"))
        return true;
    console.message(QStringLiteral("erase: answered no, nothing sent"));
    return false;
}

// The store's state on the console: a lasting problem in one line, a store
// out of reach once until it answers again, with what waits for it.
void sayStore(Console &console, store::StoreUploader *uploader, QObject *context, bool sayLasting = true)
{
    if (!uploader)
        return;
    // Two of the handlers below share this flag and run long after this function has returned, so
    // it lives on the heap and goes with the last of them.
    auto unreachable = std::make_shared<bool>(false);
    // Holds the bare pointer, so the connections have to end before the uploader does; the callers
    // see to that with the lifetime of `context`.
    const auto waiting = [uploader] {
        const store::QueueTotals t = uploader->waiting();
        return QStringLiteral("%1 files, %2 bytes wait for the store").arg(t.files).arg(t.bytes);
    };
    if (sayLasting)
        QObject::connect(uploader, &store::StoreUploader::lastingProblem, context, [&console, waiting](const QString &line) {
            console.message(line + QStringLiteral("; ") + waiting());
        });
    // Only the first retry of an outage is said. Three failed tries in a row give one line; after
    // problemCleared has reset the flag, the next failed try gives a line again.
    QObject::connect(uploader, &store::StoreUploader::retrying, context,
                     [&console, waiting, unreachable](const QString &line, int) {
                         if (*unreachable)
                             return;
                         *unreachable = true;
                         console.message(line + QStringLiteral("; the downloads go on; ") + waiting());
                     });
    QObject::connect(uploader, &store::StoreUploader::problemCleared, context, [&console, waiting, unreachable] {
        *unreachable = false;
        console.message(QStringLiteral("the store answers again; ") + waiting());
    });
}

// At the end: what still waits for the store, kept in the folder.
void sayStoreLeft(Console &console, store::StoreUploader *uploader)
{
    if (!uploader)
        return;
    const store::QueueTotals t = uploader->waiting();
    if (t.files > 0)
        console.message(QStringLiteral("%1 files, %2 bytes wait for the store in %3 (tolmir store push uploads them)")
                            .arg(t.files)
                            .arg(t.bytes)
                            .arg(QDir::toNativeSeparators(uploader->queue().folder())));
}

// For the case that there is no port to try at all. When ports were tried and none had a logger,
// runOnPorts() builds another message that names them.
const QString NO_CANDIDATES = QStringLiteral(
    "--port all: no logger found: there is no USB serial port (ttyACM*, ttyUSB*, a COM port on USB) and no "
    "existing path in TOLMIR_EXTRA_PORTS; is a logger plugged in?");

int runOnPorts(Console &console, const Invocation &inv)
{
    QStringList ports = inv.ports;
    if (inv.allPorts) {
        for (const PortDescription &p : loggerPortCandidates(inv.portChoice))
            ports << p.path;
        if (ports.isEmpty()) {
            // The hint about filters is added only when one was given, since only then can a
            // filter be the reason for the empty list.
            console.message(NO_CANDIDATES
                            + (inv.portChoice.usbIds.isEmpty() && inv.portChoice.skip.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (only those that --ports-like, TOLMIR_PORTS_LIKE or "
                                                    "--skip-port leave)")));
            return EXIT_LINK;
        }
    }
    // With --port all, lines carry their port even when one logger answers:
    // which one it was is part of the result.
    const bool several = ports.size() > 1 || inv.allPorts;
    StationWords words(console, inv);
    // With --store the files go to the store beside the downloads; an erase
    // waits for its own.
    std::unique_ptr<store::StoreUploader> uploader = makeStoreUploader(inv);
    // Declared after the uploader and so destroyed before it, which cuts the connections whose
    // handlers still use the uploader's pointer.
    QObject storeContext;
    sayStore(console, uploader.get(), &storeContext);
    if (uploader)
        uploader->start();
    std::vector<std::unique_ptr<PortWorker>> tasks;
    for (const QString &port : ports) {
        tasks.push_back(std::make_unique<PortWorker>(inv, port, words, several));
        tasks.back()->setProbe(inv.allPorts);
        tasks.back()->setStoreUploader(uploader.get(), store::ERASE_WAITS_FOR_STORE_MS);
    }

    // Only a download has a block boundary to stop at; the other commands end
    // within seconds and Ctrl-C ends them as usual.
    std::unique_ptr<StopSignals> stopSignals;
    if (inv.command == Command::Download) {
        stopSignals = std::make_unique<StopSignals>();
        // The handler refers to `tasks` and `console` directly. As stopSignals is declared after
        // both, it is gone before either of them is destroyed.
        QObject::connect(stopSignals.get(), &StopSignals::stopRequested, [&](int) {
            console.message(QStringLiteral("stopping at the next block boundary (press Ctrl-C again to quit at once)"));
            for (const auto &task : tasks)
                task->requestStop();
        });
    }

    QEventLoop loop;
    int running = int(tasks.size());
    // All connections are made before the first start(), so a worker that finishes at once is
    // counted too. With `loop` as the context the handler runs on this thread, even for a signal
    // sent from another one, and a plain int is enough: with two ports it goes from 2 to 1 to 0,
    // and 0 ends the loop.
    for (const auto &task : tasks)
        QObject::connect(task.get(), &PortWorker::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
    for (const auto &task : tasks)
        task->start();
    // If every worker finished inside start(), quit() was called before the loop ran and has no
    // effect on a later exec(), which would then wait forever.
    if (running > 0)
        loop.exec();

    // Ports passed over are neither results nor failures. One that could not
    // be opened is said once: among the loggers found, or why none was.
    QStringList silent, held, refused, refusedLines;
    // Sorts the passed-over ports by reason. `silent` and `held` are used only if no logger is
    // left at all; a refused port gets two wordings, one as part of that single sentence and one
    // as a line of its own beside the results.
    for (const auto &task : tasks) {
        const QString port = task->visit().port;
        if (task->skipped() == PortWorker::Skip::Busy)
            held << port;
        else if (task->skipped() == PortWorker::Skip::Refused) {
            refused << QStringLiteral("%1: %2").arg(port, portOpenMessage(port, task->openError()));
            refusedLines << QStringLiteral("%1: skipped: %2").arg(port, portOpenMessage(port, task->openError()));
        } else if (task->skipped() != PortWorker::Skip::None)
            silent << port;
    }
    // The lists above go by skipped() and this removal by visit().skipped. The two have to agree,
    // or a port would be named as passed over and also reported as a result.
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const auto &task) { return task->visit().skipped; }),
                tasks.end());
    // Each reason becomes one part of a single line: with one silent port A and one held port B it
    // ends in "no logger answered on A; B held by another program".
    if (tasks.empty()) {
        QStringList why;
        if (!silent.isEmpty())
            why << QStringLiteral("no logger answered on %1").arg(silent.join(QStringLiteral(", ")));
        if (!held.isEmpty())
            why << QStringLiteral("%1 held by another program").arg(held.join(QStringLiteral(", ")));
        why << refused;
        console.message(QStringLiteral("--port all: no logger found: ") + why.join(QStringLiteral("; ")));
        return EXIT_LINK;
    }
    for (const QString &line : refusedLines)
        console.message(line);
    QList<Visit> reports;
    for (const auto &task : tasks)
        reports << task->visit();
    if (uploader) {
        // The command ends once the files of this run are up, or the bound
        // is over: what is left waits in the folder for the next run.
        QStringList files;
        // The files of every visit are queued before the uploader is woken. The wait is for this
        // list only, so files left in the folder by earlier runs do not hold the command back.
        for (const Visit &v : reports) {
            queueVisitForStore(uploader->queue(), v, QString());
            files << storeFilesOf(v.sensors, v.infoFile);
        }
        uploader->kick();
        uploader->waitConfirmed(files, store::ERASE_WAITS_FOR_STORE_MS);
        // No event loop runs any more at this point. Signals that the uploader queued for this
        // thread during the wait are delivered here, so its messages come before the line about
        // what is left.
        QCoreApplication::processEvents();
        sayStoreLeft(console, uploader.get());
    }

    if (inv.json) {
        QJsonArray array;
        for (const auto &task : tasks) {
            const Visit &r = task->visit();
            QJsonObject o = r.json;
            // A failed port keeps its place in the array, with its reason under "error"; a reader
            // tells failure from success by that key.
            if (r.exitCode != EXIT_OK)
                o.insert(QStringLiteral("error"), r.failure);
            o.insert(QStringLiteral("port"), r.port);
            array.append(o);
        }
        // The shape follows `several`, not the number of loggers found: --port all gives an array
        // even for one. A single named port gives a bare object, and nothing on standard output
        // when it failed. The text is trimmed because the indented form ends with a line break of
        // its own.
        if (several)
            console.result(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
        else if (reports.first().exitCode == EXIT_OK)
            console.result(QString::fromUtf8(QJsonDocument(array.first().toObject()).toJson(QJsonDocument::Indented)).trimmed());
    }
    if (several) {
        // With JSON on standard output the table goes to standard error, so the output stays JSON.
        for (const QString &line : summaryTable(reports)) {
            if (inv.json)
                console.message(line);
            else
                console.result(line);
        }
    }
    // Passed-over ports were removed above, so they have no part in the exit status.
    return overallExitCode(reports);
}

int runStation(Console &console, const Invocation &inv)
{
    StationWords words(console, inv);
    Station station(inv, words);
    QString error;
    // Done before anything is started: a record file that cannot be opened ends the command with
    // no logger touched by the station.
    if (!station.openLog(&error)) {
        console.message(error);
        return EXIT_FILE;
    }
    StopSignals stopSignals;
    QEventLoop loop;
    // A stop takes two steps. The signal only asks the station to stop; the loop goes on until the
    // station reports that it has stopped, so running work can still close its files.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &station, &Station::requestStop);
    QObject::connect(&station, &Station::stopped, &loop, &QEventLoop::quit);
    station.start();
    // A refused credential or a missing bucket is the station's notice.
    sayStore(console, station.storeUploader(), &loop, false);
    loop.exec();
    sayStoreLeft(console, station.storeUploader());
    return station.exitCode();
}

} // namespace

int run(const QStringList &arguments)
{
    Console console(stdout, stderr, canRedrawInPlace(stderr));
    const ParseResult parsed = parseCommandLine(arguments);
    switch (parsed.kind) {
    case ParseResult::Help:
        printTo(stdout, parsed.text);
        return EXIT_OK;
    case ParseResult::Version:
        console.result(QStringLiteral("tolmir ") + QStringLiteral(TOLMIR_VERSION));
        return EXIT_OK;
    case ParseResult::Error:
        console.message(QStringLiteral("tolmir: ") + parsed.text);
        return EXIT_USAGE;
    case ParseResult::Run:
        break;
    }
    Invocation inv = parsed.invocation;
    // Has to come before the commands below, as they print through this console.
    console.setJsonResults(inv.json);
    // The commands that return from this switch are done without runOnPorts() or the station.
    // Those that break go on to checkRequest() and then to the loggers, so an erase is confirmed
    // before its request is checked.
    switch (inv.command) {
    case Command::Ports:
        return listPorts(console);
    case Command::Verify:
        return verify(console, inv.files);
    case Command::Erase:
        if (!confirmErase(console, inv))
            return EXIT_USAGE;
        break;
    case Command::StudyNew:
    case Command::StudyShow:
        return runStudyFile(console, inv);
    case Command::Sheet:
        return runSheet(console, inv);
    case Command::StudyCheck:
    case Command::Download:
        // A study or roster that cannot be read starts nothing.
        if (!readStudyFirst(console, inv))
            return EXIT_FILE;
        break;
    case Command::StoreStatus:
    case Command::StorePush:
        return runStoreCommand(console, inv);
    default:
        break;
    }
    // The last gate before any worker or station is made: a failure here ends the command with its
    // one line and its own exit code.
    const JobOutcome files = checkRequest(inv);
    if (files.exitCode != EXIT_OK) {
        console.message(files.failure);
        return files.exitCode;
    }
    return inv.watch ? runStation(console, inv) : runOnPorts(console, inv);
}

} // namespace cli
