// The settings store on a real INI file in a temporary XDG config directory: where the
// file lies, what the program writes into it, and how values written by hand or by other
// tools read back.
#include "base/RegSave.h"
#include "support/AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Exercises CRegSave against an INI file that each test gets in a fresh temporary directory. The
// fixture points XDG_CONFIG_HOME there before a test builds its stores, because the file's path
// follows from that variable. Some tests write through one store and read through a second, others
// put hand-made text into the file first and then open a store on it. Results are checked twice:
// by the returned size or success, and by the value left in the caller's variable or buffer.
constexpr const char* kRelativeFile = "/Sectorix Project/SECTORIX/1.0.08.ini";

class RegSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    // m_config deletes its directory when the fixture is destroyed, so the variable must not go on
    // naming it for later tests in the same process.
    void TearDown() override { qputenv("XDG_CONFIG_HOME", TestConfigHome().toLocal8Bit()); }

    QString FilePath() const { return m_config.path() + QLatin1String(kRelativeFile); }

    // Writes the file as an editor or another tool would, values as given.
    void WriteFile(const QByteArray& generalSection) const
    {
        // QFile does not create missing directories, so the path is made first. A failed ASSERT in
        // this helper returns from the helper only; the test itself runs on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(FilePath()).absolutePath()));
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\n" + generalSection);
    }

    QByteArray FileText() const
    {
        QFile file(FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_config;
};

TEST_F(RegSaveTest, KeyPathFromVersionInformationNamesOneIniFile)
{
    CRegSave store;
    EXPECT_EQ(store.m_strKeyPath, QStringLiteral("Software\\Sectorix Project\\SECTORIX\\1.0.08"));
    ASSERT_NE(store.m_hKey, nullptr);
    // "Software" drops out of the path, the other parts become directories and the last one gets
    // the ending .ini: "Software\Extra" lies at Extra.ini directly below the config directory.
    EXPECT_EQ(store.m_hKey->fileName(), FilePath());

    CRegSave extra(QStringLiteral("\\Extra"));
    EXPECT_EQ(extra.m_strKeyPath, QStringLiteral("Software\\Extra"));
    EXPECT_EQ(extra.m_hKey->fileName(), m_config.path() + QStringLiteral("/Extra.ini"));
}

TEST_F(RegSaveTest, ProgramWritesDecimalTextAndReadsItBack)
{
    {
        CRegSave store;
        EXPECT_TRUE(store.WritePosition(QStringLiteral("Main.Pos"), -4, 7));
        EXPECT_TRUE(store.WriteInt(QStringLiteral("Find.Dir"), -1));
        EXPECT_TRUE(store.WriteInt(QStringLiteral("Find.Uni"), 2));
    }
    // The writing store has been destroyed at the end of its block, so this reads the finished
    // file and not values held in memory.
    const QByteArray text = FileText();
    EXPECT_TRUE(text.contains("\nMain.Pos.x=-4\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nMain.Pos.y=7\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nFind.Dir=-1\n")) << text.constData();

    CRegSave store;
    QPoint point(99, 99);
    EXPECT_TRUE(store.ReadPosition(QStringLiteral("Main.Pos"), point));
    EXPECT_EQ(point, QPoint(-4, 7));
    int value = 0;
    EXPECT_EQ(store.ReadInt(QStringLiteral("Main.Pos.x"), value), 2);  // two characters, no terminating zero
    EXPECT_EQ(store.ReadInt(QStringLiteral("Main.Pos.y"), value), 1);
    EXPECT_EQ(store.ReadInt(QStringLiteral("Find.Dir"), value), 2);
    EXPECT_EQ(static_cast<signed char>(value), -1);
}

TEST_F(RegSaveTest, ReadIntConventions)
{
    struct Case
    {
        const char* stored;  // as it stands in the file
        int value;
        int bytes;
    };
    // The third column is the stored length in bytes, not the digits used: "12abc" counts 5, the
    // quoted "  -1" keeps its spaces and counts 4, and a stored zero byte counts too. Numbers
    // beyond the int range are clamped, as 99999999999 becomes INT_MAX.
    const Case cases[] = {
        {"12abc", 12, 5},
        {"abc", 0, 3},  // present, and 0
        {"\"  -1\"", -1, 4},
        {"+7", 7, 2},
        {"\"\"", 0, 0},  // empty: absent
        {"2147483647", INT_MAX, 10},
        {"-2147483648", INT_MIN, 11},
        {"99999999999", INT_MAX, 11},  // 11 bytes still fit
        {"123456789012", 0, 0},  // 12 bytes do not: absent
        {"\"12\\0\"", 12, 3},  // written with a terminating zero
    };
    QByteArray section;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        section += "Value" + QByteArray::number(i) + "=" + cases[i].stored + "\n";
    WriteFile(section);

    CRegSave store;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A start value that no row expects, so an absent entry must really set it to 0.
        int value = 12345;
        EXPECT_EQ(store.ReadInt(QStringLiteral("Value%1").arg(i), value), cases[i].bytes) << cases[i].stored;
        EXPECT_EQ(value, cases[i].value) << cases[i].stored;
    }
    int value = 5;
    EXPECT_EQ(store.ReadInt(QStringLiteral("Missing"), value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(RegSaveTest, ReadPositionNeedsBothCoordinates)
{
    struct Case
    {
        const char* x;  // nullptr: no such value
        const char* y;
        QPoint point;
        bool read;
    };
    // A missing or oversized coordinate becomes 0 and makes the call return false, yet the other
    // one is still delivered: x=30 alone gives (30, 0). Text without digits counts as present, so
    // "abc" reads as 0 and the call succeeds.
    const Case cases[] = {
        {"12abc", "7", QPoint(12, 7), true},
        {"abc", "5", QPoint(0, 5), true},
        {"-5000", "3000", QPoint(-5000, 3000), true},  // off the screen: as stored
        {"30", nullptr, QPoint(30, 0), false},
        {nullptr, "30", QPoint(0, 30), false},
        {"123456789012345678901", "4", QPoint(INT_MAX, 4), true},  // 21 bytes fit
        {"1234567890123456789012", "4", QPoint(0, 4), false},  // 22 do not
        {nullptr, nullptr, QPoint(0, 0), false},
    };
    QByteArray section;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QByteArray prefix = "Pos" + QByteArray::number(i);
        if (cases[i].x)
            section += prefix + ".x=" + cases[i].x + "\n";
        if (cases[i].y)
            section += prefix + ".y=" + cases[i].y + "\n";
    }
    WriteFile(section);

    CRegSave store;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        QPoint point(77, 77);
        EXPECT_EQ(store.ReadPosition(QStringLiteral("Pos%1").arg(i), point), cases[i].read) << i;
        EXPECT_EQ(point, cases[i].point) << i;
    }
}

TEST_F(RegSaveTest, ReadStringCapacity)
{
    {
        CRegSave store;
        store.WriteString(QStringLiteral("Search.Asc"), "hello");
    }
    CRegSave store;
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // The capacity includes the terminator: "hello" needs 6. With 5 nothing is cut to fit; the
    // result is 0 and the buffer holds empty text.
    EXPECT_EQ(store.ReadString(QStringLiteral("Search.Asc"), buffer, 6), 5);
    EXPECT_STREQ(buffer, "hello");

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(store.ReadString(QStringLiteral("Search.Asc"), buffer, 5), 0);  // does not fit
    EXPECT_STREQ(buffer, "");
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(store.ReadString(QStringLiteral("Missing"), buffer, 8), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(RegSaveTest, EveryByteOfEightBitTextRoundTrips)
{
    // Codes 1 to 255 fill indexes 0 to 254. Code 0 cannot take part because it ends the text, and
    // serves as the terminator at index 255.
    char all[256];
    for (int i = 1; i < 256; ++i)
        all[i - 1] = static_cast<char>(i);
    all[255] = '\0';
    {
        CRegSave store;
        store.WriteString(QStringLiteral("Search.Asc"), all);
    }
    CRegSave store;
    char back[256];
    ASSERT_EQ(store.ReadString(QStringLiteral("Search.Asc"), back, sizeof(back)), 255);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST_F(RegSaveTest, WideStringCapacityInBytes)
{
    const char16_t text[] = u"h\u00e9llo\u20ac";  // 6 units
    {
        CRegSave store;
        store.WriteWideString(QStringLiteral("Search.Uni"), text);
    }
    CRegSave store;
    char16_t buffer[10];
    // The capacity is in bytes but the result in units: six units and a terminator take 7 * 2 = 14
    // bytes.
    EXPECT_EQ(store.ReadWideString(QStringLiteral("Search.Uni"), buffer, 14), 6);
    EXPECT_EQ(std::u16string(buffer), std::u16string(text));
    buffer[0] = u'x';
    EXPECT_EQ(store.ReadWideString(QStringLiteral("Search.Uni"), buffer, 13), 0);  // 11 bytes hold 5 units
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(store.ReadWideString(QStringLiteral("Missing"), buffer, 20), 0);
}

TEST_F(RegSaveTest, StoreThatCannotOpenReadsNothingAndDropsWrites)
{
    // The config "directory" is a file: nothing can be created below it.
    const QString blocker = m_config.path() + QStringLiteral("/not-a-directory");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Replaces the directory chosen in SetUp and has to come before the store is built.
    qputenv("XDG_CONFIG_HOME", blocker.toLocal8Bit());

    CRegSave store;
    EXPECT_EQ(store.m_hKey, nullptr);
    // Writes report success even with no open key, so their result does not tell whether anything
    // was stored.
    EXPECT_TRUE(store.WritePosition(QStringLiteral("Main.Pos"), 1, 2));
    EXPECT_TRUE(store.WriteInt(QStringLiteral("Find.Typ"), 1));
    QPoint point(5, 5);
    EXPECT_FALSE(store.ReadPosition(QStringLiteral("Main.Pos"), point));
    EXPECT_EQ(point, QPoint(0, 0));
    int value = 9;
    EXPECT_EQ(store.ReadInt(QStringLiteral("Find.Typ"), value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(RegSaveTest, StoresOpenTogetherShareTheFile)
{
    CRegSave first;
    CRegSave second;
    first.WriteInt(QStringLiteral("Find.Cas"), 0);
    second.WriteInt(QStringLiteral("Find.Hex"), 1);
    int value = -1;
    // The second store was opened before the first one wrote, and still sees the value. The
    // returned length 1 is the proof, since a missing entry would also set value to 0 but return
    // 0.
    EXPECT_EQ(second.ReadInt(QStringLiteral("Find.Cas"), value), 1);
    EXPECT_EQ(value, 0);
}

}  // namespace
