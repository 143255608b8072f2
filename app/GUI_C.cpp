/*
 * Runs the main window: button clicks become exchanges with the logger, and the replies flow
 * through one device snapshot into the widgets. A connect opens the port and reads the
 * configuration; commands that change the logger read it again, so the window shows what the
 * device reports and not what was sent. Downloads run on a worker that borrows the port, and until
 * it has finished the guard in front of the device buttons refuses other exchanges. Log texts from
 * either thread pass through one queue that the GUI thread drains. A disconnect, asked for or
 * caused by a failed read, rebuilds the whole layout.
 */
#include "app/GUI_C.h"

#include "desktop/interaction.h"
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "download/erase_facts.h"
#include "protocol/crc16.h"
#include "protocol/exchanges.h"
#include "protocol/memory_map.h"
#include "protocol/port_list.h"
#include "protocol/record_decoder.h"
#include "protocol/serial_port.h"
#include "ui/ui_TolmirLogger.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QThread>
#include <climits>
#include <cstdio>

namespace {
// Status holds one of these two texts and is compared with them to choose between connecting and
// disconnecting, so any other value would count as neither.
const QString NOT_CONNECTED = QStringLiteral("Not Connected");
const QString CONNECTED = QStringLiteral("Connected");
// Queued like any other text, but terminals_thred() empties the terminal when it meets this entry
// instead of showing it. It has to be an entry of its own, since the search compares whole
// entries.
const QString CLEAR_SENTINEL = QStringLiteral("!!CLEAR!!");
const QString WENT_WRONG_TITLE = QStringLiteral("Something went Wrong :(");
const QString WENT_WRONG = QStringLiteral("Something went Wrong");
const QString SET_TIME_TITLE = QStringLiteral("Set Time and Generate Info File");
// A download queues two texts per block, thousands per second on a fast link:
// more than anyone can read, and each drain and repaint takes processor time
// from the download. Its texts are shown at most this often: ten updates a
// second still move the progress line smoothly.
constexpr int DOWNLOAD_LOG_DRAIN_INTERVAL_MS = 100;

// Written by length, so a zero byte inside the line does not cut it short. The flush makes each
// line appear at once even when stdout is a pipe.
void traceLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString textOrEmpty(const Text &t) { return t.value_or(QString()); }
} // namespace

// The session is created before second_stage_init() runs, because downloadRunning() dereferences
// it as soon as a drain or a guard asks. It is a child of this window, so Qt deletes it with the
// window.
GUI_C::GUI_C(QWidget *parent) : QMainWindow(parent), runthread(new DownloadSession(this))
{
    connect(runthread, &DownloadSession::finished, this,
            [this](DownloadOutcome, bool linkClosed) { onDownloadFinished(linkClosed); });
    // One start gives one late drain; terminals_thred() starts the timer again if a later drain
    // has to be put off too.
    deferredLogDrain_.setSingleShot(true);
    connect(&deferredLogDrain_, &QTimer::timeout, this, &GUI_C::terminals_thred);
    second_stage_init();
}

GUI_C::~GUI_C()
{
    // A running download keeps the port until it has finished.
    runthread->disconnect(this);
    // The worker uses a plain pointer to the link that Serial owns, so the port may be closed and
    // freed only after this wait.
    runthread->wait();
    if (Serial)
        Serial->close();
}

