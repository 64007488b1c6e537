#include "tools/ntfs/InfoNtfs.h"

#include "base/DeviceLog.h"
#include "base/OwnedDialog.h"
#include "base/TemplateDialog.h"
#include "base/UniList.h"
#include "platform/SectorDevice.h"
#include "tools/ntfs/NtfsText.h"
#include "tools/ToolsLog.h"
#include "view/ViewDisk.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <mutex>

namespace {

constexpr unsigned kHelpText = 2811;
constexpr unsigned kNotUsed = 2812;
constexpr unsigned kNamesList = 2815;

}  // namespace

// --- CNtfsRecord ---------------------------------------------------------------------

// What the action shares with its record reads: the device, opened once, one read at a time.
struct CNtfsRecord::CReader
{
    explicit CReader(const CDriveSource& drive) : source(drive) {}

    // The handle, opened by the first read that needs it: through udisks2 where the sector
    // view is, which may wait while polkit asks, so never on the window's thread when the
    // view follows. Null when the drive cannot be opened, which is logged once. Call with
    // deviceMutex held.
    CSectorDevice* Device()
    {
        if (!opened) {
            opened = true;
            COpenResult result = CSectorDevice::Open(source, DeviceAccess::Read, AccessFallback::AskUdisks);
            if (result)
                device = std::move(*result);
            else
                LogDeviceFailure(lcTools, OpenFailureLogText(source, result.Error().errorNumber));
        }
        return device.get();
    }

    std::mutex deviceMutex;
    const CDriveSource source;
    bool opened = false;
    std::unique_ptr<CSectorDevice> device;
};

CNtfsRecord::CNtfsRecord(CViewDisk& view)
    : CGenericClass(&view),
      m_pReader(std::make_shared<CReader>(view.Drive().GetSource())),
      m_pReceiver(std::make_unique<QObject>()),
      m_pDelivery(std::make_unique<CWorkerDelivery>(m_pReceiver.get())),
      m_pWorker(std::make_unique<CWorker>()),
      m_pRecordName(CTemplateDialog::Control<QLabel>(&view, CViewDisk::kRecordName)),
      m_nBytesPerSector(view.SectorSize()),
      m_nSector(view.ShownSector())
{
    m_sectorShown = QObject::connect(&view, &CViewDisk::sectorShown, m_pReceiver.get(),
                                     [this, &view](bool readable) { OnSectorShown(view, readable); });
}

CNtfsRecord::~CNtfsRecord()
{
    QObject::disconnect(m_sectorShown);
    // Nothing more arrives; a read stuck on the device is left to its thread.
    m_pDelivery->Close();
    m_pWorker.reset();
    m_pReceiver.reset();
}

void CNtfsRecord::FreeRecord()
{
    m_record = Ntfs::CRecordLoad{};
    m_record.firstSector = m_nSector;
}

bool CNtfsRecord::HasRecord() const
{
    return m_record.status == Ntfs::LoadStatus::Loaded;
}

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

std::optional<std::u16string> CNtfsRecord::EntryName(std::size_t i) const
{
    return i < EntryCount() ? m_record.info.entries[i].name : std::nullopt;
}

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

int CNtfsRecord::Execute()
{
    if (EntryCount() == 0)
        return 0;
    EnableSelector(false);
    int result = 0;
    {
        COwnedDialog<CInfoNtfs> dialog(m_pParent, *this);
        result = dialog.Exec();
        // The view went while the dialog was open, and this action with it.
        if (dialog.Gone())
            return QDialog::Rejected;
    }
    EnableSelector();
    return result;
}

CExtString& CNtfsRecord::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

void CNtfsRecord::OnSectorShown(CViewDisk& view, bool readable)
{
    // The record of an earlier sector, read or still to read, is no longer wanted.
    m_pWorker->NewGeneration();
    m_nSector = view.ShownSector();
    FreeRecord();
    EnableSelector();
    ShowRecordName();
    // The bytes the view read tell a sector that begins no record: no read for those.
    const std::span<const std::uint8_t> shown = view.ShownBytes();
    if (!readable || !Ntfs::RecordSizeBytes(shown))
        return;
    m_pWorker->PostLatest([this, reader = m_pReader, deliver = m_pDelivery->Sender(), sector = m_nSector,
                           bytesPerSector = m_nBytesPerSector,
                           bytes = std::vector<std::uint8_t>(shown.begin(), shown.end())](const CStopToken& token) {
        Ntfs::CRecordLoad load;
        {
            const std::lock_guard lock(reader->deviceMutex);
            // Steps made meanwhile have asked for other sectors: this one is no longer wanted.
            if (token.Cancelled())
                return;
            CSectorDevice* device = reader->Device();
            if (!device)
                return;
            load = Ntfs::LoadRecord(*device, bytesPerSector, sector, bytes);
        }
        deliver.Post(token, [this, load = std::move(load)]() mutable { OnRecordRead(std::move(load)); });
    });
}

