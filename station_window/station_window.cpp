#include "station_window.h"

#include "app/interaction.h"
#include "progress_delegate.h"
#include "station_table_model.h"
#include "ui/interface_font.h"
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
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace stationwindow {

namespace {
const char *const FOLDER_KEY = "folder";
// The record pane keeps the latest lines; the record file keeps them all.
constexpr int RECORD_PANE_LINES = 10000;
// 9 points at 96 dpi.
constexpr int STATION_FONT_PIXELS = 12;

QString reportName(const station::LoggerReport &r)
{
    return r.loggerId.isEmpty() ? QStringLiteral("The logger on %1").arg(r.port)
                                : QStringLiteral("Logger %1").arg(r.loggerId);
}
} // namespace

QFont stationFont()
{
    QFont font = interfaceFont();
    font.setPixelSize(STATION_FONT_PIXELS);
    return font;
}

QString rememberedFolder()
{
    // QSettings' default format, so that a test can put the settings elsewhere.
    return QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Tolmir"),
                     QStringLiteral("TolmirStation"))
        .value(QLatin1String(FOLDER_KEY))
        .toString();
}

void rememberFolder(const QString &folder)
{
    QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Tolmir"),
              QStringLiteral("TolmirStation"))
        .setValue(QLatin1String(FOLDER_KEY), folder);
}

StationWindow::StationWindow(station::StationCore &core, const QString &folder, QWidget *parent)
    : QMainWindow(parent), core_(core)
{
    calls_.start = [this](const station::Options &o, QString *error) { return core_.start(o, error); };
    calls_.requestStop = [this] { core_.requestStop(); };
    model_ = new StationTableModel(this);
    buildWidgets();
    connectCore();

    QString chosen = folder;
    if (chosen.isEmpty())
        chosen = rememberedFolder();
    if (chosen.isEmpty())
        chosen = info::documentsFolder();
    folder_->setText(QDir::toNativeSeparators(chosen));
    updateRecordFileName();
    updateControls();
}

StationWindow::~StationWindow() = default;

