#include "view/ViewDisk.h"

#include "base/EventLog.h"
#include "base/GenericClass.h"
#include "base/MessageBox.h"
#include "base/StatusRow.h"
#include "base/TemplateDialog.h"
#include "disk/GenericDisk.h"
#include "platform/SectorDevice.h"
#include "platform/UserName.h"
#include "view/HexEdit.h"
#include "view/NumEdit.h"
#include "view/ViewTools.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSoundEffect>
#include <QStyle>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <span>

namespace {

enum : unsigned {
    kCannotOpen = 2746,
    kCannotRead = 2747,
    kCannotWrite = 2748,
    kAskSave = 2723,
    kAskReallySave = 2724,
    kFirstHelpLine = 2725,
    kLastHelpLine = 2745,
    kSaveHelp = 2301,
    kPrintHelp = 2101,
    kFindHelp = 1313,
    kCopyHelp = 1101,
    kInfoHelp = 2811,
};

constexpr int kBytesPerLine = 16;
constexpr int kDumpFontPixels = 16;
constexpr int kSmallestDumpFontPixels = 8;
constexpr std::uint8_t kUnreadByte = '?';
constexpr WPARAM kUnicodeHitBit = 0x80000000u;
constexpr unsigned kAllEventTypes = 7;
constexpr unsigned kProgressMaximum = 100;

// The selector of a tool whose action this window does not carry: it shows the tool's
// bitmaps and help text, and stays disabled.
class CUnboundTool : public CGenericClass
{
public:
    CUnboundTool(QWidget* owner, unsigned helpTextId) : CGenericClass(owner), m_nHelpTextId(helpTextId) {}

    CExtString& GetHelpText(CExtString& text) override { return text.Load(m_nHelpTextId); }

private:
    const unsigned m_nHelpTextId;
};

// The sector's first byte on the device; nothing when it lies beyond 64 bits of offset.
std::optional<std::uint64_t> ByteOffsetOf(std::uint64_t sector, std::uint32_t sectorSize)
{
    if (sectorSize != 0 && sector > std::numeric_limits<std::uint64_t>::max() / sectorSize)
        return std::nullopt;
    return sector * sectorSize;
}

// The dump's font: fixed pitch, 16 pixels, or smaller when a line of the dump would not
// fit in the frame at that size (the frame's width follows the dialog font, and a fixed
// font of 16 pixels is wider here than where the window was laid out).
QFont DumpFont(int frameWidth, int scrollBarWidth)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setWeight(QFont::Normal);
    const CHexGaps narrowest;
    const int cellsPerLine =
        CHexLayout::kOffsetChars + 4 * kBytesPerLine + narrowest.afterAddress + narrowest.beforeChars;
    for (int pixels = kDumpFontPixels; pixels > kSmallestDumpFontPixels; --pixels) {
        font.setPixelSize(pixels);
        const int charWidth = std::max(QFontMetrics(font).averageCharWidth(), 1);
        if (2 * CHexLayout::kMargin + scrollBarWidth + cellsPerLine * charWidth <= frameWidth)
            return font;
    }
    font.setPixelSize(kSmallestDumpFontPixels);
    return font;
}

QString InlineHelp()
{
    QString help;
    for (unsigned id = kFirstHelpLine; id <= kLastHelpLine; ++id)
        help += CExtString(id);
    return help;
}

}  // namespace

CViewDisk::CViewDisk(QWidget* parent, CGenericDisk* disk)
    : QDialog(parent),
      m_pDisk(disk),
      m_nSectorSize(disk->GetBytesPerSector()),
      m_strLogSocket(CSyslog::kSystemLog)
{
    // Only proves that the device is there; the window opens its own handle.
    if (!CSectorDevice::Open(m_pDisk->GetSource(), DeviceAccess::Read)) {
        CMessageBox::Information(parent, kCannotOpen);
        m_pDisk->EnableSelector(true);
        deleteLater();
        return;
    }
    setModal(false);
    if (!CTemplateDialog::Build(this, QStringLiteral("ViewDisk")) || !OnInitDialog()) {
        deleteLater();
        return;
    }
    show();
    OnFieldCommit(0, 0);
}

