/*
 * Turns a form into the options of a station session, starts and stops the core with them, and
 * shows the core's events as table rows, banners, a record and notifications. Events enter at
 * onEvent, which passes most of what it shows to the rows in model_; the model's signals lead back
 * to onRowsChanged, which redraws counts, estimate and details from those rows. running_ and
 * stopping_ hold the session's state: startStation sets the first, stopStation the second, and
 * onStopped clears both. updateControls and updateStatus derive what is enabled and what is said
 * from that state, so they must run after each change of it.
 */
#include "station_window.h"

#include "desktop/interaction.h"
#include "desktop/interface_font.h"
#include "progress_delegate.h"
#include "station/deployment_sheet.h"
#include "station/sheet_pdf.h"
#include "protocol/port_list.h"
#include "station_table_model.h"
#include "views/info_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

namespace stationwindow {

namespace {
// The names under which values are stored between runs: a renamed key no longer finds what was
// remembered under the old name.
const char *const FOLDER_KEY = "folder";
// The store and its endpoint, never a key: those come from the environment
// or the credentials file.
const char *const STORE_KEY = "store";
const char *const STORE_ENDPOINT_KEY = "storeEndpoint";
const char *const PORTS_LIKE_KEY = "portsLike";
const char *const SKIP_PORTS_KEY = "skipPorts";
const char *const NOTIFY_KEY = "notify";
const char *const SHOW_DETAILS_KEY = "showDetails";
const char *const STUDY_FILE_KEY = "studyFile";
const char *const ROSTER_FILE_KEY = "rosterFile";
// The task combo box's data for "Download, then ready for a study…": a
// download whose steps are the study's.
constexpr int STUDY_TASK = -1;
// The record pane keeps the latest lines; the record file keeps them all.
constexpr int RECORD_PANE_LINES = 10000;
// One point larger than the service window's, as it is read from a step away.
constexpr qreal STATION_FONT_POINTS = 9;
// How often the overall line's estimate is brought up to date.
constexpr int OVERALL_REFRESH_MS = 1000;

// QSettings cannot be copied; the return statement builds it in place at the caller, so each call
// gives an object of its own.
QSettings settings()
{
    // QSettings' default format, so that a test can put the settings elsewhere.
    return QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Tolmir"),
                     QStringLiteral("TolmirStation"));
}

// Splits at commas and semicolons and trims each part. SkipEmptyParts drops only parts without any
// character, so a blank one is tested for as well: "COM1, ;COM4" gives COM1 and COM4.
QStringList listOf(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

// Sets both the text colour and the background, so the banner stays readable on a light or a dark
// desktop. It starts hidden; updateControls shows the one about erasing, onStationNotice the one
// about the station.
QLabel *banner(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setMargin(6);
    const stationview::Rgb fg = stationview::bannerText(), bg = stationview::bannerBackground();
    label->setStyleSheet(QStringLiteral("QLabel { color: rgb(%1,%2,%3); background: rgb(%4,%5,%6); font-weight: bold; }")
                             .arg(fg.r)
                             .arg(fg.g)
                             .arg(fg.b)
                             .arg(bg.r)
                             .arg(bg.g)
                             .arg(bg.b));
    label->hide();
    return label;
}
} // namespace

// main sets this font before the window is built, and buildWidgets measures the table's row height
// and column width from it.
QFont stationFont()
{
    QFont font = interfaceFont();
    font.setPointSizeF(STATION_FONT_POINTS);
    return font;
}

// A key that was never stored gives `otherwise`; left out, that is an invalid QVariant, which
// reads as an empty text.
QVariant remembered(const char *key, const QVariant &otherwise)
{
    return settings().value(QLatin1String(key), otherwise);
}

void remember(const char *key, const QVariant &value)
{
    settings().setValue(QLatin1String(key), value);
}

QString rememberedFolder()
{
    return remembered(FOLDER_KEY).toString();
}

// The core is held by reference and must outlive the window, as main's order of declarations
// ensures. Start, stop and the file dialogs for study, roster and sheet go through the functions
// set here, so replacing one changes it for all its callers.
StationWindow::StationWindow(station::StationForWindow &core, const QString &folder, QWidget *parent)
    : QMainWindow(parent), core_(core)
{
    calls_.start = [this](const station::Options &o, QString *error) { return core_.start(o, error); };
    calls_.requestStop = [this] { core_.requestStop(); };
    dialogs_.open = [](QWidget *owner, const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getOpenFileName(owner, title, start, filter);
    };
    dialogs_.save = [](QWidget *owner, const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getSaveFileName(owner, title, start, filter);
    };
    // Made before buildWidgets, which puts the sorting proxy on top of it and connects its
    // signals.
    model_ = new StationTableModel(this);
    buildWidgets();
    connectCore();

    // The first folder that is not empty wins: the one passed in, then the one of the last start,
    // then the Documents folder.
    QString chosen = folder;
    if (chosen.isEmpty())
        chosen = rememberedFolder();
    if (chosen.isEmpty())
        chosen = info::documentsFolder();
    folder_->setText(QDir::toNativeSeparators(chosen));
    store_->setText(remembered(STORE_KEY).toString());
    storeEndpoint_->setText(remembered(STORE_ENDPOINT_KEY).toString());
    portsLike_->setText(remembered(PORTS_LIKE_KEY).toString());
    skipPorts_->setText(remembered(SKIP_PORTS_KEY).toString());
    notify_->setChecked(remembered(NOTIFY_KEY, true).toBool());
    // buildWidgets has already connected these fields, so a remembered path set here is loaded at
    // once by loadStudyFiles, whatever task is chosen.
    studyFile_->setText(remembered(STUDY_FILE_KEY).toString());
    rosterFile_->setText(remembered(ROSTER_FILE_KEY).toString());
    showDetails_->setChecked(remembered(SHOW_DETAILS_KEY, true).toBool());
    lower_->setVisible(showDetails_->isChecked());
    // Connected after the boxes were set from the settings, so restoring a value does not write it
    // back.
    connect(notify_, &QCheckBox::toggled, this, [](bool on) { remember(NOTIFY_KEY, on); });
    connect(showDetails_, &QCheckBox::toggled, this, [this](bool on) {
        lower_->setVisible(on);
        remember(SHOW_DETAILS_KEY, on);
    });
    updateRecordFileName();
    updateControls();
    updateStatus();
    onRowsChanged();
}

StationWindow::~StationWindow() = default;

// Makes the widgets from top to bottom, then the tab order, the timers and last the connections.
// The object names are set for lookup from outside and are not shown to the user.
void StationWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    // What to do: the folder, the task, the steps after a download, the ports, Start and Stop,
    // in few lines so that the table keeps the window's height.
    auto *form = new QGridLayout;
    auto *folderLabel = new QLabel(QStringLiteral("&Folder:"), central);
    folder_ = new QLineEdit(central);
    folder_->setObjectName(QStringLiteral("folder"));
    folderLabel->setBuddy(folder_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), central);
    browse_->setObjectName(QStringLiteral("browse"));
    auto *taskLabel = new QLabel(QStringLiteral("&With each logger:"), central);
    task_ = new QComboBox(central);
    task_->setObjectName(QStringLiteral("task"));
    // Each entry carries its LoggerAction as a number, which loggerAction() casts back. STUDY_TASK
    // shares this data, so no action may have the value -1.
    task_->addItem(QStringLiteral("Download every sensor"), int(station::LoggerAction::Download));
    task_->addItem(QStringLiteral("Read the info file"), int(station::LoggerAction::InfoFile));
    task_->addItem(QStringLiteral("Set the clock"), int(station::LoggerAction::SetClock));
    task_->addItem(QStringLiteral("Download, then ready for a study\u2026"), STUDY_TASK);
    taskLabel->setBuddy(task_);
    // The folder's second place: an S3 store the files also go to.
    auto *storeLabel = new QLabel(QStringLiteral("S&3 store:"), central);
    store_ = new QLineEdit(central);
    store_->setObjectName(QStringLiteral("store"));
    store_->setPlaceholderText(QStringLiteral("s3://BUCKET/PREFIX (empty: the folder only)"));
    storeLabel->setBuddy(store_);
    auto *endpointLabel = new QLabel(QStringLiteral("Endpo&int:"), central);
    storeEndpoint_ = new QLineEdit(central);
    storeEndpoint_->setObjectName(QStringLiteral("storeEndpoint"));
    storeEndpoint_->setPlaceholderText(QStringLiteral("https://s3.example.org (empty: the cloud's own)"));
    endpointLabel->setBuddy(storeEndpoint_);
    auto *firstLine = new QHBoxLayout;
    firstLine->addWidget(folder_, 1);
    firstLine->addWidget(browse_);
    firstLine->addSpacing(12);
    firstLine->addWidget(storeLabel);
    firstLine->addWidget(store_, 1);
    firstLine->addWidget(endpointLabel);
    firstLine->addWidget(storeEndpoint_, 1);
    firstLine->addSpacing(12);
    firstLine->addWidget(taskLabel);
    firstLine->addWidget(task_);
    form->addWidget(folderLabel, 0, 0);
    form->addLayout(firstLine, 0, 1);

    // The study and its roster, shown while the study task is chosen.
    studyLine_ = new QWidget(central);
    studyLine_->setObjectName(QStringLiteral("studyLine"));
    auto *studyLayout = new QHBoxLayout(studyLine_);
    studyLayout->setContentsMargins(0, 0, 0, 0);
    studyLabel_ = new QLabel(QStringLiteral("Stud&y file:"), central);
    auto *studyLabel = studyLabel_;
    studyFile_ = new QLineEdit(studyLine_);
    studyFile_->setObjectName(QStringLiteral("studyFile"));
    studyFile_->setPlaceholderText(QStringLiteral("the study's settings and checks (.json)"));
    studyLabel->setBuddy(studyFile_);
    studyBrowse_ = new QPushButton(QStringLiteral("Browse..."), studyLine_);
    studyBrowse_->setObjectName(QStringLiteral("studyBrowse"));
    studyBrowse_->setAccessibleName(QStringLiteral("Browse for the study file"));
    auto *rosterLabel = new QLabel(QStringLiteral("Roster (o&ptional):"), studyLine_);
    rosterFile_ = new QLineEdit(studyLine_);
    rosterFile_->setObjectName(QStringLiteral("rosterFile"));
    rosterFile_->setPlaceholderText(QStringLiteral("which logger goes where (.csv)"));
    rosterLabel->setBuddy(rosterFile_);
    rosterBrowse_ = new QPushButton(QStringLiteral("Browse..."), studyLine_);
    rosterBrowse_->setObjectName(QStringLiteral("rosterBrowse"));
    rosterBrowse_->setAccessibleName(QStringLiteral("Browse for the roster"));
    studyLayout->addWidget(studyFile_, 1);
    studyLayout->addWidget(studyBrowse_);
    studyLayout->addSpacing(12);
    studyLayout->addWidget(rosterLabel);
    studyLayout->addWidget(rosterFile_, 1);
    studyLayout->addWidget(rosterBrowse_);
    // The label and the line are separate cells of the grid, so both are hidden here and
    // updateControls shows both.
    studyLine_->hide();
    studyLabel_->hide();
    form->addWidget(studyLabel_, 1, 0);
    form->addWidget(studyLine_, 1, 1);

    auto *thenBox = new QWidget(central);
    thenBox->setObjectName(QStringLiteral("then"));
    thenBox_ = thenBox;
    auto *thenLayout = new QHBoxLayout(thenBox);
    thenLayout->setContentsMargins(0, 0, 0, 0);
    thenLayout->addWidget(new QLabel(QStringLiteral("After a complete, verified download:"), thenBox));
    // A check box for each step of the table that has one, in the order the steps run.
    for (int i = 0; i < station::stepRowCount(); ++i) {
        const station::StepRow &row = station::stepRows()[i];
        if (!row.askable || !row.boxLabel)
            continue;
        auto *box = new QCheckBox(QString::fromUtf8(row.boxLabel), thenBox);
        box->setObjectName(QLatin1String(row.boxName));
        thenLayout->addWidget(box);
        // The order matters beyond the layout: updateControls saves and restores the ticks by
        // position in this list.
        stepBoxes_.push_back({row.step, box});
    }
    thenLayout->addStretch();
    form->addWidget(thenBox, 2, 0, 1, 2);

    // Which ports the station tries, as `--ports-like` and `--skip-port` choose them.
    auto *likeLabel = new QLabel(QStringLiteral("&USB devices:"), central);
    portsLike_ = new QLineEdit(central);
    portsLike_->setObjectName(QStringLiteral("portsLike"));
    portsLike_->setPlaceholderText(QStringLiteral("every USB serial port"));
    portsLike_->setToolTip(QStringLiteral("Only the USB serial devices with these vendor:product IDs are tried, "
                                          "separated by commas: 0403:6001, 2341:0043"));
    likeLabel->setBuddy(portsLike_);
    auto *skipLabel = new QLabel(QStringLiteral("Leave &alone:"), central);
    skipPorts_ = new QLineEdit(central);
    skipPorts_->setObjectName(QStringLiteral("skipPorts"));
    skipPorts_->setPlaceholderText(QStringLiteral("no port"));
    skipPorts_->setToolTip(QStringLiteral("Ports the station never opens, separated by commas: COM1, COM4"));
    skipLabel->setBuddy(skipPorts_);
    start_ = new QPushButton(QStringLiteral("&Start"), central);
    start_->setObjectName(QStringLiteral("start"));
    start_->setDefault(true);
    stop_ = new QPushButton(QStringLiteral("S&top"), central);
    stop_->setObjectName(QStringLiteral("stop"));
    clear_ = new QPushButton(QStringLiteral("Clea&r table"), central);
    clear_->setObjectName(QStringLiteral("clear"));
    auto *portsLine = new QHBoxLayout;
    portsLine->addWidget(portsLike_, 1);
    portsLine->addSpacing(12);
    portsLine->addWidget(skipLabel);
    portsLine->addWidget(skipPorts_, 1);
    portsLine->addSpacing(12);
    portsLine->addWidget(start_);
    portsLine->addWidget(stop_);
    portsLine->addWidget(clear_);
    form->addWidget(likeLabel, 3, 0);
    form->addLayout(portsLine, 3, 1);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);

    // What must not be missed: erasing, and the station's own problems.
    eraseBanner_ = banner(QStringLiteral("eraseBanner"), central);
    eraseBanner_->setText(stationview::eraseBannerText());
    stationBanner_ = banner(QStringLiteral("stationBanner"), central);
    layout->addWidget(eraseBanner_);
    layout->addWidget(stationBanner_);

    // The overall progress, large enough to read from across the room, and the counts.
    overall_ = new QLabel(central);
    overall_->setObjectName(QStringLiteral("overall"));
    QFont big = overall_->font();
    // Needs a font sized in points, as stationFont() gives: 9 points become 12.6. A font sized in
    // pixels would report -1 here.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    overall_->setFont(big);
    counts_ = new QLabel(central);
    counts_->setObjectName(QStringLiteral("counts"));
    saveSheet_ = new QPushButton(QStringLiteral("Save s&heet as PDF\u2026"), central);
    saveSheet_->setObjectName(QStringLiteral("saveSheet"));
    saveSheet_->setToolTip(QStringLiteral("One line per logger, its latest visit: ID, label, ready or not and why, "
                                          "battery, clock set at, files"));
    auto *overallLine = new QHBoxLayout;
    overallLine->addWidget(overall_);
    overallLine->addStretch();
    overallLine->addWidget(counts_);
    overallLine->addSpacing(12);
    overallLine->addWidget(saveSheet_);
    layout->addLayout(overallLine);

    // The loggers and ports, sortable by any column, then the selected one's details beside the record.
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(StationTableModel::SortRole);
    table_ = new QTableView(central);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(sorted_);
    table_->setItemDelegateForColumn(StationTableModel::ActivityColumn, new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Rows as tight as the font allows: thirty of them in a window's height.
    const QFontMetrics fm(font());
    // The minimum is lowered too, as the style's own could be taller than the row wanted. With a
    // font height of 15 the rows are 21 pixels high and can go down to 17.
    table_->verticalHeader()->setMinimumSectionSize(fm.height() + 2);
    table_->verticalHeader()->setDefaultSectionSize(fm.height() + 6);
    // Turning sorting on sorts at once by the header's current column, so the call with column -1,
    // which restores the model's order, has to follow it.
    table_->setSortingEnabled(true);
    // In the order the loggers came until a header is clicked.
    table_->sortByColumn(-1, Qt::AscendingOrder);
    QHeaderView *header = table_->horizontalHeader();
    header->setSectionResizeMode(StationTableModel::PortColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::LoggerColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::ActivityColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(StationTableModel::FilesColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::OutcomeColumn, QHeaderView::Stretch);
    // Measured once on a long progress line. If this column followed its contents as its
    // neighbours do, its width would shift while the block numbers grow.
    header->resizeSection(StationTableModel::ActivityColumn,
                          fm.horizontalAdvance(QStringLiteral("downloading pressure, block 10,000 of 10,000")) + 16);

    auto *detailsBox = new QGroupBox(QStringLiteral("Details"), central);
    auto *detailsLayout = new QVBoxLayout(detailsBox);
    details_ = new QPlainTextEdit(detailsBox);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    details_->setPlaceholderText(QStringLiteral("Select a row in the table"));
    openFolder_ = new QPushButton(QStringLiteral("&Open folder"), detailsBox);
    openFolder_->setObjectName(QStringLiteral("openFolder"));
    detailsLayout->addWidget(details_);
    detailsLayout->addWidget(openFolder_, 0, Qt::AlignLeft);

    auto *recordBox = new QGroupBox(QStringLiteral("Record"), central);
    auto *recordLayout = new QVBoxLayout(recordBox);
    recordFile_ = new QLineEdit(recordBox);
    recordFile_->setObjectName(QStringLiteral("recordFile"));
    recordFile_->setReadOnly(true);
    recordFile_->setAccessibleName(QStringLiteral("Record file"));
    record_ = new QPlainTextEdit(recordBox);
    record_->setObjectName(QStringLiteral("record"));
    record_->setReadOnly(true);
    record_->setLineWrapMode(QPlainTextEdit::NoWrap);
    record_->setMaximumBlockCount(RECORD_PANE_LINES);
    recordLayout->addWidget(recordFile_);
    recordLayout->addWidget(record_);

    auto *lower = new QSplitter(Qt::Horizontal, central);
    lower->addWidget(detailsBox);
    lower->addWidget(recordBox);
    lower->setStretchFactor(0, 1);
    lower->setStretchFactor(1, 1);
    lower_ = lower;
    auto *split = new QSplitter(Qt::Vertical, central);
    split->addWidget(table_);
    split->addWidget(lower);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    // Neither half can be dragged away to nothing; the lower one goes through its check box, which
    // is remembered.
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    stationMessage_ = new QLabel(this);
    stationMessage_->setObjectName(QStringLiteral("stationMessage"));
    notify_ = new QCheckBox(QStringLiteral("&Notify"), this);
    notify_->setObjectName(QStringLiteral("notify"));
    notify_->setToolTip(QStringLiteral("Tell of each logger or port that needs a person, and of all loggers done"));
    showDetails_ = new QCheckBox(QStringLiteral("Show &details and record"), this);
    showDetails_->setObjectName(QStringLiteral("showDetails"));
    statusBar()->addWidget(stationMessage_, 1);
    statusBar()->addPermanentWidget(notify_);
    statusBar()->addPermanentWidget(showDetails_);

    // The keyboard goes through the window top to bottom; Return starts.
    QList<QWidget *> order{folder_, browse_, store_, storeEndpoint_, task_, studyFile_, studyBrowse_, rosterFile_, rosterBrowse_};
    for (const auto &[step, box] : stepBoxes_)
        order << box;
    order << QList<QWidget *>{portsLike_, skipPorts_, start_, stop_, clear_, saveSheet_, table_,
                              details_, openFolder_, recordFile_, record_, notify_, showDetails_};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // Return reaches a default button only in a dialog, and this is a main window, so both the
    // main key and the keypad's get a shortcut. The test keeps them silent whenever the button
    // itself is off.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (start_->isEnabled())
                startStation();
        });
    }

    // Single shot: started by onRowsChanged when the last logger at work has ended, and stopped
    // again as soon as another begins.
    idleTimer_ = new QTimer(this);
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(IDLE_NOTICE_MS);
    connect(idleTimer_, &QTimer::timeout, this, &StationWindow::onIdle);
    // Repeats from start to stop. Progress alone does not raise rowsChanged, so without these
    // ticks the estimate would stand still between two outcomes.
    overallTimer_ = new QTimer(this);
    overallTimer_->setInterval(OVERALL_REFRESH_MS);
    connect(overallTimer_, &QTimer::timeout, this, &StationWindow::onRowsChanged);

    // Connected only after every widget exists: adding the first task already moved the combo box
    // from index -1 to 0, and updateControls would have reached for buttons not yet made.
    connect(browse_, &QPushButton::clicked, this, &StationWindow::browse);
    connect(folder_, &QLineEdit::textChanged, this, &StationWindow::updateRecordFileName);
    connect(task_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        updateControls();
        updateStatus();
    });
    connect(studyBrowse_, &QPushButton::clicked, this, &StationWindow::browseStudy);
    connect(rosterBrowse_, &QPushButton::clicked, this, &StationWindow::browseRoster);
    connect(studyFile_, &QLineEdit::textChanged, this, &StationWindow::loadStudyFiles);
    connect(rosterFile_, &QLineEdit::textChanged, this, &StationWindow::loadStudyFiles);
    connect(saveSheet_, &QPushButton::clicked, this, &StationWindow::saveSheet);
    // clicked comes only from the person, toggled from setChecked as well. The question therefore
    // hangs on clicked, so that unticking a box from code does not ask again, while toggled keeps
    // title and banner right in both cases. On a click toggled comes first: the banner already
    // shows while the question is open.
    for (const auto &[step, box] : stepBoxes_) {
        connect(box, &QCheckBox::clicked, this, [this, step = step](bool on) { stepTicked(step, on); });
        connect(box, &QCheckBox::toggled, this, [this] { updateControls(); });
    }
    connect(start_, &QPushButton::clicked, this, &StationWindow::startStation);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::stopStation);
    connect(clear_, &QPushButton::clicked, this, &StationWindow::clearTable);
    connect(openFolder_, &QPushButton::clicked, this, &StationWindow::openFolder);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &StationWindow::showDetails);
    connect(model_, &StationTableModel::rowsChanged, this, &StationWindow::onRowsChanged);
    connect(model_, &StationTableModel::rowNews, this, [this](int row) {
        // A new or changed row comes into view; the view is sorted, so after the sorting.
        QTimer::singleShot(0, this, [this, row] {
            // By the time this runs the table may have been cleared or have lost rows.
            if (row < model_->rowCount())
                table_->scrollTo(sorted_->mapFromSource(model_->index(row, 0)), QAbstractItemView::EnsureVisible);
        });
    });

    // Without a system tray tray_ stays null, and alert() makes do with the taskbar.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
        tray_->setToolTip(QStringLiteral("TolmirStation"));
        tray_->show();
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
    }
    // As large as the screen allows, up to what thirty rows with the details need.
    QSize size(1100, 860);
    // The margin leaves room for the window's frame and title. On a screen with 1366 by 728 pixels
    // available the window becomes 1100 by 680.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);
    start_->setFocus();
}

