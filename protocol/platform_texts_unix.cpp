#include "platform_texts.h"

#include <QDir>
#include <QTextCodec>

namespace platform {

const char *makeFolderCommand() { return "mkdir -p \"%1\""; }

QTextCodec *textFileCodec() { return QTextCodec::codecForName("UTF-8"); }

QString documentsFolder() { return QDir(QDir::homePath()).filePath(QStringLiteral("Documents")); }

} // namespace platform
