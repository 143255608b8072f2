// The overview refresh as the window shows it: fields, colouring, combo boxes
// and the slots that fire while the refresh sets them.
#include "app/GUI_C.h"
#include "common/mock_link.h"
#include "ui/ui_TolmirLogger.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Builds one configuration record: group, id, a byte 1, the value's length, then the value. The
// length takes a single byte, so a value may be at most 255 bytes long.
QByteArray rec(quint8 group, quint8 id, const QByteArray &value)
{
    QByteArray r;
    r.append(char(group)).append(char(id)).append(char(1)).append(char(value.size()));
    return r + value;
}
QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
// Least significant byte first: 1234 is 0x4D2 and becomes D2 04 00 00.
QByteArray u32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A logger in standby with user mode 0xFF falling back to factory 0x1B.
QByteArray standbyLogger()
{
    // With the user mode at 0xFF the refresh takes the factory's 0x1B, which switches all four
    // sensors on. The block counts 0, 1 and 235520 come out as 0, 32 and 471040 sectors: a block
    // is 32 sectors for the mag and 2 for the light sensor.
    return rec(0x01, 0x04, u32(1234)) + rec(0x01, 0x13, u8(0)) + rec(0x0F, 0x01, u8(0x1B))
           + rec(0x8F, 0x01, u8(0xFF)) + rec(0x8F, 0x02, u8(3)) + rec(0x8F, 0x03, u8(2))
           + rec(0x8F, 0x04, u8(2)) + rec(0x8F, 0x0B, u8(0x55)) + rec(0x0F, 0x05, u32(0))
           + rec(0x0F, 0x06, u32(1)) + rec(0x0F, 0x08, u32(235520)) + rec(0x0F, 0x09, u32(0));
}
} // namespace

// Most tests hand records to chop_input and then call update_overview, so they need no link; the
// last one goes through a mock link instead. Each builds its own GUI_C, so no widget state passes
// from one to the next.
class TestOverviewPanel : public QObject {
    Q_OBJECT
private slots:
    void refreshShowsSnapshotAndSelectsCombos()
    {
        GUI_C w;
        w.chop_input(standbyLogger());
        w.update_overview();
        Ui_MainWindow &u = *w.ui;
        QCOMPARE(u.device_tl_id->text(), QString("1234"));
        QCOMPARE(u.logger_state_active_standby->text(), QString("[0] Standby"));
        QCOMPARE(u.logger_state_active_standby->styleSheet(), QString("background-color: red"));
        QCOMPARE(u.ss_logger->text(), QString("Activate Motion"));
        QCOMPARE(u.device_tl_type->text(), QString()); // absent: empty

        for (QComboBox *c : {u.on_off_a, u.on_off_m, u.on_off_l, u.on_off_t})
            QCOMPARE(c->currentIndex(), 1);
        QVERIFY(u.s_r_a->isEnabled() && u.r_r_a->isEnabled());
        QVERIFY(u.s_r_m->isEnabled() && u.r_r_m->isEnabled());
        QCOMPARE(u.s_r_a->currentIndex(), 2);
        QCOMPARE(u.r_r_a->currentIndex(), 2);
        QCOMPARE(u.s_r_m->currentIndex(), 1);
        QCOMPARE(u.r_r_m->currentIndex(), 1);

        QCOMPARE(u.w_s_a->text(), QString("0"));
        QCOMPARE(u.p_a_a->text(), QString("100.00%"));
        QCOMPARE(u.d_a_a->text(), QString("270.00"));
        QCOMPARE(u.w_s_m->text(), QString("32"));
        // One block of 32 sectors is too small a share to show at two decimals, so the percentage
        // and the days still read as for an empty memory.
        QCOMPARE(u.p_a_m->text(), QString("100.00%"));
        QCOMPARE(u.d_a_m->text(), QString("675.00"));
        QCOMPARE(u.w_s_l->text(), QString("471040"));
        QCOMPARE(u.p_a_l->text(), QString("00.00%"));
        QCOMPARE(u.d_a_l->text(), QString("0.00"));
        QCOMPARE(u.d_a_t->text(), QString("1358.00"));
        QVERIFY(u.update_config->isEnabled()); // the read that called the refresh disables it
    }

