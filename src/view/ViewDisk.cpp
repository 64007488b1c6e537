#include "view/ViewDisk.h"

#include "base/CannotOpen.h"
#include "base/EventLog.h"
#include "base/GenericClass.h"
#include "base/MessageBox.h"
#include "base/OwnedDialog.h"
#include "base/RegSave.h"
#include "base/StatusRow.h"
#include "base/TemplateDialog.h"
#include "disk/GenericDisk.h"
#include "platform/UserName.h"
#include "view/HexEdit.h"
#include "view/NumEdit.h"
#include "view/ViewDiskDetail.h"
#include "view/WriteHistory.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimerEvent>

#include <algorithm>
#include <span>

using namespace ViewDiskDetail;

namespace {

bool g_bReadOnlyMode = false;
const QString kReadOnlySetting = QStringLiteral("View.ReadOnly");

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
    m_geometry = {m_pDisk->GetSectorsPerTrack(), m_pDisk->GetTracksPerCylinder(), m_pDisk->GetCylinders()};
    // open(2) answers at once; udisks2, where polkit may ask the user, and an image or export
    // that must be connected to first are waited for in the window.
    m_pSession = std::make_unique<CSectorSession>(m_nSectorSize);
    const CSessionOpen opened = m_pSession->Open(m_pDisk->GetSource());
    const bool askAuthorisation = CSectorSession::NeedsAuthorisation(opened);
    if (opened.access == SessionAccess::Failed && !askAuthorisation && !opened.connects) {
        m_pSession.reset();
        CMessageBox::Information(parent, CannotOpenText(m_pDisk->GetDevicePath(), opened.error));
        m_pDisk->EnableSelector(true);
        deleteLater();
        return;
    }
    setModal(false);
    if (!CTemplateDialog::Build(this, QStringLiteral("ViewDisk"))) {
        deleteLater();
        return;
    }
    if (askAuthorisation || opened.connects) {
        AwaitOpen(opened.connects);
        return;
    }
    if (!OnInitDialog()) {
        deleteLater();
        return;
    }
    show();
    OnFieldCommit(0, 0);
}

void CViewDisk::AwaitOpen(bool connecting)
{
    setWindowTitle(m_pDisk->GetDevicePath());
    // Only Quit acts until the device is open.
    const QWidget* const quit = CTemplateDialog::Control(this, kQuit);
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isEnabled() && child != quit) {
            child->setEnabled(false);
            m_awaitingDisabled.push_back(child);
        }
    }
    // Where the dump will be, the note says what the window waits for.
    m_pAwaitingNote = new QLabel(CExtString(connecting ? kAwaitingConnection : kAwaitingAuthorisation)
                                     .arg(m_pDisk->GetDevicePath()),
                                 this);
    m_pAwaitingNote->setAlignment(Qt::AlignCenter);
    m_pAwaitingNote->setWordWrap(true);
    if (const QWidget* dumpFrame = CTemplateDialog::Control(this, kDumpFrame))
        m_pAwaitingNote->setGeometry(dumpFrame->geometry());
    connect(m_pSession.get(), &CSectorSession::opened, this, &CViewDisk::OnAuthorisedOpen);
    if (connecting)
        m_pSession->OpenOnWorker(m_pDisk->GetSource());
    else
        m_pSession->OpenAuthorised(m_pDisk->GetSource());
    show();
}

void CViewDisk::OnAuthorisedOpen(const CSessionOpen& opened)
{
    // Quit was pressed meanwhile: the window is going, the handle goes with the session.
    if (m_bClosing)
        return;
    delete m_pAwaitingNote.data();
    for (const QPointer<QWidget>& child : m_awaitingDisabled)
        if (child)
            child->setEnabled(true);
    m_awaitingDisabled.clear();
    if (opened.access == SessionAccess::Failed) {
        m_bClosing = true;
        hide();
        CMessageBox::Information(parentWidget(), CannotOpenText(m_pDisk->GetDevicePath(), opened.error));
        m_pDisk->EnableSelector(true);
        deleteLater();
        return;
    }
    if (!OnInitDialog()) {
        m_bClosing = true;
        hide();
        deleteLater();
        return;
    }
    OnFieldCommit(0, 0);
}