void StationWindow::buildWidgets()
{
    setWindowTitle(QStringLiteral("TolmirStation"));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    // What to do: the folder, the task, the steps after a download, Start and Stop.
    auto *form = new QGridLayout;
    auto *folderLabel = new QLabel(QStringLiteral("&Folder:"), central);
    folder_ = new QLineEdit(central);
    folder_->setObjectName(QStringLiteral("folder"));
    folderLabel->setBuddy(folder_);
    browse_ = new QPushButton(QStringLiteral("&Browse..."), central);
    browse_->setObjectName(QStringLiteral("browse"));
    form->addWidget(folderLabel, 0, 0);
    form->addWidget(folder_, 0, 1);
    form->addWidget(browse_, 0, 2);

    auto *taskLabel = new QLabel(QStringLiteral("&With each logger:"), central);
    task_ = new QComboBox(central);
    task_->setObjectName(QStringLiteral("task"));
    task_->addItem(QStringLiteral("Download every sensor"), int(station::Task::Download));
    task_->addItem(QStringLiteral("Read the info file"), int(station::Task::InfoFile));
    task_->addItem(QStringLiteral("Set the clock"), int(station::Task::SetClock));
    taskLabel->setBuddy(task_);
    form->addWidget(taskLabel, 1, 0);
    form->addWidget(task_, 1, 1, Qt::AlignLeft);

    auto *thenBox = new QGroupBox(QStringLiteral("After a complete, verified download"), central);
    thenBox->setObjectName(QStringLiteral("then"));
    thenBox_ = thenBox;
    auto *thenLayout = new QHBoxLayout(thenBox);
    erase_ = new QCheckBox(QStringLiteral("&Erase the recorded data"), thenBox);
    erase_->setObjectName(QStringLiteral("erase"));
    setClock_ = new QCheckBox(QStringLiteral("Set the &clock"), thenBox);
    setClock_->setObjectName(QStringLiteral("setClock"));
    startLogging_ = new QCheckBox(QStringLiteral("Switch &logging on"), thenBox);
    startLogging_->setObjectName(QStringLiteral("startLogging"));
    thenLayout->addWidget(erase_);
    thenLayout->addWidget(setClock_);
    thenLayout->addWidget(startLogging_);
    thenLayout->addStretch();
    form->addWidget(thenBox, 2, 0, 1, 3);

    start_ = new QPushButton(QStringLiteral("&Start"), central);
    start_->setObjectName(QStringLiteral("start"));
    start_->setDefault(true);
    stop_ = new QPushButton(QStringLiteral("S&top"), central);
    stop_->setObjectName(QStringLiteral("stop"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    auto *recordLabel = new QLabel(QStringLiteral("Record file:"), central);
    recordFile_ = new QLineEdit(central);
    recordFile_->setObjectName(QStringLiteral("recordFile"));
    recordFile_->setReadOnly(true);
    recordLabel->setBuddy(recordFile_);
    buttons->addSpacing(12);
    buttons->addWidget(recordLabel);
    buttons->addWidget(recordFile_, 1);
    form->addLayout(buttons, 3, 0, 1, 3);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);

    // The loggers, then the selected one's details beside the record.
    table_ = new QTableView(central);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setItemDelegateForColumn(StationTableModel::ActivityColumn, new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    QHeaderView *header = table_->horizontalHeader();
    header->setSectionResizeMode(StationTableModel::PortColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::LoggerColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::ActivityColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(StationTableModel::FilesColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(StationTableModel::OutcomeColumn, QHeaderView::Interactive);
    const QFontMetrics fm(font());
    // Room for the longest outcome that is not a failure's reason.
    header->resizeSection(StationTableModel::OutcomeColumn,
                          fm.horizontalAdvance(QStringLiteral("Interrupted: plug it in again to continue")) + 24);

    auto *detailsBox = new QGroupBox(QStringLiteral("Details"), central);
    auto *detailsLayout = new QVBoxLayout(detailsBox);
    details_ = new QPlainTextEdit(detailsBox);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->setPlaceholderText(QStringLiteral("Select a logger in the table"));
    openFolder_ = new QPushButton(QStringLiteral("&Open folder"), detailsBox);
    openFolder_->setObjectName(QStringLiteral("openFolder"));
    detailsLayout->addWidget(details_);
    detailsLayout->addWidget(openFolder_, 0, Qt::AlignLeft);

    auto *recordBox = new QGroupBox(QStringLiteral("Record"), central);
    auto *recordLayout = new QVBoxLayout(recordBox);
    record_ = new QPlainTextEdit(recordBox);
    record_->setObjectName(QStringLiteral("record"));
    record_->setReadOnly(true);
    record_->setLineWrapMode(QPlainTextEdit::NoWrap);
    record_->setMaximumBlockCount(RECORD_PANE_LINES);
    recordLayout->addWidget(record_);

    auto *lower = new QSplitter(Qt::Horizontal, central);
    lower->addWidget(detailsBox);
    lower->addWidget(recordBox);
    lower->setStretchFactor(0, 1);
    lower->setStretchFactor(1, 1);
    auto *split = new QSplitter(Qt::Vertical, central);
    split->addWidget(table_);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    stationMessage_ = new QLabel(this);
    stationMessage_->setObjectName(QStringLiteral("stationMessage"));
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("counts"));
    statusBar()->addWidget(stationMessage_, 1);
    statusBar()->addPermanentWidget(counts_);
    counts_->setText(model_->rows().counts().text());

    // The keyboard goes through the window top to bottom; Return starts.
    setTabOrder(folder_, browse_);
    setTabOrder(browse_, task_);
    setTabOrder(task_, erase_);
    setTabOrder(erase_, setClock_);
    setTabOrder(setClock_, startLogging_);
    setTabOrder(startLogging_, start_);
    setTabOrder(start_, stop_);
    setTabOrder(stop_, recordFile_);
    setTabOrder(recordFile_, table_);
    setTabOrder(table_, details_);
    setTabOrder(details_, openFolder_);
    setTabOrder(openFolder_, record_);
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (start_->isEnabled())
                startStation();
        });
    }

    connect(browse_, &QPushButton::clicked, this, &StationWindow::browse);
    connect(folder_, &QLineEdit::textChanged, this, &StationWindow::updateRecordFileName);
    connect(task_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &StationWindow::updateControls);
    connect(erase_, &QCheckBox::clicked, this, &StationWindow::eraseToggled);
    connect(start_, &QPushButton::clicked, this, &StationWindow::startStation);
    connect(stop_, &QPushButton::clicked, this, &StationWindow::stopStation);
    connect(openFolder_, &QPushButton::clicked, this, &StationWindow::openFolder);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &StationWindow::showDetails);
    connect(model_, &StationTableModel::rowsChanged, this, [this] {
        counts_->setText(model_->rows().counts().text());
        showDetails();
    });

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
    resize(980, 680);
    start_->setFocus();
}

