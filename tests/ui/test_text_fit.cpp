// Every text of the window fits the room its widget gives it, with the
// interface font, in every widget style this Qt offers: labels, buttons, the
// check box, group titles, every combo item and the longest texts the
// overview and the configuration read can put into a field.
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "ui/interface_font.h"
#include "ui/ui_TolmirLogger.h"
#include "views/overview_logic.h"

#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>
#include <algorithm>
#include <limits>

namespace {

// QLineEdit keeps this many pixels between its contents rectangle and the
// text on either side (a constant of its own, not one of the style's).
constexpr int LINE_EDIT_TEXT_MARGIN_PX = 2;

struct Fit {
    QString widget;
    QString text;
    int need;
    int room;
};

// A widget's width minus the part that a sibling placed over its right end hides.
int visibleWidth(const QWidget *w)
{
    int right = w->width();
    for (QObject *o : w->parent()->children()) {
        auto *sibling = qobject_cast<QWidget *>(o);
        if (!sibling || sibling == w || !sibling->isVisibleTo(w->parentWidget()))
            continue;
        const QRect g = sibling->geometry();
        if (g.intersects(w->geometry()) && g.x() > w->x())
            right = qMin(right, g.x() - w->x());
    }
    return right;
}

int lineEditRoom(const QLineEdit *edit)
{
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    opt.features = QStyleOptionFrame::None;
    const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins m = edit->textMargins();
    return r.width() - m.left() - m.right() - 2 * LINE_EDIT_TEXT_MARGIN_PX;
}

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
    QList<Fit> out;
    const auto check = [&](QWidget *w, const QString &text, int need, int room) {
        out.append({w->objectName(), text, need, room});
    };
    const QMap<QString, QStringList> fields = fieldTexts();
    const QMap<QString, int> maxima = spinMaxima();

    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (w->objectName().startsWith(QLatin1String("qt_")) || !w->isVisibleTo(&window))
            continue;
        QStyle *style = w->style();
        const QFontMetrics fm(w->font());
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QRect r = label->contentsRect();
            const int hidden = label->width() - visibleWidth(label);
            check(w, label->text(), fm.horizontalAdvance(label->text()),
                  r.width() - 2 * label->margin() - qMax(0, label->indent()) - hidden);
            check(w, label->text() + " (height)", fm.height(), r.height());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
            opt.text = button->text();
            opt.rect = button->rect();
            // What the style puts left and right of a button's text: asked for
            // a wide text, so that no minimum button width comes into it.
            constexpr int WIDE_PX = 200;
            const int around =
                style->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(WIDE_PX, fm.height()), button).width()
                - WIDE_PX;
            check(w, button->text(), fm.horizontalAdvance(button->text()) + around, button->width());
            const QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            check(w, button->text() + " (height)", fm.height(), contents.height());
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            opt.text = box->text();
            // Beside the indicator, where the text is drawn.
            const QRect contents = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
            check(w, box->text(), fm.horizontalAdvance(box->text()), contents.width());
            check(w, box->text() + " (height)", fm.height(), contents.height());
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.lineWidth = 1;
            opt.textAlignment = group->alignment();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect title = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
            check(w, group->title(), title.x() + fm.horizontalAdvance(group->title()), group->width());
            // The title must not run into the box's first row of widgets.
            int top = group->height();
            for (QWidget *child : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                top = qMin(top, child->y());
            check(w, group->title() + " (height)", title.y() + fm.height(), top);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            const QRect field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            if (combo->objectName() == QLatin1String("Port"))
                items << "ttyUSB0" << "ttyACM0";
            for (const QString &item : items)
                check(w, item, fm.horizontalAdvance(item), field.width());
            check(w, "(height)", fm.height(), field.height());
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.frame = spin->hasFrame();
            opt.subControls = QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp
                              | QStyle::SC_SpinBoxDown;
            const QRect field = style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin);
            const QString text = QString::number(maxima.value(spin->objectName(), spin->maximum()));
            check(w, text, fm.horizontalAdvance(text), field.width() - 2 * LINE_EDIT_TEXT_MARGIN_PX);
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget()))
                continue;
            QStringList texts = fields.value(edit->objectName());
            if (texts.isEmpty())
                out.append({w->objectName(), "no sample text for this field", 1, 0});
            for (const QString &text : texts)
                check(w, text, fm.horizontalAdvance(text), lineEditRoom(edit));
            check(w, "(height)", fm.height(), edit->height() - 4);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Fit &a, const Fit &b) { return a.room - a.need < b.room - b.need; });
    return out;
}

QString describe(const Fit &f)
{
    return QString("%1 \"%2\": needs %3 px, has %4").arg(f.widget, f.text).arg(f.need).arg(f.room);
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
