// The drive information panels: their rows for each kind of drive (window-free), and the
// panels that real drives over images made by the formatters show while the right button is
// held on their selectors, with the same texts as the status report.
#include "DriveSamples.h"
#include "base/GenericClass.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "disk/DiskInfoRows.h"
#include "disk/DiskSet.h"
#include "disk/LogDiskInfo.h"
#include "disk/LogicalDisk.h"
#include "disk/PhyDiskInfo.h"
#include "disk/PhysicalDisk.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/LanguageGuard.h"
#include "support/QtPrint.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace DiskInfoRows;
using namespace DriveSamples;
using DiskTexts::LogicalDiskData;

namespace {

constexpr auto kDefault = ValueColour::Default;
constexpr auto kBlue = ValueColour::DarkBlue;
constexpr auto kGreen = ValueColour::DarkGreen;

// The value texts and colours of a panel, top to bottom.
struct ShownValue
{
    QString value;
    ValueColour colour;
    // Compares text and colour together, so that one EXPECT_EQ on two vectors covers a whole
    // panel, its order and its number of rows.
    friend bool operator==(const ShownValue&, const ShownValue&) = default;
};

// Keeps only what a user sees of each row. The control and string ids are left out here, so a test
// that cares about them has to check them on the rows themselves.
std::vector<ShownValue> Shown(const std::vector<Row>& rows)
{
    std::vector<ShownValue> shown;
    for (const Row& row : rows)
        shown.push_back({row.value, row.colour});
    return shown;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of ShownValue. The colour is printed as its enumerator's number.
void PrintTo(const ShownValue& shown, std::ostream* out)
{
    *out << '"' << shown.value.toStdString() << "\" colour " << static_cast<int>(shown.colour);
}

}  // namespace

// Each case turns report lines into rows and compares them with a complete panel of seven. The
// colour belongs to the row and not to the value: a row whose value is not known keeps the colour
// it has when the value is known.
TEST(DiskInfoRows, PhysicalPanelsShowTheReportLinesWithoutTheDiskType)
{
    // The expected texts are English, so the language is set before any line is built.
    CResources::SetLanguage(Language::English);
    // These counters have to come out as "2000" in the last row of the IDE case; the two cases
    // with empty counters show "Unknow" there.
    const CDiskPerformance counters = Counters(3000, 1000, 1000, 1000);
    // The 1 and the 0 are what the first row shows as "Controler 1 - Unit 0"; the string goes
    // unchanged into the second row.
    const CHardDiskInfo ide{true, 1, 0, "ATA QEMU HARDDISK 2.5+"};

    struct Case
    {
        const char* name;
        std::vector<DiskTexts::LabelValue> lines;
        std::vector<ShownValue> expected;
    };
    // Texts are compared character for character, padding included: geometry numbers are
    // right-aligned to four places, so 80 is "  80" and 1024 has no blank. A value that is not
    // known is not padded.
    const Case cases[] = {
        {"floppy without counters",
         DiskTexts::PhysicalDiskLines(std::nullopt, Geometry(80, 2, 18, 512), {}),
         {{"Unknow", kDefault}, {"Unknow", kBlue}, {"  80", kGreen}, {"   2", kGreen}, {"  18", kGreen},
          {" 512", kGreen}, {"Unknow", kDefault}}},
        {"IDE hard disk",
         DiskTexts::PhysicalDiskLines(ide, Geometry(1024, 64, 32, 512), counters),
         {{"Controler 1 - Unit 0", kDefault}, {"ATA QEMU HARDDISK 2.5+", kBlue}, {"1024", kGreen},
          {"  64", kGreen}, {"  32", kGreen}, {" 512", kGreen}, {"2000", kDefault}}},
        {"geometry not known", DiskTexts::PhysicalDiskLines(std::nullopt, {}, {}),
         {{"Unknow", kDefault}, {"Unknow", kBlue}, {"Unknow", kGreen}, {"Unknow", kGreen}, {"Unknow", kGreen},
          {"Unknow", kGreen}, {"Unknow", kDefault}}},
    };
    for (const Case& c : cases) {
        const std::vector<Row> rows = PhysicalRows(c.lines);
        EXPECT_EQ(Shown(rows), c.expected) << c.name;
        // Has to stop the test on a wrong count, since front() and back() below are undefined on
        // an empty vector.
        ASSERT_EQ(rows.size(), 7U);
        EXPECT_EQ(rows.front().labelControlId, 1930);
        EXPECT_EQ(rows.front().valueControlId, 1940);
        // The ids are not consecutive: seven rows counted up from 1930 would end at 1936, but the
        // last label is 1937 and its value 1947. Code that finds a control by row number would
        // miss it.
        EXPECT_EQ(rows.back().labelControlId, 1937);
        EXPECT_EQ(rows.back().labelStringId, 1957U);
        EXPECT_EQ(rows.back().valueControlId, 1947);
    }
}

// Checks the fourteen rows of a volume in three ways: the text for each kind of volume, a colour
// fixed by the row's place, and the ids that tie label, string and value together.
TEST(DiskInfoRows, LogicalPanelsShowEveryLineInPanelOrder)
{
    CResources::SetLanguage(Language::English);
    LogicalDiskData ntfs = FixedVolume("FIXNTFS", "NTFS", 0x07, 0x514EBA3D);
    // All three flags are set, which gives the three "Yes" of rows 7 to 9; the FAT case has a "No"
    // in the middle one.
    ntfs.fileSystemFlags = kFsCaseSensitive | kFsCaseIsPreserved | kFsUnicodeStoredOnDisk;
    ntfs.sectorsPerCluster = 8;
    // A marker and not a count: row 12 must read "Unknow" while the total in row 13 still shows
    // 2047.
    ntfs.freeClusters = kFreeClustersUnknown;
    ntfs.totalClusters = 2047;
    // A volume whose size is known but whose file system is not. The empty label, the serial
    // number 0, the unknown flags and the component length 0 must each read "Unknow", while the
    // size, cluster and sector rows keep their numbers.
    LogicalDiskData linux = FixedVolume("", "", 0x83, 0);
    linux.fileSystemFlags = kFsFlagsUnknown;
    linux.maxComponentLength = 0;

    struct Case
    {
        const char* name;
        LogicalDiskData disk;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"NTFS", ntfs,
         {"FIXNTFS", "514EBA3D", "Inst. FS [NTFS]", "8388608", "Fixed", "255", "Yes", "Yes", "Yes", "8", "512",
          "Unknow", "2047", "Unknow"}},
        {"FAT", FixedVolume("FIXFAT", "FAT", 0x06, 0x1234ABCD),
         {"FIXFAT", "1234ABCD", "Huge     [FAT]", "8388608", "Fixed", "255", "Yes", "No", "Yes", "4", "512", "4000",
          "4086", "Unknow"}},
        {"unknown file system", linux,
         {"Unknow", "Unknow", "Unknow []", "8388608", "Fixed", "Unknow", "Unknow", "Unknow", "Unknow", "4", "512",
          "4000", "4086", "Unknow"}},
        {"nothing known", LogicalDiskData{},
         {"Unknow", "Unknow", "Unknow []", "Unknow", "Unknow", "Unknow", "Unknow", "Unknow", "Unknow", "Unknow",
          "Unknow", "Unknow", "Unknow", "Unknow"}},
    };
    // One list serves every case, because the colours do not depend on the volume. It is indexed
    // by row, so it needs as many entries as the expected texts have.
    const std::vector<ValueColour> colours = {kBlue,  kBlue,  kGreen, kGreen, kGreen, kGreen, kGreen,
                                              kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kDefault};
    for (const Case& c : cases) {
        const std::vector<Row> rows = LogicalRows(DiskTexts::LogicalDiskLines(c.disk));
        // Guards the indexing below: with a different count, the loop would read past the end of
        // the expected texts or the colours.
        ASSERT_EQ(rows.size(), c.expected.size()) << c.name;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            EXPECT_EQ(rows[n].value, c.expected[n]) << c.name << " row " << n + 1;
            EXPECT_EQ(rows[n].colour, colours[n]) << c.name << " row " << n + 1;
            // Label controls 1730 + k show string 1770 + k and sit beside value control 1750 + k.
            EXPECT_EQ(rows[n].labelStringId, static_cast<unsigned>(rows[n].labelControlId) + 40) << c.name;
            EXPECT_EQ(rows[n].valueControlId, rows[n].labelControlId + 20) << c.name;
        }
        // Panel order is not id order. The ids 1730 to 1743 are each used once, but the third row
        // is 1730 and the fifth 1731. The third row is the file system, so its value control is
        // 1730 + 20 = 1750, the one the panel test below reads for NTFS.
        const std::vector<int> labelControls = {1732, 1733, 1730, 1734, 1731, 1735, 1736,
                                                1737, 1738, 1739, 1740, 1741, 1742, 1743};
        for (std::size_t n = 0; n < rows.size(); ++n)
            EXPECT_EQ(rows[n].labelControlId, labelControls[n]) << c.name << " row " << n + 1;
    }
}