void StationWindow::connectCore()
{
    stationview::StationRows &rows = model_->rows();
    connect(&core_, &station::StationCore::portBusy, this,
            [&rows](const QString &port, const QString &message) { rows.portBusy(port, message); });
    connect(&core_, &station::StationCore::portFreed, this, [&rows](const QString &port) { rows.portFreed(port); });
    connect(&core_, &station::StationCore::loggerStarted, this,
            [&rows](const QString &port, const QString &id) { rows.loggerStarted(port, id); });
    connect(&core_, &station::StationCore::sensorProgress, this,
            [&rows](const QString &port, const QString &id, const QString &sensor, qint64 block, qint64 total) {
                rows.sensorProgress(port, id, sensor, block, total);
            });
    connect(&core_, &station::StationCore::loggerMessage, this,
            [&rows](const QString &port, const QString &id, const QString &line) {
                rows.loggerMessage(port, id, line);
            });
    connect(&core_, &station::StationCore::loggerResult, this,
            [&rows](const QString &port, const QString &id, const QString &line) {
                rows.loggerResult(port, id, line);
            });
    connect(&core_, &station::StationCore::loggerFinished, this, &StationWindow::onFinished);
    connect(&core_, &station::StationCore::recordLine, this,
            [this](const QString &line) {
                // The record file's columns are tab-separated; here they are
                // spaced, as a tab stop would run some of them together.
                record_->appendPlainText(QString(line).replace(QLatin1Char('\t'), QLatin1String("   ")));
            });
    connect(&core_, &station::StationCore::message, this,
            [this](const QString &line) { stationMessage_->setText(line); });
    connect(&core_, &station::StationCore::stopped, this, &StationWindow::onStopped);
}

station::Options StationWindow::options() const
{
    station::Options o;
    o.task = station::Task(task_->currentData().toInt());
    o.folder = QDir::toNativeSeparators(folder_->text().trimmed());
    o.recordFile = recordFile_->text();
    if (o.task == station::Task::Download) {
        o.then.erase = erase_->isChecked();
        o.then.setClock = setClock_->isChecked();
        o.then.startLogging = startLogging_->isChecked();
    }
    return o;
}

void StationWindow::updateRecordFileName()
{
    const QString folder = folder_->text().trimmed();
    recordFile_->setText(folder.isEmpty() ? QString()
                                          : QDir::toNativeSeparators(QDir(folder).filePath(
                                              station::StationCore::defaultRecordFileName())));
}

void StationWindow::updateControls()
{
    const bool idle = !running_ && !stopping_;
    folder_->setEnabled(idle);
    browse_->setEnabled(idle);
    task_->setEnabled(idle);
    thenBox_->setEnabled(idle && station::Task(task_->currentData().toInt()) == station::Task::Download);
    start_->setEnabled(idle);
    stop_->setEnabled(running_ && !stopping_);
}

bool StationWindow::startStation()
{
    if (running_ || stopping_)
        return false;
    const station::Options o = options();
    if (o.folder.isEmpty() || !QFileInfo(o.folder).isDir()) {
        const QString why = o.folder.isEmpty() ? QStringLiteral("No folder is chosen for the files.")
                                               : QStringLiteral("The folder %1 does not exist.").arg(o.folder);
        stationMessage_->setText(why);
        Interaction::current().critical(this, QStringLiteral("TolmirStation"), why);
        return false;
    }
    QString error;
    model_->clear();
    record_->clear();
    if (!calls_.start(o, &error)) {
        const QString why = QStringLiteral("The station could not start: %1").arg(error);
        stationMessage_->setText(why);
        Interaction::current().critical(this, QStringLiteral("TolmirStation"), why);
        return false;
    }
    rememberFolder(o.folder);
    running_ = true;
    updateControls();
    table_->setFocus();
    emit runningChanged(true);
    return true;
}

