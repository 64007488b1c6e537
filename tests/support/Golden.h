// Texts compared line by line with committed files of tests/golden, so that a failure names
// the line that differs.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

// Compares `text`, cut into lines at `lineEnd`, with the files `names` one after the other
// (their lines end with "\n").
inline void ExpectGolden(const QString& text, std::initializer_list<const char*> names,
                         const QString& lineEnd = QStringLiteral("\n"))
{
    QString expectedText;
    std::string shown;
    for (const char* name : names) {
        QFile file(QStringLiteral(SECTORIX_SOURCE_DIR "/tests/golden/") + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        expectedText += QString::fromUtf8(file.readAll());
        shown += (shown.empty() ? "" : " + ") + std::string(name);
    }
    const QStringList expected = expectedText.split(QLatin1Char('\n'));
    const QStringList actual = text.split(lineEnd);
    for (qsizetype n = 0; n < std::max(expected.size(), actual.size()); ++n)
        EXPECT_EQ(actual.value(n, QStringLiteral("<none>")), expected.value(n, QStringLiteral("<none>")))
            << shown << " line " << n + 1;
}