CViewDisk::~CViewDisk()
{
    if (!m_bClosing && m_pSession) {
        m_bBusy = true;
        SaveIfModified();
    }
    m_bClosing = true;
    StopFlashing();
    // A box or a tool's dialog open on the window ends now, before the tools and the buffer
    // it may borrow go.
    CloseChildDialogs(this);
    // Leaves the worker to finish a confirmed write on its own.
    m_pSession.reset();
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
    m_pBuffer = nullptr;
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
    if (!m_pSession || !m_pSession->IsOpen())
        return false;
    m_bReadOnly = m_pSession->IsReadOnly() || ReadOnlyMode();
    m_pBuffer = m_pSession->Buffer();
    m_pSession->SetDriveName(m_pDisk->GetShortName().toStdString());
    setWindowTitle(m_bReadOnly ? m_pDisk->GetDevicePath() + CExtString(kReadOnlyTitle) : m_pDisk->GetDevicePath());
    auto* history = new QShortcut(QKeySequence(Qt::Key_F4), this);
    connect(history, &QShortcut::activated, this, &CViewDisk::ShowWriteHistory);

    const QWidget* dumpFrame = CTemplateDialog::Control(this, kDumpFrame);
    m_Font = DumpFont(dumpFrame ? dumpFrame->width() : width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    CreateFields();
    m_nSector = FieldSector();
    m_pHexEdit = new CHexEdit(this, this, kDumpFrame, &m_Font, kBytesPerLine, m_pBuffer,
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

    if (m_geometry.heads == 0)
        if (QWidget* label = CTemplateDialog::Control(this, kHeadLabel))
            label->setEnabled(false);
    if (m_geometry.cylinders == 0)
        if (QWidget* label = CTemplateDialog::Control(this, kTrackLabel))
            label->setEnabled(false);
    NameControls();
    SetTabOrder();

    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(kPendingShownMs);
    connect(&m_pendingTimer, &QTimer::timeout, this, &CViewDisk::ShowPending);
    m_stillPendingTimer.setSingleShot(true);
    m_stillPendingTimer.setInterval(kStillPendingMs);
    connect(&m_stillPendingTimer, &QTimer::timeout, this, &CViewDisk::ShowStillPending);
    connect(m_pSession.get(), &CSectorSession::readDone, this, &CViewDisk::OnReadDone);
    connect(m_pSession.get(), &CSectorSession::writeDone, this, &CViewDisk::OnWriteDone);
    return true;
}

void CViewDisk::CreateFields()
{
    auto count = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    m_pSectorEdit = new CNumEdit(this, this, kSectorField, 0, count(m_geometry.sectorsPerTrack), true);
    m_pHeadEdit = new CNumEdit(this, this, kHeadField, 0, count(m_geometry.heads), false);
    m_pTrackEdit = new CNumEdit(this, this, kTrackField, 0, count(m_geometry.cylinders), false);
}

// The template's order, Quit, the position fields, the dump, whatever lies between them in
// the widget tree: a frame between two controls takes no place in the chain of focus.
void CViewDisk::SetTabOrder()
{
    const int order[] = {kSaveSelector, kPrintSelector, kCopySelector, kFindSelector, kStopButton, kNextButton,
                         kInfoSelector, kQuit, kSectorField, kHeadField, kTrackField};
    QWidget* previous = nullptr;
    auto chain = [&previous](QWidget* widget) {
        if (!widget)
            return;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    };
    for (int id : order)
        chain(CTemplateDialog::Control(this, id));
    chain(m_pHexEdit);
}


void CViewDisk::SetReadOnlyMode(bool readOnly)
{
    g_bReadOnlyMode = readOnly;
}

bool CViewDisk::ReadOnlyMode()
{
    if (g_bReadOnlyMode)
        return true;
    int value = 0;
    CRegSave().ReadInt(kReadOnlySetting, value);
    return value != 0;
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
    // The fields are known by their labels, the controls that show no text by what they
    // hold; the labels speak their own text.
    const std::pair<int, int> fieldsAndLabels[] = {
        {kSectorField, kSectorLabel}, {kHeadField, kHeadLabel}, {kTrackField, kTrackLabel}};
    for (const auto& [field, label] : fieldsAndLabels)
        if (QWidget* widget = CTemplateDialog::Control(this, field))
            if (auto* text = CTemplateDialog::Control<QLabel>(this, label))
                widget->setAccessibleName(text->text());
    const std::pair<int, unsigned> holders[] = {
        {CHexEdit::kControlId, kDumpName}, {kDumpFrame, kDumpFrameName}, {kProgressBar, kProgressName}};
    for (const auto& [id, name] : holders)
        if (QWidget* widget = CTemplateDialog::Control(this, id))
            widget->setAccessibleName(CExtString(name));
    if (m_pHexEdit)
        m_pHexEdit->setAccessibleName(CExtString(kDumpName));
}

long CViewDisk::SendMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    // The caret message comes already while the dump is being made; the others need the
    // built window, and none is acted on once the window is closing.
    if (m_bClosing || (!IsOpen() && message != WM_HEXEDIT_CARET))
        return 1;
    switch (message) {
    case WM_FIND_STARTED: OnFindStarted(); break;
    case WM_FIND_HIT: ShowFindHit(CShownHit::FromMessage(wParam, lParam, 0, 0)); break;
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
    // A second Quit while a confirmed write is still running leaves it to the worker.
    if (m_bCloseAfterWrite) {
        FinishClose();
        return;
    }
    // Reads asked for while the question is open are dropped: the window is going.
    const QPointer<CViewDisk> alive(this);
    m_bBusy = true;
    SaveIfModified();
    if (!alive)
        return;
    m_bBusy = false;
    // The window stays until the write is done, so that a failure can still be told.
    if (m_pSession && m_pSession->IsWritePending()) {
        m_bCloseAfterWrite = true;
        m_pendingTimer.start();
        return;
    }
    FinishClose();
}

void CViewDisk::FinishClose()
{
    m_bClosing = true;
    m_pendingTimer.stop();
    m_stillPendingTimer.stop();
    hide();
    deleteLater();
}

// --- Sectors -----------------------------------------------------------------------

CSectorAddress CViewDisk::FieldAddress() const
{
    auto value = [](const CNumEdit* field) { return field ? static_cast<std::uint64_t>(field->Value()) : 0; };
    return {value(m_pSectorEdit), value(m_pHeadEdit), value(m_pTrackEdit)};
}

CSectorAddress CViewDisk::ShownAddress() const
{
    return CSectorPosition(Geometry()).Address(m_nSector);
}

std::span<const std::uint8_t> CViewDisk::ShownBytes() const
{
    return m_pBuffer ? std::span<const std::uint8_t>(m_pBuffer, m_nSectorSize) : std::span<const std::uint8_t>();
}

std::uint64_t CViewDisk::FieldSector() const
{
    return CSectorPosition(Geometry()).Absolute(FieldAddress());
}

bool CViewDisk::IsPending() const
{
    return m_pSession && (m_pSession->IsReadPending() || m_pSession->IsWritePending());
}

void CViewDisk::ReadSector(int caretOffset, int selectionLength)
{
    if (m_bBusy || !IsOpen())
        return;
    const QPointer<CViewDisk> alive(this);
    m_bBusy = true;
    SaveIfModified();
    if (!alive)
        return;
    m_bBusy = false;
    m_nPendingCaret = caretOffset;
    m_nPendingSelection = selectionLength;
    // Nothing is typed into a sector that is about to be replaced.
    m_pHexEdit->m_bReadOnly = true;
    m_pSession->RequestRead(FieldSector());
    if (!m_pendingTimer.isActive())
        m_pendingTimer.start();
    if (!m_stillPendingTimer.isActive())
        m_stillPendingTimer.start();
    TakeDeferredRead();
}

void CViewDisk::OnReadDone(const CSectorOutcome& outcome)
{
    if (m_bClosing)
        return;
    if (m_bBusy) {
        m_deferredRead = outcome;
        return;
    }
    EndPending();
    const bool sectorChanged = outcome.sector != m_nSector;
    m_nSector = outcome.sector;
    m_pHexEdit->m_bReadOnly = !outcome.ok || m_bReadOnly;
    // The dump shows what arrived ("?" for a failed read) before the box says why.
    m_pHexEdit->SetSelection(m_nPendingCaret, m_nPendingSelection, sectorChanged);
    m_pHexEdit->SetTitle(GetPositionText());
    if (!outcome.ok && !Tell(kCannotRead))
        return;
    emit sectorShown(outcome.ok);
}

void CViewDisk::TakeDeferredRead()
{
    if (m_bBusy || !m_deferredRead)
        return;
    const CSectorOutcome outcome = *m_deferredRead;
    m_deferredRead.reset();
    // A newer read asked for meanwhile makes this one stale.
    if (!m_pSession->IsReadPending())
        OnReadDone(outcome);
}

bool CViewDisk::Tell(unsigned stringId)
{
    const QPointer<CViewDisk> alive(this);
    const bool wasBusy = m_bBusy;
    m_bBusy = true;
    CMessageBox::Information(this, stringId);
    if (!alive)
        return false;
    m_bBusy = wasBusy;
    // The sector that came meanwhile may fail and tell so in turn.
    TakeDeferredRead();
    return !alive.isNull();
}

bool CViewDisk::IsSearching() const
{
    return m_pStopButton && m_pStopButton->isEnabled();
}

CExtString CViewDisk::GetFileStem() const
{
    return CSectorPosition(Geometry()).FileStem(m_pDisk->GetShortName(), ShownAddress());
}

CExtString CViewDisk::GetPositionText() const
{
    return CSectorPosition(Geometry()).PositionText(ShownAddress());
}

CExtString CViewDisk::GetPrintTitle() const
{
    return CSectorPosition::PrintTitle(QCoreApplication::applicationName(),
                                       QString::fromStdString(UserName::ComputerName()), m_pDisk->GetShortName());
}

// --- Messages ----------------------------------------------------------------------

void CViewDisk::OnCaretMoved(LPARAM caretOffset)
{
    emit caretMoved(static_cast<int>(caretOffset));
    if (!m_pOffsetText || m_bPendingShown)
        return;
    const CExtString offset = CExtString().FormatNumber(static_cast<std::uint32_t>(caretOffset), 16, 6);
    m_pOffsetText->setText(offset);
    // Screen readers find the value beside the display's name.
    m_pOffsetText->setAccessibleDescription(offset.trimmed());
}

void CViewDisk::OnFieldCommit(WPARAM caretOffset, LPARAM)
{
    if (m_bStepping)
        return;
    // The fields' own 64-bit values name the sector; the message's value is only their low half.
    ReadSector(static_cast<int>(caretOffset), 0);
}