// Runs in the constructor and again after each disconnect, so everything here must stand being
// repeated on a window that already exists.
void GUI_C::second_stage_init()
{
    ui = std::make_unique<Ui_MainWindow>();
    ui->setupUi(this);
    // This signal and slot belong to the window, which outlives each layout. Without the unique
    // connection every rebuild would add one more drain per signal.
    connect(this, &GUI_C::update_plain_text, this, &GUI_C::terminals_thred, Qt::UniqueConnection);
    // Needs the widgets that setupUi() has just made. The connections to the previous layout's
    // widgets end with those widgets, so each new layout has to be connected afresh.
    connect_buttons();
    Serial.reset();
    Status = NOT_CONNECTED;
    // Texts still waiting from the last connection are dropped, so they do not turn up in the new
    // terminal.
    print_logdata_list.clear();
    emit update_plain_text(0);
    snapshot.resetForNewWindow();
    budgetShown_ = false;

    // The four arrays run in parallel: position i stands for the same sensor in each, so position
    // 3, for example, is sensor 4 with the licht fields. A change of order has to be made in all
    // four.
    const int sensors[] = {1, 2, 3, 4, 5};
    quint32 *starts[] = {&acc_data_start_adress, &mag_data_start_adress, &druck_data_start_adress,
                         &licht_data_start_adress, &temp_data_start_adress};
    quint16 *types[] = {&acc_data_type, &mag_data_type, &druck_data_type, &licht_data_type, &temp_data_type};
    int *lengths[] = {&acc_data_length, &mag_data_length, &druck_data_length, &licht_data_length,
                      &temp_data_length};
    for (int i = 0; i < 5; ++i) {
        // The result is dereferenced directly, so the memory map must have a region for each of
        // the numbers 1 to 5.
        const SensorRegion *r = sensorRegion(sensors[i]);
        *starts[i] = r->start_sector;
        *types[i] = r->dataType();
        *lengths[i] = r->block_length_bytes;
    }
}

// Call it once per layout: the slots are lambdas, which Qt cannot recognise as duplicates, so a
// second call on the same widgets would run each handler twice per click.
void GUI_C::connect_buttons()
{
    Ui_MainWindow &u = *ui;
    // Device buttons share one guard: no exchange without an open port or
    // while a download owns it.
    auto guarded = [this](void (GUI_C::*handler)()) {
        // The handler is captured by value because this inner lambda lives on in the connection
        // long after guarded() has returned. The guard is evaluated at each click, not when the
        // button is connected.
        return [this, handler] {
            if (linkAvailableForCommand())
                (this->*handler)();
        };
    };
    // The 1 is only a fallback: read_log_thread_starter() replaces it with the value of the
    // sensor's spin box when there is one.
    auto download = [this](int sensor) {
        return [this, sensor] {
            if (linkAvailableForCommand())
                read_log_thread_starter(sensor, 1);
        };
    };
    auto enableUpdate = [this] { ui->update_config->setEnabled(true); };
    using Combo = QComboBox;
    // In Qt 5 this signal has an int and a QString overload, so the int one must be picked by name
    // for connect() to compile.
    const auto indexChanged = qOverload<int>(&Combo::currentIndexChanged);

    connect(u.R, &QPushButton::clicked, this, [this] { refresh_coms(); });
    // Not guarded, since it must work without a port and also while a download runs;
    // connect_disconnect() sorts out those cases itself.
    connect(u.Connect_Disconnect, &QPushButton::clicked, this, [this] { connect_disconnect(); });
    connect(u.sc_rc, &QPushButton::clicked, this, guarded(&GUI_C::button_read_config));
    connect(u.update_config, &QPushButton::clicked, this, guarded(&GUI_C::Write_config));
    connect(u.button_set_time_gen_info, &QPushButton::clicked, this, guarded(&GUI_C::set_time_gen_info));
    connect(u.read_acc_data_button, &QPushButton::clicked, this, download(1));
    connect(u.read_mag_data_button, &QPushButton::clicked, this, download(2));
    connect(u.read_Light_data_button, &QPushButton::clicked, this, download(4));
    connect(u.read_temperature_data_button, &QPushButton::clicked, this, download(5));
    connect(u.erase_acc_data_button, &QPushButton::clicked, this, guarded(&GUI_C::erase_acc_data));
    connect(u.erase_mag_data_button, &QPushButton::clicked, this, guarded(&GUI_C::erase_mag_data));
    connect(u.erase_light_data_button, &QPushButton::clicked, this, guarded(&GUI_C::erase_light_data));
    connect(u.erase_temperature_data_button, &QPushButton::clicked, this, guarded(&GUI_C::erase_temperature_data));
    connect(u.erase_all_data_button, &QPushButton::clicked, this, guarded(&GUI_C::erase_all_data));
    connect(u.ss_logger, &QPushButton::clicked, this, guarded(&GUI_C::start_stop_logger));
    connect(u.gen_files, &QCheckBox::clicked, this, [this] { update_setime_button(); });
    connect(u.on_off_a, indexChanged, this, [this] { device_config_acc_status_changed(); });
    connect(u.on_off_m, indexChanged, this, [this] { device_config_mag_status_changed(); });
    // A sampling rate changes how long the free memory lasts, so it recomputes the days. The range
    // boxes below do not enter that sum and only enable the update button.
    connect(u.s_r_a, indexChanged, this, [this] { update_days_available(); });
    connect(u.s_r_m, indexChanged, this, [this] { update_days_available(); });
    connect(u.on_off_l, indexChanged, this, enableUpdate);
    connect(u.on_off_t, indexChanged, this, enableUpdate);
    connect(u.r_r_a, indexChanged, this, enableUpdate);
    connect(u.r_r_m, indexChanged, this, enableUpdate);
}

