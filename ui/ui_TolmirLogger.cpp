/*
 * Builds the tool's main window in code: setupUi() creates the widget tree, stores each pointer in
 * its member and ends by calling retranslateUi(), which fills in the texts. The small templates
 * stack on each other: create() makes and names an object, place() adds a fixed rectangle, and
 * place_normal(), group(), display_field(), choice() and start_block_box() add font and state.
 * Combo boxes are filled in two steps, first empty items and later their texts, so both steps have
 * to use the same list. Nearly all positions are absolute, so the window's size and the rectangles
 * have to be changed together.
 */
#include "ui/ui_TolmirLogger.h"

#include "desktop/resource_path.h"
#include "views/overview_logic.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>

#include <cstddef>

#include "ui/startup_picture.inc"

namespace {

// The widest content, the tab widget, ends at x = 10 + 691 = 701, inside this width.
constexpr int WINDOW_WIDTH_PX = 709;
// The lowest content ends at y = 450 + 321 = 771 in the central widget, which leaves 48 pixels for
// the menu bar and the status bar. Enlarging the tab widget means raising this value too.
constexpr int WINDOW_HEIGHT_PX = 819;

// y of the four sensor rows in the Device Config grid
constexpr int ACC_ROW_Y_PX = 50;
// Rows are 30 pixels apart and their combo boxes 21 high, so 9 pixels stay free between them.
constexpr int MAG_ROW_Y_PX = 80;
constexpr int LIGHT_ROW_Y_PX = 110;
// The last row ends at 140 + 21 = 161 inside a group box 171 high; a fifth row would need a taller
// box and everything below it moved down.
constexpr int TEMP_ROW_Y_PX = 140;

// Combo box items in index order (shared with the command line); the controller works with the indices.
using overview::ACC_RANGE_ITEMS;
using overview::ACC_RATE_ITEMS;
using overview::MAG_RATE_ITEMS;
using overview::MAG_RESOLUTION_ITEMS;
using overview::ON_OFF_ITEMS;
using overview::SLOW_RATE_ITEMS;

// Shown by the display fields until a configuration read fills them.
const char ACTIVE_STANDBY_PLACEHOLDER[] = "--------------";
// Goes into the twelve read-only fields of the Device Config grid. Apart from the active/standby
// field, the other display fields get no text here and start empty.
const char GRID_PLACEHOLDER[] = "-------------";

// Only the weight is set, so family and size still come from the parent widget or the application.
// A group box hands this font down to its children.
QFont bold_font()
{
    QFont font;
    font.setBold(true);
    // On Qt 5's weight scale 75 is QFont::Bold, the same weight that setBold(true) has just set.
    font.setWeight(75);
    return font;
}

// Set on the widgets inside a group box so that they do not take over the box's bold title font.
QFont normal_font()
{
    QFont font;
    // Setting the weight explicitly matters even though a new font is not bold: Qt lets a child
    // inherit every font attribute it has not set itself, so an untouched QFont would come out
    // bold inside a group box.
    font.setBold(false);
    font.setWeight(50);
    return font;
}

// 1-point type turns the start-up picture into a small image; a connection replaces this font.
QFont terminal_font()
{
    QFont font;
    font.setFamily(QStringLiteral("Courier New"));
    font.setPointSize(1);
    font.setItalic(false);
    return font;
}

// The log terminal draws white text on black while enabled.
QPalette terminal_palette()
{
    // One table row: a palette role with its colour for each of the three widget states.
    struct RoleColours {
        QPalette::ColorRole role;
        QColor active;
        QColor inactive;
        QColor disabled;
    };
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor dark(52, 52, 52);
    const QColor grey(104, 104, 104);
    // Disabled differs from the other two states only for the text roles and for the two base
    // roles: text goes from white to dark grey and the background from black to mid grey, which
    // makes a disabled terminal recognisable.
    const RoleColours colours[] = {
        {QPalette::WindowText, QColor(100, 100, 100), QColor(100, 100, 100), dark},
        {QPalette::Button, grey, grey, grey},
        {QPalette::Light, QColor(156, 156, 156), QColor(156, 156, 156), QColor(156, 156, 156)},
        {QPalette::Midlight, QColor(130, 130, 130), QColor(130, 130, 130), QColor(130, 130, 130)},
        {QPalette::Dark, dark, dark, dark},
        {QPalette::Mid, QColor(69, 69, 69), QColor(69, 69, 69), QColor(69, 69, 69)},
        {QPalette::Text, white, white, dark},
        {QPalette::BrightText, white, white, white},
        {QPalette::ButtonText, white, white, dark},
        {QPalette::Base, black, black, grey},
        {QPalette::Window, grey, grey, grey},
        {QPalette::Shadow, black, black, black},
        {QPalette::AlternateBase, dark, dark, grey},
        {QPalette::ToolTipBase, QColor(255, 255, 220), QColor(255, 255, 220), QColor(255, 255, 220)},
        {QPalette::ToolTipText, black, black, black},
    };

    // Starts from the application's palette, so roles missing from the table, such as the
    // selection highlight, keep their usual colours.
    QPalette palette;
    for (const RoleColours &entry : colours) {
        palette.setBrush(QPalette::Active, entry.role, QBrush(entry.active, Qt::SolidPattern));
        palette.setBrush(QPalette::Inactive, entry.role, QBrush(entry.inactive, Qt::SolidPattern));
        palette.setBrush(QPalette::Disabled, entry.role, QBrush(entry.disabled, Qt::SolidPattern));
    }
    // Set apart from the table because it uses another brush style than the solid one of the loop.
    // The colour is white at about half opacity (128 of 255) and is the same in all three states.
    const QBrush placeholder(QColor(255, 255, 255, 128), Qt::NoBrush);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::PlaceholderText, placeholder);
    return palette;
}

