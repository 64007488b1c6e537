// The sector view's structure pane, data inspector and go-to field in real widgets, on a GPT
// disk image made by fdisk (make-disk.sh) whose first partition holds an mkntfs volume.
#include "base/RegSave.h"
#include "base/WindowMessage.h"
#include "support/DiskFixtures.h"
#include "support/Fixtures.h"
#include "support/LanguageGuard.h"
#include "support/NbdDevice.h"
#include "tools/structure/SectorPane.h"
#include "tools/ToolViewTest.h"
#include "view/HexEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

#include <cstring>

namespace {

// Counted in sectors of 512 bytes, so the partition begins at byte 1048576. The same constant goes
// into the script's partition argument and into the expected sectors, which keeps the two in step.
constexpr std::uint64_t kNtfsStart = 2048;
// 20 MiB, so the volume covers sectors 2048 to 43007 of the 131072 on the disk.
constexpr std::uint64_t kNtfsSectors = 40960;
// 64 MiB in sectors of 512 bytes, as 64 cylinders of 64 heads and 32 sectors.
constexpr CSectorGeometry kGptDisk{32, 64, 64};

// Each test works on an image built by SetUp. Open or OpenOn then puts a view on a drive and finds
// the pane among the view's children. Loading runs asynchronously, so a test moves with Show, or
// with a key or click followed by WaitShown, before it reads the rows, the caret or the view's
// buffer.
class SectorPaneTest : public CToolViewTest
{
protected:
    void SetUp() override
    {
        CToolViewTest::SetUp();
        // The choice to show the pane outlives a window, so it is reset here. A test that wants
        // the pane calls SetShown(true) after opening, or stores 1 before it.
        CRegSave().WriteInt(CSectorPane::SettingName(), 0);
        const QString image = DiskFixtures::MakeFixture(
            QStringLiteral("make-disk.sh"),
            {m_dir.path(), QStringLiteral("gpt"), QStringLiteral("64M"),
             QStringLiteral("%1:%2:EBD0A0A2-B9E5-4433-87C0-68B6B72699C7:ntfs:WIN").arg(kNtfsStart).arg(kNtfsSectors)});
        // Open reads ImagePath(), so the script must have written exactly that file. An empty or
        // different path stops the test here.
        ASSERT_EQ(image, ImagePath());
    }

    // An empty path means the image from SetUp. A caller may pass another path to the same disk,
    // such as a slowed device, because the geometry stays that of the image.
    void Open(std::uint64_t sector = 0, const std::string& path = {})
    {
        CTestDisk::Description description;
        description.source.path = path.empty() ? ImagePath().toStdString() : path;
        description.geometry = kGptDisk;
        OpenOn(description, sector);
    }