    void unknownStateKeepsThePreviousLook()
    {
        GUI_C w;
        w.chop_input(rec(0x01, 0x13, u8(1)));
        w.update_overview();
        // State 7 has no look of its own: the text changes, while the colour and the button
        // caption stay as state 1 left them.
        w.chop_input(rec(0x01, 0x13, u8(7)));
        w.update_overview();
        QCOMPARE(w.ui->logger_state_active_standby->text(), QString("undefined"));
        QCOMPARE(w.ui->logger_state_active_standby->styleSheet(), QString("background-color: green"));
        QCOMPARE(w.ui->ss_logger->text(), QString("Deactivate Motion"));
    }

    void unsetModeAndMissingCountsLeaveTheirWidgetsAlone()
    {
        GUI_C w;
        // Set by hand first, so that a box left alone (1) can be told from one the refresh resets
        // to 0.
        w.ui->on_off_m->setCurrentIndex(1);
        w.chop_input(rec(0x0F, 0x01, u8(0xFF)) + rec(0x8F, 0x01, u8(0xFF)) + rec(0x0F, 0x05, u32(2)));
        w.update_overview();
        QCOMPARE(w.ui->on_off_a->currentIndex(), 0);
        QCOMPARE(w.ui->on_off_m->currentIndex(), 1);
        QVERIFY(w.ui->s_r_m->isEnabled());
        QCOMPARE(w.ui->p_a_a->text(), QString("100.00%"));
        QCOMPARE(w.ui->w_s_m->text(), QString("-------------"));
        QCOMPARE(w.ui->p_a_m->text(), QString("-------------"));
        QCOMPARE(w.ui->d_a_m->text(), QString("-------------"));
    }

    void userEditsFollowAtOnce()
    {
        GUI_C w;
        w.chop_input(rec(0x0F, 0x05, u32(21966))); // 702912 sectors: 90.00% free
        w.update_overview();
        // Disabled here because the refresh itself leaves the button enabled, which would hide
        // whether the edit below enables it.
        w.ui->update_config->setEnabled(false);
        w.ui->on_off_a->setCurrentIndex(1);
        QVERIFY(w.ui->update_config->isEnabled());
        QVERIFY(w.ui->s_r_a->isEnabled() && w.ui->r_r_a->isEnabled());
        w.ui->s_r_a->setCurrentIndex(2);
        // Index 2 is 50 Hz, at which an empty memory lasts 270 days; 90% of that is 243. The
        // figure follows the combo box without another refresh.
        QCOMPARE(w.ui->d_a_a->text(), QString("243.00"));
        w.ui->on_off_a->setCurrentIndex(0);
        QVERIFY(!w.ui->s_r_a->isEnabled() && !w.ui->r_r_a->isEnabled());
    }

    void aRebuiltWindowShowsNoDaysOfTheLastLogger()
    {
        GUI_C w;
        w.chop_input(rec(0x0F, 0x05, u32(21966)));
        w.update_overview();
        w.second_stage_init();
        w.ui->on_off_a->setCurrentIndex(1);
        w.ui->s_r_a->setCurrentIndex(2);
        // Dashes, not 243.00: the rebuild must also drop the percentage kept from the last
        // refresh, or the new rate would be worked out against it.
        QCOMPARE(w.ui->d_a_a->text(), QString("-------------"));
        QVERIFY(w.ui->update_config->isEnabled());
    }

    void configurationReadEndsWithUpdateDisabled()
    {
        GUI_C w;
        auto link = std::make_unique<MockLink>();
        const QByteArray payload = standbyLogger();
        link->responder = [payload](const QByteArray &written, MockLink &l) {
            QByteArray ack = hex("65 00 00 00 00 00 00 00");
            // The read comes as two writes. The 7-byte one gets a bare acknowledgement, the other
            // the payload.
            if (written.size() == 7) {
                l.rx += ack;
                return;
            }
            // Bytes 3 and 4 carry the payload's length, low byte first: the 75 bytes of
            // standbyLogger give 4B 00.
            ack[3] = char(payload.size() & 0xFF);
            ack[4] = char(payload.size() >> 8);
            l.rx += ack + payload + hex("00 00");
        };
        w.Serial = std::move(link);
        // Stands in for the connect step; the device buttons refuse to work without a connection.
        w.Status = "Connected";
        w.ui->sc_rc->click();
        QCOMPARE(w.ui->device_tl_id->text(), QString("1234"));
        QVERIFY(!w.ui->update_config->isEnabled());
        w.ui->r_r_m->setCurrentIndex(0);
        QVERIFY(w.ui->update_config->isEnabled());
    }
};

QTEST_MAIN(TestOverviewPanel)
#include "test_overview_panel.moc"
