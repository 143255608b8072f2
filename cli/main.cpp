// tolmir: the logger's device commands and downloads from the command line.
#include "cli/run.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolmir"));
    return cli::run(QCoreApplication::arguments().mid(1));
}