bool GUI_C::linkAvailableForCommand()
{
    // Asked first, because Status stays Connected during a download and the second test alone
    // would let the command through.
    if (downloadRunning()) {
        Interaction::current().information(
            nullptr, QStringLiteral("TolmirMotion"),
            QStringLiteral("A download is running. Wait until it has finished, or press Disconnect to stop it."));
        return false;
    }
    if (Status != CONNECTED || !Serial) {
        Interaction::current().critical(nullptr, WENT_WRONG_TITLE, QStringLiteral("Not connected to a logger"));
        return false;
    }
    return true;
}

void GUI_C::refresh_coms()
{
    // The list is fetched before the box is emptied. The refill selects the first entry, so an
    // earlier choice of port is not kept.
    const QStringList names = availablePortNames();
    ui->Port->clear();
    ui->Port->addItems(names);
}

// One toggle for both directions, chosen by Status. Besides the button, Read_config() calls it
// after a failed read and onDownloadFinished() to complete a pending disconnect; both rely on
// Status still being Connected.
void GUI_C::connect_disconnect()
{
    if (Status == NOT_CONNECTED) {
        const QString portName = ui->Port->currentText();
        if (portName.isEmpty()) {
            Interaction::current().critical(nullptr, WENT_WRONG_TITLE, QStringLiteral("Please select a Comport"));
            return;
        }
        PortOpenError failure;
        auto link = openSerialPort(portName, &failure);
        if (!link) {
            QString text = QStringLiteral("Could not open %1:\n%2").arg(portName, portOpenMessage(portName, failure));
            if (failure.kind == PortFailure::NotFound)
                text += QStringLiteral("\nPress R to refresh the port list, then choose the port again.");
            Interaction::current().critical(nullptr, WENT_WRONG_TITLE, text);
            return;
        }
        // The link and Status must be in place before Read_config(): it dereferences Serial, and
        // if the logger does not answer it calls this method again, which disconnects only when
        // Status says Connected.
        Serial = std::move(link);
        ui->Connect_Disconnect->setText(QStringLiteral("Disconnect"));
        Status = CONNECTED;
        Read_config();
        // Also reached when the read has failed and the layout was rebuilt meanwhile. Going
        // through ui reaches the new terminal, where a pointer kept from before the read would be
        // stale.
        ui->log_terminal->setFont(QFont(QFont().family(), 8));
        println_log(CLEAR_SENTINEL);
        return;
    }

    if (downloadRunning()) {
        // The worker owns the port: stop it at the next block boundary and
        // finish the disconnect when it has handed the port back.
        if (runthread->closesLinkAfter())
            return;
        if (!Interaction::current().question(this, QStringLiteral("TolmirMotion"),
                                             QStringLiteral("A download is running. Stop it and disconnect?")))
            return;
        // The download may have ended while the question was open.
        if (downloadRunning()) {
            // Nothing is closed here. The finished signal leads to onDownloadFinished(), which
            // calls this method again once the port is free, and that call takes the path below.
            runthread->requestStop(true);
            return;
        }
    }
    ui->Connect_Disconnect->setText(QStringLiteral("Connect"));
    Status = NOT_CONNECTED;
    if (Serial)
        Serial->close();
    // Frees the closed link, resets the snapshot and replaces the layout, so widget pointers taken
    // before this call must not be used after it.
    second_stage_init();
}

