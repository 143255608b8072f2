// The window's connection handling: port list, connect failures, the command
// guard, the configuration read on connect and the rebuild on disconnect.
#include "app/GUI_C.h"
#include "common/fake_interaction.h"
#include "common/raw_pty.h"
#include "protocol/frames.h"
#include "ui/ui_TolmirLogger.h"

#include <QComboBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Answers exactly one configuration read on the pty's master side.
class OneConfigReply {
public:
    // The thread starts in the body, after the initialiser list, so run() finds payload_ and done_
    // already built. The descriptor is borrowed and not closed here: the pty has to outlive this
    // object.
    OneConfigReply(int master, QByteArray payload) : master_(master), payload_(std::move(payload))
    {
        worker_ = std::thread([this] { run(); });
    }
    // The flag goes up before the join. Otherwise a window that never sends its command would
    // leave the worker polling and the join waiting for good.
    ~OneConfigReply()
    {
        done_ = true;
        worker_.join();
    }
    // Appended to by the worker without a lock. Read it once the window has its reply: by then
    // both commands are in and the worker adds nothing more.
    QByteArray received;

private:
    // Collects n bytes over as many reads as it takes and returns false if the read fails or the
    // object is being destroyed first. It asks for no more than is still missing, so bytes of the
    // next command stay in the pty for the next call.
    bool readExactly(int n)
    {
        while (n > 0 && !done_) {
            pollfd p{master_, POLLIN, 0};
            // A timeout is not a failure: the loop goes round to look at done_ again, which is why
            // the wait is kept to 50 ms.
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[64];
            const ssize_t got = ::read(master_, buf, size_t(qMin(n, 64)));
            if (got <= 0)
                return false;
            received.append(buf, int(got));
            n -= int(got);
        }
        // The loop also ends when done_ is set, so the count decides whether the bytes really
        // came.
        return n == 0;
    }
    void run()
    {
        const QByteArray ack = QByteArray::fromHex("6500000000000000");
        // The two commands are 7 and 6 bytes long, together the 13 bytes the connect test
        // compares. The second is answered only after the first has been acknowledged.
        if (!readExactly(7))
            return;
        ::write(master_, ack.constData(), size_t(ack.size()));
        if (!readExactly(6))
            return;
        QByteArray reply = ack;
        // The payload's length, low byte first: the connect test's 16 bytes give 10 00.
        reply[3] = char(payload_.size() & 0xFF);
        reply[4] = char(payload_.size() >> 8);
        reply += payload_ + QByteArray(2, '\0');
        ::write(master_, reply.constData(), size_t(reply.size()));
    }
    int master_;
    QByteArray payload_;
    std::atomic<bool> done_{false};
    std::thread worker_;
};

// Run as root, the tests look at the port as an ordinary user would: root
// passes permission checks and exclusive opens. Process-wide while it lives.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        // The group has to change first: once the effective user is no longer root, setegid would
        // be refused. The real user stays root, which is what lets the destructor switch back.
        if (geteuid() == 0)
            switched_ = setegid(NOBODY) == 0 && seteuid(NOBODY) == 0;
    }
    ~AsOrdinaryUser()
    {
        // The reverse order of the constructor: the user becomes root again first, since setting
        // the group needs that right.
        if (switched_) {
            (void)seteuid(0);
            (void)setegid(0);
        }
    }

private:
    static constexpr uid_t NOBODY = 65534;
    bool switched_ = false;
};