CViewDisk::~CViewDisk()
{
    if (!m_bClosing && m_hDisk) {
        m_bBusy = true;
        SaveIfModified();
    }
    m_bClosing = true;
    StopFlashing();
    m_hDisk.reset();
    // The dump borrows the buffer and the font, so it goes before them.
    m_toolActions.clear();
    delete m_pProgress;
    m_pProgress = nullptr;
    delete m_pHexEdit;
    m_pHexEdit = nullptr;
    delete m_pTrackEdit;
    delete m_pHeadEdit;
    delete m_pSectorEdit;
    m_pTrackEdit = m_pHeadEdit = m_pSectorEdit = nullptr;
    m_pBuffer.reset();
    ReleaseDisk();
}

void CViewDisk::ReleaseDisk()
{
    if (m_pDisk->m_pView == this)
        m_pDisk->m_pView = nullptr;
    m_pDisk->EnableSelector(true);
    if (m_pDisk->m_pButton)
        m_pDisk->m_pButton->setFocus(Qt::OtherFocusReason);
}

bool CViewDisk::OnInitDialog()
{
    m_pBuffer = std::make_unique<std::uint8_t[]>(m_nSectorSize);
    if (!OpenDevice()) {
        CMessageBox::Information(parentWidget(), kCannotOpen);
        m_pDisk->EnableSelector(true);
        return false;
    }
    setWindowTitle(m_pDisk->GetDevicePath());

    const QWidget* dumpFrame = CTemplateDialog::Control(this, kDumpFrame);
    m_Font = DumpFont(dumpFrame ? dumpFrame->width() : width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    CreateFields();
    m_nSector = FieldSector();
    m_pHexEdit = new CHexEdit(this, this, kDumpFrame, &m_Font, kBytesPerLine, m_pBuffer.get(),
                              static_cast<int>(m_nSectorSize));
    m_pProgress = new CStatusRow(this, kProgressBar, kProgressMaximum, QColor(255, 0, 0));
    CreateToolActions();

    m_pOffsetText = CTemplateDialog::Control<QLabel>(this, kOffsetText);
    if (auto* help = CTemplateDialog::Control<QLabel>(this, kInlineHelp))
        help->setText(InlineHelp());

    m_pNextButton = CTemplateDialog::Control<QPushButton>(this, kNextButton);
    m_pStopButton = CTemplateDialog::Control<QPushButton>(this, kStopButton);
    if (m_pNextButton) {
        m_pNextButton->setEnabled(false);
        connect(m_pNextButton, &QPushButton::clicked, this, [this] { OnNext(); });
    }
    if (m_pStopButton) {
        m_pStopButton->setEnabled(false);
        connect(m_pStopButton, &QPushButton::clicked, this, [this] { OnStop(); });
    }
    if (auto* quit = CTemplateDialog::Control<QPushButton>(this, kQuit))
        connect(quit, &QPushButton::clicked, this, &CViewDisk::reject);

    if (m_pDisk->GetTracksPerCylinder() == 0)
        if (QWidget* label = CTemplateDialog::Control(this, kHeadLabel))
            label->setEnabled(false);
    if (m_pDisk->GetCylinders() == 0)
        if (QWidget* label = CTemplateDialog::Control(this, kTrackLabel))
            label->setEnabled(false);
    NameControls();
    return true;
}

bool CViewDisk::OpenDevice()
{
    const CDriveSource source = m_pDisk->GetSource();
    m_hDisk = CSectorDevice::Open(source, DeviceAccess::ReadWrite);
    if (!m_hDisk) {
        m_hDisk = CSectorDevice::Open(source, DeviceAccess::Read);
        m_bReadOnly = m_hDisk != nullptr;
    }
    return m_hDisk != nullptr;
}

void CViewDisk::CreateFields()
{
    auto count = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    m_pSectorEdit = new CNumEdit(this, this, kSectorField, 0, count(m_pDisk->GetSectorsPerTrack()), true);
    m_pHeadEdit = new CNumEdit(this, this, kHeadField, 0, count(m_pDisk->GetTracksPerCylinder()), false);
    m_pTrackEdit = new CNumEdit(this, this, kTrackField, 0, count(m_pDisk->GetCylinders()), false);
}

void CViewDisk::CreateToolActions()
{
    struct ToolSelector
    {
        int controlId;
        const char* bitmapBase;
        unsigned helpTextId;
    };
    static constexpr ToolSelector kTools[] = {
        {kSaveSelector, "SaveFil", kSaveHelp},   {kCopySelector, "CopyEdit", kCopyHelp},
        {kPrintSelector, "GenePrt", kPrintHelp}, {kFindSelector, "FindEdit", kFindHelp},
        {kInfoSelector, "InfoNtfs", kInfoHelp},
    };
    for (const ToolSelector& tool : kTools) {
        std::unique_ptr<CGenericClass> action;
        if (const ViewToolFactory* factory = ViewTools::Find(tool.controlId))
            action = (*factory)(*this);
        if (!action) {
            action = std::make_unique<CUnboundTool>(this, tool.helpTextId);
            action->CreateSelector(QString::fromLatin1(tool.bitmapBase), tool.controlId);
            action->EnableSelector(false);
        }
        m_toolActions.emplace_back(tool.controlId, std::move(action));
    }
}

CGenericClass* CViewDisk::ToolAction(int controlId) const
{
    for (const auto& [id, action] : m_toolActions)
        if (id == controlId && !dynamic_cast<const CUnboundTool*>(action.get()))
            return action.get();
    return nullptr;
}

void CViewDisk::InstallViewFactory()
{
    CGenericDisk::SetViewFactory(
        [](QWidget* parent, CGenericDisk* disk) -> CDiskView* { return new CViewDisk(parent, disk); });
}

CViewDisk* CViewDisk::Of(const CGenericDisk* disk)
{
    return disk ? dynamic_cast<CViewDisk*>(disk->m_pView) : nullptr;
}

void CViewDisk::BringForward()
{
    raise();
    activateWindow();
}

void CViewDisk::NameControls()
{
    // The fields are known by their labels, the other unlabelled controls by their role.
    const std::pair<int, int> fieldsAndLabels[] = {
        {kSectorField, kSectorLabel}, {kHeadField, kHeadLabel}, {kTrackField, kTrackLabel}};
    for (const auto& [field, label] : fieldsAndLabels)
        if (QWidget* widget = CTemplateDialog::Control(this, field))
            if (auto* text = CTemplateDialog::Control<QLabel>(this, label))
                widget->setAccessibleName(text->text());
    const std::pair<int, const char*> roles[] = {
        {CHexEdit::kControlId, "Dump"},  {kDumpFrame, "Dump frame"},   {kOffsetText, "Offset"},
        {kProgressBar, "Progress"},      {kInlineHelp, "Inline help"}, {kRecordName, "Record name"},
    };
    for (const auto& [id, role] : roles)
        if (QWidget* widget = CTemplateDialog::Control(this, id))
            widget->setAccessibleName(QString::fromLatin1(role));
    if (m_pHexEdit)
        m_pHexEdit->setAccessibleName(QStringLiteral("Dump"));
}

long CViewDisk::SendMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    // The caret message comes already while the dump is being made; the others need the
    // built window, and none is acted on once the window is closing.
    if (m_bClosing || (!IsOpen() && message != WM_HEXEDIT_CARET))
        return 1;
    switch (message) {
    case WM_FIND_STARTED: OnFindStarted(); break;
    case WM_FIND_HIT: OnFindHit(wParam, lParam); break;
    case WM_FIND_ENDED: OnFindEnded(); break;
    case WM_FIND_PROGRESS: OnFindProgress(lParam); break;
    case WM_HEXEDIT_STEP:
    case WM_NUMEDIT_STEP:
        StepSector(static_cast<int>(static_cast<std::int64_t>(wParam)), static_cast<int>(lParam));
        break;
    case WM_HEXEDIT_CARET: OnCaretMoved(lParam); break;
    case WM_NUMEDIT_COMMIT: OnFieldCommit(wParam, lParam); break;
    default: return 0;
    }
    return 1;
}