void GUI_C::button_read_config() { Read_config(); }

void GUI_C::update_setime_button()
{
    ui->button_set_time_gen_info->setText(ui->gen_files->isChecked()
                                              ? QStringLiteral("Set Time and Generate Info file")
                                              : QStringLiteral("Set Time"));
}

// ---- log terminal -------------------------------------------------------

void GUI_C::println_log(const QString &my_str)
{
    // A drain takes everything queued when it runs, so from another thread
    // one signal per batch is enough: a signal per text costs the worker an
    // event and a wake-up of the GUI thread each. On the GUI thread the text
    // is still shown at once.
    const bool firstOfBatch = print_logdata_list.append(my_str);
    // Example: the worker appends three texts before the GUI thread gets to run. Only the first
    // finds the queue empty and sends a signal, and that one drain shows all three.
    if (firstOfBatch || QThread::currentThread() == thread())
        emit update_plain_text(0);
}

void GUI_C::terminals_thred()
{
    // The limit holds only during a download. The clock is invalid until the first drain has
    // started it, so that drain is never put off.
    if (downloadRunning() && lastLogDrain_.isValid()) {
        const qint64 sinceLastMs = lastLogDrain_.elapsed();
        // Example: with the last drain 30 ms ago, this one is put off by 100 - 30 = 70 ms. Further
        // calls in that time find the timer active and leave it alone, so a steady stream of texts
        // cannot keep pushing the drain back.
        if (sinceLastMs < DOWNLOAD_LOG_DRAIN_INTERVAL_MS) {
            // The queue stays non-empty meanwhile, so the worker sends no
            // further signal until this drain has run.
            if (!deferredLogDrain_.isActive())
                deferredLogDrain_.start(int(DOWNLOAD_LOG_DRAIN_INTERVAL_MS - sinceLastMs));
            return;
        }
    }
    lastLogDrain_.start();
    QPlainTextEdit *terminal = ui->log_terminal;
    // The worker may append while a batch is being shown. Leaving only on an empty batch matters:
    // append() asks for a drain only when the queue was empty, so texts left behind here would
    // wait without a signal.
    for (;;) {
        const QStringList batch = print_logdata_list.takeAll();
        if (batch.isEmpty())
            return;
        // Whatever precedes the last clear in a batch would be shown and wiped
        // at once; skipping it keeps long downloads cheap for the GUI thread.
        const int lastClear = batch.lastIndexOf(CLEAR_SENTINEL);
        // Example: for the batch "a", clear, "b" the last clear is at 1, so the terminal is
        // emptied and only "b" is added. Without a clear the index is -1 and the loop below starts
        // at entry 0.
        if (lastClear >= 0)
            terminal->clear();
        QString text;
        for (int i = lastClear + 1; i < batch.size(); ++i)
            text += batch[i];
        if (!text.isEmpty()) {
            // Always at the end: a click into the terminal must not split a line.
            terminal->moveCursor(QTextCursor::End);
            // Adds no line break; each text has to bring its own.
            terminal->insertPlainText(text);
        }
        terminal->verticalScrollBar()->setValue(terminal->verticalScrollBar()->maximum());
    }
}

// ---- port primitives ----------------------------------------------------

QByteArray GUI_C::serial_read(qint64 nbytes, SerialLink *serial) { return serial->read(nbytes); }

void GUI_C::serial_write(const QByteArray &bytes, SerialLink *serial) { serial->write(bytes); }

// The leading :: picks the free function. Without it the name would find this member and call
// itself without end.
quint16 GUI_C::crc16(const QByteArray &data, int offset, int length) { return ::crc16(data, offset, length); }

// Bytes 01 and FF print as "01 ff". When nothing was discarded, an empty line is still printed.
void GUI_C::traceDiscarded(const QByteArray &bytes) { traceLine(bytes.toHex(' ')); }

// ---- configuration read -------------------------------------------------

