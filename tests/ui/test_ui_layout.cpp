// The main window layout: every widget's name, class, parent, geometry, text, state and font, the
// terminal's palette and start-up picture, rebuilding on the same window, and the icon file lookup.

#include "desktop/resource_path.h"
#include "ui/ui_TolmirLogger.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The window size is checked after the first build and again after a rebuild. The width is also
// the expected width of the menu bar's row in the table, so the two cannot drift apart.
constexpr int WINDOW_WIDTH_PX = 709;
constexpr int WINDOW_HEIGHT_PX = 819;
// The length follows from the other picture numbers: 75 picture lines of 295 characters make
// 22125, and the 80 line breaks bring it to 22205. A change to the line length or the line count
// has to be carried into this total.
constexpr int PICTURE_LENGTH_CHARS = 22205;
constexpr int PICTURE_LINE_CHARS = 295;
constexpr int PICTURE_INDENT_CHARS = 145;

// Says how a widget comes by its font, not only how it looks. Default means no font was set on the
// widget itself, so it takes its parent's; the other three need a font set on the widget and then
// check its properties.
enum class FontKind { Default,
                      Normal,
                      Bold,
                      Terminal };

// One expected widget. Rows are filled by position, so a new or moved field means changing every
// row, and the first two fields must stay together because MEMBER supplies both.
struct WidgetRow {
    const char *name;
    // Reads the widget pointer out of a given Ui_MainWindow when called. The table can therefore
    // be built before any window exists and holds no widget pointers itself.
    QObject *(*member)(const Ui_MainWindow &);
    // Compared with the exact class name from the meta object, so a widget of a derived class
    // would not match its base class here.
    const char *class_name;
    // The name owner_name() finds, which can differ from the direct Qt parent: "tab" really sits
    // in a helper stack inside "tabWidget", and the row says "tabWidget".
    const char *parent;
    QRect geometry;   // null: placed by a layout, not checked
    const char *text; // label/button text, group title, line edit text, combo items joined by '|'
    bool enabled;
    bool read_only; // line edits and the terminal: read-only; combo boxes: not editable
    FontKind font;
};

// Yields two initializers from one word, so a row's name and its pointer cannot disagree:
// MEMBER(label_3) gives "label_3" and a lambda returning ui.label_3. The lambda captures nothing,
// which is what lets it convert to the plain function pointer in WidgetRow. A misspelt member
// stops the build.
#define MEMBER(m) #m, [](const Ui_MainWindow &ui) -> QObject * { return ui.m; }

// The two placeholder lengths differ on purpose of the check: the Written Sector, % Available and
// Days Available fields expect 13 dashes, the Active/StandBy field expects 14, and the comparison
// is exact.
const char DASHES_13[] = "-------------";
const char DASHES_14[] = "--------------";
// Short names keep the table's columns readable. RW is also what widgets without any read-only
// state get, such as labels and buttons, because is_read_only() answers false for them.
constexpr bool ON = true;
constexpr bool OFF = false;
constexpr bool RO = true;
constexpr bool RW = false;
constexpr FontKind DEF = FontKind::Default;
constexpr FontKind NRM = FontKind::Normal;
constexpr FontKind BLD = FontKind::Bold;