    void OpenOn(const CTestDisk::Description& description, std::uint64_t sector = 0)
    {
        OpenDrive(description);
        // A failed ASSERT inside OpenDrive leaves only that function. Without this check the lines
        // below would go on to use a view that may not exist.
        if (HasFatalFailure())
            return;
        m_pane = m_view->findChild<CSectorPane*>();
        ASSERT_TRUE(m_pane);
        // Sector 0 is not asked for explicitly: it is where the tests expect a newly opened drive
        // to be.
        if (sector != 0)
            Show(sector);
        // Keyboard focus counts only in the active window, and later tests check hasFocus, so the
        // helper does not return before activation is confirmed.
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view));
    }

    // `caret` is a byte offset within the sector: Show(1, 0x48) stands on byte 0x48 of sector 1.
    void Show(std::uint64_t sector, int caret = 0)
    {
        m_view->ShowSector(sector, caret, 0);
        WaitShown(sector);
    }

    // Waits until the view shows `sector` and the pane, when shown, has its answer.
    void WaitShown(std::uint64_t sector)
    {
        // The view and the pane finish separately: the view can already show the sector while the
        // pane still waits for its answer. Checking the sector number alone would let a test read
        // rows that belong to the previous sector. On a timeout the ASSERT ends this helper but
        // not the calling test.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !m_view->IsPending() && m_view->m_nSector == sector && !m_pane->IsWaiting(); }, 20000))
            << "sector " << sector << ", shown " << m_view->m_nSector;
    }

    // Compares the whole text and looks at top-level rows only. The first match wins, and no match
    // gives null, which callers assert on before using the row.
    QTreeWidgetItem* Row(QTreeWidget* list, int column, const QString& text) const
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(column) == text)
                return list->topLevelItem(i);
        return nullptr;
    }

    // Searches the list as it is at the moment of the call, so it belongs after WaitShown for the
    // sector whose structure has the field.
    QTreeWidgetItem* Field(const char* name) const
    {
        return Row(m_pane->FieldList(), CSectorPane::kNameColumn, QString::fromLatin1(name));
    }

    // The bytes the dump shows selected, as [first, end).
    std::pair<int, int> SelectedBytes() const
    {
        // Reads the dump's attribute flags rather than asking for a selection. A four-byte field
        // at 0x1C6 flags bytes 0x1C6 to 0x1C9 and gives {0x1C6, 0x1CA}; with nothing flagged the
        // result is {-1, -1}. A gap between flagged bytes would not be noticed, as only the first
        // and last count.
        const CHexEdit* dump = m_view->m_pHexEdit;
        int first = -1, end = -1;
        for (int i = 0; i < dump->m_nDataSize; ++i) {
            if (!(dump->m_pAttr[i] & HexAttr::Selected))
                continue;
            if (first < 0)
                first = i;
            end = i + 1;
        }
        return {first, end};
    }

    // Follows a row's link by keyboard. Return acts on the current row, so the row has to be made
    // current before the key is sent.
    void Activate(QTreeWidget* list, QTreeWidgetItem* item)
    {
        list->setFocus();
        list->setCurrentItem(item);
        QTest::keyClick(list, Qt::Key_Return);
    }

    std::vector<std::uint8_t> ImageSector(std::uint64_t sector) const
    {
        return Fixtures::ReadFileBytes(ImagePath().toStdString(), sector * 512, 512);
    }

    // Null until OpenOn has run. The pane goes away with its view, so after a test deletes m_view
    // this pointer must not be used until the next Open sets it again.
    CSectorPane* m_pane = nullptr;
};

TEST_F(SectorPaneTest, F2ShowsAndHidesThePaneAndTheChoiceIsKept)
{
    Open();
    EXPECT_FALSE(m_pane->isVisible());
    EXPECT_TRUE(m_view->m_pHexEdit->toolTip().contains(QStringLiteral("F2")));
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_F2);
    EXPECT_TRUE(m_pane->isVisible());
    // Beside the view, not over it.
    EXPECT_FALSE(m_pane->frameGeometry().intersects(m_view->frameGeometry()));
    WaitShown(0);
    EXPECT_TRUE(m_pane->TitleLabel()->text().contains(QStringLiteral("MBR"))) << m_pane->TitleLabel()->text().toStdString();
    // Starts at -1, which is neither choice, so a read that finds nothing stored cannot pass for
    // the expected 1.
    int setting = -1;
    CRegSave().ReadInt(CSectorPane::SettingName(), setting);
    EXPECT_EQ(setting, 1);

    // A window opened afterwards shows its pane at once; F2 in the pane hides it again.
    delete m_view.data();
    // Carries out deletions that were put off with deleteLater, so that nothing of the old window
    // is left when the disk is released on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_disk.reset();
    Open();
    EXPECT_TRUE(m_pane->isVisible());
    // The pane is a window of its own, so it is activated before it gets the key.
    m_pane->activateWindow();
    QTest::keyClick(m_pane->FieldList(), Qt::Key_F2);
    EXPECT_FALSE(m_pane->isVisible());
    // `setting` still holds 1 from the first read, so 0 here can only come from the second F2
    // having been stored.
    CRegSave().ReadInt(CSectorPane::SettingName(), setting);
    EXPECT_EQ(setting, 0);
}

