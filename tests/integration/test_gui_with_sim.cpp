// The window against the simulated logger: connect, every command with the
// bytes the logger received, the info file, and downloads through the worker.
#include "app/GUI_C.h"
#include "common/expected_dump.h"
#include "common/fake_interaction.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/frames.h"
#include "sim/pty_server.h"
#include "ui/ui_TolmirLogger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Turns spaced hex into raw bytes, so "65 00" becomes the two bytes 0x65 and 0x00 and expected
// frames stay readable.
QByteArray h(const char *spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }

// One connected window with its logger, in a home folder of its own.
struct Session {
    // Members are destroyed in reverse order: the window first, then the fake, the server and at
    // last the folder. Keep this order, because a closing window may still be finishing a download
    // that needs both the server and the folder.
    QTemporaryDir home;
    sim::PtyServer server;
    FakeInteraction fake;
    std::unique_ptr<GUI_C> w;

    // Prepares the home folder but makes no window. A test can still change the folder or the
    // faults before connect() is called.
    explicit Session(const sim::SimConfig &config = defaultConfig()) : server(config)
    {
        // The environment belongs to the whole process, so the value outlives this Session until
        // the next one overwrites it. It has to be set before the window is made, or the window
        // could look in the caller's home.
        qputenv("HOME", home.path().toLocal8Bit());
        // The desktop's folders come from HOME's .config, not the caller's.
        qunsetenv("XDG_CONFIG_HOME");
        // The temporary home starts empty. Tests for a missing Documents folder remove this one
        // again before connecting.
        QDir(home.path()).mkdir("Documents");
    }
    static sim::SimConfig defaultConfig()
    {
        sim::SimConfig c;
        return c;
    }
    // Starts the server, makes the window and clicks Connect. The exchange runs inside click(), so
    // Status is final on the next line. Until this has run w is null, and it stays null if the
    // server does not start.
    bool connect()
    {
        if (!server.start())
            return false;
        w = std::make_unique<GUI_C>();
        w->ui->Port->addItem(server.devicePath());
        w->ui->Connect_Disconnect->click();
        return w->Status == "Connected";
    }
    // Gives the bytes of the frames the logger has received since the last clearFrames(), in
    // order. Tests clear first to leave out the two frames that connecting sends.
    QList<QByteArray> frames() const
    {
        QList<QByteArray> out;
        for (const sim::SimFrame &f : server.frames())
            out << f.bytes;
        return out;
    }
    // Copies the configuration inside the callback, so the test compares a snapshot of what the
    // logger holds, apart from what the window shows.
    sim::SimConfig loggerConfig()
    {
        sim::SimConfig c;
        server.withLogger([&](sim::SimLogger &l) { c = l.config(); });
        return c;
    }
    QString documents() const { return QDir(home.path()).filePath("Documents"); }
};
} // namespace

// Runs the real window against a simulated logger on a pseudo-terminal and checks both ends: the
// frames the logger received and what the widgets, dialogs and files show. Each test builds its
// own Session, so no logger state or file carries over. Commands finish inside click() and can be
// checked at once. Downloads run in a worker, and their tests wait for download_finished, which
// needs a running event loop.
class TestGuiWithSim : public QObject {
    Q_OBJECT
private slots:
    void connectShowsTheLogger()
    {
        Session s;
        QVERIFY(s.connect());
        // A handshake announces the length of the body that follows, low byte first and without
        // the two checksum bytes. Here 04 00 stands for 00 00 80 00, and 98 1B is the checksum.
        QCOMPARE(s.frames(), (QList<QByteArray>{h("65 00 00 00 00 04 00"), h("00 00 80 00 98 1B")}));
        Ui_MainWindow &u = *s.w->ui;
        QCOMPARE(u.device_tl_id->text(), QString("4711"));
        QCOMPARE(u.device_tl_production_number->text(), QString("210307"));
        QCOMPARE(u.device_tl_type->text(), QString("Tolmir Motion V1.2"));
        QCOMPARE(u.firmware_version->text(), QString("1.2.10"));
        QCOMPARE(u.firmware_date->text(), QString("28.11.2021"));
        QCOMPARE(u.logger_state_active_standby->text(), QString("[0] Standby"));
        QCOMPARE(u.ss_logger->text(), QString("Activate Motion"));
        QCOMPARE(u.logger_state_main_voltage->text(), QString("3.60 V"));
        QCOMPARE(u.logger_state_temperature->text(), QString::fromUtf8("22.91\u00B0C"));
        QCOMPARE(u.w_s_a->text(), QString("512"));
        // The limits follow the logger's block counts, 16 for acc and 32 for light. The download
        // tests below rely on the same two numbers.
        QCOMPARE(u.spinBox->maximum(), 16);
        QCOMPARE(u.spinBox_4->maximum(), 32);
        // User parameters unset: the factory mode 0x1B switches all four on.
        for (QComboBox *c : {u.on_off_a, u.on_off_m, u.on_off_l, u.on_off_t})
            QCOMPARE(c->currentIndex(), 1);
        QCOMPARE(u.s_r_a->currentIndex(), 1);
        // Nothing differs from the logger yet, so there is nothing to write. Changing a box
        // enables the button.
        QVERIFY(!u.update_config->isEnabled());
        QVERIFY(s.fake.shown.isEmpty());
    }

