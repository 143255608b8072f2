#include "invocation.h"

#include "views/info_text.h"
#include "views/setting_words.h"

#include <QDir>

namespace station {

QStringList allowedValues(const QString &option)
{
    return overview::settingWords(option);
}

QString Invocation::filesFolder() const
{
    const QString top = dir.isEmpty() ? info::documentsFolder() : dir;
    // A study's name is held to characters a folder name may have.
    if (command != Command::Download || !study)
        return top;
    return QDir::toNativeSeparators(QDir(top).filePath(study->name));
}

} // namespace station
