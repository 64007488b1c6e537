/*
 * Loads the NTFS record at a sector and shows its names and times in a modal dialog. CNtfsRecord
 * keeps its own read handle on the drive and one load result, and its accessors answer empty or
 * zero unless that load succeeded. Each sectorShown signal of the view loads the record, sets the
 * selector and the name label from it, then drops it again. Execute therefore loads the record
 * anew before it opens CInfoNtfs, which reads it through a reference and maps its list rows back
 * to record entries.
 */
#include "tools/InfoNtfs.h"

#include "base/TemplateDialog.h"
#include "base/UniList.h"
#include "platform/SectorDevice.h"
#include "tools/NtfsText.h"
#include "view/ViewDisk.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr unsigned kHelpText = 2811;
constexpr unsigned kNotUsed = 2812;

}  // namespace

// --- CNtfsRecord ---------------------------------------------------------------------

CNtfsRecord::CNtfsRecord(QWidget* owner, const CDriveSource& source, std::uint32_t bytesPerSector,
                         std::uint64_t sector)
    : CGenericClass(owner), m_hDisk(CSectorDevice::Open(source, DeviceAccess::Read)), m_nBytesPerSector(bytesPerSector)
{
    LoadRecord(sector);
}

// Takes drive, sector size and current sector from the view, so the record is already loaded when
// the constructor body runs.
CNtfsRecord::CNtfsRecord(CViewDisk& view)
    : CNtfsRecord(&view, view.m_pDisk->GetSource(), view.m_nSectorSize, view.m_nSector)
{
    // The view is the context object, so Qt ends this connection by itself only when the view
    // goes. The lambda holds `this`, hence the explicit disconnect in the destructor.
    m_sectorShown = QObject::connect(&view, &CViewDisk::sectorShown, &view,
                                     [this, &view](bool readable) { OnSectorShown(view, readable); });
}

CNtfsRecord::~CNtfsRecord()
{
    QObject::disconnect(m_sectorShown);
}

// Returns the number of entries: 0 when the drive could not be opened or the load did not succeed.
// `shown` may carry bytes of the sector that are already in memory.
std::size_t CNtfsRecord::LoadRecord(std::uint64_t sector, std::span<const std::uint8_t> shown)
{
    m_nSector = sector;
    // Cleared first, so that without a device nothing of the previous sector stays behind.
    m_record = Ntfs::CRecordLoad{};
    if (m_hDisk)
        m_record = Ntfs::LoadRecord(*m_hDisk, m_nBytesPerSector, sector, shown);
    return EntryCount();
}

// Drops the record but keeps m_nSector, from which Execute loads it again.
void CNtfsRecord::FreeRecord()
{
    m_record = Ntfs::CRecordLoad{};
    m_record.firstSector = m_nSector;
}

bool CNtfsRecord::HasRecord() const
{
    return m_record.status == Ntfs::LoadStatus::Loaded;
}

// Judges by the record held now, so it has to run after LoadRecord and before FreeRecord;
// afterwards it would disable the selector.
void CNtfsRecord::EnableSelector()
{
    EnableSelector(EntryCount() != 0);
}

std::optional<std::u16string> CNtfsRecord::FirstFileName() const
{
    return HasRecord() ? m_record.info.FirstFileName() : std::nullopt;
}

std::size_t CNtfsRecord::EntryCount() const
{
    return HasRecord() ? m_record.info.entries.size() : 0;
}

bool CNtfsRecord::IsNameEntry(std::size_t i) const
{
    return EntryName(i).has_value();
}

// EntryCount is 0 without a loaded record, so this one bound check covers that case too.
std::optional<std::u16string> CNtfsRecord::EntryName(std::size_t i) const
{
    return i < EntryCount() ? m_record.info.entries[i].name : std::nullopt;
}

// `k` runs from 0 to kTimeCount - 1; any other value, or no loaded record, gives nothing.
std::optional<std::uint64_t> CNtfsRecord::HeaderTime(int k) const
{
    if (!HasRecord() || k < 0 || k >= Ntfs::kTimeCount)
        return std::nullopt;
    return m_record.info.headerTimes[static_cast<std::size_t>(k)];
}

std::optional<std::uint64_t> CNtfsRecord::EntryTime(std::size_t i, int k) const
{
    if (i >= EntryCount() || k < 0 || k >= Ntfs::kTimeCount)
        return std::nullopt;
    return m_record.info.entries[i].times[static_cast<std::size_t>(k)];
}

// Returns the dialog's result, or 0 when the sector yields no entries and no dialog opens.
int CNtfsRecord::Execute()
{
    EnableSelector(false);
    int result = 0;
    if (LoadRecord(m_nSector) != 0) {
        CInfoNtfs dialog(m_pParent, *this);
        result = dialog.exec();
    }
    // Must be taken before FreeRecord, after which EntryCount is 0 and the selector would stay
    // disabled.
    const bool onRecord = EntryCount() != 0;
    FreeRecord();
    EnableSelector(onRecord);
    return result;
}

CExtString& CNtfsRecord::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