void GUI_C::Read_config()
{
    // Receives the bytes the exchange threw away, which go to the trace before the outcome is
    // checked, so they are there for a failed read too.
    QByteArray stale;
    const auto reply = exchanges::readConfiguration(*Serial, &stale);
    traceDiscarded(stale);
    if (!reply.answered) {
        traceLine("comm error");
        Interaction::current().critical(nullptr, WENT_WRONG_TITLE,
                                        QStringLiteral("Communication error!!!\nPlease make sure you choose the right Comport"));
        // After this the layout is new, the snapshot reset and Serial empty. Callers that go on
        // after Read_config() must check Status first, as set_time_gen_info() does.
        connect_disconnect();
        return;
    }
    // The snapshot has to be filled first, since update_overview() takes what it shows from there.
    chop_input(reply.payload);
    update_overview();
    // Must come last: update_overview() sets the combo boxes and thereby enables this button.
    // Disabled, it says that the boxes match what was read; the next change by the user enables it
    // again.
    ui->update_config->setEnabled(false);
}

void GUI_C::chop_input(const QByteArray &input)
{
    // The qualified call is the decoder that fills the snapshot; this member only adds the spin
    // box limits that follow from the new counts.
    records::chop_input(input, snapshot);
    applyBlockMaxima();
}

void GUI_C::process_chunk(const QByteArray &entry)
{
    records::process_chunk(entry, snapshot);
    applyBlockMaxima();
}

void GUI_C::applyBlockMaxima()
{
    const std::pair<const std::optional<quint32> &, QSpinBox *> boxes[] = {
        {snapshot.acc_block_count, ui->spinBox},
        {snapshot.mag_block_count, ui->spinBox_2},
        {snapshot.light_block_count, ui->spinBox_4},
        {snapshot.temp_block_count, ui->spinBox_5},
    };
    // A sensor without a count keeps its old limit. QSpinBox takes an int, so a count of
    // 3000000000 is held at INT_MAX, 2147483647, instead of turning negative.
    for (const auto &[count, box] : boxes)
        if (count)
            box->setMaximum(int(qMin<quint32>(*count, INT_MAX)));
}

// ---- device commands ----------------------------------------------------

void GUI_C::start_stop_logger()
{
    // The button's caption is the stored state: update_overview() sets it, and any text but this
    // one sends the deactivate command. A change of caption there has to be made here as well.
    const bool activate = ui->ss_logger->text() == QStringLiteral("Activate Motion");
    QByteArray stale;
    exchanges::writeRecords(*Serial, frames::deviceStateBody(activate), &stale);
    traceDiscarded(stale);
    // Shows the state the logger reports now, which also sets the caption for the next press.
    Read_config();
}

void GUI_C::Write_config()
{
    const Ui_MainWindow &u = *ui;
    // The values are matched by position only: four on/off indexes, then rate and range of the
    // accelerometer, then rate and resolution of the magnetometer. Two swapped entries would still
    // compile.
    const frames::UserParameters p = overview::userParametersFor(
        {u.on_off_a->currentIndex(), u.on_off_m->currentIndex(), u.on_off_l->currentIndex(),
         u.on_off_t->currentIndex(), u.s_r_a->currentIndex(), u.r_r_a->currentIndex(),
         u.s_r_m->currentIndex(), u.r_r_m->currentIndex()});
    QByteArray stale;
    exchanges::writeRecords(*Serial, frames::userParametersBody(p), &stale);
    traceDiscarded(stale);
    Read_config();
}

void GUI_C::set_time_gen_info()
{
    QByteArray stale;
    // The time is passed as a function, not a number, so the exchange can ask for it when it is
    // needed. It is in whole seconds of UTC.
    const auto acks = exchanges::setClock(
        *Serial, [] { return QDateTime::currentSecsSinceEpoch(); }, &stale);
    traceDiscarded(stale);
    if (!acks.succeeded()) {
        Interaction::current().critical(nullptr, SET_TIME_TITLE, WENT_WRONG);
        return;
    }
    // Comes before the export because export_info() writes from the snapshot, which would
    // otherwise still describe the logger before the clock was set.
    Read_config();
    // A failed read disconnects and forgets the snapshot: nothing to report then.
    if (Status == CONNECTED && ui->gen_files->isChecked())
        export_info();
}