// Called after buildWidgets, since the handlers write to the model and the widgets directly.
void StationWindow::connectCore()
{
    connect(&core_, &station::StationForWindow::event, this, &StationWindow::onEvent);
    connect(&core_, &station::StationForWindow::stopped, this, &StationWindow::onStopped);
}

// std::visit needs a handler for each event type, and there is no catch-all here, so a new type
// fails to compile until someone decides what the window does with it. The empty handlers are such
// decisions. Handlers that change rows need not redraw anything: the model's signals do that.
void StationWindow::onEvent(const station::StationEvent &event)
{
    stationview::StationRows &rows = model_->rows();
    // The core's console lines (a station started, a stop asked, its tally)
    // are a console's words; what they tell the window shows otherwise.
    std::visit(station::Overloaded{
                   [&](const station::StationStarted &) {},
                   [&](const station::LoggerStarted &e) { rows.loggerStarted(e.port, e.loggerId, e.blocks); },
                   [&](const station::Progress &e) {
                       rows.sensorProgress(e.port, e.loggerId, e.sensor, e.figures.done, e.figures.total);
                   },
                   [&](const station::TaskLine &e) {
                       if (e.result)
                           rows.loggerResult(e.port, e.loggerId, e.text);
                       else
                           rows.loggerMessage(e.port, e.loggerId, e.text);
                   },
                   [&](const station::PortWorkEnded &) {},
                   [&](const station::LoggerFinished &e) { onFinished(e.visit); },
                   [&](const station::RecordLine &e) {
                       // Columns spaced, as a tab stop would run some of them together.
                       record_->appendPlainText(QString(e.line).replace(QLatin1Char('\t'), QLatin1String("   ")));
                   },
                   [&](const station::PortNotice &e) { onPortNotice(e); },
                   [&](const station::PortCleared &e) { rows.portCleared(e.port); },
                   [&](const station::StationNotice &e) { onStationNotice(e); },
                   [&](const station::StationNoticeCleared &e) { onStationNoticeCleared(e); },
                   [&](const station::SharedLoggerId &) {},
                   [&](const station::StopRequested &) {},
                   [&](const station::StationStopped &) {},
                   [&](const station::StoreWaiting &e) {
                       // Files waiting for the store belong to no row, so no model signal follows
                       // and the counts line is refreshed by hand.
                       storeWaiting_ = e;
                       onRowsChanged();
                   },
               },
               event);
}