TEST_F(SectorPaneTest, FieldsSelectTheirBytesAndTheCaretSelectsItsField)
{
    Open();
    m_pane->SetShown(true);
    WaitShown(0);
    // Protective MBR: the first entry's type at 0x1C2, its first sector at 0x1C6.
    QTreeWidgetItem* type = Field("Partition[1].PartitionType");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->text(CSectorPane::kOffsetColumn), QStringLiteral("0x01C2"));
    EXPECT_TRUE(type->text(CSectorPane::kValueColumn).startsWith(QStringLiteral("0xEE")));

    // A changed byte stays changed, and offered for saving, whatever is selected.
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_Z);
    ASSERT_TRUE(m_view->m_pHexEdit->m_bModified);
    QTreeWidgetItem* start = Field("Partition[1].StartingLBA");
    ASSERT_TRUE(start);
    // visualItemRect gives coordinates within the viewport, and item views take their mouse events
    // there, so the click goes to viewport() and not to the list itself.
    const QRect row = m_pane->FieldList()->visualItemRect(start);
    QTest::mouseClick(m_pane->FieldList()->viewport(), Qt::LeftButton, {}, row.center());
    // StartingLBA is four bytes long in an MBR entry: 0x1C6 + 4 = 0x1CA, the end being exclusive.
    EXPECT_EQ(SelectedBytes(), std::make_pair(0x1C6, 0x1CA));
    EXPECT_EQ(m_view->m_pHexEdit->m_nCaret, 0x1C6);
    EXPECT_TRUE(m_view->m_pHexEdit->m_bModified);
    // Byte 0 is the one typed over above. It lies outside the new selection, so its mark has to
    // survive the selection being redrawn elsewhere.
    EXPECT_TRUE(m_view->m_pHexEdit->m_pAttr[0] & HexAttr::Changed);

    // The caret, moved by the keys onto the type byte, selects the type's row.
    m_view->m_pHexEdit->setFocus();
    // Counts the rows of 16 bytes between the two offsets: 0x1C6 / 16 and 0x1C2 / 16 are both 28,
    // so no Up is sent here and the four steps to the left cover the distance, 454 - 4 = 450 =
    // 0x1C2.
    for (int line = 0; line < 0x1C6 / 16 - 0x1C2 / 16; ++line)
        QTest::keyClick(m_view->m_pHexEdit, Qt::Key_Up);
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(m_view->m_pHexEdit, Qt::Key_Left);
    ASSERT_EQ(m_view->m_pHexEdit->m_nCaret, 0x1C2);
    EXPECT_EQ(m_pane->FieldList()->currentItem(), type);
    // The inspector reads the byte there.
    QTreeWidgetItem* byte = m_pane->InspectorList()->topLevelItem(0);
    EXPECT_EQ(byte->text(CSectorPane::kReadingValueColumn), QStringLiteral("238 (0xEE)"));
}

TEST_F(SectorPaneTest, LinksOfFieldsAndInspectorGoToTheirSectors)
{
    Open();
    m_pane->SetShown(true);
    WaitShown(0);
    // The protective entry begins at sector 1, where fdisk put the GPT header.
    QTreeWidgetItem* start = Field("Partition[1].StartingLBA");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text(CSectorPane::kFieldLinkColumn), QStringLiteral("sector 1"));
    // The spoken text of the row has to name the link's target too, since the link column alone
    // would not tell a screen reader user where Return leads.
    EXPECT_TRUE(start->data(CSectorPane::kOffsetColumn, Qt::AccessibleTextRole).toString().contains(
        QStringLiteral("goes to sector 1")));
    Activate(m_pane->FieldList(), start);
    WaitShown(1);
    EXPECT_EQ(std::memcmp(m_view->m_pBuffer, "EFI PART", 8), 0);

    // The GPT header: its backup in the last sector, its entries, the first entry's partition.
    struct Hop
    {
        std::uint64_t from;
        const char* field;
        std::uint64_t to;
        std::size_t signatureOffset;
        // Null where the target is checked by its sector number only; otherwise these bytes are
        // expected at signatureOffset.
        const char* signature;
    };
    // The disk has 32 * 64 * 64 = 131072 sectors, so the backup header is in sector 131071. An
    // NTFS boot sector carries its name at byte 3, after the jump instruction, hence the offset in
    // the last row.
    const Hop hops[] = {
        {1, "AlternateLBA", kGptDisk.sectorsPerTrack * kGptDisk.heads * kGptDisk.cylinders - 1, 0, "EFI PART"},
        {1, "PartitionEntryLBA", 2, 0, nullptr},
        {2, "Entry[1].StartingLBA", kNtfsStart, 3, "NTFS    "},
    };
    for (const Hop& hop : hops) {
        // Every hop sets its own starting point, because the hop before it has left the view on
        // another sector.
        Show(hop.from);
        QTreeWidgetItem* field = Field(hop.field);
        ASSERT_TRUE(field) << hop.field;
        Activate(m_pane->FieldList(), field);
        WaitShown(hop.to);
        if (hop.signature) {
            EXPECT_EQ(std::memcmp(m_view->m_pBuffer + hop.signatureOffset, hop.signature, std::strlen(hop.signature)), 0)
                << hop.field;
        }
    }
    // The entries, decoded there: the first entry's type GUID, as fdisk wrote it.
    Show(2);
    QTreeWidgetItem* type = Field("Entry[1].PartitionTypeGUID");
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->text(CSectorPane::kValueColumn).startsWith(QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")))
        << type->text(CSectorPane::kValueColumn).toStdString();

    // The header's PartitionEntryLBA (0x48) read by the inspector: 2, a link to sector 2.
    Show(1, 0x48);
    // The field is eight bytes long and little-endian, so the 32-bit reading at its start sees the
    // low half, 02 00 00 00, which is 2.
    QTreeWidgetItem* u32 = Row(m_pane->InspectorList(), CSectorPane::kReadingColumn,
                               QStringLiteral("32-bit unsigned LE"));
    ASSERT_TRUE(u32);
    EXPECT_EQ(u32->text(CSectorPane::kReadingValueColumn), QStringLiteral("2 (0x00000002)"));
    EXPECT_EQ(u32->text(CSectorPane::kReadingLinkColumn), QStringLiteral("sector 2"));
    Activate(m_pane->InspectorList(), u32);
    WaitShown(2);
}

