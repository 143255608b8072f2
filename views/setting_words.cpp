/*
 * Answers which settings exist and which words each accepts from a single table, so that names and
 * words cannot drift apart. settingNames collects the names once in table order, and settingWords
 * searches the table by exact name.
 */
#include "setting_words.h"

#include <QPair>
#include <QVector>

namespace overview {
namespace {

// Made on first use, so that tables of other files built before main() may
// ask for them.
const QVector<QPair<QString, QStringList>> &table()
{
    // "off" must stay first: userParametersFor switches a sensor on for index 1.
    static const QStringList onOff = {QStringLiteral("off"), QStringLiteral("on")};
    // Reordering words changes what a setting means: "25" is index 1 of "acc-rate", which
    // userParametersFor writes as 2.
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
    return words;
}

} // namespace

const QStringList &settingNames()
{
    static const QStringList names = [] {
        QStringList n;
        for (const auto &entry : table())
            n << entry.first;
        return n;
    }();
    return names;
}

QStringList settingWords(const QString &name)
{
    for (const auto &entry : table())
        if (entry.first == name)
            return entry.second;
    // No listed setting has an empty word list, so an empty result always means an unknown name.
    return QStringList();
}

} // namespace overview