// Reads the form as it stands. startStation calls it before its own checks, so it has to cope with
// any input and leaves complaints to that method. Steps are filled in for downloads only: with the
// clock or info file task `then` stays empty, even if boxes are still ticked.
station::Options StationWindow::options() const
{
    station::Options o;
    o.action = loggerAction();
    o.folder = QDir::toNativeSeparators(folder_->text().trimmed());
    o.store = store_->text().trimmed();
    o.storeEndpoint = storeEndpoint_->text().trimmed();
    o.recordFile = recordFile_->text();
    if (studyTask()) {
        // Taken from studySteps() and not from the boxes, which only mirror it.
        o.then = studySteps();
        o.study = study_;
        o.roster = roster_;
    } else if (o.action == station::LoggerAction::Download) {
        for (const auto &[step, box] : stepBoxes_)
            if (box->isChecked())
                o.then.add(step);
    }
    // A list that cannot be parsed is emptied here without a word; startStation parses the same
    // text again and refuses to start with the reason.
    QString why;
    if (!portsLike_->text().trimmed().isEmpty() && !parseUsbIdList(portsLike_->text().trimmed(), &o.portsLike, &why))
        o.portsLike.clear();
    o.skipPorts = listOf(skipPorts_->text());
    return o;
}

// The read-only field is also the value used: options() takes the record's path from it. Without a
// folder it stays empty.
void StationWindow::updateRecordFileName()
{
    const QString folder = folder_->text().trimmed();
    recordFile_->setText(folder.isEmpty() ? QString()
                                          : QDir::toNativeSeparators(QDir(folder).filePath(
                                              station::StationForWindow::defaultRecordFileName())));
}

