#include "invocation.h"

#include "views/setting_words.h"

namespace station {

QStringList allowedValues(const QString &option)
{
    return overview::settingWords(option);
}

} // namespace station