// Every widget of the window. "\302\261" is the UTF-8 plus-minus sign.
const std::vector<WidgetRow> &widget_rows()
{
    // Built on the first call and kept, so every caller sees the same rows in the same order.
    // widget_data() hands out row indexes and widget() looks them up again, which relies on that.
    // A widget added to the window needs a row here, or every_named_widget_is_listed_once() fails.
    static const std::vector<WidgetRow> rows = {
        {MEMBER(centralwidget), "QWidget", "MainWindow", QRect(), "", ON, RW, DEF},
        {MEMBER(horizontalLayoutWidget), "QWidget", "centralwidget", QRect(10, 0, 251, 31), "", ON, RW, DEF},
        {MEMBER(Connect_Disconnect), "QPushButton", "horizontalLayoutWidget", QRect(), "Connect", ON, RW, DEF},
        {MEMBER(label_Port), "QLabel", "horizontalLayoutWidget", QRect(), "Port", ON, RW, DEF},
        {MEMBER(Port), "QComboBox", "horizontalLayoutWidget", QRect(), "", ON, RO, DEF},
        {MEMBER(R), "QPushButton", "horizontalLayoutWidget", QRect(), "R", ON, RW, DEF},
        {MEMBER(sc_rc), "QPushButton", "centralwidget", QRect(10, 40, 251, 30), "Reload", ON, RW, DEF},
        {MEMBER(button_set_time_gen_info), "QPushButton", "centralwidget", QRect(270, 40, 191, 30),
         "Set Time and Generate Info file", ON, RW, DEF},

        {MEMBER(groupDevice), "QGroupBox", "centralwidget", QRect(10, 80, 451, 81), "Device", ON, RW, BLD},
        {MEMBER(label_3), "QLabel", "groupDevice", QRect(10, 20, 90, 20), "Logger ID", ON, RW, NRM},
        {MEMBER(label_4), "QLabel", "groupDevice", QRect(10, 50, 90, 20), "PCB Type", ON, RW, NRM},
        {MEMBER(label_5), "QLabel", "groupDevice", QRect(250, 20, 101, 20), "Production Number", ON, RW, NRM},
        {MEMBER(device_tl_id), "QLineEdit", "groupDevice", QRect(110, 20, 70, 20), "", ON, RO, NRM},
        {MEMBER(device_tl_type), "QLineEdit", "groupDevice", QRect(110, 50, 331, 20), "", ON, RO, NRM},
        {MEMBER(device_tl_production_number), "QLineEdit", "groupDevice", QRect(360, 20, 81, 20), "", ON, RO, NRM},

        {MEMBER(groupBox), "QGroupBox", "centralwidget", QRect(470, 80, 220, 81), "Time", ON, RW, BLD},
        {MEMBER(label_6), "QLabel", "groupBox", QRect(10, 20, 90, 20), "Logger Time (UTC)", ON, RW, NRM},
        {MEMBER(time_tl_time), "QLineEdit", "groupBox", QRect(100, 20, 111, 20), "", ON, RO, NRM},

        {MEMBER(groupBox_2), "QGroupBox", "centralwidget", QRect(470, 160, 221, 111), "Logger State", ON, RW, BLD},
        {MEMBER(label_10), "QLabel", "groupBox_2", QRect(10, 20, 90, 20), "Active/StandBy", ON, RW, NRM},
        {MEMBER(label_11), "QLabel", "groupBox_2", QRect(10, 50, 90, 20), "Temperature", ON, RW, NRM},
        {MEMBER(label_22), "QLabel", "groupBox_2", QRect(10, 80, 90, 20), "Main Voltage", ON, RW, NRM},
        {MEMBER(logger_state_active_standby), "QLineEdit", "groupBox_2", QRect(110, 20, 101, 20), DASHES_14, ON, RO,
         NRM},
        {MEMBER(logger_state_temperature), "QLineEdit", "groupBox_2", QRect(110, 50, 101, 20), "", ON, RO, NRM},
        {MEMBER(logger_state_main_voltage), "QLineEdit", "groupBox_2", QRect(110, 80, 101, 20), "", ON, RO, NRM},

        {MEMBER(groupDevice_3), "QGroupBox", "centralwidget", QRect(10, 270, 681, 171), "Device Config", ON, RW, BLD},
        {MEMBER(label_21), "QLabel", "groupDevice_3", QRect(72, 20, 41, 16), "ON/OFF", ON, RW, NRM},
        {MEMBER(label_23), "QLabel", "groupDevice_3", QRect(170, 20, 61, 16), "Sample Rate", ON, RW, NRM},
        {MEMBER(label_31), "QLabel", "groupDevice_3", QRect(274, 20, 91, 16), "Range/Resolution", ON, RW, NRM},
        {MEMBER(label_32), "QLabel", "groupDevice_3", QRect(400, 20, 71, 16), "Written Sector", ON, RW, NRM},
        {MEMBER(label_33), "QLabel", "groupDevice_3", QRect(500, 20, 61, 16), "% Available", ON, RW, NRM},
        {MEMBER(label_36), "QLabel", "groupDevice_3", QRect(580, 20, 71, 16), "Days Available", ON, RW, NRM},
        {MEMBER(label_18), "QLabel", "groupDevice_3", QRect(10, 50, 31, 16), "Acc.", ON, RW, NRM},
        {MEMBER(label_19), "QLabel", "groupDevice_3", QRect(10, 80, 31, 16), "Mag.", ON, RW, NRM},
        {MEMBER(label_20), "QLabel", "groupDevice_3", QRect(10, 110, 31, 16), "Light", ON, RW, NRM},
        {MEMBER(label_30), "QLabel", "groupDevice_3", QRect(10, 140, 31, 16), "Temp.", ON, RW, NRM},
        {MEMBER(on_off_a), "QComboBox", "groupDevice_3", QRect(60, 50, 65, 21), "[0] OFF|[1] ON", ON, RO, NRM},
        {MEMBER(on_off_m), "QComboBox", "groupDevice_3", QRect(60, 80, 65, 21), "[0] OFF|[1] ON", ON, RO, NRM},
        {MEMBER(on_off_l), "QComboBox", "groupDevice_3", QRect(60, 110, 65, 21), "[0] OFF|[1] ON", ON, RO, NRM},
        {MEMBER(on_off_t), "QComboBox", "groupDevice_3", QRect(60, 140, 65, 21), "[0] OFF|[1] ON", ON, RO, NRM},
        {MEMBER(s_r_a), "QComboBox", "groupDevice_3", QRect(154, 50, 91, 21), "[1] 10 Hz|[2] 25 Hz|[3] 50 Hz", OFF,
         RO, NRM},
        {MEMBER(s_r_m), "QComboBox", "groupDevice_3", QRect(154, 80, 91, 21), "[1] 10 Hz|[2] 20 Hz|[3] 50 Hz", OFF,
         RO, NRM},
        {MEMBER(s_r_l), "QComboBox", "groupDevice_3", QRect(154, 110, 91, 21), "[1] 1 Hz", OFF, RO, NRM},
        {MEMBER(s_r_t), "QComboBox", "groupDevice_3", QRect(154, 140, 91, 21), "[1] 1 Hz", OFF, RO, NRM},
        {MEMBER(r_r_a), "QComboBox", "groupDevice_3", QRect(270, 50, 95, 21),
         "\302\2612 g Range|\302\2614 g Range|\302\2618 g Range|\302\26116 g Range", OFF, RO, NRM},
        {MEMBER(r_r_m), "QComboBox", "groupDevice_3", QRect(270, 80, 95, 21), "Half Resolution|Full Resolution", OFF,
         RO, NRM},
        {MEMBER(w_s_a), "QLineEdit", "groupDevice_3", QRect(405, 50, 60, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(w_s_m), "QLineEdit", "groupDevice_3", QRect(405, 80, 60, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(w_s_l), "QLineEdit", "groupDevice_3", QRect(405, 110, 60, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(w_s_t), "QLineEdit", "groupDevice_3", QRect(405, 140, 60, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(p_a_a), "QLineEdit", "groupDevice_3", QRect(508, 50, 49, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(p_a_m), "QLineEdit", "groupDevice_3", QRect(508, 80, 49, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(p_a_l), "QLineEdit", "groupDevice_3", QRect(508, 110, 49, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(p_a_t), "QLineEdit", "groupDevice_3", QRect(508, 140, 49, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(d_a_a), "QLineEdit", "groupDevice_3", QRect(585, 50, 55, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(d_a_m), "QLineEdit", "groupDevice_3", QRect(585, 80, 55, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(d_a_l), "QLineEdit", "groupDevice_3", QRect(585, 110, 55, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(d_a_t), "QLineEdit", "groupDevice_3", QRect(585, 140, 55, 20), DASHES_13, ON, RO, NRM},
        {MEMBER(update_config), "QPushButton", "groupDevice_3", QRect(270, 130, 91, 31), "Update Config", OFF, RW, BLD},

        {MEMBER(groupBox_4), "QGroupBox", "centralwidget", QRect(10, 160, 221, 111), "Firmware", ON, RW, BLD},
        {MEMBER(label_26), "QLabel", "groupBox_4", QRect(10, 20, 90, 20), "Version", ON, RW, NRM},
        {MEMBER(label_25), "QLabel", "groupBox_4", QRect(10, 50, 90, 20), "Date", ON, RW, NRM},
        {MEMBER(label_24), "QLabel", "groupBox_4", QRect(10, 80, 90, 20), "Description", ON, RW, NRM},
        {MEMBER(firmware_version), "QLineEdit", "groupBox_4", QRect(110, 20, 101, 20), "", ON, RO, NRM},
        {MEMBER(firmware_date), "QLineEdit", "groupBox_4", QRect(110, 50, 101, 20), "", ON, RO, NRM},
        {MEMBER(firmware_description), "QLineEdit", "groupBox_4", QRect(110, 80, 101, 20), "", ON, RO, NRM},

        {MEMBER(tabWidget), "QTabWidget", "centralwidget", QRect(10, 450, 691, 321), "Data", ON, RW, DEF},
        {MEMBER(tab), "QWidget", "tabWidget", QRect(), "", ON, RW, DEF},
        {MEMBER(groupBox_6), "QGroupBox", "tab", QRect(450, 0, 231, 291), "Commands", ON, RW, BLD},
        {MEMBER(label_34), "QLabel", "groupBox_6", QRect(6, 21, 61, 16), "Start Block", ON, RW, NRM},
        {MEMBER(spinBox), "QSpinBox", "groupBox_6", QRect(61, 21, 61, 20), "", ON, RW, NRM},
        {MEMBER(read_acc_data_button), "QPushButton", "groupBox_6", QRect(124, 20, 101, 21), "Read Acc. Data", ON,
         RW, NRM},
        {MEMBER(label_35), "QLabel", "groupBox_6", QRect(6, 50, 61, 16), "Start Block", ON, RW, NRM},
        {MEMBER(spinBox_2), "QSpinBox", "groupBox_6", QRect(61, 51, 61, 20), "", ON, RW, NRM},
        {MEMBER(read_mag_data_button), "QPushButton", "groupBox_6", QRect(124, 50, 101, 21), "Read Mag. Data", ON,
         RW, NRM},
        {MEMBER(label_37), "QLabel", "groupBox_6", QRect(6, 80, 61, 16), "Start Block", ON, RW, NRM},
        {MEMBER(spinBox_4), "QSpinBox", "groupBox_6", QRect(61, 81, 61, 20), "", ON, RW, NRM},
        {MEMBER(read_Light_data_button), "QPushButton", "groupBox_6", QRect(124, 80, 101, 21), "Read Light Data", ON,
         RW, NRM},
        {MEMBER(label_38), "QLabel", "groupBox_6", QRect(6, 110, 61, 16), "Start Block", ON, RW, NRM},
        {MEMBER(spinBox_5), "QSpinBox", "groupBox_6", QRect(61, 111, 61, 20), "", ON, RW, NRM},
        {MEMBER(read_temperature_data_button), "QPushButton", "groupBox_6", QRect(124, 110, 101, 21),
         "Read Temp. Data", ON, RW, NRM},
        {MEMBER(line), "QFrame", "groupBox_6", QRect(9, 140, 218, 3), "", ON, RW, DEF},
        {MEMBER(line_2), "QFrame", "groupBox_6", QRect(9, 150, 218, 3), "", ON, RW, DEF},
        {MEMBER(line_3), "QFrame", "groupBox_6", QRect(9, 160, 218, 3), "", ON, RW, DEF},
        {MEMBER(erase_acc_data_button), "QPushButton", "groupBox_6", QRect(10, 170, 95, 31), "Erase Acc. Data", ON,
         RW, NRM},
        {MEMBER(erase_mag_data_button), "QPushButton", "groupBox_6", QRect(130, 170, 95, 31), "Erase Mag. Data", ON,
         RW, NRM},
        {MEMBER(erase_light_data_button), "QPushButton", "groupBox_6", QRect(10, 210, 95, 31), "Erase Light Data",
         ON, RW, NRM},
        {MEMBER(erase_temperature_data_button), "QPushButton", "groupBox_6", QRect(130, 210, 95, 31),
         "Erase Temp. Data", ON, RW, NRM},
        {MEMBER(erase_all_data_button), "QPushButton", "groupBox_6", QRect(10, 250, 215, 31), "Erase All Data", ON,
         RW, NRM},
        // The picture is checked on its own below.
        {MEMBER(log_terminal), "QPlainTextEdit", "tab", QRect(5, 5, 441, 281), "", ON, RO, FontKind::Terminal},

        {MEMBER(groupBox_8), "QGroupBox", "centralwidget", QRect(240, 160, 221, 111), "Bootloader", ON, RW, BLD},
        {MEMBER(label_29), "QLabel", "groupBox_8", QRect(10, 20, 90, 20), "Version", ON, RW, NRM},
        {MEMBER(label_28), "QLabel", "groupBox_8", QRect(10, 50, 90, 20), "Date", ON, RW, NRM},
        {MEMBER(label_27), "QLabel", "groupBox_8", QRect(10, 80, 90, 20), "Description", ON, RW, NRM},
        {MEMBER(bootloader_version), "QLineEdit", "groupBox_8", QRect(110, 20, 101, 20), "", ON, RO, NRM},
        {MEMBER(bootloader_date), "QLineEdit", "groupBox_8", QRect(110, 50, 101, 20), "", ON, RO, NRM},
        {MEMBER(bootloader_description), "QLineEdit", "groupBox_8", QRect(110, 80, 101, 20), "", ON, RO, NRM},

        {MEMBER(ss_logger), "QPushButton", "centralwidget", QRect(470, 40, 221, 30), "Activate/Deactivate Logger", ON,
         RW, DEF},
        {MEMBER(gen_files), "QCheckBox", "centralwidget", QRect(270, 20, 111, 17), "Generate Info File", ON, RW, DEF},

        {MEMBER(menubar), "QMenuBar", "MainWindow", QRect(0, 0, WINDOW_WIDTH_PX, 21), "", ON, RW, DEF},
        {MEMBER(statusbar), "QStatusBar", "MainWindow", QRect(), "", ON, RW, DEF},
    };
    // Returning a reference is fine because the static vector lives until the program ends.
    return rows;
}

#undef MEMBER

// Qt's own helper widgets (scroll bars, the spin box's editor, the tab bar) carry names starting
// with "qt_"; the parent that matters is the nearest widget of ours.
QString owner_name(const QWidget *widget)
{
    // The walk starts at the parent, so the widget's own name plays no part. For "tab" it steps
    // over the tab widget's inner stack, whose name starts with "qt_", and stops at "tabWidget";
    // for "label_3" the first step already gives "groupDevice".
    for (const QWidget *p = widget->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (!p->objectName().startsWith(QLatin1String("qt_")))
            return p->objectName();
    }
    // Reached when there is no parent, or only helper parents. The empty result matches no row,
    // since each row names a parent.
    return QString();
}

// Reduces each kind of widget to one string, so that a single text column serves the whole table.
// Kinds without a case here, such as the spin boxes and the terminal, give an empty string, and
// their rows hold "".
QString visible_text(const QObject *object)
{
    if (const auto *label = qobject_cast<const QLabel *>(object))
        return label->text();
    // The base class covers both the push buttons and the check box.
    if (const auto *button = qobject_cast<const QAbstractButton *>(object))
        return button->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(object))
        return group->title();
    if (const auto *edit = qobject_cast<const QLineEdit *>(object))
        return edit->text();
    // Joining all items checks their number, order and wording at once: on_off_a gives "[0]
    // OFF|[1] ON". A box without items, such as Port, gives an empty string. An expected item text
    // must not contain '|' itself, or it would read as two items.
    if (const auto *combo = qobject_cast<const QComboBox *>(object)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    // Tab titles belong to the tab widget and not to the page, so "Data" is expected in the row of
    // tabWidget while the row of tab is empty.
    if (const auto *tabs = qobject_cast<const QTabWidget *>(object)) {
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
        return texts.join(QLatin1Char('|'));
    }
    // A null QString compares equal to the empty string made from a row's "", so these widgets
    // pass the text check.
    return QString();
}

bool is_read_only(const QObject *object)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(object))
        return edit->isReadOnly();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(object))
        return text->isReadOnly();
    // A combo box has no read-only flag, so the question is turned round: a box that only lets the
    // user pick from its list counts as read-only. This is why all combo rows say RO, even the
    // enabled ones.
    if (const auto *combo = qobject_cast<const QComboBox *>(object))
        return !combo->isEditable();
    // Lets the table state that the start block boxes accept typing; their rows say RW.
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(object))
        return spin->isReadOnly();
    return false;
}

// Restores the working directory when a test leaves.
struct CurrentDirGuard {
    // Taken when the guard is created, so create it before changing the directory. The destructor
    // also runs when a failed QVERIFY returns early from the test, which a plain call at the end
    // of the test would miss.
    QString saved = QDir::currentPath();
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
};

} // namespace

// The test functions share one window, built once and never shown. Those that use it only read it,
// so they do not depend on each other's order. Tests that type into or rebuild a window make their
// own, and a new test that changes widgets should do the same, or the checks of initial values may
// fail.
class TestUiLayout : public QObject {
    Q_OBJECT

    QMainWindow window;
    // Its widget pointers are unset until setupUi() has run, and the widgets they then point to
    // live in the window above.
    Ui_MainWindow ui;

private slots:
    // Qt Test calls a slot of this name once, before the first test function, so every test finds
    // the window built.
    void initTestCase() { ui.setupUi(&window); }

    void widget_data();
    void widget();
    void every_named_widget_is_listed_once();
    void window_frame();
    void connection_row();
    void initial_states();
    void start_block_boxes_data();
    void start_block_boxes();
    void start_block_entries_stay_in_range_data();
    void start_block_entries_stay_in_range();
    void terminal_settings();
    void terminal_palette_data();
    void terminal_palette();
    void startup_picture();
    void rebuild_replaces_everything();
    void logo_beside_program_loads();
    void resource_path_falls_back_to_working_dir();
};

void TestUiLayout::widget_data()
{
    // The row travels as an index because the column type must be one Qt's meta-type system knows;
    // int is, WidgetRow is not registered.
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < widget_rows().size(); ++i)
        QTest::newRow(widget_rows()[i].name) << static_cast<int>(i);
}

void TestUiLayout::widget()
{
    QFETCH(int, row);
    const WidgetRow &expected = widget_rows()[static_cast<std::size_t>(row)];

    // The cast gives null both for an unset member and for an object that is not a widget, and the
    // check must come before anything uses w.
    auto *w = qobject_cast<QWidget *>(expected.member(ui));
    QVERIFY2(w != nullptr, "member not set or not a widget");
    // The table name comes from the member's name, so this ties the object name to the member:
    // ui.label_3 must be called "label_3".
    QCOMPARE(w->objectName(), QString::fromLatin1(expected.name));
    QCOMPARE(w->metaObject()->className(), expected.class_name);
    QCOMPARE(owner_name(w), QString::fromLatin1(expected.parent));
    // QRect() has width and height 0 and is null, which skips the check. Such widgets get their
    // place from a layout or from the parent, and that depends on platform and style.
    if (!expected.geometry.isNull())
        QCOMPARE(w->geometry(), expected.geometry);
    QCOMPARE(visible_text(w), QString::fromUtf8(expected.text));
    // isEnabled() is the effective state: a disabled group box would make all its children fail
    // here as well.
    QCOMPARE(w->isEnabled(), expected.enabled);
    QCOMPARE(is_read_only(w), expected.read_only);

    const QFont font = w->font();
    // The attribute tells a font set on the widget from one that was passed down, which the font's
    // values alone cannot show.
    switch (expected.font) {
    case FontKind::Default:
        QVERIFY2(!w->testAttribute(Qt::WA_SetFont), "font set, expected the inherited one");
        break;
    // Labels and fields inside a bold group box would inherit the bold font. They need a normal
    // one of their own, so both the attribute and the weight matter.
    case FontKind::Normal:
        QVERIFY(w->testAttribute(Qt::WA_SetFont));
        QCOMPARE(font.bold(), false);
        // 50 is QFont::Normal and 75 is QFont::Bold on Qt 5's weight scale; Qt 6 uses 400 and 700
        // for them.
        QCOMPARE(font.weight(), 50);
        break;
    case FontKind::Bold:
        QVERIFY(w->testAttribute(Qt::WA_SetFont));
        QCOMPARE(font.bold(), true);
        QCOMPARE(font.weight(), 75);
        break;
    case FontKind::Terminal:
        QVERIFY(w->testAttribute(Qt::WA_SetFont));
        QCOMPARE(font.family(), QStringLiteral("Courier New"));
        QCOMPARE(font.pointSize(), 1);
        QCOMPARE(font.italic(), false);
        break;
    }
}

void TestUiLayout::every_named_widget_is_listed_once()
{
    QStringList built;
    // Looks through all levels below the window but not at the window itself, so "MainWindow" has
    // no row.
    for (const QWidget *w : window.findChildren<QWidget *>()) {
        // Qt names its helper widgets "qt_..."; the tab bar's scroll buttons have names of their own.
        const bool qt_helper = w->objectName().startsWith(QLatin1String("qt_"))
                               || qobject_cast<const QTabBar *>(w->parentWidget()) != nullptr;
        // Widgets without a name are internal to Qt and are left out, as they could not be matched
        // to a row.
        if (!w->objectName().isEmpty() && !qt_helper)
            built << w->objectName();
    }
    QStringList listed;
    for (const WidgetRow &row : widget_rows())
        listed << QString::fromLatin1(row.name);

    // The tree order and the table order differ, so both are sorted first. The comparison then
    // works both ways: a widget without a row and a row without a widget each make the lists
    // differ.
    built.sort();
    listed.sort();
    QCOMPARE(built, listed); // also catches a name given twice
    // The numbering jumps from spinBox_2 to spinBox_4, and this pins the gap down so that nobody
    // fills it by tidying up the names.
    QVERIFY(window.findChild<QSpinBox *>(QStringLiteral("spinBox_3")) == nullptr);
}

void TestUiLayout::window_frame()
{
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("TolmirLogger"));
    QCOMPARE(window.size(), QSize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.centralWidget(), ui.centralwidget);
    // menuBar() and statusBar() create an empty bar when the window has none, so a check for null
    // would prove nothing. Comparing with the members shows that these very bars were installed.
    QCOMPARE(window.menuBar(), ui.menubar);
    QCOMPARE(window.statusBar(), ui.statusbar);
    QVERIFY(ui.menubar->actions().isEmpty());
    QVERIFY(ui.statusbar->currentMessage().isEmpty());

    QCOMPARE(ui.tabWidget->count(), 1);
    QCOMPARE(ui.tabWidget->indexOf(ui.tab), 0);
    QCOMPARE(ui.tabWidget->currentIndex(), 0);
}

void TestUiLayout::connection_row()
{
    QHBoxLayout *row = ui.horizontalLayout;
    QVERIFY(row != nullptr);
    QCOMPARE(row->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(ui.horizontalLayoutWidget->layout(), row);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));

    // Exactly four items also rules out spacers, and it keeps the itemAt() calls below within the
    // layout.
    QCOMPARE(row->count(), 4);
    const QList<QWidget *> order = {ui.Connect_Disconnect, ui.label_Port, ui.Port, ui.R};
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(row->itemAt(i)->widget(), order[i]);
        QCOMPARE(row->stretch(i), 0);
    }
    // Item 1 is label_Port.
    QCOMPARE(row->itemAt(1)->alignment(), Qt::AlignLeft);

    QCOMPARE(ui.label_Port->maximumWidth(), 50);
    QCOMPARE(ui.Port->minimumWidth(), 100);
    QCOMPARE(ui.R->minimumWidth(), 30);
    QCOMPARE(ui.R->maximumWidth(), 40);
    QCOMPARE(ui.Port->count(), 0);
}

void TestUiLayout::initial_states()
{
    // An index of -1 would mean nothing selected. Index 0 means the first listed text is showing,
    // for example "[0] OFF" in on_off_a and "[1] 10 Hz" in s_r_a.
    for (QComboBox *box : {ui.on_off_a, ui.on_off_m, ui.on_off_l, ui.on_off_t, ui.s_r_a, ui.s_r_m, ui.s_r_l,
                           ui.s_r_t, ui.r_r_a, ui.r_r_m})
        QVERIFY2(box->currentIndex() == 0, qPrintable(box->objectName()));

    QVERIFY(ui.gen_files->isChecked());

    // Qt::AlignCenter is horizontal and vertical centring together, so equality asks for both.
    for (QLineEdit *field : {ui.p_a_a, ui.p_a_m, ui.p_a_l, ui.p_a_t})
        QVERIFY2(field->alignment() == Qt::AlignCenter, qPrintable(field->objectName()));
    // A line edit is centred vertically by default, so only the horizontal flag is tested. w_s_a
    // stands for its column here; the other three fields are not checked.
    QVERIFY(!(ui.w_s_a->alignment() & Qt::AlignHCenter));

    for (QFrame *line : {ui.line, ui.line_2, ui.line_3}) {
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QCOMPARE(line->frameShadow(), QFrame::Sunken);
    }
}

void TestUiLayout::start_block_boxes_data()
{
    QTest::addColumn<QString>("name");
    // The mode is carried as an int, which needs no meta-type registration; both sides are
    // converted the same way.
    QTest::addColumn<int>("correction");
    const int keep_last = QAbstractSpinBox::CorrectToPreviousValue;
    QTest::newRow("accelerometer") << "spinBox" << keep_last;
    QTest::newRow("magnetometer") << "spinBox_2" << keep_last;
    QTest::newRow("light") << "spinBox_4" << keep_last;
    // This box differs from the other three: an out-of-range entry goes to the nearest limit
    // instead of back to the previous value.
    QTest::newRow("temperature") << "spinBox_5" << int(QAbstractSpinBox::CorrectToNearestValue);
}

void TestUiLayout::start_block_boxes()
{
    QFETCH(QString, name);
    QFETCH(int, correction);
    // Looked up by object name, so a renamed box fails the null check here instead of crashing
    // below.
    const auto *box = window.findChild<QSpinBox *>(name);
    QVERIFY(box != nullptr);
    QCOMPARE(box->minimum(), 1);
    QCOMPARE(box->maximum(), 99);
    QCOMPARE(box->value(), 1);
    QCOMPARE(int(box->correctionMode()), correction);
}

void TestUiLayout::start_block_entries_stay_in_range_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    // Typing past 99 is refused at the third digit; 0 is corrected on Enter.
    QTest::newRow("spinBox 150") << "spinBox"
                                 << "150" << 15;
    // 0 is below the minimum but can be typed. On Enter spinBox goes back to its previous value,
    // which is the initial 1.
    QTest::newRow("spinBox 0") << "spinBox"
                               << "0" << 1;
    // "1" and "10" are within 1 to 99 and are accepted; the next 0 would make 100 and is dropped,
    // leaving 10.
    QTest::newRow("spinBox_2 100") << "spinBox_2"
                                   << "100" << 10;
    QTest::newRow("spinBox_4 0") << "spinBox_4"
                                 << "0" << 1;
    QTest::newRow("spinBox_5 999") << "spinBox_5"
                                   << "999" << 99;
    // spinBox_5 picks the nearest limit, which is also 1, so both correction modes end at the same
    // value.
    QTest::newRow("spinBox_5 0") << "spinBox_5"
                                 << "0" << 1;
    // With a minimum of 1 the minus sign is refused as it is typed, so only the 5 arrives.
    QTest::newRow("spinBox_5 -5") << "spinBox_5"
                                  << "-5" << 5;
}

void TestUiLayout::start_block_entries_stay_in_range()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(int, value);
    // A window for each row keeps the typing away from the shared one, where start_block_boxes()
    // expects the value 1. It also makes sure that the previous value is 1 when a correction falls
    // back to it.
    QMainWindow target;
    Ui_MainWindow layout;
    layout.setupUi(&target);
    auto *box = target.findChild<QSpinBox *>(name);
    QVERIFY(box != nullptr);

    // The box already holds "1". Without the selection the typed digits would be added to it
    // instead of replacing it.
    box->selectAll();
    // Characters are sent one by one, so each passes the box's validation separately, as with a
    // real keyboard.
    QTest::keyClicks(box, typed);
    // Enter makes the box interpret its text and correct it; before that an entry such as 0 is
    // only an unfinished input.
    QTest::keyClick(box, Qt::Key_Enter);
    QCOMPARE(box->value(), value);
}