// Recomputes everything from the task, the session's state and the study, so it may be called at
// any time and as often as needed. The step boxes are settled first, because the erase warning
// further down reads one of them.
void StationWindow::updateControls()
{
    const bool idle = !running_ && !stopping_;
    const bool download = loggerAction() == station::LoggerAction::Download;
    const bool forStudy = studyTask();
    // With a study its steps are fixed: their boxes ticked and not to be changed,
    // and as the person left them once another task is chosen.
    if (forStudy != boxesFixed_) {
        // Runs only when the task changes to or from a study; on every call it would save the
        // study's ticks over the person's. Example: Erase is unticked, a study is chosen, false is
        // saved and the box ticked; with another task chosen, it is unticked again.
        if (forStudy)
            boxesBeforeStudy_.clear();
        for (std::size_t i = 0; i < stepBoxes_.size(); ++i) {
            const auto &[step, box] = stepBoxes_[i];
            // Without this, setChecked would emit toggled and enter updateControls again before
            // boxesFixed_ is set, and the ticks would be saved a second time.
            const QSignalBlocker quiet(box);
            if (forStudy) {
                boxesBeforeStudy_.push_back(box->isChecked());
                box->setChecked(studySteps().has(step));
            } else {
                // Matched by position; a box without a saved tick is left unticked.
                box->setChecked(i < boxesBeforeStudy_.size() && boxesBeforeStudy_[i]);
            }
        }
        boxesFixed_ = forStudy;
    }
    for (const auto &[step, box] : stepBoxes_) {
        box->setEnabled(!forStudy);
        // A step that needs a study is offered only with one.
        box->setVisible(forStudy || !(station::stepRow(step).needs & station::NeedsStudy));
    }
    folder_->setEnabled(idle);
    store_->setEnabled(idle);
    storeEndpoint_->setEnabled(idle);
    browse_->setEnabled(idle);
    task_->setEnabled(idle);
    studyLabel_->setVisible(forStudy);
    studyLine_->setVisible(forStudy);
    studyLine_->setEnabled(idle);
    // A disabled parent disables its boxes whatever their own setting, so a running station or a
    // task without a download greys them all.
    thenBox_->setEnabled(idle && download);
    portsLike_->setEnabled(idle);
    skipPorts_->setEnabled(idle);
    // A study that cannot be read starts nothing.
    start_->setEnabled(idle && (!forStudy || studyUsable()));
    stop_->setEnabled(running_ && !stopping_);
    clear_->setEnabled(idle && model_->rowCount() > 0);
    // One ended visit is enough for a sheet, and it can be saved while the station runs.
    bool ended = false;
    for (const stationview::StationRow &r : model_->rows().rows())
        ended = ended || r.visit.has_value();
    saveSheet_->setEnabled(ended);
    // Erasing cannot be missed: in the title, in the taskbar, and across the window;
    // a study says there what it does with each logger, or why it cannot be used.
    const bool erasing = download && stepBox(station::Step::Erase)->isChecked();
    setWindowTitle(stationview::windowTitle(erasing));
    if (forStudy) {
        // A problem with the study or the roster takes the banner before the study's own text.
        // With no study file chosen there is neither, and the banner is hidden.
        const QString problem = stationview::studyProblemText(studyError_, rosterError_);
        if (!problem.isEmpty())
            eraseBanner_->setText(problem);
        else if (study_)
            eraseBanner_->setText(stationview::studyBannerText(*study_, studySteps(), roster_));
        eraseBanner_->setVisible(!problem.isEmpty() || study_);
    } else {
        eraseBanner_->setText(stationview::eraseBannerText());
        eraseBanner_->setVisible(erasing);
    }
}