void CNtfsRecord::OnSectorShown(CViewDisk& view, bool readable)
{
    // The sector already read is probed in place: only a record costs a read of its own.
    if (readable) {
        LoadRecord(view.m_nSector, std::span<const std::uint8_t>(view.m_pBuffer, view.m_nSectorSize));
    } else {
        // Set before FreeRecord, which copies it into the emptied record.
        m_nSector = view.m_nSector;
        FreeRecord();
    }
    EnableSelector();
    if (auto* label = CTemplateDialog::Control<QLabel>(&view, CViewDisk::kRecordName)) {
        const std::optional<std::u16string> name = FirstFileName();
        label->setText(name ? NtfsText::Name(*name) : QString());
    }
    // Selector and label have taken what they need; the accessors answer empty from here until the
    // next load.
    FreeRecord();
}

// --- CInfoNtfs -----------------------------------------------------------------------

CInfoNtfs::CInfoNtfs(QWidget* parent, const CNtfsRecord& record) : QDialog(parent), m_record(record)
{
    setModal(true);
    if (CTemplateDialog::Build(this, QStringLiteral("InfoNtfs")))
        OnInitDialog();
}

CInfoNtfs::~CInfoNtfs() = default;

bool CInfoNtfs::OnInitDialog()
{
    if (auto* quit = CTemplateDialog::Control<QPushButton>(this, kQuit)) {
        quit->setDefault(true);
        connect(quit, &QPushButton::clicked, this, &QDialog::accept);
    }
    // The warning strip at the bottom is there only for a record that needs it.
    QStringList warnings;
    const CNtfsRecordInfo& info = m_record.Record().info;
    if (info.fixupMismatch)
        warnings << CExtString(NtfsText::kFixupWarning);
    if (info.damaged)
        warnings << CExtString(NtfsText::kDamageWarning);
    if (auto* warning = CTemplateDialog::Control<QLabel>(this, kWarning)) {
        warning->setText(warnings.join(QLatin1Char('\n')));
        warning->setStyleSheet(QStringLiteral("color: #B00000"));
        if (warnings.isEmpty()) {
            // Without warnings the dialog is cut off at the strip's top edge, so that no empty
            // band is left below the other controls.
            const int stripTop = CTemplateDialog::UnitsOf(this).Y(133);
            warning->hide();
            setFixedHeight(stripTop);
        }
    }
    // Nothing to list: the name list is not created and the time fields stay as the template built
    // them.
    if (m_record.EntryCount() == 0)
        return true;

    m_pNames = new CUniList(this, kNames);
    m_pNames->setAccessibleName(QStringLiteral("Names"));
    const char* const rowNames[] = {"Creation", "Access", "Modification", "Record changed"};
    for (int row = 0; row < Ntfs::kTimeCount; ++row) {
        m_headerTimes[row] = CTemplateDialog::Control<QLineEdit>(this, kFirstHeaderTime + row);
        m_entryTimes[row] = CTemplateDialog::Control<QLineEdit>(this, kFirstEntryTime + row);
        if (m_headerTimes[row])
            m_headerTimes[row]->setAccessibleName(QStringLiteral("Header ") + QString::fromLatin1(rowNames[row]));
        if (m_entryTimes[row])
            m_entryTimes[row]->setAccessibleName(QStringLiteral("Attribute ") + QString::fromLatin1(rowNames[row]));
    }
    if (auto* sectors = CTemplateDialog::Control<QLabel>(this, kSectors))
        sectors->setText(QStringLiteral("%1 - %2").arg(m_record.Record().firstSector).arg(m_record.Record().LastSector()));

    // Only entries with a name get a row, so row and entry numbers differ. If entries 1 and 3 of
    // four have names, m_rowEntries is {1, 3} and row 1 stands for entry 3.
    for (std::size_t i = 0; i < m_record.EntryCount(); ++i) {
        if (const std::optional<std::u16string> name = m_record.EntryName(i)) {
            m_pNames->AddStringW(Ntfs::DisplayName(*name));
            m_rowEntries.push_back(i);
        }
    }
    connect(m_pNames, &QListWidget::currentRowChanged, this, &CInfoNtfs::ShowRow);
    m_pNames->setCurrentRow(0);
    // Called directly because setCurrentRow emits no signal when the row does not change, as in an
    // empty list. The header times must be filled even then.
    ShowRow(0);
    m_pNames->setFocus(Qt::OtherFocusReason);
    return true;
}

// Fills both columns of times. A row outside m_rowEntries, such as the -1 Qt sends for no current
// row, leaves the attribute column blank; an index record shows the kNotUsed text in the header
// column.
void CInfoNtfs::ShowRow(int row)
{
    const QLocale locale;
    const bool index = m_record.Record().info.type == kIndexRecord;
    const bool hasRow = row >= 0 && static_cast<std::size_t>(row) < m_rowEntries.size();
    for (int k = 0; k < Ntfs::kTimeCount; ++k) {
        // The order on screen is not taken from the record: kRowTimes gives, for each line, the
        // index of the time to show there.
        const int time = kRowTimes[static_cast<std::size_t>(k)];
        if (m_headerTimes[k])
            m_headerTimes[k]->setText(index ? CExtString(kNotUsed)
                                            : NtfsText::FileTime(m_record.HeaderTime(time), locale));
        if (m_entryTimes[k])
            m_entryTimes[k]->setText(
                hasRow ? NtfsText::FileTime(m_record.EntryTime(m_rowEntries[static_cast<std::size_t>(row)], time), locale)
                       : QString());
        // Puts the cursor at the start, so a text wider than its field shows its beginning.
        for (QLineEdit* field : {m_headerTimes[k], m_entryTimes[k]})
            if (field)
                field->setCursorPosition(0);
    }
}