bool CViewDisk::event(QEvent* event)
{
    if (event->type() == CPostedMessage::EventType()) {
        const auto* posted = static_cast<const CPostedMessage*>(event);
        SendMessage(posted->m_nMessage, posted->m_wParam, posted->m_lParam);
        return true;
    }
    return QDialog::event(event);
}

void CViewDisk::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnCancel();
}

void CViewDisk::reject()
{
    OnCancel();
}

void CViewDisk::timerEvent(QTimerEvent* event)
{
    if (m_bTimerOn && event->timerId() == m_nTimerId)
        OnTimer();
    else
        QDialog::timerEvent(event);
}

void CViewDisk::OnCancel()
{
    if (m_bClosing)
        return;
    // Reads asked for while the question is open are dropped: the window is going.
    m_bBusy = true;
    SaveIfModified();
    m_bClosing = true;
    hide();
    deleteLater();
}

// --- Sectors -----------------------------------------------------------------------

CSectorGeometry CViewDisk::Geometry() const
{
    return {m_pDisk->GetSectorsPerTrack(), m_pDisk->GetTracksPerCylinder(), m_pDisk->GetCylinders()};
}

CSectorAddress CViewDisk::FieldAddress() const
{
    auto value = [](const CNumEdit* field) { return field ? static_cast<std::uint64_t>(field->Value()) : 0; };
    return {value(m_pSectorEdit), value(m_pHeadEdit), value(m_pTrackEdit)};
}