TEST(DiskInfoRows, ALineWithoutItsRowGoesToTheCaption)
{
    CResources::SetLanguage(Language::English);
    std::vector<DiskTexts::LabelValue> physical = DiskTexts::PhysicalDiskLines(std::nullopt, {}, {});
    std::vector<DiskTexts::LabelValue> logical = DiskTexts::LogicalDiskLines(LogicalDiskData{});
    // The baseline: with the ordinary lines alone nothing is left over for the caption, even when
    // every value is unknown.
    EXPECT_EQ(PhysicalExtraText(physical), QString());
    EXPECT_EQ(LogicalExtraText(logical), QString());
    // A drive that does not answer says so after its title.
    physical.push_back(DiskTexts::NotAnsweringLine());
    logical.push_back(DiskTexts::NotAnsweringLine());
    EXPECT_EQ(PhysicalExtraText(physical), QStringLiteral("Does not answer"));
    EXPECT_EQ(LogicalExtraText(logical), QStringLiteral("Does not answer"));
    // The added line must not become a fifteenth row, since no control of the panel would show it.
    EXPECT_EQ(LogicalRows(logical).size(), 14U);
}

TEST(DiskInfoRows, FrenchPanelsAndTheirScreenReaderText)
{
    const CLanguageGuard french(Language::French);
    const std::vector<Row> physical = PhysicalRows(DiskTexts::PhysicalDiskLines(std::nullopt, Geometry(80, 2, 18, 512), {}));
    EXPECT_EQ(physical.front().value, QStringLiteral("Non disponible"));
    // The spoken text is the title, then one line for each row with label and value separated by a
    // single blank, and a line break after the last too. The padding of the panel is gone: the row
    // value "  80" is spoken as "80".
    EXPECT_EQ(AccessibleText(QStringLiteral("DisqueA - 1440Ko"), physical),
              QString::fromUtf8("DisqueA - 1440Ko\n"
                                "Localisation Non disponible\n"
                                "Marque du disque Non disponible\n"
                                "Nombre de cylindres 80\n"
                                "Pistes par cylindre 2\n"
                                "Secteurs par piste 18\n"
                                "Octets par secteur 512\n"
                                "Performances en Ko/s Non disponible\n"));
    const std::vector<Row> logical = LogicalRows(DiskTexts::LogicalDiskLines(FixedVolume("FIXFAT", "FAT", 0x06, 0x1234ABCD)));
    // The same places as in the English FAT case, counted from 0: index 4 is "Fixed", 6 is "Yes"
    // and 7 is "No".
    EXPECT_EQ(logical[4].value, QStringLiteral("Fixe"));
    EXPECT_EQ(logical[6].value, QStringLiteral("Oui"));
    EXPECT_EQ(logical[7].value, QStringLiteral("Non"));
}