// Writes the one line in the status bar, replacing whatever message startStation or saveSheet left
// there.
void StationWindow::updateStatus()
{
    QString text;
    // The first match wins, so the order counts: running_ stays true while the station stops, and
    // a test of it first would hide the stopping text. The unusable folder comes before plain
    // running for the same reason.
    if (stopping_)
        text = QStringLiteral("Stopping: waiting for the loggers to close their files");
    else if (running_ && stationNotices_.contains(station::StationNotice::FolderUnusable))
        text = QStringLiteral("Running, but no new logger is started: the folder cannot take files");
    else if (running_)
        text = QStringLiteral("Running: plug the loggers in");
    else if (studyTask() && studyFile_->text().trimmed().isEmpty())
        text = QStringLiteral("Choose the study file, then Start");
    else if (studyTask() && !studyUsable())
        text = QStringLiteral("Start needs a study file and a roster that can be read: see above");
    else if (model_->rowCount() > 0)
        text = QStringLiteral("Stopped");
    else
        text = QStringLiteral("Choose the folder and what to do with each logger, then Start");
    stationMessage_->setText(text);
}

// Checks the form, starts the core, and only after that succeeds remembers the form and changes
// the state. Each way out before then returns false and leaves the station idle.
bool StationWindow::startStation()
{
    if (running_ || stopping_)
        return false;
    if (studyTask()) {
        // Read again: the file may have changed since it was picked.
        loadStudyFiles();
        // No message box here: loadStudyFiles has just put the reason into the banner or the
        // status line.
        if (!studyUsable())
            return false;
    }
    const station::Options o = options();
    QString why;
    // Filled only to test the text; the list that is used is already in `o`.
    QStringList ids;
    if (o.folder.isEmpty() || !QFileInfo(o.folder).isDir())
        why = o.folder.isEmpty() ? QStringLiteral("No folder is chosen for the files.")
                                 : QStringLiteral("The folder %1 does not exist.").arg(o.folder);
    else if (!portsLike_->text().trimmed().isEmpty() && !parseUsbIdList(portsLike_->text().trimmed(), &ids, &why))
        why = QStringLiteral("The USB devices to try are not understood: %1. Give vendor:product IDs of four "
                             "hexadecimal digits each, separated by commas, as 0403:6001, 2341:0043.")
                  .arg(why);
    if (!why.isEmpty()) {
        // Stays readable after the message box is closed, until the next updateStatus.
        stationMessage_->setText(why);
        Interaction::current().critical(this, QStringLiteral("TolmirStation"), why);
        return false;
    }
    QString error;
    // The table of the session that ended stays; the loggers that come again update their rows.
    stationNotices_.clear();
    // Emptied before the core starts, so that a notice raised while it starts is kept.
    stationBanner_->hide();
    if (!calls_.start(o, &error)) {
        const QString text = QStringLiteral("The station could not start: %1").arg(error);
        stationMessage_->setText(text);
        Interaction::current().critical(this, QStringLiteral("TolmirStation"), text);
        return false;
    }
    // Reached only after a start that worked, so a mistyped folder or port list does not come back
    // at the next run.
    remember(FOLDER_KEY, o.folder);
    remember(STORE_KEY, o.store);
    remember(STORE_ENDPOINT_KEY, o.storeEndpoint);
    remember(PORTS_LIKE_KEY, portsLike_->text().trimmed());
    remember(SKIP_PORTS_KEY, skipPorts_->text().trimmed());
    if (studyTask()) {
        remember(STUDY_FILE_KEY, studyFile_->text().trimmed());
        remember(ROSTER_FILE_KEY, rosterFile_->text().trimmed());
    }
    running_ = true;
    // Visits of an earlier session must not lead to an "all done" in this one.
    endedSinceIdle_ = false;
    updateControls();
    updateStatus();
    overallTimer_->start();
    table_->setFocus();
    // main passes this on to SessionEnd::setBusy, which makes a log-out wait for the files;
    // onStopped sends the matching false.
    emit runningChanged(true);
    return true;
}

