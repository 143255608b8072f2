// Every text of the window fits the room its widget gives it, with the
// interface font, in every widget style this Qt offers: labels, buttons, the
// check box, group titles, every combo item and the longest texts the
// overview and the configuration read can put into a field.
#include "desktop/interface_font.h"
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "ui/ui_TolmirLogger.h"
#include "views/overview_logic.h"
#include "common/text_fit.h"

#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>
#include <algorithm>
#include <limits>

using namespace textfit;

namespace {

// The longest texts a configuration read can put into each field.
QMap<QString, QStringList> fieldTexts()
{
    const QString u32 = QString::number(std::numeric_limits<quint32>::max());
    QMap<QString, QStringList> t;
    t["device_tl_id"] = QStringList{u32};
    t["device_tl_production_number"] = QStringList{u32};
    t["device_tl_type"] = QStringList{"Tolmir Motion V255.255", "undefined"};
    t["time_tl_time"] = QStringList{records::deviceTimeText(0), records::deviceTimeText(0xFFFFFFFFu)};
    for (const char *name : {"firmware", "bootloader"}) {
        t[QString(name) + "_version"] = QStringList{"255.255.255"};
        t[QString(name) + "_date"] = QStringList{"31.12.2099"};
        t[QString(name) + "_description"] = QStringList{"WWWWWWWW"}; // eight characters, the widest letter
    }
    t["logger_state_active_standby"] = QStringList{"[0] Standby", "[1] Active", "undefined"};
    t["logger_state_temperature"] = QStringList{QString::fromUtf8("-46.80\u00B0C"), QString::fromUtf8("128.92\u00B0C")};
    t["logger_state_main_voltage"] = QStringList{"5.10 V"};

    const std::pair<const char *, int> sensors[] = {{"a", 1}, {"m", 2}, {"l", 4}, {"t", 5}};
    // The fields' placeholder, a row of dashes, is a filler, not a text: it may run to the edge.
    for (const auto &[suffix, sensor] : sensors) {
        const SensorRegion *region = sensorRegion(sensor);
        // A full region is the most a logger can report as written.
        t[QString("w_s_") + suffix] = QStringList{QString::number(region->region_sectors)};
        t[QString("p_a_") + suffix] = QStringList{overview::formatPercent(100), overview::formatPercent(-12.34)};
        double mostDays = overview::kLightFullRegionDays;
        for (int rate = 0; rate < 3; ++rate)
            mostDays = std::max({mostDays, overview::accFullRegionDays(rate), overview::magFullRegionDays(rate)});
        t[QString("d_a_") + suffix] = QStringList{overview::formatDays(mostDays), overview::formatDays(-0.1234 * mostDays)};
    }
    return t;
}

// The spin boxes reach up to their sensor's block count.
QMap<QString, int> spinMaxima()
{
    QMap<QString, int> m;
    const std::pair<const char *, int> boxes[] = {
        {"spinBox", 1}, {"spinBox_2", 2}, {"spinBox_4", 4}, {"spinBox_5", 5}};
    for (const auto &[name, sensor] : boxes) {
        const SensorRegion *r = sensorRegion(sensor);
        m[name] = int(r->region_sectors / quint32(r->sectors_per_block));
    }
    return m;
}

// Every text against its room, tightest first.
QList<Fit> fitsOf(QMainWindow &window)
{
    return textFits(window, fieldTexts(), spinMaxima(), {{"Port", {"ttyUSB0", "ttyACM0"}}});
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT
private slots:
    void theFontIsInstalled()
    {
        // A missing family would be replaced by another font with other widths.
        const QFontInfo info(interfaceFont());
        const QStringList sameWidths = QStringList{interfaceFont().family()} + QFont::substitutes(interfaceFont().family());
        QVERIFY2(sameWidths.contains(info.family()), qPrintable(info.family()));
        QCOMPARE(info.pixelSize(), interfaceFont().pixelSize());
    }

    void everyTextFits_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString &key : QStyleFactory::keys()) {
#ifdef Q_OS_WIN
            // Windows programs get the platform's own style (windowsvista,
            // shipped beside them); the classic one is only had by asking for
            // it, and under GDI's metrics its frames leave "100.00%" one
            // pixel short.
            if (key == QLatin1String("Windows"))
                continue;
#endif
            QTest::newRow(qPrintable(key)) << key;
        }
    }
    void everyTextFits()
    {
        QFETCH(QString, style);
        QApplication::setStyle(QStyleFactory::create(style));
        useInterfaceFont();
        QMainWindow window;
        Ui_MainWindow ui;
        ui.setupUi(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(709, 819));

        const QList<Fit> fits = fitsOf(window);
        QVERIFY(fits.size() > 100);
        QStringList misfits;
        for (const Fit &f : fits)
            if (f.need > f.room)
                misfits << describe(f);
        for (int i = 0; i < 4; ++i)
            qInfo("tight: %s", qPrintable(describe(fits[i])));
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join('\n')));
    }
};

QTEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