// Counts direct children only, including subclasses of className, and leaves out those marked with
// _q_deleted. The rebuild test uses it to show that no second menu bar or status bar is left in
// the window.
int directChildren(QWidget &w, const char *className)
{
    int n = 0;
    for (QObject *child : w.children())
        if (child->inherits(className) && !child->property("_q_deleted").toBool())
            ++n;
    return n;
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void freshWindowIsNotConnected()
    {
        GUI_C w;
        QCOMPARE(w.Status, QString("Not Connected"));
        QVERIFY(!w.Serial);
        QCOMPARE(w.ui->Connect_Disconnect->text(), QString("Connect"));
        QCOMPARE(w.ui->Port->count(), 0);
        QCOMPARE(w.acc_data_start_adress, quint32(2560));
        QCOMPARE(w.temp_data_type, quint16(0x1001));
        QCOMPARE(w.druck_data_length, 1536);
    }

    void connectWithoutPortAsksForOne()
    {
        FakeInteraction fake;
        GUI_C w;
        w.ui->Connect_Disconnect->click();
        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown[0].kind, QString("critical"));
        QCOMPARE(fake.shown[0].title, QString("Something went Wrong :("));
        QCOMPARE(fake.shown[0].text, QString("Please select a Comport"));
        QVERIFY(!fake.shown[0].hadParent);
        QCOMPARE(w.Status, QString("Not Connected"));
    }

    void portThatCannotOpenIsReported()
    {
        FakeInteraction fake;
        GUI_C w;
        // Qt makes the first item added to an empty combo box the current one, so the port needs
        // no separate selection.
        w.ui->Port->addItem("/dev/tolmir-no-such-port");
        w.ui->Connect_Disconnect->click();
        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown[0].kind, QString("critical"));
        QVERIFY(fake.shown[0].text.startsWith("Could not open /dev/tolmir-no-such-port:\n"));
        // Gone since the port list was made: the list needs refreshing.
        QVERIFY(fake.shown[0].text.contains("Press R"));
        QCOMPARE(w.Status, QString("Not Connected"));
        QVERIFY(!w.Serial);
        QCOMPARE(w.ui->Connect_Disconnect->text(), QString("Connect"));
    }

    // Each way an existing port refuses to open, set up for real on a pty.
    void portOpenFailuresSayWhatToDo_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("permission denied, device group can use it")
            << "group" << QStringList{"Permission denied", "group \"dialout\"", "sudo usermod -aG dialout $USER", "log in again"};
        QTest::newRow("permission denied, no group can use it")
            << "owner only" << QStringList{"Permission denied", "administrator"};
        QTest::newRow("held exclusively by another program")
            << "exclusive" << QStringList{"in use by another program", "Close that program"};
        QTest::newRow("locked by another program")
            << "locked" << QStringList{"in use by another program (test_window, process " + QString::number(QCoreApplication::applicationPid()) + ")"};
        QTest::newRow("lock file of an ended program")
            << "stale lock" << QStringList{"was left by a program that has ended", "sudo rm /var/lock/LCK..pts_"};
    }
    void portOpenFailuresSayWhatToDo()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        // Giving the device to another group, or leaving a lock file that the user may not delete,
        // takes root. The other setups also work for an ordinary user.
        if (geteuid() != 0 && (setup == "group" || setup == "stale lock"))
            QSKIP("needs root to hand the device or a lock file to another owner");
        const group *dialout = getgrnam("dialout");
        if (setup == "group" && !dialout)
            QSKIP("no dialout group on this machine");
        RawPty pty;
        QVERIFY(pty.ok());
        const QByteArray device = pty.path().toLocal8Bit();
        QVERIFY(device.startsWith("/dev/pts/"));
        // Dropping the nine characters of "/dev/pts/" leaves the number, so /dev/pts/5 is locked
        // by LCK..pts_5.
        const QString lockPath = "/var/lock/LCK..pts_" + pty.path().mid(9);
        // Opens the device to everyone first, so that a refusal can come only from the setup
        // chosen below.
        QVERIFY(chmod(device, 0666) == 0);
        int exclusive = -1;
        QSerialPort holder(pty.path());
        if (setup == "group") {
            QVERIFY(chown(device, 0, dialout->gr_gid) == 0);
            QVERIFY(chmod(device, 0660) == 0);
        } else if (setup == "owner only") {
            // Run as root, mode 0600 shuts out the user switched to below. Run as an ordinary
            // user, the test owns the pty itself, so even the owner's bits have to go.
            QVERIFY(chmod(device, geteuid() == 0 ? 0600 : 0) == 0);
        } else if (setup == "exclusive") {
            // TIOCEXCL makes later opens fail for users without root's rights and lasts while the
            // terminal is held open, so the descriptor is kept until after the click.
            exclusive = ::open(device, O_RDWR | O_NOCTTY);
            QVERIFY(exclusive >= 0 && ioctl(exclusive, TIOCEXCL) == 0);
        } else if (setup == "locked") {
            // The holder lives in this same process, which is why the expected message names
            // test_window and this process's ID.
            QVERIFY(holder.open(QIODevice::ReadWrite));
        } else if (setup == "stale lock") {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // The first line is the owner's process ID. 999999999 is above the highest ID Linux
            // hands out, so no running process can match it.
            lock.write("999999999\ntolmir\n\n");
            lock.close();
        }

        FakeInteraction fake;
        GUI_C w;
        w.ui->Port->addItem(pty.path());
        {
            // Only the click runs with reduced rights. The cleanup after this block needs root
            // again to remove the lock file.
            AsOrdinaryUser user;
            w.ui->Connect_Disconnect->click();
        }
        if (exclusive >= 0)
            ::close(exclusive);
        holder.close();
        // Removed before the checks, because a failing QCOMPARE returns from the function at once
        // and would leave the file on the machine.
        if (setup == "stale lock")
            QFile::remove(lockPath);

        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown[0].kind, QString("critical"));
        const QString text = fake.shown[0].text;
        QVERIFY2(text.startsWith("Could not open " + pty.path() + ":\n"), qPrintable(text));
        for (const QString &part : expected)
            QVERIFY2(text.contains(part), qPrintable(text));
        // Refreshing the list helps with a port that has gone; here the port exists, so that
        // advice would mislead.
        QVERIFY2(!text.contains("Press R"), qPrintable(text));
        QVERIFY(!w.Serial);
        QCOMPARE(w.Status, QString("Not Connected"));
    }

    void extraPortsFollowTheSystemPorts()
    {
        // Colon-separated paths, read when R refreshes the list. The machine's own ports may come
        // before them, so the checks count from the end.
        qputenv("TOLMIR_EXTRA_PORTS", "/tmp/tolmir-a:/tmp/tolmir-b");
        GUI_C w;
        w.ui->R->click();
        const int n = w.ui->Port->count();
        QVERIFY(n >= 2);
        QCOMPARE(w.ui->Port->itemText(n - 2), QString("/tmp/tolmir-a"));
        QCOMPARE(w.ui->Port->itemText(n - 1), QString("/tmp/tolmir-b"));
        QCOMPARE(w.ui->Port->currentIndex(), 0);
        qunsetenv("TOLMIR_EXTRA_PORTS");
    }

    void deviceButtonsNeedAConnection_data()
    {
        QTest::addColumn<QString>("button");
        for (const char *name : {"sc_rc", "update_config", "button_set_time_gen_info", "ss_logger",
                                 "read_acc_data_button", "read_mag_data_button", "read_Light_data_button",
                                 "read_temperature_data_button", "erase_acc_data_button", "erase_mag_data_button",
                                 "erase_light_data_button", "erase_temperature_data_button", "erase_all_data_button"})
            QTest::newRow(name) << QString(name);
    }
    void deviceButtonsNeedAConnection()
    {
        QFETCH(QString, button);
        FakeInteraction fake;
        GUI_C w;
        auto *b = w.findChild<QPushButton *>(button);
        QVERIFY(b);
        // Qt ignores click() on a disabled button, so without this the update_config row would see
        // no message at all.
        b->setEnabled(true); // update_config starts disabled
        b->click();
        // One message, not two: the connection is checked before the erase buttons ask for
        // confirmation.
        QCOMPARE(fake.shown.size(), 1); // no erase question first
        QCOMPARE(fake.shown[0].text, QString("Not connected to a logger"));
    }

    void setTimeButtonFollowsCheckBox()
    {
        GUI_C w;
        w.ui->gen_files->click();
        QCOMPARE(w.ui->button_set_time_gen_info->text(), QString("Set Time"));
        w.ui->gen_files->click();
        QCOMPARE(w.ui->button_set_time_gen_info->text(), QString("Set Time and Generate Info file"));
    }

    void connectReadsConfigurationThenDisconnectRebuilds()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        FakeInteraction fake;
        GUI_C w;
        // A size other than the window's own, so that the check for 709 by 819 below shows the
        // rebuild has reset it.
        w.resize(900, 500);
        w.ui->Port->addItem(pty.path());
        {
            // Two records, each with group, id, 01 and a length before the value. 02 01 00 00 read
            // low byte first is 258, the logger's ID; 10 00 00 00 is 16 blocks, which becomes the
            // spin box's maximum.
            OneConfigReply logger(pty.master(),
                                  QByteArray::fromHex("01040104020100000F05010410000000"));
            w.ui->Connect_Disconnect->click();
            QCOMPARE(logger.received.toHex(' '),
                     QByteArray("65 00 00 00 00 04 00 00 00 80 00 98 1b"));
        }
        QVERIFY2(fake.shown.isEmpty(), qPrintable(fake.lastText()));
        QCOMPARE(w.Status, QString("Connected"));
        QCOMPARE(w.ui->Connect_Disconnect->text(), QString("Disconnect"));
        QCOMPARE(w.ui->device_tl_id->text(), QString("258"));
        QCOMPARE(w.ui->spinBox->maximum(), 16);
        QCOMPARE(w.ui->log_terminal->toPlainText(), QString());
        QCOMPARE(w.ui->log_terminal->font().pointSize(), 8);
        QVERIFY(!w.ui->update_config->isEnabled());

        // QPointer turns null when the widget is deleted. The deletion may wait for the event
        // loop, so QTRY_VERIFY below keeps that loop running while it checks.
        QPointer<QWidget> oldCentral = w.centralWidget();
        w.ui->Connect_Disconnect->click();
        QCOMPARE(w.Status, QString("Not Connected"));
        QVERIFY(!w.Serial);
        QTRY_VERIFY(oldCentral.isNull());
        QCOMPARE(directChildren(w, "QMenuBar"), 1);
        QCOMPARE(directChildren(w, "QStatusBar"), 1);
        QCOMPARE(w.findChildren<QWidget *>("centralwidget").size(), 1);
        QCOMPARE(w.size(), QSize(709, 819));
        QCOMPARE(w.ui->Port->count(), 0);
        QCOMPARE(w.ui->device_tl_id->text(), QString());
        // 99 is the maximum a QSpinBox starts with, so the 16 of the last logger is gone.
        QCOMPARE(w.ui->spinBox->maximum(), 99);
        QCOMPARE(w.ui->log_terminal->toPlainText().size(), 22205);
        QCOMPARE(w.ui->log_terminal->font().pointSize(), 1);
        QVERIFY(!w.snapshot.qv_device_tl_id);

        // The new widgets are wired: Connect asks for a port again.
        w.ui->Connect_Disconnect->click();
        QCOMPARE(fake.lastText(), QString("Please select a Comport"));
    }

    void silentLoggerGivesCommErrorAndDisconnects()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        FakeInteraction fake;
        GUI_C w;
        w.ui->Port->addItem(pty.path());
        QElapsedTimer timer;
        timer.start();
        w.ui->Connect_Disconnect->click();
        // The click blocks while both reads time out. The bound sits below the full 4 s to leave
        // room for timer slack.
        QVERIFY(timer.elapsed() >= 3500); // two reads of 2 s each
        QCOMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown[0].title, QString("Something went Wrong :("));
        QCOMPARE(fake.shown[0].text, QString("Communication error!!!\nPlease make sure you choose the right Comport"));
        QCOMPARE(w.Status, QString("Not Connected"));
        QCOMPARE(w.ui->Connect_Disconnect->text(), QString("Connect"));
        // The connect path finishes on the rebuilt window: empty terminal, 8-point text.
        QCOMPARE(w.ui->log_terminal->toPlainText(), QString());
        QCOMPARE(w.ui->log_terminal->font().pointSize(), 8);
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