void TestUiLayout::terminal_settings()
{
    QPlainTextEdit *terminal = ui.log_terminal;
    QVERIFY(!terminal->isUndoRedoEnabled());
    QCOMPARE(terminal->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(terminal->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

void TestUiLayout::terminal_palette_data()
{
    // A row describes one colour role in the three colour groups, plus the brush pattern they
    // share.
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::addColumn<QColor>("disabled");
    QTest::addColumn<int>("pattern");
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QColor dark(52, 52, 52);
    const QColor grey(104, 104, 104);
    const auto row = [](const char *name, QPalette::ColorRole role, const QColor &active, const QColor &inactive,
                        const QColor &disabled, Qt::BrushStyle pattern = Qt::SolidPattern) {
        QTest::newRow(name) << int(role) << active << inactive << disabled << int(pattern);
    };
    // For roles whose colour is the same in all three groups. It passes through row, captured by
    // reference, which is fine because both are used only inside this function.
    const auto same = [&row](const char *name, QPalette::ColorRole role, const QColor &all,
                             Qt::BrushStyle pattern = Qt::SolidPattern) { row(name, role, all, all, all, pattern); };
    row("WindowText", QPalette::WindowText, QColor(100, 100, 100), QColor(100, 100, 100), dark);
    same("Button", QPalette::Button, grey);
    same("Light", QPalette::Light, QColor(156, 156, 156));
    same("Midlight", QPalette::Midlight, QColor(130, 130, 130));
    same("Dark", QPalette::Dark, dark);
    same("Mid", QPalette::Mid, QColor(69, 69, 69));
    // Text is white on a black Base while enabled. In the disabled group the text turns dark and
    // Base turns grey, so the two roles have to be changed together to stay readable.
    row("Text", QPalette::Text, white, white, dark);
    same("BrightText", QPalette::BrightText, white);
    row("ButtonText", QPalette::ButtonText, white, white, dark);
    row("Base", QPalette::Base, black, black, grey);
    same("Window", QPalette::Window, grey);
    same("Shadow", QPalette::Shadow, black);
    row("AlternateBase", QPalette::AlternateBase, dark, dark, grey);
    same("ToolTipBase", QPalette::ToolTipBase, QColor(255, 255, 220));
    same("ToolTipText", QPalette::ToolTipText, black);
    // See-through and unfilled.
    same("PlaceholderText", QPalette::PlaceholderText, QColor(255, 255, 255, 128), Qt::NoBrush);
}

void TestUiLayout::terminal_palette()
{
    QFETCH(int, role);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    QFETCH(QColor, disabled);
    QFETCH(int, pattern);
    // Taken from the widget, so roles the layout leaves unset would show up here with the
    // inherited colours.
    const QPalette palette = ui.log_terminal->palette();
    const auto r = QPalette::ColorRole(role);
    const struct
    {
        QPalette::ColorGroup group;
        QColor colour;
    } expected[] = {{QPalette::Active, active}, {QPalette::Inactive, inactive}, {QPalette::Disabled, disabled}};
    for (const auto &e : expected) {
        const QBrush brush = palette.brush(e.group, r);
        // Comparing colours includes the alpha value, which matters for PlaceholderText with its
        // 128. The pattern needs its own check, because a brush keeps its colour even when its
        // style is NoBrush.
        QCOMPARE(brush.color(), e.colour);
        QCOMPARE(int(brush.style()), pattern);
    }
}

void TestUiLayout::startup_picture()
{
    const QString text = ui.log_terminal->toPlainText();
    QCOMPARE(text.size(), PICTURE_LENGTH_CHARS);

    const QStringList lines = text.split(QLatin1Char('\n'));
    // The size is settled before any line is indexed, so the loops below cannot run past the end.
    QCOMPARE(lines.size(), 81); // 80 line breaks, none after the last line
    for (int i = 0; i < 6; ++i)
        QVERIFY2(lines[i].isEmpty(), qPrintable(QString::number(i)));

    // Each picture line starts with 145 blanks, which leaves 295 - 145 = 150 columns for the
    // drawing.
    const QString indent(PICTURE_INDENT_CHARS, QLatin1Char(' '));
    const QString allowed = QStringLiteral(" .:coCO8@");
    int inked = 0;
    for (int i = 6; i < lines.size(); ++i) {
        const QString &line = lines[i];
        // Lines must keep their trailing blanks: an editor that strips them would shorten a line
        // and fail here. The message is the line's index, counted from 0.
        QVERIFY2(line.size() == PICTURE_LINE_CHARS, qPrintable(QString::number(i)));
        QVERIFY2(line.startsWith(indent), qPrintable(QString::number(i)));
        for (const QChar c : line) {
            QVERIFY2(allowed.contains(c), qPrintable(QStringLiteral("line %1: '%2'").arg(i).arg(c)));
            // The comparison gives 0 or 1, so this counts the characters that are not blank.
            inked += c != QLatin1Char(' ');
        }
    }
    // Lines made only of blanks would pass every check above. The 75 lines offer 75 * 150 = 11250
    // places, and more than 1000 of them must carry a mark.
    QVERIFY2(inked > 1000, "the picture is (nearly) blank");
}

void TestUiLayout::rebuild_replaces_everything()
{
    QMainWindow target;
    auto first = std::make_unique<Ui_MainWindow>();
    first->setupUi(&target);
    // A QPointer turns null when its object is deleted, so the end of the old widgets can be
    // watched without touching freed memory.
    const QPointer<QWidget> old_central = first->centralwidget;
    const QPointer<QMenuBar> old_menubar = first->menubar;
    const QPointer<QStatusBar> old_statusbar = first->statusbar;
    // These three changes leave traces on the first layout, so the checks below can tell newly
    // built widgets and a reset size from leftovers.
    first->spinBox->setMaximum(7);
    first->Connect_Disconnect->setText(QStringLiteral("Disconnect"));
    target.resize(400, 300);

    Ui_MainWindow second;
    second.setupUi(&target);

    QCOMPARE(target.size(), QSize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX));
    QCOMPARE(target.centralWidget(), second.centralwidget);
    QCOMPARE(target.menuBar(), second.menubar);
    QCOMPARE(target.statusBar(), second.statusbar);
    QCOMPARE(second.spinBox->maximum(), 99);
    QCOMPARE(second.Connect_Disconnect->text(), QStringLiteral("Connect"));

    // The window disposes of the replaced parts on its next turn of the event loop.
    QTRY_VERIFY(old_central.isNull());
    QTRY_VERIFY(old_menubar.isNull());
    QTRY_VERIFY(old_statusbar.isNull());
    // Counted after the waits, because replaced widgets stay children of the window until they are
    // deleted and would be found as well. The button is counted too, to show that the contents
    // went with their central widget.
    QCOMPARE(target.findChildren<QWidget *>(QStringLiteral("centralwidget")).size(), 1);
    QCOMPARE(target.findChildren<QMenuBar *>().size(), 1);
    QCOMPARE(target.findChildren<QStatusBar *>().size(), 1);
    QCOMPARE(target.findChildren<QPushButton *>(QStringLiteral("Connect_Disconnect")).size(), 1);
}

void TestUiLayout::logo_beside_program_loads()
{
    // filePath() only joins the names and does not look at the disk. The image check below shows
    // that the file is really there, beside the test program.
    const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("logo180.gif"));
    QCOMPARE(resource_path(QStringLiteral("logo180.gif")), expected);
    // The free function and the member of Ui_MainWindow must agree on where a file is.
    QCOMPARE(ui.resource_path(QStringLiteral("logo180.gif")), expected);

    const QImage logo(expected);
    QVERIFY2(!logo.isNull(), "GIF image plug-in missing or file unreadable");
    QCOMPARE(logo.size(), QSize(180, 180));
    // Asks the icon for a size it really holds, which shows that setupUi() loaded this picture and
    // did not just store a name.
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(180, 180)));
}

