#pragma once
// The main window controller: owns the connection, the device snapshot and
// the log queue, and keeps every handler thin. The logic lives in the
// GUI-free units under protocol/, views/ and download/.

#include "app/log_queue.h"
#include "download/download_session.h"
#include "protocol/device_snapshot.h"
#include "protocol/serial_link.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <optional>

class Ui_MainWindow;

class GUI_C : public QMainWindow {
    Q_OBJECT
public:
    explicit GUI_C(QWidget *parent = nullptr);
    ~GUI_C() override;

    // The current layout; replaced on every rebuild.
    std::unique_ptr<Ui_MainWindow> ui;
    // The open port while connected.
    std::unique_ptr<SerialLink> Serial;
    QString Status;
    LogQueue print_logdata_list;
    DeviceSnapshot snapshot;

    // Each sensor's start sector, data type and block length, as the memory
    // map gives them; downloads take them from the map itself.
    quint32 acc_data_start_adress = 0, mag_data_start_adress = 0, druck_data_start_adress = 0,
            licht_data_start_adress = 0, temp_data_start_adress = 0;
    quint16 acc_data_type = 0, mag_data_type = 0, druck_data_type = 0, licht_data_type = 0,
            temp_data_type = 0;
    int acc_data_length = 0, mag_data_length = 0, druck_data_length = 0, licht_data_length = 0,
        temp_data_length = 0;

    // Per cent of each region still free, from the last overview refresh.
    std::optional<double> pourcent_acc, pourcent_mag, pourcent_l, pourcent_t;

    // Runs the downloads on a worker thread of their own.
    DownloadSession *runthread = nullptr;

    bool downloadRunning() const { return runthread->isRunning(); }

    // Port primitives; every caller passes Serial.
    QByteArray serial_read(qint64 nbytes, SerialLink *serial);
    void serial_write(const QByteArray &bytes, SerialLink *serial);
    static quint16 crc16(const QByteArray &data, int offset, int length);

    // Any thread: queue text for the log terminal.
    void println_log(const QString &my_str);

signals:
    void update_plain_text(int);
    // A download has ended and the port is back.
    void download_finished();

public slots:
    void second_stage_init();
    void connect_buttons();
    void refresh_coms();
    void connect_disconnect();
    void button_read_config();
    void update_setime_button();

    void terminals_thred();

    void Read_config();
    void chop_input(const QByteArray &input);
    void process_chunk(const QByteArray &entry);

    void start_stop_logger();
    void Write_config();
    void set_time_gen_info();
    void erase_acc_data();
    void erase_mag_data();
    void erase_light_data();
    void erase_temperature_data();
    void erase_all_data();

    void update_overview();
    void update_days_available();
    void device_config_acc_status_changed();
    void device_config_mag_status_changed();

    void export_info();

    void read_log_thread_starter(int witch_sensor, int start_block);

public:
    // Starts the download of `witch_sensor` from `start_block` into a new
    // dump file in the Documents folder.
    void read_log_data(int witch_sensor, int start_block);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // True when a device exchange may run now; otherwise tells the user why not.
    bool linkAvailableForCommand();
    void traceDiscarded(const QByteArray &bytes);
    void applyBlockMaxima();
    void eraseSensorData(quint8 mask, const QString &question, const QString &done, const QString &title);
    void onDownloadFinished(bool linkClosed);

    // True once this window has shown a memory budget: the percentages of a
    // logger connected before the last rebuild must not fill its days fields.
    bool budgetShown_ = false;
    // While a download runs, the terminal is drained at most once per
    // interval; the timer runs the drain that was put off.
    QTimer deferredLogDrain_;
    QElapsedTimer lastLogDrain_;
};