// Creates a W on parent, gives it its object name and stores it in the layout's member.
template <class W>
W *create(W *&member, QWidget *parent, const char *name)
{
    // The Qt parent owns the new object. The pointer held before is overwritten without a delete,
    // so an earlier object lives on until its own parent goes.
    member = new W(parent);
    // The object name is what findChild() and connectSlotsByName() search for, so it has to stay
    // equal to the member's name.
    member->setObjectName(QString::fromLatin1(name));
    return member;
}

// The rectangle is relative to the parent's top left corner, not to the window. For example,
// label_3 at (10, 20) in groupDevice, itself at (10, 80), appears at (20, 100) of the central
// widget.
template <class W>
W *place(W *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    create(member, parent, name)->setGeometry(geometry);
    return member;
}

// A widget inside a group box: placed, with the normal font.
template <class W>
W *place_normal(W *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    place(member, parent, name, geometry)->setFont(normal_font());
    return member;
}

// The bold font is meant for the title, but Qt passes it on to the children, which is why widgets
// inside a group go through place_normal() or one of the helpers built on it.
QGroupBox *group(QGroupBox *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    place(member, parent, name, geometry)->setFont(bold_font());
    return member;
}

// Display fields are written by the controller only.
QLineEdit *display_field(QLineEdit *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    place_normal(member, parent, name, geometry)->setReadOnly(true);
    return member;
}

// Adds as many empty items as the list has; retranslateUi() gives them their texts.
template <std::size_t N>
QComboBox *choice(QComboBox *&member, QWidget *parent, const char *name, const QRect &geometry,
                  const char *const (&)[N], bool enabled)
{
    place_normal(member, parent, name, geometry);
    // The list parameter has no name because only its length N, deduced by the compiler, is
    // needed. The first item added to an empty combo box also becomes the current one, so each box
    // starts at index 0.
    for (std::size_t i = 0; i < N; ++i)
        member->addItem(QString());
    // Applied last; a disabled box can still be filled and have its index changed by the program.
    member->setEnabled(enabled);
    return member;
}

// A QSpinBox starts with the range 0 to 99 and the value 0. Raising the minimum to 1 also lifts
// the value to 1, so the box begins at 1 and accepts 1 to 99 unless its maximum is changed.
QSpinBox *start_block_box(QSpinBox *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    place_normal(member, parent, name, geometry)->setMinimum(1);
    return member;
}

// A horizontal sunken line; the rectangle's height of a few pixels is the room the line is drawn
// in.
QFrame *separator(QFrame *&member, QWidget *parent, const char *name, const QRect &geometry)
{
    place(member, parent, name, geometry);
    member->setFrameShape(QFrame::HLine);
    member->setFrameShadow(QFrame::Sunken);
    return member;
}