// --- Panels of real drives ----------------------------------------------------------

namespace {

// Sets up real drives over image files in a real window, so that the tests can work the selectors
// as a user would. Each test calls AttachImages first, which fills m_disks, and then picks its
// drives from there.
class DiskInfoPanelTest : public CDriveWindowTest
{
protected:
    void SetUp() override
    {
        // The base comes first, because m_window is used right after it.
        CDriveWindowTest::SetUp();
        m_window->move(40, 40);
    }

    void TearDown() override
    {
        // The drives were made for the base's window, so they go before the base takes its set-up
        // down. Left alone, they would live until the fixture's destructor, which runs after
        // TearDown.
        m_disks.clear();
        CDriveWindowTest::TearDown();
    }

    // Attaches the floppy and the partitioned (NTFS and FAT) images and makes the 36 drives.
    void AttachImages(const char* table)
    {
        m_floppy = DiskFixtures::MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
        m_disk = DiskFixtures::MakeFixture(QStringLiteral("make-partitioned.sh"),
                                           {m_dir.path(), QString::fromLatin1(table)});
        // Attach gives back an empty result when both images were taken. A failure leaves this
        // helper but not the calling test; m_disks then stays empty and ImageDrives finds nothing.
        ASSERT_TRUE(CDriveMap::Attach({m_floppy.toStdString(), m_disk.toStdString()}).empty());
        // Has to follow Attach, as the drive objects are made from the drive map.
        m_disks = CreateAllDisks(m_window.get());
        m_window->show();
    }

