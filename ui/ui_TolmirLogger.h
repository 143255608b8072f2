#pragma once

// The widget headers come with the layout so that code using its members has their full types.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QString>
#include <QTabWidget>
#include <QWidget>

// The tool's one window: every widget with its object name, parent, fixed geometry, font, initial
// state and text. It holds no logic and connects nothing; the controller reaches the widgets
// through the members below, each named like the widget's object name.
//
// setupUi() may be called again on the same window (a fresh instance each time): installing the
// new central widget, menu bar and status bar makes the window delete the previous ones with all
// their widgets. The members are non-owning; every widget belongs to its Qt parent.
class Ui_MainWindow {
public:
    QWidget *centralwidget = nullptr;

    // Connection row
    QWidget *horizontalLayoutWidget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *Connect_Disconnect = nullptr;
    QLabel *label_Port = nullptr;
    QComboBox *Port = nullptr;
    QPushButton *R = nullptr;

    QPushButton *sc_rc = nullptr;
    QPushButton *button_set_time_gen_info = nullptr;

    // Device
    QGroupBox *groupDevice = nullptr;
    QLabel *label_3 = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *label_5 = nullptr;
    QLineEdit *device_tl_id = nullptr;
    QLineEdit *device_tl_type = nullptr;
    QLineEdit *device_tl_production_number = nullptr;

    // Time
    QGroupBox *groupBox = nullptr;
    QLabel *label_6 = nullptr;
    QLineEdit *time_tl_time = nullptr;

    // Logger State
    QGroupBox *groupBox_2 = nullptr;
    QLabel *label_10 = nullptr;
    QLabel *label_11 = nullptr;
    QLabel *label_22 = nullptr;
    QLineEdit *logger_state_active_standby = nullptr;
    QLineEdit *logger_state_temperature = nullptr;
    QLineEdit *logger_state_main_voltage = nullptr;

    // Device Config: column headings, row headings, then one widget per sensor row
    // (suffix a accelerometer, m magnetometer, l light, t temperature)
    QGroupBox *groupDevice_3 = nullptr;
    QLabel *label_21 = nullptr;
    QLabel *label_23 = nullptr;
    QLabel *label_31 = nullptr;
    QLabel *label_32 = nullptr;
    QLabel *label_33 = nullptr;
    QLabel *label_36 = nullptr;
    QLabel *label_18 = nullptr;
    QLabel *label_19 = nullptr;
    QLabel *label_20 = nullptr;
    QLabel *label_30 = nullptr;
    QComboBox *on_off_a = nullptr;
    QComboBox *on_off_m = nullptr;
    QComboBox *on_off_l = nullptr;
    QComboBox *on_off_t = nullptr;
    QComboBox *s_r_a = nullptr;
    QComboBox *s_r_m = nullptr;
    QComboBox *s_r_l = nullptr;
    QComboBox *s_r_t = nullptr;
    QComboBox *r_r_a = nullptr;
    QComboBox *r_r_m = nullptr;
    QLineEdit *w_s_a = nullptr;
    QLineEdit *w_s_m = nullptr;
    QLineEdit *w_s_l = nullptr;
    QLineEdit *w_s_t = nullptr;
    QLineEdit *p_a_a = nullptr;
    QLineEdit *p_a_m = nullptr;
    QLineEdit *p_a_l = nullptr;
    QLineEdit *p_a_t = nullptr;
    QLineEdit *d_a_a = nullptr;
    QLineEdit *d_a_m = nullptr;
    QLineEdit *d_a_l = nullptr;
    QLineEdit *d_a_t = nullptr;
    QPushButton *update_config = nullptr;

    // Firmware
    QGroupBox *groupBox_4 = nullptr;
    QLabel *label_26 = nullptr;
    QLabel *label_25 = nullptr;
    QLabel *label_24 = nullptr;
    QLineEdit *firmware_version = nullptr;
    QLineEdit *firmware_date = nullptr;
    QLineEdit *firmware_description = nullptr;

    // Data tab: Commands group and log terminal. Start-block boxes follow the sensor numbers
    // (1, 2, 4, 5); the pressure sensor (3) has none.
    QTabWidget *tabWidget = nullptr;
    QWidget *tab = nullptr;
    QGroupBox *groupBox_6 = nullptr;
    QLabel *label_34 = nullptr;
    QSpinBox *spinBox = nullptr;
    QPushButton *read_acc_data_button = nullptr;
    QLabel *label_35 = nullptr;
    QSpinBox *spinBox_2 = nullptr;
    QPushButton *read_mag_data_button = nullptr;
    QLabel *label_37 = nullptr;
    QSpinBox *spinBox_4 = nullptr;
    QPushButton *read_Light_data_button = nullptr;
    QLabel *label_38 = nullptr;
    QSpinBox *spinBox_5 = nullptr;
    QPushButton *read_temperature_data_button = nullptr;
    QFrame *line = nullptr;
    QFrame *line_2 = nullptr;
    QFrame *line_3 = nullptr;
    QPushButton *erase_acc_data_button = nullptr;
    QPushButton *erase_mag_data_button = nullptr;
    QPushButton *erase_light_data_button = nullptr;
    QPushButton *erase_temperature_data_button = nullptr;
    QPushButton *erase_all_data_button = nullptr;
    QPlainTextEdit *log_terminal = nullptr;

    // Bootloader
    QGroupBox *groupBox_8 = nullptr;
    QLabel *label_29 = nullptr;
    QLabel *label_28 = nullptr;
    QLabel *label_27 = nullptr;
    QLineEdit *bootloader_version = nullptr;
    QLineEdit *bootloader_date = nullptr;
    QLineEdit *bootloader_description = nullptr;

    // Logger and info-file controls
    QPushButton *ss_logger = nullptr;
    QCheckBox *gen_files = nullptr;

    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    // Builds every widget onto MainWindow (object name, size 709 x 819, icon), installs them and
    // sets their texts through retranslateUi().
    void setupUi(QMainWindow *MainWindow);

    // Sets every visible text: window title, labels, buttons, group titles, combo box items,
    // placeholder dashes, the terminal's start-up picture and the tab text.
    void retranslateUi(QMainWindow *MainWindow);

    // Path of a file carried beside the program; same rule as the free function resource_path().
    QString resource_path(const QString &relative_path);
};
