#pragma once
// Texts that must not follow the user's locale (times, file names) are checked
// under locales that write other digits than 0-9. The rows below set the
// default locale (QLocale()); QDateTime's own formatting follows the system
// locale instead, which a process reads from its environment once, so ctest
// also runs such a test program under these system locales (LOCALE_RUNS in
// tests/CMakeLists.txt, which names the locale in TOLMIR_SYSTEM_LOCALE).

#include <QLocale>
#include <QString>
#include <QtTest>

// A string column "locale" with one row per locale.
inline void addNonAsciiDigitLocaleRows()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("Arabic (Egypt)") << QStringLiteral("ar_EG");
    QTest::newRow("Persian (Iran)") << QStringLiteral("fa_IR");
}

// The default locale for the lifetime of the object.
class DefaultLocale {
public:
    explicit DefaultLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(saved_); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale saved_;
};

// Empty when this run has the system locale ctest asked for, with digits
// other than 0-9 (or when no locale was asked for); otherwise what is wrong,
// so a locale run that did not take cannot pass unnoticed.
inline QString systemLocaleMismatch()
{
    const QString asked = qEnvironmentVariable("TOLMIR_SYSTEM_LOCALE");
    if (asked.isEmpty())
        return QString();
    const QLocale system = QLocale::system();
    if (system.name() != asked)
        return QStringLiteral("system locale is %1, not %2").arg(system.name(), asked);
    if (system.zeroDigit() == QLatin1Char('0'))
        return QStringLiteral("system locale %1 writes ASCII digits").arg(asked);
    return QString();
}