std::uint64_t CViewDisk::FieldSector() const
{
    return CSectorPosition(Geometry()).Absolute(FieldAddress());
}

void CViewDisk::ReadSector(int caretOffset, int selectionLength)
{
    if (m_bBusy || !IsOpen())
        return;
    m_bBusy = true;
    SaveIfModified();

    const std::uint64_t sector = FieldSector();
    const bool sectorChanged = sector != m_nSector;
    m_nSector = sector;
    const std::span<std::uint8_t> buffer(m_pBuffer.get(), m_nSectorSize);
    const std::optional<std::uint64_t> offset = ByteOffsetOf(m_nSector, m_nSectorSize);
    // A short read (the end of the device) is no sector: it fails like an I/O error.
    const bool readable = offset && m_hDisk->Read(*offset, buffer).Complete();
    if (readable) {
        m_pHexEdit->m_bReadOnly = false;
    } else {
        std::fill(buffer.begin(), buffer.end(), kUnreadByte);
        m_pHexEdit->m_bReadOnly = true;
        CMessageBox::Information(this, kCannotRead);
    }
    if (m_bReadOnly)
        m_pHexEdit->m_bReadOnly = true;
    m_pHexEdit->SetSelection(caretOffset, selectionLength, sectorChanged);
    m_pHexEdit->SetTitle(GetPositionText());
    m_bBusy = false;
    emit sectorShown(readable);
}

void CViewDisk::SaveIfModified()
{
    if (!m_pHexEdit || !m_pHexEdit->m_bModified)
        return;
    if (!CMessageBox::AskYesNo(this, kAskSave) || !CMessageBox::AskYesNo(this, kAskReallySave))
        return;
    // Always the sector shown, whatever the fields name by now.
    const std::optional<std::uint64_t> offset = ByteOffsetOf(m_nSector, m_nSectorSize);
    const std::span<const std::uint8_t> sector(m_pBuffer.get(), m_nSectorSize);
    // What the disk holds before the write, for the record of it.
    std::vector<std::uint8_t> before(m_nSectorSize);
    if (!offset || !m_hDisk->Read(*offset, before).Complete())
        before.clear();
    if (!offset || !m_hDisk->Write(*offset, sector).Complete()) {
        CMessageBox::Information(this, kCannotWrite);
        return;
    }
    CEventLog log(QCoreApplication::applicationName(), kAllEventTypes, m_strLogSocket);
    log.ReportSectorWrite(m_pDisk->GetShortName(), m_hDisk->Source(), m_nSector, before, sector);
}

void CViewDisk::StepSector(int direction, int amount)
{
    if (!IsOpen())
        return;
    CNumEdit* const chain[] = {m_pSectorEdit, m_pHeadEdit, m_pTrackEdit};
    if (amount != 0) {
        // Each field carries into the next one only when it ran around.
        const std::int64_t step = direction > 0 ? amount : -std::int64_t{amount};
        for (CNumEdit* field : chain)
            if (!field->Step(step, true, true))
                break;
    } else {
        for (CNumEdit* field : chain) {
            if (direction > 0)
                field->GoLast();
            else
                field->GoFirst();
        }
    }
    ReadSector(0, 0);
}

void CViewDisk::GoToSector(std::uint64_t sector)
{
    if (!IsOpen())
        return;
    const CSectorAddress address = CSectorPosition(Geometry()).Address(sector);
    m_pTrackEdit->Step(static_cast<std::int64_t>(address.track), false, false);
    m_pHeadEdit->Step(static_cast<std::int64_t>(address.head), false, false);
    m_pSectorEdit->Step(static_cast<std::int64_t>(address.sector), false, false);
}