    // Repeats the steps of connect() by hand, because the fault has to be set after the server
    // starts and before the click.
    void silentLoggerGivesCommErrorAndDisconnects()
    {
        Session s;
        QVERIFY(s.server.start());
        sim::SimFaults f;
        f.silent = true;
        s.server.setFaults(f);
        s.w = std::make_unique<GUI_C>();
        s.w->ui->Port->addItem(s.server.devicePath());
        s.w->ui->Connect_Disconnect->click();
        // Two requests go unanswered, yet the user gets one message.
        QCOMPARE(s.fake.shown.size(), 1);
        QCOMPARE(s.fake.shown[0].text, QString("Communication error!!!\nPlease make sure you choose the right Comport"));
        QCOMPARE(s.w->Status, QString("Not Connected"));
        QCOMPARE(s.frames().size(), 2); // handshake and request, nothing after
    }

    void activateThenDeactivate()
    {
        Session s;
        QVERIFY(s.connect());
        s.server.clearFrames();
        s.w->ui->ss_logger->click();
        // In 01 13 01 01 the third byte counts the value bytes and the fourth is the value, 1 for
        // active. Deactivating differs in that value and so in the checksum.
        QCOMPARE(s.frames().mid(0, 2), (QList<QByteArray>{h("66 00 00 00 00 04 00"), h("01 13 01 01 97 4F")}));
        QCOMPARE(s.frames().size(), 4); // the configuration read follows
        QCOMPARE(s.w->ui->logger_state_active_standby->text(), QString("[1] Active"));
        QCOMPARE(s.w->ui->ss_logger->text(), QString("Deactivate Motion"));
        s.server.clearFrames();
        s.w->ui->ss_logger->click();
        // value() gives an empty array when the frame is missing, so a short list fails the
        // comparison instead of stopping the program as an index out of range would.
        QCOMPARE(s.frames().value(1), h("01 13 01 00 B6 5F"));
        QCOMPARE(s.w->ui->logger_state_active_standby->text(), QString("[0] Standby"));
    }

    // Changes two boxes, writes them and checks three places: the frames sent, the parameters the
    // logger then holds and the boxes after the read back.
    void updateConfigWritesTheUserParameters()
    {
        Session s;
        QVERIFY(s.connect());
        s.server.clearFrames();
        s.w->ui->s_r_a->setCurrentIndex(2);
        s.w->ui->on_off_l->setCurrentIndex(0);
        QVERIFY(s.w->ui->update_config->isEnabled());
        s.w->ui->update_config->click();
        QCOMPARE(s.frames().value(0), h("66 00 00 00 00 14 00"));
        // Light off clears 0x08 from the mode, so 0x1B becomes 0x13. The rate box at index 2 is
        // sent as 3, one more than its index.
        QCOMPARE(s.frames().value(1), frames::userParametersBody({0x13, 3, 1, 2, 0x55}));
        const sim::SimConfig held = s.loggerConfig();
        QCOMPARE(int(held.userAccRate), 3);
        QCOMPARE(int(held.userDeviceMode), 0x13);
        QCOMPARE(s.w->ui->s_r_a->currentIndex(), 2);
        QCOMPARE(s.w->ui->on_off_l->currentIndex(), 0);
        // After the write the boxes agree with the logger again, so the button goes back to
        // disabled.
        QVERIFY(!s.w->ui->update_config->isEnabled());
    }