// Only asks for the stop and returns. The window stays in the stopping state until the core
// reports back through onStopped; a second call meanwhile does nothing.
void StationWindow::stopStation()
{
    if (!running_ || stopping_)
        return;
    // Set before the request: if the core answered within requestStop, onStopped would clear the
    // flags, and setting this one afterwards would leave the window stopping for good.
    stopping_ = true;
    idleTimer_->stop();
    updateControls();
    updateStatus();
    calls_.requestStop();
}

// Ends the session, whether the person asked for it or the core stopped by itself. The flags are
// cleared before the rows are told, because their change can lead to onRowsChanged, which must not
// start the idle timer again.
void StationWindow::onStopped()
{
    const bool wasRunning = running_ || stopping_;
    running_ = stopping_ = false;
    idleTimer_->stop();
    overallTimer_->stop();
    model_->rows().stopped();
    updateControls();
    updateStatus();
    // Sent only if a session was on, so that true and false come in pairs, and before the close
    // below, so that a waiting log-out is let go first.
    if (wasRunning)
        emit runningChanged(false);
    // Deferred to the next turn of the event loop, so that the close does not run inside the
    // core's signal. closeEvent finds both flags false and accepts.
    if (closeWhenStopped_)
        QTimer::singleShot(0, this, &QWidget::close);
}

// Empties the table and the record pane; the record file on disk is not touched. updateControls
// then turns off this button and the sheet's, as no row is left.
void StationWindow::clearTable()
{
    if (running_ || stopping_)
        return;
    model_->clear();
    record_->clear();
    updateControls();
    updateStatus();
}

// Closes without a question, from any state. Idle, the window closes on the next turn of the event
// loop; running, the stop begins; already stopping, the flag alone is enough, as onStopped looks
// at it. Calling it twice does no harm.
void StationWindow::endSession()
{
    closeWhenStopped_ = true;
    if (running_)
        stopStation();
    else if (!stopping_)
        QTimer::singleShot(0, this, &QWidget::close);
}

// A close while the station runs is turned down, becomes a stop, and is repeated by onStopped. The
// flag closeWhenStopped_ carries the wish across and also means that the question is settled, so a
// second click on the close button does not ask again.
void StationWindow::closeEvent(QCloseEvent *event)
{
    if (!running_ && !stopping_) {
        event->accept();
        return;
    }
    if (!closeWhenStopped_) {
        // Only downloads under way are worth a question; a station waiting for loggers just stops.
        if (model_->rows().counts().working > 0) {
            const bool yes = Interaction::current().questionDefaultNo(
                this, QStringLiteral("Close TolmirStation"),
                QStringLiteral("Loggers are being downloaded. Stop them and close the window?\n\n"
                               "Each logger keeps what it has; plug it in again later to continue."));
            if (!yes) {
                event->ignore();
                return;
            }
        }
        closeWhenStopped_ = true;
    }
    // The window closes once stopped() says every file is closed.
    event->ignore();
    // If the person has already pressed Stop, this returns at once and the flag does the rest.
    stopStation();
}