CExtString CViewDisk::GetFileStem() const
{
    return CSectorPosition(Geometry()).FileStem(m_pDisk->GetShortName(), FieldAddress());
}

CExtString CViewDisk::GetPositionText() const
{
    return CSectorPosition(Geometry()).PositionText(FieldAddress());
}

CExtString CViewDisk::GetPrintTitle() const
{
    return CSectorPosition::PrintTitle(QCoreApplication::applicationName(),
                                       QString::fromStdString(UserName::ComputerName()), m_pDisk->GetShortName());
}

// --- Messages ----------------------------------------------------------------------

void CViewDisk::OnCaretMoved(LPARAM caretOffset)
{
    if (m_pOffsetText)
        m_pOffsetText->setText(CExtString().FormatNumber(static_cast<std::uint32_t>(caretOffset), 16, 6));
}

void CViewDisk::OnFieldCommit(WPARAM caretOffset, LPARAM)
{
    // The fields' own 64-bit values name the sector; the message's value is only their low half.
    ReadSector(static_cast<int>(caretOffset), 0);
}

void CViewDisk::OnFindStarted()
{
    m_pHexEdit->SetSelection(0, 0, true);
    if (m_pStopButton)
        m_pStopButton->setEnabled(true);
    m_pSectorEdit->setEnabled(false);
    m_pHeadEdit->setEnabled(false);
    m_pTrackEdit->setEnabled(false);
}

void CViewDisk::OnFindHit(WPARAM hitOffset, LPARAM sector)
{
    if (isMinimized()) {
        PlayHitSound();
        if (!m_bTimerOn) {
            m_nTimerId = startTimer(kFlashTimerPeriodMs);
            m_bTimerOn = m_nTimerId != 0;
        }
    }
    GoToSector(static_cast<std::uint64_t>(sector));
    m_pHexEdit->setFocus(Qt::OtherFocusReason);
    const int caretOffset = static_cast<int>(hitOffset & ~kUnicodeHitBit);
    const int selectionLength = (hitOffset & kUnicodeHitBit) ? m_nHitUnicodeBytes : m_nHitAsciiBytes;
    ReadSector(caretOffset, selectionLength);
    if (m_pNextButton) {
        m_pNextButton->setEnabled(true);
        m_pNextButton->setFocus(Qt::OtherFocusReason);
    }
}

void CViewDisk::SetHitSelection(int asciiBytes, int unicodeBytes)
{
    m_nHitAsciiBytes = asciiBytes;
    m_nHitUnicodeBytes = unicodeBytes;
}

void CViewDisk::OnFindEnded()
{
    if (m_pProgress)
        m_pProgress->SetPos(0);
    if (m_pNextButton)
        m_pNextButton->setEnabled(false);
    if (m_pStopButton)
        m_pStopButton->setEnabled(false);
    EnableFields();
}

void CViewDisk::EnableFields()
{
    m_pSectorEdit->setEnabled(m_pSectorEdit->Count() != 0);
    m_pHeadEdit->setEnabled(m_pDisk->GetTracksPerCylinder() != 0);
    m_pTrackEdit->setEnabled(m_pDisk->GetCylinders() != 0);
}

void CViewDisk::OnFindProgress(LPARAM percent)
{
    if (m_pProgress)
        m_pProgress->SetPos(static_cast<unsigned>(percent));
}

void CViewDisk::OnNext()
{
    StopFlashing();
    if (m_pNextButton)
        m_pNextButton->setEnabled(false);
    emit nextRequested();
}

void CViewDisk::OnStop()
{
    StopFlashing();
    OnFindEnded();
    emit stopRequested();
}

void CViewDisk::OnTimer()
{
    if (isMinimized())
        QApplication::alert(this);
}

void CViewDisk::StopFlashing()
{
    if (!m_bTimerOn)
        return;
    killTimer(m_nTimerId);
    m_bTimerOn = false;
}

void CViewDisk::PlayHitSound()
{
    if (!m_pHitSound) {
        m_pHitSound = new QSoundEffect(this);
        m_pHitSound->setSource(QUrl(QStringLiteral("qrc:/sounds/VIEWDISK.wav")));
    }
    m_pHitSound->play();
}