    // One row for each erase button. The texts are compared character by character, so the leading
    // space in two of the "done" texts counts.
    void erase_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("title");
        QTest::newRow("acc") << "erase_acc_data_button" << 0x01 << "Do you want to erase Acc. data ?"
                             << "Done "
                             << "erase_acc_data";
        QTest::newRow("mag") << "erase_mag_data_button" << 0x02 << "Do you want to erase Mag. data ?"
                             << "Done "
                             << "erase_mag_data";
        QTest::newRow("light") << "erase_light_data_button" << 0x08 << "Do you want to erase light data ?"
                               << "Done "
                               << "erase_light_data";
        QTest::newRow("temp") << "erase_temperature_data_button" << 0x10 << "Do you want to erase temperature data ?"
                              << " Done "
                              << "erase_temperature_data";
        // 0xFF sets more bits than there are sensors. The counting loop in erase() stops at 0x10
        // and so finds five.
        QTest::newRow("all") << "erase_all_data_button" << 0xFF << "Do you want to erase ALL data ?"
                             << " Done "
                             << "erase_all_data";
    }
    // Answers No first and then Yes in the same session, so the second click also shows that the
    // refusal left the window usable.
    void erase()
    {
        QFETCH(QString, button);
        QFETCH(int, mask);
        QFETCH(QString, question);
        QFETCH(QString, done);
        QFETCH(QString, title);
        Session s;
        QVERIFY(s.connect());

        // No: nothing goes on the wire.
        s.server.clearFrames();
        s.fake.answerYes = false;
        // The row names the button by its object name. A renamed widget would make findChild
        // return null here.
        s.w->findChild<QPushButton *>(button)->click();
        QCOMPARE(s.frames().size(), 0);
        QCOMPARE(s.fake.shown.last().kind, QString("question"));
        QCOMPARE(s.fake.shown.last().title, QString("TolmirMotion"));
        QCOMPARE(s.fake.shown.last().text, question);
        QVERIFY(s.fake.shown.last().hadParent);
        // Return answers No; under the question, what the erase destroys.
        QVERIFY(s.fake.shown.last().defaultNo);
        const QString facts = s.fake.shown.last().informative;
        QVERIFY2(facts.contains(mask == 0xFF ? "pressure: no blocks on the logger" : " blocks on the logger; no "),
                 qPrintable(facts));
        // Lines are counted as line breaks plus one. Erasing everything lists five sensors,
        // including pressure, which has no blocks; a single erase gives one line.
        QCOMPARE(facts.count('\n') + 1, mask == 0xFF ? 5 : 1);

        s.fake.answerYes = true;
        s.w->findChild<QPushButton *>(button)->click();
        QCOMPARE(s.frames().value(0), frames::eraseFrame(quint8(mask)));
        // The erase, each erased sensor's block count read back, then the configuration read.
        int erased = 0;
        // Walks the bits 0x01, 0x02, 0x04, 0x08 and 0x10. A block count query takes two frames, as
        // does the configuration read. One sensor therefore gives 1 + 2 + 2 = 5 frames and all
        // five give 1 + 10 + 2 = 13.
        for (quint8 bit = 1; bit <= 0x10; bit <<= 1)
            erased += (mask & bit) ? 1 : 0;
        QCOMPARE(s.frames().size(), 1 + 2 * erased + 2);
        QCOMPARE(s.fake.shown.last().kind, QString("information"));
        QCOMPARE(s.fake.shown.last().title, title);
        QCOMPARE(s.fake.shown.last().text, done);
        const sim::SimConfig held = s.loggerConfig();
        if (mask & 0x01)
            QCOMPARE(s.w->ui->w_s_a->text(), QString("0"));
        if (mask & 0x08)
            QCOMPARE(s.w->ui->w_s_l->text(), QString("0"));
        // Compares in both directions: the count must be zero when its bit was in the mask and
        // above zero when it was not. The mag row thus proves that acc and light data survive.
        QCOMPARE(held.blockCounts[sim::Acc] == 0, bool(mask & 0x01));
        QCOMPARE(held.blockCounts[sim::Light] == 0, bool(mask & 0x08));
    }

    void failedEraseReadsNothingMore()
    {
        Session s;
        QVERIFY(s.connect());
        sim::SimFaults f;
        // An erase is answered by two acknowledgements. The fault puts status 1 into the second,
        // so the first still looks good.
        f.statusOpcode = frames::HS_ERASE;
        f.statusAck = 2;
        f.status = 1;
        s.server.setFaults(f);
        s.server.clearFrames();
        s.w->ui->erase_all_data_button->click();
        // The erase frame alone went out: no block count query and no configuration read follow a
        // refused erase.
        QCOMPARE(s.frames().size(), 1);
        QCOMPARE(s.fake.shown.last().kind, QString("critical"));
        QCOMPARE(s.fake.shown.last().title, QString("erase_all_data"));
        QCOMPARE(s.fake.shown.last().text, QString("Something went Wrong"));
        QVERIFY(!s.fake.shown.last().hadParent);
    }

    // An acknowledged erase after which the memory still holds blocks is not "Done".
    void eraseThatDoesNotTakeIsNotDone()
    {
        Session s;
        QVERIFY(s.connect());
        sim::SimFaults f;
        f.eraseKeepsMemory = true;
        s.server.setFaults(f);
        s.fake.answerYes = true;
        s.w->ui->erase_light_data_button->click();
        QCOMPARE(s.fake.shown.last().kind, QString("critical"));
        // The rest of the message depends on what is left in memory, so the start alone is
        // compared.
        QVERIFY2(s.fake.shown.last().text.startsWith("The logger acknowledged the erase but still holds "),
                 qPrintable(s.fake.shown.last().text));
        QVERIFY(s.loggerConfig().blockCounts[sim::Light] > 0);
    }

    void setTimeOnly()
    {
        Session s;
        QVERIFY(s.connect());
        s.w->ui->gen_files->click(); // unticked
        s.server.clearFrames();
        // The window takes the time somewhere inside the click. Reading the clock before and after
        // gives bounds that hold even when a second passes in between.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        s.w->ui->button_set_time_gen_info->click();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const QList<QByteArray> sent = s.frames();
        // 07 00 announces seven bytes: the three of the record head 01 05 04 and four of time.
        QCOMPARE(sent.value(0), h("66 00 00 00 00 07 00"));
        QCOMPARE(sent.value(1).left(3), h("01 05 04"));
        // The time starts at offset 3, after the record head, low byte first. The logger counts
        // seconds from its own epoch, so both bounds are shifted by DEVICE_EPOCH_UNIX_S before
        // comparing.
        const qint64 deviceTime = frames::u32le(sent.value(1), 3);
        QVERIFY(deviceTime >= before - frames::DEVICE_EPOCH_UNIX_S);
        QVERIFY(deviceTime <= after - frames::DEVICE_EPOCH_UNIX_S);
        // Two frames for the clock and two for the configuration read after it.
        QCOMPARE(sent.size(), 4);
        QVERIFY(s.fake.shown.isEmpty());
        QVERIFY(QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files).isEmpty());
    }

    void setTimeRejected()
    {
        Session s;
        QVERIFY(s.connect());
        sim::SimFaults f;
        f.statusOpcode = frames::HS_WRITE;
        // This time the first acknowledgement, the one for the handshake, carries the bad status.
        f.statusAck = 1;
        f.status = 1;
        s.server.setFaults(f);
        s.server.clearFrames();
        s.w->ui->button_set_time_gen_info->click();
        QCOMPARE(s.frames().size(), 2); // the body is still sent; no read follows
        QCOMPARE(s.fake.shown.size(), 1);
        QCOMPARE(s.fake.shown[0].title, QString("Set Time and Generate Info File"));
        QCOMPARE(s.fake.shown[0].text, QString("Something went Wrong"));
        QVERIFY(QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files).isEmpty());
    }

    void setTimeWritesAndOpensTheInfoFile()
    {
        Session s;
        QVERIFY(s.connect());
        s.w->ui->button_set_time_gen_info->click();
        const QStringList files = QDir(s.documents()).entryList(QDir::Files);
        // The listing has no name filter, so the info file must be the sole file in the folder.
        QCOMPARE(files.size(), 1);
        // The digits change from run to run, so the name is matched by pattern. The 4711 comes
        // from the connected logger.
        QVERIFY(QRegularExpression("^Info_Motion4711_\\d{14}\\.txt$").match(files[0]).hasMatch());
        QCOMPARE(s.fake.opened, QStringList{QDir(s.documents()).filePath(files[0])});
        QFile file(s.fake.opened[0]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("Information File of TOLMIR Motion No.4711\nDate of Readout:"));
        QVERIFY(text.contains("    Firmware Version:\t\t\t1.2.10\n"));
    }

    void infoFileWithoutDocumentsFolderIsReported()
    {
        Session s;
        // Removed before connect(), so the folder is already gone when the window is made.
        QVERIFY(QDir(s.documents()).removeRecursively());
        QVERIFY(s.connect());
        s.w->ui->button_set_time_gen_info->click();
        QCOMPARE(s.fake.shown.size(), 1);
        QCOMPARE(s.fake.shown[0].kind, QString("critical"));
        QVERIFY(s.fake.shown[0].text.contains(s.documents()));
        QVERIFY(s.fake.shown[0].text.contains(QString("The folder %1 does not exist; create it").arg(s.documents())));
        QVERIFY(s.fake.opened.isEmpty());
    }

    void downloadWithoutDocumentsFolderSaysToCreateIt()
    {
        Session s;
        QVERIFY(QDir(s.documents()).removeRecursively());
        QVERIFY(s.connect());
        // The spy has to exist before the click, or a quick end of the download could go
        // unrecorded.
        QSignalSpy finished(s.w.get(), &GUI_C::download_finished);
        s.w->ui->read_Light_data_button->click();
        QVERIFY(finished.wait(20000));
        // A download reports the missing folder in the terminal, whereas the info file uses a
        // dialog. Both use the same sentence.
        QVERIFY2(s.w->ui->log_terminal->toPlainText().contains(
                     QString("The folder %1 does not exist; create it").arg(s.documents())),
                 qPrintable(s.w->ui->log_terminal->toPlainText()));
        QVERIFY(!QFileInfo::exists(s.documents()));
    }

    // Follows one download from click to file and then uses the port again, which proves that the
    // worker gave it back.
    void downloadThroughTheWindow()
    {
        Session s;
        QVERIFY(s.connect());
        QSignalSpy finished(s.w.get(), &GUI_C::download_finished);
        // Starting at block 3 of 32 leaves 32 - 3 + 1 = 30 blocks, the last argument of
        // expectedDump below.
        s.w->ui->spinBox_4->setValue(3);
        s.w->ui->read_Light_data_button->click();
        QVERIFY(s.w->downloadRunning());
        QVERIFY(finished.wait(20000));
        QVERIFY(!s.w->downloadRunning());

        const QStringList files = QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression("^TolmirMotion4711_Light_Data_\\d{14}\\.bin$").match(files[0]).hasMatch());
        QFile file(QDir(s.documents()).filePath(files[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content == expectedDump(4, 4711, 3, 30));
        // The whole terminal: each block's texts clear it first, so only the
        // last progress line and the closing texts may be left.
        QTRY_COMPARE(s.w->ui->log_terminal->toPlainText(),
                     QString("Loading Light block 32/32 \nEnd Read Light Data without errors\nBinary Path:\n%1\n")
                         .arg(file.fileName()));

        // The port is back on the GUI thread and usable.
        s.server.clearFrames();
        s.w->ui->sc_rc->click();
        // A reload is a configuration read, handshake and body, so two frames show that the link
        // works from this thread.
        QCOMPARE(s.frames().size(), 2);
        QCOMPARE(s.w->ui->device_tl_id->text(), QString("4711"));
    }

    void closingTheWindowWaitsForTheDownload()
    {
        Session s;
        QVERIFY(s.connect());
        s.w->ui->read_acc_data_button->click();
        QVERIFY(s.w->downloadRunning());
        s.w->close();
        s.w.reset(); // returns only when the worker has finished
        const QStringList files = QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // All 16 acc blocks are in the file, so closing the window let the download run to its end
        // instead of cutting it short.
        QCOMPARE(QFileInfo(QDir(s.documents()).filePath(files[0])).size(), qint64(DUMP_HEADER_BYTES + 16 * 16384));
    }

    void downloadEndingWhileAskedStillDisconnects()
    {
        Session s;
        QVERIFY(s.connect());
        QSignalSpy finished(s.w.get(), &GUI_C::download_finished);
        s.w->ui->read_Light_data_button->click();
        // The callback runs while the question is open, so the download is already over when the
        // answer comes. The Yes must then still disconnect, although there is nothing left to
        // stop.
        s.fake.whileAsking = [&] { QVERIFY(finished.wait(20000)); };
        s.w->ui->Connect_Disconnect->click();
        QCOMPARE(s.w->Status, QString("Not Connected"));
        QVERIFY(!s.w->Serial);
    }

    void downloadNeedsALoggerId()
    {
        Session s;
        QVERIFY(s.connect());
        // Connecting fills in the id, so the test clears it afterwards. The id is part of the
        // download's file name.
        s.w->snapshot.qv_device_tl_id.reset();
        s.server.clearFrames();
        s.w->ui->read_acc_data_button->click();
        QVERIFY(!s.w->downloadRunning());
        QCOMPARE(s.fake.shown.size(), 1);
        QCOMPARE(s.fake.shown[0].kind, QString("critical"));
        QVERIFY(QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files).isEmpty());
        // The refusal comes before any request, so the logger sees nothing.
        QCOMPARE(s.frames().size(), 0);
    }

    void theLinkIsTheDownloadsWhileItRuns()
    {
        sim::SimConfig config;
        config.blockCounts[sim::Acc] = 100000; // far longer than the test runs
        Session s(config);
        QVERIFY(s.connect());
        QSignalSpy finished(s.w.get(), &GUI_C::download_finished);
        s.w->ui->read_acc_data_button->click();
        QVERIFY(s.w->downloadRunning());
        // Waits until more than three blocks' worth of bytes, 49152, has been sent. Part of that
        // is replies other than block data, which is why the check at the end asks for two whole
        // blocks and not three.
        QTRY_VERIFY(s.server.bytesSent() > 3 * 16384);

        // Reload, a second download and a command are refused with a reason.
        for (QPushButton *b : {s.w->ui->sc_rc, s.w->ui->read_mag_data_button, s.w->ui->erase_all_data_button}) {
            // Cleared for each button, so the count of one below belongs to that click.
            s.fake.shown.clear();
            b->click();
            QCOMPARE(s.fake.shown.size(), 1);
            QVERIFY(s.fake.shown[0].text.contains("download is running"));
        }
        // Skips the two frames from connecting, since the second of them is the read-all body that
        // must not appear again.
        for (const QByteArray &frame : s.frames().mid(2))
            QVERIFY(frame != frames::readAllBody() && frame.at(0) != char(frames::HS_ERASE));

        // Disconnect asks first; No keeps the download going.
        s.fake.answerYes = false;
        s.w->ui->Connect_Disconnect->click();
        QCOMPARE(s.fake.shown.last().kind, QString("question"));
        QVERIFY(s.w->downloadRunning());
        QCOMPARE(s.w->Status, QString("Connected"));

        s.fake.answerYes = true;
        s.w->ui->Connect_Disconnect->click();
        // 100000 blocks would not fit into this wait, so the signal arriving in time means that
        // the download was stopped.
        QVERIFY(finished.wait(20000));
        // The disconnect may be completed after the finished signal, so the status is polled.
        QTRY_COMPARE(s.w->Status, QString("Not Connected"));
        QVERIFY(!s.w->Serial);

        // The file holds whole, good blocks from the first on.
        const QStringList files = QDir(s.documents()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(QDir(s.documents()).filePath(files[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE((content.size() - DUMP_HEADER_BYTES) % 16384, 0);
        const int blocks = (content.size() - DUMP_HEADER_BYTES) / 16384;
        // Fewer than 100000 shows an early stop. The remainder check before it rules out a partly
        // written last block.
        QVERIFY(blocks >= 2 && blocks < 100000);
        QVERIFY(content.mid(DUMP_HEADER_BYTES, 16384) == sim::SimLogger::blockAt(0x0101, 2560, 16384));
    }
};

// Widgets need a QApplication, which this macro creates. The moc file is included because the
// Q_OBJECT class lives in this source file.
QTEST_MAIN(TestGuiWithSim)
#include "test_gui_with_sim.moc"