    // The present drives over the attached images.
    std::vector<CGenericDisk*> ImageDrives() const
    {
        // Selecting by path keeps the machine's own drives out, so the count depends on the images
        // alone. The pointers are borrowed: m_disks owns the drives, and clearing it ends them.
        std::vector<CGenericDisk*> found;
        for (const auto& disk : m_disks) {
            const QString path = QString::fromStdString(disk->GetSource().path);
            if (disk->m_bPresent && (path == m_floppy || path == m_disk))
                found.push_back(disk.get());
        }
        return found;
    }

    // The report block of `disk`: its lines as `--report` prints them.
    static QStringList ReportLines(CGenericDisk* disk)
    {
        QString text;
        disk->AppendReport(text);
        // Element 1 of the result is the drive's title, and each value stands in an element of the
        // form tab, label, tab, value; the panel test relies on both.
        return text.split(QStringLiteral("\r\n"));
    }

    QString m_floppy;
    QString m_disk;
    std::vector<std::unique_ptr<CGenericDisk>> m_disks;
};

}  // namespace

TEST_F(DiskInfoPanelTest, RightButtonShowsThePanelOfTheDriveWithItsReportTextsUntilReleased)
{
    AttachImages("mbr");
    // The floppy image counts twice, as a physical drive and as A:, and the disk image three
    // times, as the hard disk and its two partitions: 2 + 3 = 5.
    const std::vector<CGenericDisk*> drives = ImageDrives();
    // Floppy A, the hard disk, A: and the two partitions.
    ASSERT_EQ(drives.size(), 5U);
    // Counts how often the NTFS check inside the loop ran. Without the count, a drive whose file
    // system was not recognised would skip that check and the test would still pass.
    int ntfsPanels = 0;
    for (CGenericDisk* disk : drives) {
        CSelectorButton* selector = disk->m_pButton;
        ASSERT_NE(selector, nullptr);
        ASSERT_TRUE(selector->isEnabled());
        const QPoint press(5, 6);
        QTest::mousePress(selector, Qt::RightButton, {}, press);
        // The cast gives null both when there is no popup and when the popup is not a drive panel,
        // so the next check covers both.
        auto* panel = qobject_cast<CDiskInfo*>(selector->Popup());
        ASSERT_NE(panel, nullptr) << disk->m_nID;
        const bool physical = dynamic_cast<CPhysicalDisk*>(disk) != nullptr;
        // Checks both directions: a physical drive gets the physical panel, and a logical drive
        // does not.
        EXPECT_EQ(physical, qobject_cast<CPhyDiskInfo*>(panel) != nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        // The panel's corner follows the press, 10 pixels right and down. With the selector at
        // (100, 200) on the screen, a press at (5, 6) puts it at (115, 216).
        EXPECT_EQ(panel->pos(), selector->mapToGlobal(press) + QPoint(10, 10));

        const QStringList report = ReportLines(disk);
        CExtString title;
        EXPECT_EQ(panel->windowTitle(), disk->GetTitle(title));
        // value(1) gives an empty string when the report is too short, where operator[] would be
        // out of range.
        EXPECT_EQ(report.value(1), panel->windowTitle());
        // The rows are built again from the drive's own lines; they serve here to find the
        // controls and to know the colour each should have.
        const std::vector<Row> rows = physical ? PhysicalRows(disk->Lines()) : LogicalRows(disk->Lines());
        for (const Row& row : rows) {
            const auto* label = CTemplateDialog::Control<QLabel>(panel, row.labelControlId);
            const auto* value = CTemplateDialog::Control<QLabel>(panel, row.valueControlId);
            ASSERT_NE(label, nullptr) << row.labelControlId;
            ASSERT_NE(value, nullptr) << row.valueControlId;
            // contains() on a string list matches whole elements, so label and value must equal
            // the report line exactly, padding included, and not just occur somewhere in it.
            EXPECT_TRUE(report.contains(QLatin1Char('\t') + label->text() + QLatin1Char('\t') + value->text()))
                << label->text().toStdString() << value->text().toStdString();
            const QColor shown = value->palette().color(QPalette::WindowText);
            if (row.colour == ValueColour::DarkBlue)
                EXPECT_EQ(shown, QColor(0, 0, 128));
            else if (row.colour == ValueColour::DarkGreen)
                EXPECT_EQ(shown, QColor(0, 128, 0));
            else
                EXPECT_EQ(shown, label->palette().color(QPalette::WindowText));
            // A value speaks its text, labelled by its row's name.
            QAccessibleInterface* valueInterface = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(value));
            ASSERT_NE(valueInterface, nullptr);
            EXPECT_EQ(valueInterface->text(QAccessible::Name), value->text());
            // Each relation is a pair of the related interface and the kind of relation. Exactly
            // one is expected, and its object has to be the label of the same row.
            const auto labels = valueInterface->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1) << label->text().toStdString();
            EXPECT_EQ(labels.front().first->object(), label);
            EXPECT_EQ(labels.front().first->text(QAccessible::Name), label->text());
        }
        if (!physical && disk->GetFileSystemKind() == DiskTexts::kKindNtfs) {
            ++ntfsPanels;
            EXPECT_EQ(CTemplateDialog::Control<QLabel>(panel, 1750)->text(), QStringLiteral("Inst. FS [NTFS]"));
        }
        EXPECT_EQ(panel->accessibleName(), panel->windowTitle());
        // The description starts with the title and a line break, the form that AccessibleText
        // gives.
        EXPECT_TRUE(panel->accessibleDescription().startsWith(panel->windowTitle() + QLatin1Char('\n')));

        // A second press while it is shown makes no second panel.
        QTest::mousePress(selector, Qt::RightButton, {}, press);
        EXPECT_EQ(selector->Popup(), panel);
        // The unchanged pointer alone would not show a second panel created beside the first, so
        // the window's children are counted too.
        EXPECT_EQ(m_window->findChildren<CDiskInfo*>().size(), 1);

        QTest::mouseRelease(selector, Qt::RightButton, {}, press);
        EXPECT_EQ(selector->Popup(), nullptr);
        // Stronger than an empty Popup(): a panel that was only hidden would still be found among
        // the window's children.
        EXPECT_TRUE(m_window->findChildren<CDiskInfo*>().isEmpty());
    }
    EXPECT_EQ(ntfsPanels, 1);
}