// Every visible text goes through the translation function with the window's context.
QString translate(const char *text)
{
    // The context has to match the one in the translation catalogue. Without an installed
    // translation Qt returns the source text itself, so the window then shows the English strings.
    return QCoreApplication::translate("MainWindow", text);
}

// Expects a box that choice() filled from a list of the same length. Only the texts are replaced,
// so the number of items, their order and the current index survive a repeated call.
template <std::size_t N>
void set_item_texts(QComboBox *box, const char *const (&items)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        box->setItemText(static_cast<int>(i), translate(items[i]));
}

} // namespace

// Order matters here: parents come before their children, every widget exists before
// retranslateUi() uses it, and the names are in place before slots are connected by name.
void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    MainWindow->setObjectName(QStringLiteral("MainWindow"));
    // Sets the starting size only; the user can still resize the window, but the absolutely placed
    // widgets do not move or grow with it.
    MainWindow->resize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX);
    QIcon icon;
    // A missing or unreadable file leaves the icon empty; the window is shown without it.
    icon.addFile(resource_path(QStringLiteral("logo180.gif")), QSize(), QIcon::Normal, QIcon::Off);
    MainWindow->setWindowIcon(icon);

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // Connection row: the window's only layout manager.
    place(horizontalLayoutWidget, centralwidget, "horizontalLayoutWidget", QRect(10, 0, 251, 31));
    // Constructing the layout with a widget as parent also installs it on that widget, so no
    // setLayout() call is needed.
    create(horizontalLayout, horizontalLayoutWidget, "horizontalLayout");
    // The default margins would use up much of a row only 31 pixels high.
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(create(Connect_Disconnect, horizontalLayoutWidget, "Connect_Disconnect"));
    create(label_Port, horizontalLayoutWidget, "label_Port");
    // Width limits decide how the row's 251 pixels are shared: the label takes at most 50, the
    // port box at least 100 and the R button 30 to 40. QWIDGETSIZE_MAX means the height is not
    // limited.
    label_Port->setMaximumSize(QSize(50, QWIDGETSIZE_MAX));
    horizontalLayout->addWidget(label_Port, 0, Qt::AlignLeft);
    create(Port, horizontalLayoutWidget, "Port");
    Port->setMinimumSize(QSize(100, 0));
    horizontalLayout->addWidget(Port);
    create(R, horizontalLayoutWidget, "R");
    R->setMinimumSize(QSize(30, 0));
    R->setMaximumSize(QSize(40, QWIDGETSIZE_MAX));
    horizontalLayout->addWidget(R);

    place(sc_rc, centralwidget, "sc_rc", QRect(10, 40, 251, 30));
    place(button_set_time_gen_info, centralwidget, "button_set_time_gen_info", QRect(270, 40, 191, 30));

    group(groupDevice, centralwidget, "groupDevice", QRect(10, 80, 451, 81));
    place_normal(label_3, groupDevice, "label_3", QRect(10, 20, 90, 20));
    place_normal(label_4, groupDevice, "label_4", QRect(10, 50, 90, 20));
    place_normal(label_5, groupDevice, "label_5", QRect(250, 20, 101, 20));
    display_field(device_tl_id, groupDevice, "device_tl_id", QRect(110, 20, 70, 20));
    display_field(device_tl_type, groupDevice, "device_tl_type", QRect(110, 50, 331, 20));
    display_field(device_tl_production_number, groupDevice, "device_tl_production_number",
                  QRect(360, 20, 81, 20));

    group(groupBox, centralwidget, "groupBox", QRect(470, 80, 220, 81));
    place_normal(label_6, groupBox, "label_6", QRect(10, 20, 90, 20));
    display_field(time_tl_time, groupBox, "time_tl_time", QRect(100, 20, 111, 20));

    group(groupBox_2, centralwidget, "groupBox_2", QRect(470, 160, 221, 111));
    place_normal(label_10, groupBox_2, "label_10", QRect(10, 20, 90, 20));
    place_normal(label_11, groupBox_2, "label_11", QRect(10, 50, 90, 20));
    place_normal(label_22, groupBox_2, "label_22", QRect(10, 80, 90, 20));
    display_field(logger_state_active_standby, groupBox_2, "logger_state_active_standby",
                  QRect(110, 20, 101, 20));
    display_field(logger_state_temperature, groupBox_2, "logger_state_temperature", QRect(110, 50, 101, 20));
    display_field(logger_state_main_voltage, groupBox_2, "logger_state_main_voltage", QRect(110, 80, 101, 20));

    // Device Config: a grid of column headings over one row per sensor, built row by row so that
    // the keyboard focus moves along a row.
    QWidget *const grid = group(groupDevice_3, centralwidget, "groupDevice_3", QRect(10, 270, 681, 171));
    // These x positions are matched by hand to the columns below: the ON/OFF heading at 72, for
    // instance, sits over combo boxes spanning 60 to 125. Moving a column means changing its
    // heading here as well.
    place_normal(label_21, grid, "label_21", QRect(72, 20, 41, 16));
    place_normal(label_23, grid, "label_23", QRect(170, 20, 61, 16));
    place_normal(label_31, grid, "label_31", QRect(274, 20, 91, 16));
    place_normal(label_32, grid, "label_32", QRect(400, 20, 71, 16));
    place_normal(label_33, grid, "label_33", QRect(500, 20, 61, 16));
    place_normal(label_36, grid, "label_36", QRect(580, 20, 71, 16));
    // The lambdas in this block fix a column's x, width and height and leave only the row's y
    // open, so a column stays aligned over all four sensors.
    const auto row_heading = [grid](QLabel *&member, const char *name, int y) {
        place_normal(member, grid, name, QRect(10, y, 31, 16));
    };
    // The on/off boxes are the only combo boxes of the grid that start enabled.
    const auto on_off = [grid](QComboBox *&member, const char *name, int y) {
        choice(member, grid, name, QRect(60, y, 65, 21), ON_OFF_ITEMS, true);
    };
    const auto written = [grid](QLineEdit *&member, const char *name, int y) {
        display_field(member, grid, name, QRect(405, y, 60, 20));
    };
    const auto percent = [grid](QLineEdit *&member, const char *name, int y) {
        // The helper returns the field it made, which allows the alignment to be set in the same
        // statement.
        display_field(member, grid, name, QRect(508, y, 49, 20))->setAlignment(Qt::AlignCenter);
    };
    const auto days = [grid](QLineEdit *&member, const char *name, int y) {
        display_field(member, grid, name, QRect(585, y, 55, 20));
    };

    row_heading(label_18, "label_18", ACC_ROW_Y_PX);
    on_off(on_off_a, "on_off_a", ACC_ROW_Y_PX);
    // Rate and range boxes start disabled and nothing in this class enables them; that is left to
    // the code that uses the layout.
    choice(s_r_a, grid, "s_r_a", QRect(154, ACC_ROW_Y_PX, 91, 21), ACC_RATE_ITEMS, false);
    choice(r_r_a, grid, "r_r_a", QRect(270, ACC_ROW_Y_PX, 95, 21), ACC_RANGE_ITEMS, false);
    written(w_s_a, "w_s_a", ACC_ROW_Y_PX);
    percent(p_a_a, "p_a_a", ACC_ROW_Y_PX);
    days(d_a_a, "d_a_a", ACC_ROW_Y_PX);

    row_heading(label_19, "label_19", MAG_ROW_Y_PX);
    on_off(on_off_m, "on_off_m", MAG_ROW_Y_PX);
    // The magnetometer has its own rate list, and its box in the range column selects a
    // resolution. The same index can therefore mean something else than in the accelerometer row.
    choice(s_r_m, grid, "s_r_m", QRect(154, MAG_ROW_Y_PX, 91, 21), MAG_RATE_ITEMS, false);
    choice(r_r_m, grid, "r_r_m", QRect(270, MAG_ROW_Y_PX, 95, 21), MAG_RESOLUTION_ITEMS, false);
    written(w_s_m, "w_s_m", MAG_ROW_Y_PX);
    percent(p_a_m, "p_a_m", MAG_ROW_Y_PX);
    days(d_a_m, "d_a_m", MAG_ROW_Y_PX);

    // Light and temperature have one fixed rate and no range; update_config stands in their place
    // of the range column.
    row_heading(label_20, "label_20", LIGHT_ROW_Y_PX);
    on_off(on_off_l, "on_off_l", LIGHT_ROW_Y_PX);
    // Light and temperature share one rate list, so a change to it affects both rows.
    choice(s_r_l, grid, "s_r_l", QRect(154, LIGHT_ROW_Y_PX, 91, 21), SLOW_RATE_ITEMS, false);
    written(w_s_l, "w_s_l", LIGHT_ROW_Y_PX);
    percent(p_a_l, "p_a_l", LIGHT_ROW_Y_PX);
    days(d_a_l, "d_a_l", LIGHT_ROW_Y_PX);

    row_heading(label_30, "label_30", TEMP_ROW_Y_PX);
    on_off(on_off_t, "on_off_t", TEMP_ROW_Y_PX);
    choice(s_r_t, grid, "s_r_t", QRect(154, TEMP_ROW_Y_PX, 91, 21), SLOW_RATE_ITEMS, false);
    written(w_s_t, "w_s_t", TEMP_ROW_Y_PX);
    percent(p_a_t, "p_a_t", TEMP_ROW_Y_PX);
    days(d_a_t, "d_a_t", TEMP_ROW_Y_PX);

    // Spans x 270 to 361 and y 130 to 161, the part of the range column that the lower two rows
    // leave free. Being created after the rows, it also comes after them in the keyboard focus
    // order.
    place(update_config, grid, "update_config", QRect(270, 130, 91, 31));
    // Set explicitly to bold because it stands in a group box whose other widgets use the normal
    // font.
    update_config->setFont(bold_font());
    update_config->setEnabled(false);

    group(groupBox_4, centralwidget, "groupBox_4", QRect(10, 160, 221, 111));
    place_normal(label_26, groupBox_4, "label_26", QRect(10, 20, 90, 20));
    place_normal(label_25, groupBox_4, "label_25", QRect(10, 50, 90, 20));
    place_normal(label_24, groupBox_4, "label_24", QRect(10, 80, 90, 20));
    display_field(firmware_version, groupBox_4, "firmware_version", QRect(110, 20, 101, 20));
    display_field(firmware_date, groupBox_4, "firmware_date", QRect(110, 50, 101, 20));
    display_field(firmware_description, groupBox_4, "firmware_description", QRect(110, 80, 101, 20));

    place(tabWidget, centralwidget, "tabWidget", QRect(10, 450, 691, 321));
    // The tab starts with an empty title; retranslateUi() finds it again through the page pointer
    // and names it.
    tabWidget->addTab(create(tab, tabWidget, "tab"), QString());

    // Commands: one start-block row per sensor that can be downloaded, then the erase buttons.
    QWidget *const commands = group(groupBox_6, tab, "groupBox_6", QRect(450, 0, 231, 291));
    place_normal(label_34, commands, "label_34", QRect(6, 21, 61, 16));
    // Value 1 is what start_block_box() already leaves in the box, so this only states it openly.
    start_block_box(spinBox, commands, "spinBox", QRect(61, 21, 61, 20))->setValue(1);
    place_normal(read_acc_data_button, commands, "read_acc_data_button", QRect(124, 20, 101, 21));
    place_normal(label_35, commands, "label_35", QRect(6, 50, 61, 16));
    // 99 is also the default maximum of a QSpinBox, so this box ends up with the same range, 1 to
    // 99, as its neighbours.
    start_block_box(spinBox_2, commands, "spinBox_2", QRect(61, 51, 61, 20))->setMaximum(99);
    place_normal(read_mag_data_button, commands, "read_mag_data_button", QRect(124, 50, 101, 21));
    place_normal(label_37, commands, "label_37", QRect(6, 80, 61, 16));
    start_block_box(spinBox_4, commands, "spinBox_4", QRect(61, 81, 61, 20))->setValue(1);
    // The capital L is part of the object name; code that looks the button up by name has to spell
    // it the same way.
    place_normal(read_Light_data_button, commands, "read_Light_data_button", QRect(124, 80, 101, 21));
    place_normal(label_38, commands, "label_38", QRect(6, 110, 61, 16));
    start_block_box(spinBox_5, commands, "spinBox_5", QRect(61, 111, 61, 20));
    // An entry left out of range goes to the nearest limit, for example 0 to 1. The other three
    // boxes keep Qt's default and return to their previous value.
    spinBox_5->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    spinBox_5->setValue(1);
    place_normal(read_temperature_data_button, commands, "read_temperature_data_button",
                 QRect(124, 110, 101, 21));

    separator(line, commands, "line", QRect(9, 140, 218, 3));
    separator(line_2, commands, "line_2", QRect(9, 150, 218, 3));
    separator(line_3, commands, "line_3", QRect(9, 160, 218, 3));
    place_normal(erase_acc_data_button, commands, "erase_acc_data_button", QRect(10, 170, 95, 31));
    place_normal(erase_mag_data_button, commands, "erase_mag_data_button", QRect(130, 170, 95, 31));
    place_normal(erase_light_data_button, commands, "erase_light_data_button", QRect(10, 210, 95, 31));
    place_normal(erase_temperature_data_button, commands, "erase_temperature_data_button",
                 QRect(130, 210, 95, 31));
    // Reaches from x = 10 to 225, the full width of the two button columns above it (10 to 105 and
    // 130 to 225).
    place_normal(erase_all_data_button, commands, "erase_all_data_button", QRect(10, 250, 215, 31));

    place(log_terminal, tab, "log_terminal", QRect(5, 5, 441, 281));
    // Set on this widget alone, so the rest of the window keeps the application's colours.
    log_terminal->setPalette(terminal_palette());
    log_terminal->setFont(terminal_font());
    log_terminal->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_terminal->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without an undo history the document does not store a record of each piece of text added to
    // it.
    log_terminal->setUndoRedoEnabled(false);
    // Blocks typing by the user only; the program can still set and append text.
    log_terminal->setReadOnly(true);

    // Placed between the Firmware box, which ends at x = 231, and the Logger State box, which
    // begins at 470.
    group(groupBox_8, centralwidget, "groupBox_8", QRect(240, 160, 221, 111));
    place_normal(label_29, groupBox_8, "label_29", QRect(10, 20, 90, 20));
    place_normal(label_28, groupBox_8, "label_28", QRect(10, 50, 90, 20));
    place_normal(label_27, groupBox_8, "label_27", QRect(10, 80, 90, 20));
    display_field(bootloader_version, groupBox_8, "bootloader_version", QRect(110, 20, 101, 20));
    display_field(bootloader_date, groupBox_8, "bootloader_date", QRect(110, 50, 101, 20));
    display_field(bootloader_description, groupBox_8, "bootloader_description", QRect(110, 80, 101, 20));

    place(ss_logger, centralwidget, "ss_logger", QRect(470, 40, 221, 30));
    place(gen_files, centralwidget, "gen_files", QRect(270, 20, 111, 17));
    // The option is on from the start, until the user or other code clears it.
    gen_files->setChecked(true);

    // Installing these makes the window delete the ones of an earlier build with all their widgets.
    MainWindow->setCentralWidget(centralwidget);
    create(menubar, MainWindow, "menubar");
    menubar->setGeometry(QRect(0, 0, WINDOW_WIDTH_PX, 21));
    MainWindow->setMenuBar(menubar);
    create(statusbar, MainWindow, "statusbar");
    MainWindow->setStatusBar(statusbar);

    // Must come after the last widget is created, since it uses the members without checking them
    // for null.
    retranslateUi(MainWindow);

    tabWidget->setCurrentIndex(0);

    // Looks in the window for slots named on_<object name>_<signal> and connects them to the
    // matching children. A plain QMainWindow has none, while a subclass that declares such slots
    // gets them connected here.
    QMetaObject::connectSlotsByName(MainWindow);
}