void TestUiLayout::resource_path_falls_back_to_working_dir()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared after dir and so destroyed before it: the working directory is put back first and
    // the temporary directory is removed afterwards. Some systems refuse to remove a directory
    // that is still the current one.
    const CurrentDirGuard guard;
    QVERIFY(QDir::setCurrent(dir.path()));

    // The relative name puts the file into the temporary directory, so nothing of that name is
    // expected beside the program and the lookup has to fall back.
    QFile only_here(QStringLiteral("only_here.txt"));
    QVERIFY(only_here.open(QIODevice::WriteOnly));
    only_here.close();
    const QString found = resource_path(QStringLiteral("only_here.txt"));
    QVERIFY(QFileInfo(found).isAbsolute());
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link, which gives the same file two spellings. This works only for existing files;
    // for others the canonical path is empty.
    QCOMPARE(QFileInfo(found).canonicalFilePath(), QFileInfo(only_here).canonicalFilePath());

    // A file found nowhere still gets a path, in the working directory; loading it fails quietly.
    const QString missing = resource_path(QStringLiteral("sub/missing.gif"));
    QCOMPARE(missing, QDir::current().absoluteFilePath(QStringLiteral("sub/missing.gif")));
    QVERIFY(QImage(missing).isNull());

    // The program's directory wins over the working directory.
    QVERIFY(QFile::copy(resource_path(QStringLiteral("only_here.txt")), QStringLiteral("logo180.gif")));
    QCOMPARE(resource_path(QStringLiteral("logo180.gif")),
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("logo180.gif")));
}

// Creates the QApplication before the test object, which is necessary because the object holds a
// QMainWindow and widgets cannot exist without an application. The .moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestUiLayout)
#include "test_ui_layout.moc"