void StationWindow::stopStation()
{
    if (!running_ || stopping_)
        return;
    stopping_ = true;
    updateControls();
    stationMessage_->setText(QStringLiteral("Stopping: waiting for the loggers to close their files"));
    calls_.requestStop();
}

void StationWindow::onStopped()
{
    const bool wasRunning = running_ || stopping_;
    running_ = stopping_ = false;
    model_->rows().stopped();
    updateControls();
    if (wasRunning) {
        stationMessage_->setText(QStringLiteral("Stopped: %1").arg(model_->rows().counts().text()));
        emit runningChanged(false);
    }
    if (closeWhenStopped_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void StationWindow::endSession()
{
    closeWhenStopped_ = true;
    if (running_)
        stopStation();
    else if (!stopping_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (!running_ && !stopping_) {
        event->accept();
        return;
    }
    if (!closeWhenStopped_) {
        const bool yes = Interaction::current().question(
            this, QStringLiteral("Close TolmirStation"),
            QStringLiteral("The station is running. Stop it and close the window?\n\n"
                           "Downloads stop at the next block boundary and every file keeps its whole "
                           "blocks; plug a logger in again later to continue it."));
        if (!yes) {
            event->ignore();
            return;
        }
        closeWhenStopped_ = true;
    }
    // The window closes once stopped() says every file is closed.
    event->ignore();
    stopStation();
}

void StationWindow::onFinished(const station::LoggerReport &report)
{
    model_->rows().loggerFinished(report);
    const int row = [&] {
        const auto &rows = model_->rows().rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].state != stationview::RowState::Held && rows[i].port == report.port
                && rows[i].loggerId == report.loggerId)
                return i;
        return -1;
    }();
    if (row < 0 || report.outcome == station::Outcome::Stopped)
        return;
    const stationview::StationRow &r = model_->rows().rows().at(row);
    alert(QStringLiteral("%1: %2").arg(reportName(report), r.outcome));
}

void StationWindow::alert(const QString &text)
{
    // A station is left alone: the taskbar entry flashes, the tray says which logger.
    QApplication::alert(this);
    if (tray_)
        tray_->showMessage(QStringLiteral("TolmirStation"), text);
    emit alerted(text);
}

void StationWindow::showDetails()
{
    const QModelIndex current = table_->selectionModel()->currentIndex();
    const auto &rows = model_->rows().rows();
    if (!current.isValid() || current.row() >= rows.size()) {
        details_->clear();
        return;
    }
    const QString text = rows.at(current.row()).details();
    if (details_->toPlainText() != text)
        details_->setPlainText(text);
}

void StationWindow::openFolder()
{
    // The selected logger's files' folder, else the station's folder.
    QString folder = folder_->text().trimmed();
    const QModelIndex current = table_->selectionModel()->currentIndex();
    const auto &rows = model_->rows().rows();
    if (current.isValid() && current.row() < rows.size() && !rows.at(current.row()).files.isEmpty())
        folder = QFileInfo(rows.at(current.row()).files.first().path).absolutePath();
    if (!Interaction::current().openFile(folder))
        Interaction::current().critical(this, QStringLiteral("TolmirStation"),
                                        QStringLiteral("No program could open the folder %1.")
                                            .arg(QDir::toNativeSeparators(folder)));
}

void StationWindow::browse()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the files"), folder_->text());
    if (!chosen.isEmpty())
        folder_->setText(QDir::toNativeSeparators(chosen));
}

void StationWindow::eraseToggled(bool on)
{
    if (!on)
        return;
    const bool yes = Interaction::current().question(
        this, QStringLiteral("Erase after download"),
        QStringLiteral("Erase each logger's recorded data once every one of its files is complete, "
                       "compared with the logger and on the disk?\n\n"
                       "A logger whose download failed, was interrupted or was stopped is never erased."));
    if (!yes)
        erase_->setChecked(false);
}

} // namespace stationwindow