// Common path of the erase buttons: ask, erase, read the counts back, report, reload. The mask
// selects the regions by bit, so one call can cover one sensor or several.
void GUI_C::eraseSensorData(quint8 mask, const QString &question, const QString &done, const QString &title)
{
    // The question's text stays as it was; under it, what the erase would
    // destroy, from the last configuration read and the Documents folder.
    const QString facts =
        eraseFacts(snapshot, mask, info::documentsFolder(), PressureDownload::OnlyByCommandLine).join(QLatin1Char('\n'));
    if (!Interaction::current().questionWithFacts(this, QStringLiteral("TolmirMotion"), question, facts))
        return;
    const auto acks = exchanges::erase(*Serial, mask);
    if (!acks.succeeded()) {
        Interaction::current().critical(nullptr, title, WENT_WRONG);
        return;
    }
    // "Done" only once the erased sensors' block counts read back 0: an
    // acknowledged erase is not yet an empty memory.
    QStringList kept;
    for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor) {
        const SensorRegion *region = sensorRegion(sensor);
        // Only regions sharing a bit with the mask are checked; data in a sensor that was not to
        // be erased is no failure.
        if (!region || !(region->mask & mask))
            continue;
        QString why;
        // No answer and a count above 0 are both reported as not erased; only a count of 0 that
        // was really read lets the sensor pass.
        const std::optional<std::uint32_t> count = exchanges::queryBlockCount(*Serial, region->count_record_id, &why);
        if (!count)
            kept << QStringLiteral("the block count of %1 could not be read back (%2)").arg(QLatin1String(region->name), why);
        else if (*count > 0)
            kept << QStringLiteral("%1 blocks of %2").arg(QString::number(*count), QLatin1String(region->name));
    }
    if (!kept.isEmpty()) {
        Interaction::current().critical(nullptr, title,
                                        QStringLiteral("The logger acknowledged the erase but still holds ")
                                            + kept.join(QStringLiteral(", ")) + QLatin1Char('.'));
        // Part of the memory may have been erased all the same, so the overview is refreshed on
        // this path too.
        Read_config();
        return;
    }
    Interaction::current().information(nullptr, title, done);
    Read_config();
}

void GUI_C::erase_acc_data()
{
    eraseSensorData(sensorRegion(1)->mask, QStringLiteral("Do you want to erase Acc. data ?"),
                    QStringLiteral("Done "), QStringLiteral("erase_acc_data"));
}
void GUI_C::erase_mag_data()
{
    eraseSensorData(sensorRegion(2)->mask, QStringLiteral("Do you want to erase Mag. data ?"),
                    QStringLiteral("Done "), QStringLiteral("erase_mag_data"));
}
void GUI_C::erase_light_data()
{
    eraseSensorData(sensorRegion(4)->mask, QStringLiteral("Do you want to erase light data ?"),
                    QStringLiteral("Done "), QStringLiteral("erase_light_data"));
}
void GUI_C::erase_temperature_data()
{
    eraseSensorData(sensorRegion(5)->mask, QStringLiteral("Do you want to erase temperature data ?"),
                    QStringLiteral(" Done "), QStringLiteral("erase_temperature_data"));
}
void GUI_C::erase_all_data()
{
    eraseSensorData(ERASE_ALL_MASK, QStringLiteral("Do you want to erase ALL data ?"),
                    QStringLiteral(" Done "), QStringLiteral("erase_all_data"));
}

// ---- overview -----------------------------------------------------------