TEST_F(SectorPaneTest, FindingsSayTheDamageAndLinkTheValidCopy)
{
    // The image's primary GPT header zeroed: the backup in the last sector is the valid copy.
    Fixtures::WriteFileBytes(ImagePath().toStdString(), 512, std::vector<std::uint8_t>(512, 0));
    // 32 * 64 * 64 - 1 = 131071, where GPT keeps the backup header.
    const std::uint64_t last = kGptDisk.sectorsPerTrack * kGptDisk.heads * kGptDisk.cylinders - 1;
    Open(1);
    m_pane->SetShown(true);
    WaitShown(1);
    QLabel* findings = m_pane->FindingsLabel();
    ASSERT_TRUE(findings->isVisible());
    EXPECT_TRUE(findings->text().contains(QStringLiteral("EFI PART"))) << findings->text().toStdString();
    EXPECT_TRUE(findings->accessibleDescription().contains(QStringLiteral("valid copy: sector %1").arg(last)))
        << findings->accessibleDescription().toStdString();
    // Emits the label's own signal in place of a click on the link. The link's text is the plain
    // decimal sector number, which the receiver has to turn back into a sector.
    emit findings->linkActivated(QString::number(last));
    WaitShown(last);
    EXPECT_EQ(std::memcmp(m_view->m_pBuffer, "EFI PART", 8), 0);
    // The backup header is intact, so the message about sector 1 must not linger once the view has
    // moved.
    EXPECT_FALSE(m_pane->FindingsLabel()->isVisible());
}

