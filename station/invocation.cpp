/*
 * Holds the words that the settings options accept and looks them up by option name.
 */
#include "invocation.h"

#include <QPair>
#include <QVector>

namespace station {

QStringList allowedValues(const QString &option)
{
    // Made on first use, so that tables of other files built before main()
    // may ask for them.
    static const QStringList onOff = {QStringLiteral("off"), QStringLiteral("on")};
    // Position carries meaning: a word's place is the index stored in ConfigChanges, and
    // optionWord in port_jobs.cpp maps it back. For acc-rate, index 1 is "25".
    static const QVector<QPair<QString, QStringList>> words = {
        {QStringLiteral("acc"), onOff},
        {QStringLiteral("acc-rate"), {QStringLiteral("10"), QStringLiteral("25"), QStringLiteral("50")}},
        {QStringLiteral("acc-range"), {QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("16")}},
        {QStringLiteral("mag"), onOff},
        {QStringLiteral("mag-rate"), {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("50")}},
        {QStringLiteral("mag-resolution"), {QStringLiteral("half"), QStringLiteral("full")}},
        {QStringLiteral("light"), onOff},
        {QStringLiteral("temp"), onOff},
    };
    for (const auto &entry : words)
        if (entry.first == option)
            return entry.second;
    return QStringList();
}

} // namespace station
