// tolmir: the logger's device commands and downloads from the command line.
#include "cli/run.h"
#include "cli/sheet_command.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A PDF page needs fonts, which come with a GUI application: one that
    // shows nothing, so that it also runs where there is no display.
    std::unique_ptr<QCoreApplication> app;
    if (cli::wantsPdf(arguments)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("tolmir"));
    return cli::run(QCoreApplication::arguments().mid(1));
}