// Enters the visit into the table and notifies if a person must come. The row number is used at
// once, since a later insertion or removal could shift it.
void StationWindow::onFinished(const station::Visit &visit)
{
    const int row = model_->rows().loggerFinished(visit);
    // Allows the next "all done"; onRowsChanged then starts the idle wait, at the latest on the
    // next tick of overallTimer_.
    endedSinceIdle_ = true;
    saveSheet_->setEnabled(true);
    const stationview::StationRow &r = model_->rows().rows().at(row);
    // One notification for each logger that needs a person; the others are told together.
    if (r.needsPerson())
        alert(stationview::notificationText(r));
}

// Notifies once for each port and kind of trouble. The same kind told again for a port only
// updates the row; another kind on that port, say refused after being held, is news again.
void StationWindow::onPortNotice(const station::PortNotice &notice)
{
    // Has to be looked up before portNotice() below changes the rows, or each notice would seem
    // known.
    const auto &rows = model_->rows().rows();
    bool known = false;
    for (const stationview::StationRow &r : rows)
        known = known || (r.state == stationview::RowState::Port && r.port == notice.port && r.notice && r.notice->kind == notice.kind);
    model_->rows().portNotice(notice);
    if (known)
        return;
    // Searched again, as the notice may have added the row or changed its text.
    for (const stationview::StationRow &r : model_->rows().rows())
        if (r.state == stationview::RowState::Port && r.port == notice.port)
            alert(stationview::notificationText(r));
}

// Keeps one text for each kind of notice and shows them together, one to a line, so that a second
// problem does not hide the first.
void StationWindow::onStationNotice(const station::StationNotice &notice)
{
    const QString text = stationview::stationNoticeText(notice);
    // Compared before the insert. A kind not yet present gives an empty text and so counts as new;
    // the same text repeated updates the banner without another notification.
    const bool isNew = stationNotices_.value(notice.kind) != text;
    stationNotices_.insert(notice.kind, text);
    stationBanner_->setText(QStringList(stationNotices_.values()).join(QLatin1Char('\n')));
    stationBanner_->show();
    // A folder that cannot take files changes the status line as well as the banner.
    updateStatus();
    if (isNew)
        alert(text);
}

// Takes away one kind and leaves the others standing; the banner goes with the last of them.
void StationWindow::onStationNoticeCleared(const station::StationNoticeCleared &cleared)
{
    stationNotices_.remove(cleared.kind);
    stationBanner_->setText(QStringList(stationNotices_.values()).join(QLatin1Char('\n')));
    stationBanner_->setVisible(!stationNotices_.isEmpty());
    updateStatus();
}

// Runs on a row's news, on each tick of overallTimer_ and when the store's backlog changes, so it
// must be cheap and harmless to repeat. That is why the idle timer is started only if it is not
// active yet: restarted on every tick, its wait would begin anew each second.
void StationWindow::onRowsChanged()
{
    const stationview::StationCounts counts = model_->rows().counts();
    // Counts of nothing say nothing.
    QStringList line;
    if (counts.seen + counts.ports > 0)
        line << counts.text();
    if (storeWaiting_.files > 0)
        line << stationview::storeWaitingText(storeWaiting_.files, storeWaiting_.bytes);
    counts_->setText(line.join(QStringLiteral("; ")));
    overall_->setText(stationview::overallText(counts, model_->rows().secondsLeft()));
    // Rows come and go without a call to updateControls, so this button is followed up here.
    clear_->setEnabled(!running_ && !stopping_ && model_->rowCount() > 0);
    // Refreshes the selected row's text, which may be the row that changed.
    showDetails();
    // "All loggers done" once the station has had no logger at work for a while:
    // loggers plugged in one after the other do not each end the batch.
    if (!running_ || stopping_ || counts.working > 0)
        idleTimer_->stop();
    else if (endedSinceIdle_ && !idleTimer_->isActive())
        idleTimer_->start();
}

// Tests the conditions again, as they may have changed since the timer was started. Clearing the
// flag gives one notification a batch: after ten loggers end and it has fired, it stays quiet
// until another visit finishes.
void StationWindow::onIdle()
{
    const stationview::StationCounts counts = model_->rows().counts();
    if (!running_ || stopping_ || counts.working > 0 || !endedSinceIdle_)
        return;
    endedSinceIdle_ = false;
    alert(stationview::allDoneText(counts));
}

// With Notify off nothing leaves this method, the alerted signal included; banners and rows show
// the news all the same.
void StationWindow::alert(const QString &text)
{
    if (!notify_->isChecked())
        return;
    // A station is left alone: the taskbar entry flashes, the tray says what.
    QApplication::alert(this);
    if (tray_)
        tray_->showMessage(QStringLiteral("TolmirStation"), text);
    emit alerted(text);
}

// Gives the selected row as a row of the model, whatever the sorting, or -1 if nothing is
// selected.
int StationWindow::currentRow() const
{
    const QModelIndex current = sorted_->mapToSource(table_->selectionModel()->currentIndex());
    return current.isValid() && current.row() < model_->rowCount() ? current.row() : -1;
}

// Shows the selected row's details, with the port alone as title when the row has no logger ID.
void StationWindow::showDetails()
{
    const int row = currentRow();
    if (row < 0) {
        details_->clear();
        return;
    }
    const stationview::StationRow &r = model_->rows().rows().at(row);
    const QString title = r.loggerId.isEmpty() ? r.port : QStringLiteral("Logger %1 on %2").arg(r.loggerId, r.port);
    const QString text = title + QLatin1Char('\n') + r.details();
    // This runs every second while the station does; setting an equal text would throw away the
    // reader's scroll position and selection each time.
    if (details_->toPlainText() != text)
        details_->setPlainText(text);
}

void StationWindow::openFolder()
{
    // The selected logger's files' folder, else the station's folder.
    QString folder = folder_->text().trimmed();
    // The first file stands for all of the row's files. A row without files, or no selection,
    // leaves the station's folder.
    const int row = currentRow();
    if (row >= 0 && !model_->rows().rows().at(row).files.isEmpty())
        folder = QFileInfo(model_->rows().rows().at(row).files.first().path).absolutePath();
    if (!Interaction::current().openFile(folder))
        Interaction::current().critical(this, QStringLiteral("TolmirStation"),
                                        QStringLiteral("No program could open the folder %1.")
                                            .arg(QDir::toNativeSeparators(folder)));
}

// Cancelling gives an empty text and changes nothing. The new text updates the record's path
// through textChanged; the folder is remembered only when the station starts.
void StationWindow::browse()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the files"), folder_->text());
    if (!chosen.isEmpty())
        folder_->setText(QDir::toNativeSeparators(chosen));
}