void CNtfsRecord::OnRecordRead(Ntfs::CRecordLoad load)
{
    m_record = std::move(load);
    EnableSelector();
    ShowRecordName();
}

void CNtfsRecord::ShowRecordName()
{
    // While the view says that a read is pending, the label is its own; the next sector
    // shown sets it again.
    if (!m_pRecordName || m_pRecordName->property("pendingNote").toBool())
        return;
    const std::optional<std::u16string> name = FirstFileName();
    m_pRecordName->setText(name ? NtfsText::Name(*name) : QString());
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
            const int stripTop = CTemplateDialog::UnitsOf(this).Y(133);
            warning->hide();
            setFixedHeight(stripTop);
        }
    }
    if (m_record.EntryCount() == 0)
        return true;

    m_pNames = new CUniList(this, kNames);
    m_pNames->setAccessibleName(CExtString(kNamesList));
    for (int row = 0; row < Ntfs::kTimeCount; ++row) {
        m_headerTimes[row] = CTemplateDialog::Control<QLineEdit>(this, kFirstHeaderTime + row);
        m_entryTimes[row] = CTemplateDialog::Control<QLineEdit>(this, kFirstEntryTime + row);
    }
    NameDateFields();
    if (auto* sectors = CTemplateDialog::Control<QLabel>(this, kSectors))
        sectors->setText(QStringLiteral("%1 - %2").arg(m_record.Record().firstSector).arg(m_record.Record().LastSector()));

    for (std::size_t i = 0; i < m_record.EntryCount(); ++i) {
        if (const std::optional<std::u16string> name = m_record.EntryName(i)) {
            m_pNames->AddStringW(Ntfs::DisplayName(*name));
            m_rowEntries.push_back(i);
        }
    }
    // The template's list box is one row high: a long name's scroll bar goes below that row,
    // and the controls under the list make room for it.
    const int listBottom = m_pNames->y() + m_pNames->height();
    CTemplateDialog::MoveDown(this, listBottom, m_pNames->FitRows());
    connect(m_pNames, &QListWidget::currentRowChanged, this, &CInfoNtfs::ShowRow);
    m_pNames->setCurrentRow(0);
    ShowRow(0);
    m_pNames->setFocus(Qt::OtherFocusReason);
    return true;
}

void CInfoNtfs::NameDateFields()
{
    // A date field is known by its column and its row ("Header Creation" ...), in the
    // template's language.
    const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Load(QStringLiteral("InfoNtfs"));
    if (!dialogTemplate)
        return;
    // The innermost group box around a field, or the row label level with it on its left.
    const auto nameOf = [&](const QLineEdit* field, CDialogControl::Kind kind) {
        const QRect fieldRect = dialogTemplate->Control(CTemplateDialog::ControlId(field))->rect;
        const CDialogControl* best = nullptr;
        for (const CDialogControl& control : dialogTemplate->controls) {
            if (control.kind != kind || control.id != CDialogControl::kNoId)
                continue;
            const QRect& rect = control.rect;
            if (kind == CDialogControl::Kind::GroupBox
                    ? rect.contains(fieldRect) && (!best || best->rect.contains(rect))
                    : rect.top() == fieldRect.top() + 1 && rect.right() < fieldRect.left())
                best = &control;
        }
        return best ? QString(best->text).remove(QLatin1Char('&')) : QString();
    };
    for (const auto* fields : {&m_headerTimes, &m_entryTimes})
        for (QLineEdit* field : *fields)
            if (field && dialogTemplate->Control(CTemplateDialog::ControlId(field)))
                field->setAccessibleName(nameOf(field, CDialogControl::Kind::GroupBox) + QLatin1Char(' ') +
                                         nameOf(field, CDialogControl::Kind::Label));
}

void CInfoNtfs::ShowRow(int row)
{
    const QLocale locale;
    const bool index = m_record.Record().info.type == kIndexRecord;
    const bool hasRow = row >= 0 && static_cast<std::size_t>(row) < m_rowEntries.size();
    for (int k = 0; k < Ntfs::kTimeCount; ++k) {
        const int time = kRowTimes[static_cast<std::size_t>(k)];
        if (m_headerTimes[k])
            m_headerTimes[k]->setText(index ? CExtString(kNotUsed)
                                            : NtfsText::FileTime(m_record.HeaderTime(time), locale));
        if (m_entryTimes[k])
            m_entryTimes[k]->setText(
                hasRow ? NtfsText::FileTime(m_record.EntryTime(m_rowEntries[static_cast<std::size_t>(row)], time), locale)
                       : QString());
        for (QLineEdit* field : {m_headerTimes[k], m_entryTimes[k]})
            if (field)
                field->setCursorPosition(0);
    }
}