TEST_F(SectorPaneTest, AnAnswerForASectorNoLongerShownIsDropped)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    // Every read of the drive takes 300 ms: the pane's answer for sector 1 is still being
    // read when sector 2 is shown.
    Fixtures::CNbdDevice::Setup setup;
    setup.filters = {"delay"};
    setup.parameters = {ImagePath().toStdString(), "rdelay=300ms"};
    setup.readOnly = true;
    setup.oneRequestAtATime = true;
    // Declared before the server, so it is destroyed after it: the directory exists as long as the
    // server uses it.
    QTemporaryDir serverDir;
    std::string why;
    const auto slow = Fixtures::CNbdDevice::Start(serverDir.path().toStdString(), setup, &why);
    ASSERT_TRUE(slow) << why;
    // Has to be stored before Open, so that the pane is already shown, and asking for
    // explanations, when the window appears.
    CRegSave().WriteInt(CSectorPane::SettingName(), 1);
    Open(0, slow->FilePath());
    WaitShown(0);

    // Created after the answer for sector 0 has arrived, so that answer is not in the count.
    QSignalSpy explained(m_pane, &CSectorPane::explained);
    // Calls the view directly, as Show would wait for the pane too and the overlap this test needs
    // would be gone.
    m_view->ShowSector(1, 0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_view->m_nSector == 1 && !m_view->IsPending(); }, 20000));
    // The precondition of the whole test: if the pane had its answer already, there would be no
    // outdated answer to drop.
    ASSERT_TRUE(m_pane->IsWaiting());
    m_view->ShowSector(2, 0, 0);
    WaitShown(2);
    // Whatever came for sector 1 meanwhile was never shown.
    QTest::qWait(800);
    EXPECT_EQ(explained.count(), 1);
    ASSERT_TRUE(m_pane->Decoded());
    EXPECT_EQ(m_pane->Decoded()->firstSector, 2u);
    EXPECT_EQ(m_pane->Decoded()->id, "gpt-entries");
    // The server is a local variable and stops when the body ends, while the view belongs to the
    // fixture and would outlive it. Deleting the view here lets it finish while its drive can
    // still be read.
    delete m_view.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SectorPaneTest, GoToTakesEachFormAndSaysWhatItCannotFind)
{
    Open(kNtfsStart);
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_G, Qt::ControlModifier);
    CGoToField* field = m_pane->GoToField();
    ASSERT_TRUE(field->isVisible());
    ASSERT_TRUE(field->Line()->hasFocus());
    EXPECT_TRUE(field->Line()->toolTip().contains(QStringLiteral("mft:37")));

    // Types into the field, confirms, and waits until neither the pane nor the view has work left.
    // It does not judge the result, because some callers expect a move and others a message.
    const auto go = [&](const char* typed) {
        field->Line()->setText(QString::fromLatin1(typed));
        QTest::keyClick(field->Line(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pane->IsWaiting() && !m_view->IsPending(); }, 20000)) << typed;
    };
    struct Failure
    {
        const char* typed;
        const char* said;
    };
    // Sectors run from 0 to 131071, so 131072 is the first one refused. The three rows cover
    // unreadable text, a number out of range and a record that does not exist.
    const Failure failures[] = {
        {"zz", "Not understood: zz"},
        {"131072", "Past the end of the drive (131072 sectors)"},
        {"mft:27", "The $MFT holds no record 27"},
    };
    for (const Failure& failure : failures) {
        go(failure.typed);
        EXPECT_TRUE(field->isVisible()) << failure.typed;
        EXPECT_EQ(field->Message()->text(), QString::fromLatin1(failure.said));
        EXPECT_EQ(m_view->m_nSector, kNtfsStart) << failure.typed;
    }

    // A hexadecimal number is taken as a byte offset, unlike the plain decimal 131072 above: 0x400
    // is 1024, and 1024 / 512 = 2.
    go("0x400");
    EXPECT_FALSE(field->isVisible());
    WaitShown(2);
    // Records of the volume the view is in: each one names its number at 0x2C.
    Show(kNtfsStart + 100);
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_G, Qt::ControlModifier);
    // Sector 2148 lies inside the partition, and that is how the record's volume is found; the
    // previous step had left the view on sector 2, outside it.
    go("mft:5");
    ASSERT_FALSE(field->isVisible()) << field->Message()->text().toStdString();
    std::uint32_t record = 0;
    // Copied instead of read through a pointer, as the buffer offers no promise of alignment for a
    // 32-bit value.
    std::memcpy(&record, m_view->m_pBuffer + 0x2C, 4);
    EXPECT_EQ(std::memcmp(m_view->m_pBuffer, "FILE", 4), 0);
    EXPECT_EQ(record, 5u);
    EXPECT_GT(m_view->m_nSector, kNtfsStart);

    // A byte offset inside a sector puts the caret on that byte; Escape closes the field.
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_G, Qt::ControlModifier);
    go("1050000b");
    // 1050000 / 512 is 2050, and the remainder is 400, so the caret belongs on byte 400 of sector
    // 2050.
    WaitShown(1050000 / 512);
    EXPECT_EQ(m_view->m_pHexEdit->m_nCaret, 1050000 % 512);
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(field->isVisible());
    QTest::keyClick(field->Line(), Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    // Escape must end with the field: the view stays open and the dump has the keyboard again.
    EXPECT_TRUE(m_view->isVisible());
    EXPECT_TRUE(m_view->m_pHexEdit->hasFocus());
}

// While a search runs the view keeps its sector (the hits move it): go to says so and stays
// open, whatever the form.
TEST_F(SectorPaneTest, GoToSaysWhyItCannotGoWhileASearchRuns)
{
    Open(kNtfsStart);
    CPostedMessage::Post(m_view, WM_FIND_STARTED, 0, 0);
    // Delivers the posted message at once, which puts the view in its searching state without a
    // real search whose hits could move it during the test.
    QCoreApplication::sendPostedEvents(m_view);
    ASSERT_TRUE(m_view->IsSearching());
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_G, Qt::ControlModifier);
    CGoToField* field = m_pane->GoToField();
    ASSERT_TRUE(field->isVisible());
    // One form is worked out from the number alone, the other needs a lookup in the volume. Both
    // have to meet the same refusal.
    for (const char* typed : {"0x400", "mft:5"}) {
        field->Line()->setText(QString::fromLatin1(typed));
        QTest::keyClick(field->Line(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pane->IsWaiting() && !m_view->IsPending(); }, 20000)) << typed;
        EXPECT_TRUE(field->isVisible()) << typed;
        EXPECT_EQ(field->Message()->text(), QStringLiteral("Cannot go there while a search runs: stop the search first"))
            << typed;
        EXPECT_EQ(m_view->m_nSector, kNtfsStart) << typed;
    }
}