void GUI_C::update_overview()
{
    // All decisions about texts and indexes are made in the plan; the rest of this method only
    // copies it into the widgets.
    const overview::OverviewPlan plan = overview::planOverview(snapshot);
    Ui_MainWindow &u = *ui;
    u.device_tl_id->setText(plan.deviceTlId);
    u.device_tl_production_number->setText(plan.productionNumber);
    u.device_tl_type->setText(plan.pcbType);
    u.time_tl_time->setText(plan.deviceTime);
    u.firmware_version->setText(plan.firmwareVersion);
    u.firmware_date->setText(plan.firmwareDate);
    u.firmware_description->setText(plan.firmwareDescription);
    u.bootloader_version->setText(plan.bootloaderVersion);
    u.bootloader_date->setText(plan.bootloaderDate);
    u.bootloader_description->setText(plan.bootloaderDescription);
    u.logger_state_active_standby->setText(plan.stateText);
    // Without a known state the style and the button caption stay as they were, so
    // start_stop_logger() goes on acting on the last state shown.
    if (plan.stateLook) {
        u.logger_state_active_standby->setStyleSheet(plan.stateLook->styleSheet);
        u.ss_logger->setText(plan.stateLook->activateButtonText);
    }
    u.logger_state_temperature->setText(plan.temperature);
    u.logger_state_main_voltage->setText(plan.mainVoltage);

    // A sensor whose count is missing or garbled keeps its placeholders.
    const std::tuple<const overview::SensorBudget &, QLineEdit *, QLineEdit *, std::optional<double> *> budgets[] = {
        {plan.acc, u.w_s_a, u.p_a_a, &pourcent_acc},
        {plan.mag, u.w_s_m, u.p_a_m, &pourcent_mag},
        {plan.light, u.w_s_l, u.p_a_l, &pourcent_l},
        {plan.temp, u.w_s_t, u.p_a_t, &pourcent_t},
    };
    // The stored percentage is overwritten even when the new one is missing, so the days are never
    // worked out from an earlier reading. The text fields change only when there is something to
    // show.
    for (const auto &[budget, written, percent, stored] : budgets) {
        if (!budget.writtenSectorsText.isEmpty())
            written->setText(budget.writtenSectorsText);
        *stored = budget.percentFree;
        if (budget.percentFree)
            percent->setText(budget.percentText);
    }

    // Has to be set before update_days_available() runs, which otherwise returns without filling
    // the days fields.
    budgetShown_ = true;

    // Each index change fires its slot at once, in this order.
    if (plan.onOff) {
        // The on/off slots enable or disable the rate and range boxes, which can still be set from
        // code while disabled.
        u.on_off_a->setCurrentIndex(plan.onOff->acc);
        ui->on_off_m->setCurrentIndex(plan.onOff->mag);
        ui->on_off_l->setCurrentIndex(plan.onOff->light);
        ui->on_off_t->setCurrentIndex(plan.onOff->temp);
    }
    ui->s_r_a->setCurrentIndex(plan.accRateIndex);
    ui->r_r_a->setCurrentIndex(plan.accRangeIndex);
    ui->s_r_m->setCurrentIndex(plan.magRateIndex);
    ui->r_r_m->setCurrentIndex(plan.magResolutionIndex);
    // Called outright because setCurrentIndex() sends no signal when the index stays the same; new
    // percentages with unchanged rates would otherwise leave old days on show.
    update_days_available();
}

void GUI_C::update_days_available()
{
    ui->update_config->setEnabled(true);
    if (!budgetShown_)
        return;
    // Light and temperature use a fixed number of days for a full region, while the other two
    // depend on the rate selected now, even if it has not been written to the logger. A missing
    // result leaves its field alone.
    const std::pair<QLineEdit *, std::optional<QString>> fields[] = {
        {ui->d_a_t, overview::daysText(pourcent_t, overview::kTempFullRegionDays)},
        {ui->d_a_l, overview::daysText(pourcent_l, overview::kLightFullRegionDays)},
        {ui->d_a_a, overview::daysText(pourcent_acc, overview::accFullRegionDays(ui->s_r_a->currentIndex()))},
        {ui->d_a_m, overview::daysText(pourcent_mag, overview::magFullRegionDays(ui->s_r_m->currentIndex()))},
    };
    for (const auto &[field, text] : fields)
        if (text)
            field->setText(*text);
}