// The Menu key or Shift+F10 on a focused selector shows its panel until the next key: Escape
// and the showing key only close it, another key also acts.
TEST_F(DiskInfoPanelTest, MenuKeyOrShiftF10ShowsThePanelUntilTheNextKey)
{
    AttachImages("mbr");
    const std::vector<CGenericDisk*> drives = ImageDrives();
    ASSERT_GE(drives.size(), 2U);
    CSelectorButton* selector = drives[0]->m_pButton;
    CSelectorButton* next = drives[1]->m_pButton;
    m_window->activateWindow();
    // A widget has keyboard focus only in the active window, so the focus checks below would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    selector->setFocus();
    ASSERT_TRUE(selector->hasFocus());
    struct Case {
        Qt::Key showKey;
        Qt::KeyboardModifiers showModifiers;
        Qt::Key closeKey;
        Qt::KeyboardModifiers closeModifiers;
    };
    // In the last two cases the closing key is also a showing key. It must close the panel without
    // opening it again, which the null Popup() after it proves.
    for (const Case& step : {Case{Qt::Key_Menu, {}, Qt::Key_Escape, {}},
                             Case{Qt::Key_F10, Qt::ShiftModifier, Qt::Key_F10, Qt::ShiftModifier},
                             Case{Qt::Key_Menu, {}, Qt::Key_Menu, {}}}) {
        QTest::keyClick(selector, step.showKey, step.showModifiers);
        auto* panel = qobject_cast<CDiskInfo*>(selector->Popup());
        ASSERT_NE(panel, nullptr) << step.showKey;
        EXPECT_TRUE(panel->isVisible());
        // A key has no pointer position, so the panel is placed from the middle of the selector,
        // with the same offset of 10 pixels as for the mouse.
        EXPECT_EQ(panel->pos(), selector->mapToGlobal(selector->rect().center()) + QPoint(10, 10));
        // The focus has to stay on the selector while the panel shows, because the selector is
        // what receives the key that closes it.
        EXPECT_TRUE(selector->hasFocus());
        QTest::keyClick(selector, step.closeKey, step.closeModifiers);
        EXPECT_EQ(selector->Popup(), nullptr) << step.closeKey;
        EXPECT_TRUE(m_window->findChildren<CDiskInfo*>().isEmpty());
        EXPECT_TRUE(selector->hasFocus());
    }
    // Tab closes it and moves on; the panel of the next selector shows from there.
    QTest::keyClick(selector, Qt::Key_Menu);
    ASSERT_NE(selector->Popup(), nullptr);
    QTest::keyClick(selector, Qt::Key_Tab);
    EXPECT_EQ(selector->Popup(), nullptr);
    // The focus is set explicitly, so the test does not depend on which widget Tab reached.
    next->setFocus();
    QTest::keyClick(next, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_NE(qobject_cast<CDiskInfo*>(next->Popup()), nullptr);
    // Leaving the selector closes it too.
    selector->setFocus();
    EXPECT_EQ(next->Popup(), nullptr);
}

TEST_F(DiskInfoPanelTest, FloppyPanelInFrench)
{
    // The guard comes before AttachImages, so that the drives and their panel are made while
    // French is the language.
    const CLanguageGuard french(Language::French);
    AttachImages("gpt");
    CGenericDisk* floppy = m_disks.front().get();
    ASSERT_TRUE(floppy->m_bPresent);
    QTest::mousePress(floppy->m_pButton, Qt::RightButton, {}, QPoint(3, 3));
    auto* panel = qobject_cast<CPhyDiskInfo*>(floppy->m_pButton->Popup());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("DisqueA - 1440Ko"));
    // On the panel the label keeps its trailing blanks, and the cylinder count below its leading
    // ones; the screen reader text tested above drops both.
    EXPECT_EQ(CTemplateDialog::Control<QLabel>(panel, 1930)->text(), QStringLiteral("Localisation        "));
    EXPECT_EQ(CTemplateDialog::Control<QLabel>(panel, 1940)->text(), QStringLiteral("Non disponible"));
    EXPECT_EQ(CTemplateDialog::Control<QLabel>(panel, 1941)->text(), QStringLiteral("Non disponible"));
    EXPECT_EQ(CTemplateDialog::Control<QLabel>(panel, 1942)->text(), QStringLiteral("  80"));
    QTest::mouseRelease(floppy->m_pButton, Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_EQ(floppy->m_pButton->Popup(), nullptr);
}

// A hard disk whose primary GPT header was zeroed: its panel keeps the template's rows and
// adds one below them that names the damage and the valid copy, inside the panel's frame; the
// same disk whole has the template's size and no such row.
TEST_F(DiskInfoPanelTest, ADamagedTableAddsARowBelowTheTemplatesOwn)
{
    const QString clean = DiskFixtures::MakeFixture(QStringLiteral("make-partitioned.sh"), {m_dir.path(), QStringLiteral("gpt")});
    ASSERT_FALSE(clean.isEmpty());
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.img"));
    ASSERT_TRUE(QFile::copy(clean, damaged));
    {
        QFile file(damaged);
        // Byte 512 is the start of sector 1, where GPT keeps its primary header. Zeroing 512 bytes
        // removes just that header; sector 0, the partition entries and the backup copy stay. The
        // end of this block closes the file, so the change is written out before the image is
        // attached.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(512));
        ASSERT_EQ(file.write(QByteArray(512, 0)), 512);
    }
    ASSERT_TRUE(CDriveMap::Attach({clean.toStdString(), damaged.toStdString()}).empty());
    m_disks = CreateAllDisks(m_window.get());
    m_window->show();

    QSize cleanSize;
    // The order matters: the whole disk comes first and sets cleanSize, which the damaged one is
    // then compared with.
    for (const QString& path : {clean, damaged}) {
        SCOPED_TRACE(path.toStdString());
        // The path alone is not enough, since the partitions of an image have the same source path
        // as its hard disk.
        const auto disk = std::find_if(m_disks.begin(), m_disks.end(), [&](const auto& d) {
            return dynamic_cast<CPhysicalDisk*>(d.get()) && QString::fromStdString(d->GetSource().path) == path;
        });
        ASSERT_NE(disk, m_disks.end());
        CSelectorButton* selector = (*disk)->m_pButton;
        QTest::mousePress(selector, Qt::RightButton, {}, QPoint(3, 3));
        auto* panel = qobject_cast<CPhyDiskInfo*>(selector->Popup());
        ASSERT_NE(panel, nullptr);
        // The added row has a label control and, one id higher, its value control. Neither belongs
        // to the template, so the lookup gives null for the whole disk.
        const auto* label = CTemplateDialog::Control<QLabel>(panel, kFirstFindingControl);
        const auto* value = CTemplateDialog::Control<QLabel>(panel, kFirstFindingControl + 1);
        if (path == clean) {
            EXPECT_EQ(label, nullptr);
            cleanSize = panel->size();
        } else {
            ASSERT_NE(label, nullptr);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(label->text(), QStringLiteral("Damage              "));
            // The copy is at sector 36863, the last of the image's 36864, because GPT keeps its
            // backup header in the last sector.
            EXPECT_EQ(value->text(), QStringLiteral("gpt-header at sector 1: Primary GPT header corrupt: no \"EFI PART\" "
                                                    "signature; the copy at sector 36863 is valid"));
            EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(128, 0, 0));
            const auto* lastRow = CTemplateDialog::Control<QLabel>(panel, 1947);
            ASSERT_NE(lastRow, nullptr);
            // The control 1947 is the value of the template's last row; the new value has to start
            // below it, at the same left edge.
            EXPECT_GT(value->y(), lastRow->geometry().bottom());
            EXPECT_EQ(value->x(), lastRow->x());
            // The panel may grow only in height. A long finding wraps within the width of the
            // template.
            EXPECT_EQ(panel->width(), cleanSize.width());
            EXPECT_GT(panel->height(), cleanSize.height());
            EXPECT_LE(value->geometry().bottom(), panel->height());
            EXPECT_LE(value->geometry().right(), panel->width());
            // The whole text shows, wrapped within the panel.
            EXPECT_GE(value->height(), value->heightForWidth(value->width()));
            EXPECT_TRUE(panel->accessibleDescription().contains(QStringLiteral("Damage gpt-header at sector 1")));
        }
        // Releasing closes this panel before the next drive's selector is pressed.
        QTest::mouseRelease(selector, Qt::RightButton, {}, QPoint(3, 3));
    }
}