TEST_F(SectorPaneTest, AVolumeDriveCountsItsRecordsFromItsOwnFirstSector)
{
    // The NTFS partition as a lettered drive: a window of the image.
    CTestDisk::Description volume;
    volume.source.path = ImagePath().toStdString();
    // The window starts at byte 1048576 and is 20971520 bytes long, so its sector 0 is sector 2048
    // of the disk.
    volume.source.firstByte = kNtfsStart * 512;
    volume.source.lengthBytes = kNtfsSectors * 512;
    volume.shortName = QStringLiteral("C");
    // A volume has no heads or cylinders here: the first member carries the whole sector count and
    // the others stay 0.
    volume.geometry = {kNtfsSectors, 0, 0};
    OpenOn(volume);
    m_pane->SetShown(true);
    WaitShown(0);
    // The volume's boot sector is no partition table.
    EXPECT_FALSE(m_pane->Decoded() && m_pane->Decoded()->id == "mbr");
    // The keys act in the pane as in the view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == m_pane; }));
    QTest::keyClick(m_pane->FieldList(), Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(m_pane->GoToField()->isVisible());
    m_pane->GoToField()->Line()->setText(QStringLiteral("mft:3"));
    QTest::keyClick(m_pane->GoToField()->Line(), Qt::Key_Return);
    // The sector of record 3 is not known in advance, so WaitShown cannot be used. The field
    // closing is the sign of success, and its message explains a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pane->GoToField()->isVisible() && !m_view->IsPending(); }, 20000))
        << m_pane->GoToField()->Message()->text().toStdString();
    std::uint32_t record = 0;
    std::memcpy(&record, m_view->m_pBuffer + 0x2C, 4);
    EXPECT_EQ(std::memcmp(m_view->m_pBuffer, "FILE", 4), 0);
    EXPECT_EQ(record, 3u);
    // The number shown has to lie within the volume's own 40960 sectors.
    EXPECT_LT(m_view->m_nSector, kNtfsSectors);
}

TEST_F(SectorPaneTest, ThePaneAndItsRowsHaveSpokenNamesInBothLanguages)
{
    struct Case
    {
        Language language;
        const char* pane;
        const char* fields;
        const char* inspector;
        const char* reading;
    };
    const Case cases[] = {
        {Language::English, "Structure pane", "Fields of the structure", "Data inspector at the caret",
         "8-bit unsigned, 0 (0x00)"},
        {Language::French, "Panneau de structure", "Champs de la structure", "Inspecteur de données au curseur",
         "Non signé 8 bits, 0 (0x00)"},
    };
    for (const Case& c : cases) {
        // Set before Open, so the widgets are built under the language being tested, and undone at
        // the end of the pass.
        CLanguageGuard language(c.language);
        Open();
        EXPECT_EQ(m_pane->accessibleName(), QString::fromUtf8(c.pane));
        EXPECT_EQ(m_pane->FieldList()->accessibleName(), QString::fromUtf8(c.fields));
        EXPECT_EQ(m_pane->InspectorList()->accessibleName(), QString::fromUtf8(c.inspector));
        // Byte 0 of the image is 0, so the first reading is known even before the pane is shown.
        EXPECT_EQ(m_pane->InspectorList()->topLevelItem(0)->data(0, Qt::AccessibleTextRole).toString(),
                  QString::fromUtf8(c.reading));
        m_pane->SetShown(true);
        WaitShown(0);
        QTreeWidgetItem* type = Field("Partition[1].PartitionType");
        ASSERT_TRUE(type);
        // Field names of a structure are the same in both languages; only the pane's own wording
        // is translated.
        EXPECT_TRUE(type->data(0, Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Partition[1].PartitionType, 0xEE")));
        m_pane->SetShown(false);
        delete m_view.data();
        // The view has to be gone completely before its disk is released and the next language
        // opens a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_disk.reset();
    }
}

}  // namespace