void GUI_C::device_config_acc_status_changed()
{
    ui->update_config->setEnabled(true);
    // Index 1 is the "on" entry; any other index, including -1 for no selection, locks the rate
    // and range boxes.
    const bool on = ui->on_off_a->currentIndex() == 1;
    ui->s_r_a->setEnabled(on);
    ui->r_r_a->setEnabled(on);
}

void GUI_C::device_config_mag_status_changed()
{
    ui->update_config->setEnabled(true);
    const bool on = ui->on_off_m->currentIndex() == 1;
    ui->s_r_m->setEnabled(on);
    ui->r_r_m->setEnabled(on);
}

// ---- info file ----------------------------------------------------------

void GUI_C::export_info()
{
    const QString folder = info::documentsFolder();
    QString path;
    QString error;
    // set_time_gen_info() comes here only after the clock was acknowledged, which is why both
    // failure messages say so first.
    switch (info::exportInfoFile(snapshot, folder, QDateTime::currentDateTimeUtc(), &path, &error)) {
    case info::ExportResult::NoFolder:
        Interaction::current().critical(nullptr, SET_TIME_TITLE,
                                        QStringLiteral("The logger clock was set, but the info file could not be written:\n%1\n%2")
                                            .arg(path, missingFolderAdvice(path)));
        return;
    case info::ExportResult::WriteFailed:
        Interaction::current().critical(nullptr, SET_TIME_TITLE,
                                        QStringLiteral("The logger clock was set, but the info file could not be written:\n%1")
                                            .arg(error));
        return;
    case info::ExportResult::Written:
        break;
    }
    // No application to show it is not an error: the file is written.
    Interaction::current().openFile(path);
}

// ---- download -----------------------------------------------------------

void GUI_C::read_log_thread_starter(int witch_sensor, int start_block)
{
    // Indexed by sensor number, with null where there is no box. Example: sensor 4 with spinBox_4
    // at 250 starts at block 250 whatever was passed in, while sensor 3 would keep the caller's
    // value.
    QSpinBox *boxes[] = {nullptr, ui->spinBox, ui->spinBox_2, nullptr, ui->spinBox_4, ui->spinBox_5};
    if (witch_sensor >= 1 && witch_sensor <= 5 && boxes[witch_sensor])
        start_block = boxes[witch_sensor]->value();
    // The ID goes into the download job, so none is started before a configuration read has
    // delivered one.
    if (!snapshot.qv_device_tl_id || !sensorRegion(witch_sensor)) {
        Interaction::current().critical(nullptr, WENT_WRONG_TITLE,
                                        QStringLiteral("No logger ID has been read yet. Press Reload, then start the download again."));
        return;
    }
    // Emptied before the start, so the first texts of the new download are not wiped.
    ui->log_terminal->clear();
    read_log_data(witch_sensor, start_block);
}

void GUI_C::read_log_data(int witch_sensor, int start_block)
{
    // Filled completely on the GUI thread before the start, so the download has no need to read
    // the snapshot or the widgets.
    DownloadJob job;
    job.sensorNumber = witch_sensor;
    job.start_block = start_block;
    job.logger_id = textOrEmpty(snapshot.qv_device_tl_id);
    // The download names the file and never replaces one already there.
    job.folder = info::documentsFolder();
    job.file_time_utc = QDateTime::currentDateTimeUtc();
    // Serial keeps ownership and lends only the pointer, so it must not be reset before the
    // session has finished. The texts may arrive on the worker thread, which println_log() allows.
    runthread->start(job, Serial.get(), [this](const QString &text) { println_log(text); });
}

void GUI_C::onDownloadFinished(bool linkClosed)
{
    // The last texts of the download are shown now, not an interval later.
    deferredLogDrain_.stop();
    terminals_thred();
    // Sent before a pending disconnect is carried out, so slots called directly still find the
    // layout and snapshot of the logger that was downloaded.
    emit download_finished();
    // A disconnect asked for while the download ran is finished now.
    if (linkClosed && Status == CONNECTED)
        connect_disconnect();
}

void GUI_C::closeEvent(QCloseEvent *event)
{
    // The window closes at once; the destructor waits for a running download.
    event->accept();
}