// Setting the text loads the file through textChanged. Picking the same path again changes no text
// and loads nothing; startStation reads the file anew in any case.
void StationWindow::browseStudy()
{
    const QString chosen = dialogs_.open(this, QStringLiteral("Study file"), studyFile_->text().trimmed(),
                                         QStringLiteral("Study files (*.json);;All files (*)"));
    if (chosen.isEmpty())
        return;
    studyFile_->setText(QDir::toNativeSeparators(chosen));
    remember(STUDY_FILE_KEY, studyFile_->text());
}

void StationWindow::browseRoster()
{
    // Without a roster yet, the dialog opens in the study file's folder.
    const QString start = rosterFile_->text().trimmed().isEmpty()
                              ? QFileInfo(studyFile_->text().trimmed()).absolutePath()
                              : rosterFile_->text().trimmed();
    const QString chosen =
        dialogs_.open(this, QStringLiteral("Roster"), start, QStringLiteral("Rosters (*.csv);;All files (*)"));
    if (chosen.isEmpty())
        return;
    rosterFile_->setText(QDir::toNativeSeparators(chosen));
    remember(ROSTER_FILE_KEY, rosterFile_->text());
}

// Reads both files anew whenever either path changes, so while a path is being typed the banner
// may report a file that cannot be read.
void StationWindow::loadStudyFiles()
{
    // Everything is dropped first, so an emptied path or a failed load cannot leave the earlier
    // study in use.
    study_.reset();
    roster_.reset();
    studyError_.clear();
    rosterError_.clear();
    const QString studyPath = studyFile_->text().trimmed();
    if (!studyPath.isEmpty()) {
        const study::StudyLoad load = study::loadStudy(studyPath);
        study_ = load.study;
        studyError_ = load.error;
    }
    const QString rosterPath = rosterFile_->text().trimmed();
    if (!rosterPath.isEmpty()) {
        const study::RosterLoad load = study::loadRoster(rosterPath);
        roster_ = load.roster;
        rosterError_ = load.error;
    }
    updateControls();
    updateStatus();
}

// The roster is optional but not ignored: an empty path leaves no error and passes, while a roster
// that cannot be read blocks the start even if the study is good.
bool StationWindow::studyUsable() const
{
    return study_ && studyError_.isEmpty() && rosterError_.isEmpty();
}

bool StationWindow::studyTask() const
{
    return task_->currentData().toInt() == STUDY_TASK;
}

// STUDY_TASK is no LoggerAction, so it is turned into Download before the cast could see it.
station::LoggerAction StationWindow::loggerAction() const
{
    return studyTask() ? station::LoggerAction::Download : station::LoggerAction(task_->currentData().toInt());
}

// The one place that says what a study does to a logger. The boxes, the banner and the options all
// take it from here, so what is shown is what is asked of the core.
station::ThenSteps StationWindow::studySteps()
{
    return station::ThenSteps{station::Step::Erase, station::Step::Configure, station::Step::SetClock,
                              station::Step::StartLogging};
}

void StationWindow::readyForStudy(const QString &studyFile, const QString &rosterFile)
{
    // A file named relative to where the program started, kept as a whole path:
    // remembered, it is found again from anywhere.
    const auto whole = [](const QString &path) {
        // An empty path has to stay empty, since made absolute it would name the current folder.
        // Started in D:\trial, study.json becomes D:\trial\study.json.
        return path.isEmpty() ? path : QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    };
    // Silenced so that the new study is not loaded with the old roster in between; loadStudyFiles
    // reads the pair once at the end. An empty rosterFile also clears a roster remembered from an
    // earlier run, which would otherwise apply to this study.
    const QSignalBlocker quiet(studyFile_), quietToo(rosterFile_);
    studyFile_->setText(whole(studyFile));
    rosterFile_->setText(whole(rosterFile));
    task_->setCurrentIndex(task_->findData(STUDY_TASK));
    loadStudyFiles();
}

// Returns true only when the PDF is written; no ended visit, a cancelled dialog and a failed write
// all give false, and the last is also shown in a message.
bool StationWindow::saveSheet()
{
    QList<station::Visit> latest;
    // Rows without an ended visit are left out, as are loggers still on their first one. Each row
    // holds one visit, so no logger comes twice.
    for (const stationview::StationRow &r : model_->rows().rows())
        if (r.visit)
            latest << *r.visit;
    if (latest.isEmpty())
        return false;
    // The first study name found serves for the file: "Gait" suggests Gait-sheet.pdf.
    QString studyName;
    for (const station::Visit &v : latest)
        if (v.readiness && studyName.isEmpty())
            studyName = v.readiness->study;
    const QString base = studyName.isEmpty() ? QStringLiteral("TolmirStation-sheet.pdf")
                                             : QStringLiteral("%1-sheet.pdf").arg(studyName);
    QString path = dialogs_.save(this, QStringLiteral("Save sheet as PDF"),
                                 QDir(folder_->text().trimmed()).filePath(base), QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return false;
    // Adds the ending only when there is none: "sheet" becomes sheet.pdf, while sheet.txt stays as
    // typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    const QList<station::SheetRow> sheet = station::sheetRows(latest);
    QString error;
    if (!station::writeSheetPdf(sheet, station::sheetTitle(sheet), path, &error)) {
        const QString text = QStringLiteral("The sheet could not be saved: %1").arg(error);
        stationMessage_->setText(text);
        Interaction::current().critical(this, QStringLiteral("TolmirStation"), text);
        return false;
    }
    stationMessage_->setText(QStringLiteral("Sheet saved: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

// Gives null for a step that has no box in the step table. Erase must keep its box there, as
// updateControls reads it each time.
QCheckBox *StationWindow::stepBox(station::Step step) const
{
    for (const auto &[boxStep, box] : stepBoxes_)
        if (boxStep == step)
            return box;
    return nullptr;
}

// Asks only when a box is ticked and its step has a question. A no unticks the box again, which
// emits toggled but not clicked, so this method is not entered a second time.
void StationWindow::stepTicked(station::Step step, bool on)
{
    const station::StepRow &row = station::stepRow(step);
    if (on && row.boxQuestion) {
        const bool yes = Interaction::current().questionDefaultNo(this, QString::fromUtf8(row.boxQuestionTitle),
                                                                  QString::fromUtf8(row.boxQuestion));
        if (!yes)
            stepBox(step)->setChecked(false);
    }
    updateControls();
}

} // namespace stationwindow