// Needs a finished setupUi(). Calling it again, say after a language change, also resets what
// other code may have changed since: the Connect caption, the active/standby and grid fields and
// the whole terminal text.
void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow)
{
    MainWindow->setWindowTitle(translate("TolmirLogger"));

    Connect_Disconnect->setText(translate("Connect"));
    label_Port->setText(translate("Port"));
    R->setText(translate("R"));
    sc_rc->setText(translate("Reload"));
    button_set_time_gen_info->setText(translate("Set Time and Generate Info file"));

    groupDevice->setTitle(translate("Device"));
    label_3->setText(translate("Logger ID"));
    label_4->setText(translate("PCB Type"));
    label_5->setText(translate("Production Number"));

    groupBox->setTitle(translate("Time"));
    label_6->setText(translate("Logger Time (UTC)"));

    groupBox_2->setTitle(translate("Logger State"));
    label_10->setText(translate("Active/StandBy"));
    label_11->setText(translate("Temperature"));
    label_22->setText(translate("Main Voltage"));
    logger_state_active_standby->setText(translate(ACTIVE_STANDBY_PLACEHOLDER));

    groupDevice_3->setTitle(translate("Device Config"));
    label_21->setText(translate("ON/OFF"));
    label_23->setText(translate("Sample Rate"));
    label_31->setText(translate("Range/Resolution"));
    label_32->setText(translate("Written Sector"));
    label_33->setText(translate("% Available"));
    label_36->setText(translate("Days Available"));
    label_18->setText(translate("Acc."));
    label_19->setText(translate("Mag."));
    label_20->setText(translate("Light"));
    label_30->setText(translate("Temp."));
    // All four boxes were filled from ON_OFF_ITEMS, so one list serves them all.
    for (QComboBox *box : {on_off_a, on_off_m, on_off_l, on_off_t})
        set_item_texts(box, ON_OFF_ITEMS);
    // Each box has to get the list it was given in choice(); with another list of a different
    // length, items would stay blank or texts would have no item to go to.
    set_item_texts(s_r_a, ACC_RATE_ITEMS);
    set_item_texts(s_r_m, MAG_RATE_ITEMS);
    set_item_texts(s_r_l, SLOW_RATE_ITEMS);
    set_item_texts(s_r_t, SLOW_RATE_ITEMS);
    set_item_texts(r_r_a, ACC_RANGE_ITEMS);
    set_item_texts(r_r_m, MAG_RESOLUTION_ITEMS);
    for (QLineEdit *field : {w_s_a, w_s_m, w_s_l, w_s_t, p_a_a, p_a_m, p_a_l, p_a_t, d_a_a, d_a_m, d_a_l, d_a_t})
        field->setText(translate(GRID_PLACEHOLDER));
    update_config->setText(translate("Update Config"));

    groupBox_4->setTitle(translate("Firmware"));
    label_26->setText(translate("Version"));
    label_25->setText(translate("Date"));
    label_24->setText(translate("Description"));

    groupBox_6->setTitle(translate("Commands"));
    for (QLabel *label : {label_34, label_35, label_37, label_38})
        label->setText(translate("Start Block"));
    read_acc_data_button->setText(translate("Read Acc. Data"));
    read_mag_data_button->setText(translate("Read Mag. Data"));
    read_Light_data_button->setText(translate("Read Light Data"));
    read_temperature_data_button->setText(translate("Read Temp. Data"));
    erase_acc_data_button->setText(translate("Erase Acc. Data"));
    erase_mag_data_button->setText(translate("Erase Mag. Data"));
    erase_light_data_button->setText(translate("Erase Light Data"));
    erase_temperature_data_button->setText(translate("Erase Temp. Data"));
    erase_all_data_button->setText(translate("Erase All Data"));
    // Replaces the terminal's entire content. The picture relies on the 1-point font set in
    // setupUi() to appear small.
    log_terminal->setPlainText(translate(STARTUP_PICTURE));
    // Asking for the page's index keeps this right if tabs are added or reordered.
    tabWidget->setTabText(tabWidget->indexOf(tab), translate("Data"));

    groupBox_8->setTitle(translate("Bootloader"));
    label_29->setText(translate("Version"));
    label_28->setText(translate("Date"));
    label_27->setText(translate("Description"));

    ss_logger->setText(translate("Activate/Deactivate Logger"));
    gen_files->setText(translate("Generate Info File"));
}

QString Ui_MainWindow::resource_path(const QString &relative_path)
{
    // The leading :: selects the free function; without it the call would find this member and
    // recurse without end.
    return ::resource_path(relative_path);
}
