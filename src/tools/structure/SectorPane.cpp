/*
 * Shows what lies at the sector displayed in a disk view: the fields of the structure found there,
 * its findings and the data readings at the caret. Each sector change cancels earlier work and,
 * while the pane is shown, posts a decoding job; its answer returns through the delivery object to
 * fill the list, after which caret and field selection drive each other under a guard flag. A
 * go-to line parses a target, which is placed at once or, when the drive has to be read, by a
 * second kind of job. Jobs share one reader, whose mutex guards the lazily opened device and the
 * drive facts.
 */
#include "tools/structure/SectorPane.h"

#include "base/DeviceLog.h"
#include "base/GenericClass.h"
#include "base/ExtString.h"
#include "base/RegSave.h"
#include "base/TemplateDialog.h"
#include "base/Worker.h"
#include "base/WorkerDelivery.h"
#include "disk/DriveCheck.h"
#include "disk/structure/Fields.h"
#include "platform/SectorDevice.h"
#include "tools/structure/DataInspector.h"
#include "tools/structure/StructureExplain.h"
#include "tools/ToolsLog.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"
#include "view/ViewTools.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

// Text IDs for Text(). Several of the texts are completed with arg(), so a changed text has to
// keep its placeholders in the order the callers fill them: kFieldRowName, for one, gets name,
// value and offset, and then the length.
enum : unsigned {
    kPaneTitle = 5741,
    kOffsetHeader = 5742,
    kLengthHeader = 5743,
    kFieldHeader = 5744,
    kValueHeader = 5745,
    kLinkHeader = 5746,
    kReadingHeader = 5747,
    kExplaining = 5748,
    kNoStructure = 5749,
    kUnreadableStructure = 5750,
    kPaneHelp = 5751,
    kPaneName = 5752,
    kFieldsName = 5753,
    kInspectorName = 5754,
    kFindingsName = 5755,
    kGoToName = 5756,
    kKeysTip = 5757,
    kLinkText = 5758,
    kFieldRowName = 5759,
    kLinkRowName = 5760,
    kPlacing = 5761,
    kInspectorTitle = 5762,
    kStructureTitle = 5763,
    kGoodCopy = 5764,
};

// The keys under which the two kinds of job go to PostLatest: explaining the sector shown, and
// placing a go-to target.
constexpr std::uint64_t kExplainKey = 1;
constexpr std::uint64_t kPlaceKey = 2;
// The width inside the window frame; Follow adds the frame's own borders when it tests whether the
// pane fits on the screen.
constexpr int kPaneWidth = 480;
constexpr int kPaneGap = 4;
// The item data role that holds a row's link (a drive sector), when it has one.
constexpr int kLinkRole = Qt::UserRole;
// The item data role of a field row's index in the decoded structure.
constexpr int kFieldRole = Qt::UserRole + 1;

QString Text(unsigned id)
{
    return CExtString(id);
}

QString OffsetText(std::uint64_t offset)
{
    return Structure::HexValue(offset, 4);
}

// A whole disk is a hard disk position ("0" to "7"); floppies and letters are volumes.
bool IsWholeDisk(CGenericDisk& disk)
{
    const QString name = disk.GetShortName();
    return name.size() == 1 && name.at(0).isDigit();
}

}  // namespace

// What the pane's jobs share: the drive's handle and facts, made by the first job that needs
// them (the facts may wait for the drive map's probes), one job at a time.
struct CSectorPane::CReader
{
    // These four are set by the pane's constructor before a job exists and stay unchanged
    // afterwards. That is why the window's thread may read them without the mutex, as
    // ShowInspector and OnGoRequested do.
    CDriveSource source;
    std::uint32_t sectorSize = 512;
    std::uint64_t totalSectors = 0;
    bool wholeDisk = false;

    // Guards `opened`, `device` and `facts`. A job holds it for the whole of its reading, so code
    // on the window's thread must not wait for it.
    std::mutex mutex;
    bool opened = false;
    std::unique_ptr<CSectorDevice> device;
    std::optional<Structure::CDriveFacts> facts;

    // Call with `mutex` held. Null when the drive cannot be opened.
    CSectorDevice* Device()
    {
        // Set before the attempt, so a drive that fails to open is tried and logged once; later
        // calls return the null device straight away.
        if (!opened) {
            opened = true;
            COpenResult handle = CSectorDevice::Open(source, DeviceAccess::Read, AccessFallback::AskUdisks);
            if (handle)
                device = std::move(*handle);
            else
                LogDeviceFailure(lcTools, OpenFailureLogText(source, handle.Error().errorNumber));
        }
        return device.get();
    }

    // Call with `mutex` held.
    const Structure::CDriveFacts& Facts()
    {
        // Built at the first call and kept for the reader's lifetime, so the reference returned
        // stays good for as long as the reader lives.
        if (!facts)
            facts = DriveCheck::FactsOfSource(*CDriveMap::Current(), source, sectorSize, totalSectors, wholeDisk);
        return *facts;
    }

    // The first sector of the volume that holds `sector`; the drive's first otherwise.
    std::uint64_t VolumeOf(std::uint64_t sector)
    {
        // Comparing the distance from the volume's start avoids the sum of start and count, which
        // could overflow; the first test keeps the subtraction from wrapping. For a volume at 2048
        // with 1000 sectors, sector 3047 gives 999 and is inside, 3048 gives 1000 and is not.
        // Where volumes overlap, the first in the list wins.
        for (const Structure::CVolumeFact& volume : Facts().volumes)
            if (sector >= volume.firstSector && sector - volume.firstSector < volume.sectorCount)
                return volume.firstSector;
        return 0;
    }
};

// --- CGoToField -----------------------------------------------------------------------

CGoToField::CGoToField(CViewDisk& view) : QWidget(&view), m_view(view)
{
    // The field lies over the dump as a child widget, and without a filled background the dump
    // would show through it.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    m_pLine = new QLineEdit(this);
    m_pMessage = new QLabel(this);
    m_pMessage->setWordWrap(true);
    m_pMessage->hide();
    layout->addWidget(m_pLine);
    layout->addWidget(m_pMessage);
    m_pLine->setToolTip(Text(GoTo::kHelpText));
    m_pLine->setPlaceholderText(Text(GoTo::kEmpty));
    m_pLine->setAccessibleName(Text(kGoToName));
    m_pLine->setAccessibleDescription(Text(GoTo::kHelpText));
    m_pMessage->setAccessibleName(Text(kGoToName));
    // Lets the field see Escape before the line edit does.
    m_pLine->installEventFilter(this);
    connect(m_pLine, &QLineEdit::returnPressed, this, &CGoToField::OnEnter);
    // textEdited comes from the user's typing, not from setText, so an old error disappears as
    // soon as the input is changed.
    connect(m_pLine, &QLineEdit::textEdited, this, [this] { Say({}); });
    hide();
}

void CGoToField::Open()
{
    // Over the top of the dump, half its width: the template's controls stay where they are.
    if (const QWidget* frame = CTemplateDialog::Control(&m_view, CViewDisk::kDumpFrame)) {
        const QRect place = frame->geometry();
        // Half the frame's width but at least 200: a frame of 700 gives 350, one of 300 gives 200.
        setGeometry(place.x(), place.y(), std::max(place.width() / 2, 200), sizeHint().height());
    }
    Say({});
    show();
    raise();
    // The last input is kept but selected, so typing replaces it and Enter repeats it.
    m_pLine->selectAll();
    m_pLine->setFocus(Qt::ShortcutFocusReason);
}

void CGoToField::Close()
{
    // Asked before hide(), because hiding a widget takes the focus from it. The dump gets the
    // focus only if the line had it, so closing does not pull the focus from another control.
    const bool hadFocus = m_pLine->hasFocus();
    hide();
    if (hadFocus && m_view.m_pHexEdit)
        m_view.m_pHexEdit->setFocus(Qt::OtherFocusReason);
}

void CGoToField::Say(const QString& text)
{
    m_pMessage->setText(text);
    m_pMessage->setVisible(!text.isEmpty());
    // The message doubles as the line's accessible description, so that a screen reader on the
    // line can tell it; an empty text brings the help back.
    m_pLine->setAccessibleDescription(text.isEmpty() ? Text(GoTo::kHelpText) : text);
    if (isVisible())
        resize(width(), sizeHint().height());
}

bool CGoToField::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the key, so that Escape closes this field without also acting on the
    // line edit or the view.
    if (watched == m_pLine && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CGoToField::OnEnter()
{
    // A parse error leaves the line open with its text for correction. A parsed target is passed
    // on by signal, and closing the field is left to CSectorPane::OnPlaced, once the place is
    // known.
    const std::variant<GoTo::CTarget, GoTo::CError> parsed = GoTo::Parse(m_pLine->text());
    if (const auto* error = std::get_if<GoTo::CError>(&parsed)) {
        Say(error->Text());
        return;
    }
    emit goRequested(std::get<GoTo::CTarget>(parsed));
}

// --- CSectorPane -------------------------------------------------------------------

QString CSectorPane::SettingName()
{
    return QStringLiteral("View.Pane");
}

// The delivery object is built on the receiver, so the receiver has to be declared, and thereby
// initialised, before it. Qt::Tool makes the pane a window of its own although the view is its
// parent.
CSectorPane::CSectorPane(CViewDisk& view)
    : QWidget(&view, Qt::Tool),
      m_view(view),
      m_pReader(std::make_shared<CReader>()),
      m_pReceiver(std::make_unique<QObject>()),
      m_pDelivery(std::make_unique<CWorkerDelivery>(m_pReceiver.get())),
      m_pWorker(std::make_unique<CWorker>())
{
    m_pReader->source = view.m_pDisk->GetSource();
    m_pReader->sectorSize = view.m_nSectorSize;
    m_pReader->totalSectors = view.m_pDisk->GetTotalSectors();
    m_pReader->wholeDisk = IsWholeDisk(*view.m_pDisk);

    auto* layout = new QVBoxLayout(this);
    m_pTitle = new QLabel(this);
    m_pTitle->setWordWrap(true);
    m_pFields = new QTreeWidget(this);
    m_pFields->setColumnCount(5);
    m_pFields->setRootIsDecorated(false);
    m_pFields->setUniformRowHeights(true);
    m_pFindings = new QLabel(this);
    m_pFindings->setWordWrap(true);
    // Rich text is needed for the links to valid copies; in return OnExplained has to escape the
    // finding texts it puts here.
    m_pFindings->setTextFormat(Qt::RichText);
    m_pFindings->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_pFindings->setStyleSheet(QStringLiteral("color: #B00000"));
    m_pFindings->hide();
    m_pInspectorTitle = new QLabel(this);
    m_pInspector = new QTreeWidget(this);
    m_pInspector->setColumnCount(3);
    m_pInspector->setRootIsDecorated(false);
    m_pInspector->setUniformRowHeights(true);
    m_pHelp = new QLabel(this);
    m_pHelp->setWordWrap(true);
    layout->addWidget(m_pTitle);
    layout->addWidget(m_pFields, 3);
    layout->addWidget(m_pFindings);
    layout->addWidget(m_pInspectorTitle);
    layout->addWidget(m_pInspector, 2);
    layout->addWidget(m_pHelp);
    // Sets texts on the widgets made above, so it has to come after them.
    Retranslate();

    // A child of the view, not of the pane, since it is drawn over the view's dump. The QPointer
    // turns null if the view deletes it first.
    m_pGoTo = new CGoToField(view);
    connect(m_pGoTo, &CGoToField::goRequested, this, &CSectorPane::OnGoRequested);

    // F2 and Ctrl+G act from the view and from the pane alike: a shortcut of the view's window
    // is one of its tool windows' too (a second one there would make the key ambiguous).
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_F2), &view);
    toggle->setContext(Qt::WindowShortcut);
    connect(toggle, &QShortcut::activated, this, &CSectorPane::Toggle);
    auto* goTo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), &view);
    goTo->setContext(Qt::WindowShortcut);
    connect(goTo, &QShortcut::activated, this, [this] {
        if (!m_view.IsOpen())
            return;
        // The keys may have been pressed in the pane, while the field is in the view's window,
        // which must be active for the field to receive typing.
        m_view.activateWindow();
        m_pGoTo->Open();
    });
    // The keys are told where the user looks first: the dump and the sector field.
    for (QWidget* widget : {static_cast<QWidget*>(view.m_pHexEdit), CTemplateDialog::Control(&view, CViewDisk::kSectorField)})
        if (widget)
            widget->setToolTip(Text(kKeysTip));

    connect(&view, &CViewDisk::sectorShown, this, &CSectorPane::OnSectorShown);
    connect(&view, &CViewDisk::caretMoved, this, &CSectorPane::OnCaretMoved);
    connect(m_pFields, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnFieldSelected(current); });
    // A click on the row that is already current changes no current item, so the signal above
    // stays silent; this one selects the bytes again after the caret has moved away.
    connect(m_pFields, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnFieldSelected(item); });
    connect(m_pFields, &QTreeWidget::itemActivated, this, &CSectorPane::OnRowActivated);
    connect(m_pInspector, &QTreeWidget::itemActivated, this, &CSectorPane::OnRowActivated);
    // The link's address is the bare sector number that OnExplained writes into the href.
    connect(m_pFindings, &QLabel::linkActivated, this,
            [this](const QString& sector) { m_view.ShowSector(sector.toULongLong(), 0, 0); });
    view.installEventFilter(this);

    int shown = 0;
    CRegSave().ReadInt(SettingName(), shown);
    m_bShown = shown != 0;
    // If the view is not visible yet, its Show event calls Follow through the event filter. No
    // decoding is asked here; OnSectorShown does that.
    if (m_bShown && view.isVisible())
        Follow();
}

CSectorPane::~CSectorPane()
{
    // The order matters: first the view's events stop, then deliveries, then the worker goes, and
    // the receiver goes last because the delivery object was built on it. A job still running
    // keeps the reader alive through its own shared pointer.
    m_view.removeEventFilter(this);
    // Nothing more arrives; a read stuck on the device is left to its thread.
    m_pDelivery->Close();
    m_pWorker.reset();
    m_pReceiver.reset();
    delete m_pGoTo.data();
}

void CSectorPane::Retranslate()
{
    setWindowTitle(Text(kPaneTitle).arg(m_view.m_pDisk->GetDevicePath()));
    setAccessibleName(Text(kPaneName));
    // The labels have to follow the order of FieldColumn, and those of the inspector below the
    // order of InspectorColumn, because the rows are filled by these column numbers.
    m_pFields->setHeaderLabels(
        {Text(kOffsetHeader), Text(kLengthHeader), Text(kFieldHeader), Text(kLinkHeader), Text(kValueHeader)});
    m_pFields->setAccessibleName(Text(kFieldsName));
    m_pInspector->setHeaderLabels({Text(kReadingHeader), Text(kValueHeader), Text(kLinkHeader)});
    m_pInspector->setAccessibleName(Text(kInspectorName));
    m_pFindings->setAccessibleName(Text(kFindingsName));
    m_pHelp->setText(Text(kPaneHelp));
}

void CSectorPane::SetShown(bool shown)
{
    m_bShown = shown;
    CRegSave().WriteInt(SettingName(), shown ? 1 : 0);
    if (shown) {
        Follow();
        // OnSectorShown skips the decoding while the pane is hidden, so the sector now in the view
        // has to be asked for here.
        Explain();
    } else {
        hide();
        // Gives the keyboard back to the view when the pane that may have held it disappears.
        m_view.activateWindow();
    }
}

void CSectorPane::Follow()
{
    // Hides the window but leaves m_bShown alone, so the pane comes back when the view is shown or
    // restored.
    if (!m_bShown || !m_view.isVisible() || m_view.isMinimized()) {
        hide();
        return;
    }
    // The pane's frame lies beside the view's, as tall: on its right, or on its left where the
    // screen ends first.
    const QRect frame = m_view.frameGeometry();
    // The difference of the two widths is the window's borders: with 16 pixels of them the pane
    // takes 496 in all.
    const int width = kPaneWidth + (frameGeometry().width() - geometry().width());
    // QRect's right edge is the last pixel inside, hence the 1 before the gap: a view ending at
    // 1500 puts the pane at 1505.
    QPoint place = frame.topRight() + QPoint(1 + kPaneGap, 0);
    if (const QScreen* screen = m_view.screen()) {
        const QRect available = screen->availableGeometry();
        // The left side is taken only if the pane fits there whole; otherwise it stays on the
        // right, even beyond the screen's edge. With 496 pixels needed and a screen from 0 to
        // 1919, a place at 1505 is too far right, and a view starting at 600 moves the pane to
        // 100.
        if (place.x() + width > available.right() && frame.left() - kPaneGap - width >= available.left())
            place.setX(frame.left() - kPaneGap - width);
    }
    move(place);
    resize(kPaneWidth, std::max(m_view.height(), 200));
    if (!isVisible())
        show();
}

bool CSectorPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_view) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange: Follow(); break;
        // Not SetShown(false), which would store the pane as switched off because the view was
        // hidden.
        case QEvent::Hide: hide(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSectorPane::OnSectorShown(bool)
{
    // An answer for an earlier sector, asked or coming, is no longer wanted.
    m_pWorker->NewGeneration();
    // Cancelled jobs deliver no answer that would reset these flags, so they are reset here;
    // otherwise IsWaiting() could stay true. A go-to still being placed is given up as well.
    m_bExplaining = false;
    m_bPlacing = false;
    // Dropped before the rows, so that OnFieldSelected returns at once if clearing the list
    // changes the current item.
    m_decoded.reset();
    m_pFields->clear();
    m_pFindings->hide();
    // The inspector is kept up to date even while the pane is hidden; it needs just the view's
    // buffer, not the worker.
    ShowInspector(m_view.m_pHexEdit ? m_view.m_pHexEdit->m_nCaret : 0);
    if (m_bShown)
        Explain();
}

void CSectorPane::Explain()
{
    const std::uint64_t sector = m_view.m_nSector;
    m_nExplainedSector = sector;
    m_bExplaining = true;
    m_decoded.reset();
    m_pFields->clear();
    m_pFindings->hide();
    m_pTitle->setText(Text(kExplaining).arg(sector));
    // The job itself works on its captured reader and sector. `this` is used only in the function
    // delivered back, since the pane may be gone while a read is still running.
    m_pWorker->PostLatest(
        [this, reader = m_pReader, deliver = m_pDelivery->Sender(), sector](const CStopToken& token) {
            std::optional<Structure::CDecoded> decoded;
            bool unreadable = false;
            {
                const std::lock_guard lock(reader->mutex);
                // Tested after the lock is taken: the wait for another job's reading may have been
                // long, and the view may have moved on meanwhile.
                if (token.Cancelled())
                    return;
                CSectorDevice* device = reader->Device();
                if (device) {
                    Structure::CStructureReader structures(*device, reader->Facts());
                    decoded = StructureExplain::Explain(structures, sector);
                    // A failed read counts only if nothing was decoded. A structure that was
                    // recognised is shown even when some reads failed along the way.
                    unreadable = !decoded && !structures.Failures().empty();
                } else {
                    unreadable = true;
                }
            }
            deliver.Post(token, [this, sector, decoded = std::move(decoded), unreadable]() mutable {
                OnExplained(sector, std::move(decoded), unreadable);
            });
        },
        kExplainKey);
}

void CSectorPane::OnExplained(std::uint64_t sector, std::optional<Structure::CDecoded> decoded, bool unreadable)
{
    // Only the answer for the sector shown is shown.
    if (sector != m_view.m_nSector || sector != m_nExplainedSector)
        return;
    m_bExplaining = false;
    m_decoded = std::move(decoded);
    m_pFields->clear();
    if (!m_decoded) {
        m_pTitle->setText(Text(unreadable ? kUnreadableStructure : kNoStructure).arg(sector));
        m_pFindings->hide();
        // Sent for an empty answer too, so that whoever waits for the signal is not left hanging.
        emit explained();
        return;
    }
    m_pTitle->setText(Text(kStructureTitle).arg(m_decoded->title).arg(m_decoded->firstSector));
    QFont linkFont = m_pFields->font();
    linkFont.setUnderline(true);
    for (std::size_t i = 0; i < m_decoded->fields.size(); ++i) {
        const Structure::CField& field = m_decoded->fields[i];
        const QString name = QString::fromStdString(field.name);
        // The tree owns the item and appends it, so row number and field index are the same.
        // OnCaretMoved finds rows by that number, so sorting this list would make it select the
        // wrong field.
        auto* item = new QTreeWidgetItem(m_pFields, {OffsetText(field.offset), QString::number(field.length), name,
                                                     QString(), field.value});
        item->setData(kOffsetColumn, kFieldRole, static_cast<qulonglong>(i));
        QString spoken = Text(kFieldRowName).arg(name, field.value, OffsetText(field.offset)).arg(field.length);
        if (field.link) {
            item->setText(kFieldLinkColumn, Text(kLinkText).arg(*field.link));
            // The link is stored in the first column, not in the one that displays it, because
            // OnRowActivated reads column 0 for both lists.
            item->setData(kOffsetColumn, kLinkRole, static_cast<qulonglong>(*field.link));
            item->setFont(kFieldLinkColumn, linkFont);
            item->setForeground(kFieldLinkColumn, palette().link());
            spoken = Text(kLinkRowName).arg(spoken).arg(*field.link);
        }
        item->setData(kOffsetColumn, Qt::AccessibleTextRole, spoken);
    }
    for (const int column : {kOffsetColumn, kLengthColumn, kNameColumn, kFieldLinkColumn})
        m_pFields->resizeColumnToContents(column);
    // Each finding as its text says it; a valid copy is a link to its sector.
    QStringList findings;
    QStringList spoken;
    for (const Structure::CFinding& finding : m_decoded->findings) {
        // Escaped before any markup is added, so that a "<" in the text is shown as such. `said`
        // stays plain, for it goes into the accessible description.
        QString text = finding.text.toHtmlEscaped();
        QString said = finding.text;
        if (finding.goodCopy) {
            const QString sector = Text(kLinkText).arg(*finding.goodCopy);
            text = Text(kGoodCopy).arg(text, QStringLiteral("<a href=\"%1\">%2</a>").arg(*finding.goodCopy).arg(sector));
            said = Text(kGoodCopy).arg(said, sector);
        }
        findings << text;
        spoken << said;
    }
    m_pFindings->setText(findings.join(QStringLiteral("<br>")));
    m_pFindings->setAccessibleDescription(spoken.join(QLatin1Char('\n')));
    m_pFindings->setVisible(!findings.isEmpty());
    // Selects the field under the caret. It has to come after the rows and m_decoded are in place,
    // since it looks up both.
    if (m_view.m_pHexEdit)
        OnCaretMoved(m_view.m_pHexEdit->m_nCaret);
    emit explained();
}

void CSectorPane::ShowInspector(int caretOffset)
{
    if (!m_view.m_pBuffer)
        return;
    const int size = static_cast<int>(m_view.m_nSectorSize);
    // Keeps at least one byte to read when the sector is not empty: with 512 bytes, a caret at 600
    // is taken as 511.
    const int offset = std::clamp(caretOffset, 0, std::max(size - 1, 0));
    // The span ends with the sector, so readings near the end get fewer bytes: at offset 510 of
    // 512 there are two left.
    const std::span<const std::uint8_t> bytes(m_view.m_pBuffer + offset, static_cast<std::size_t>(size - offset));
    m_pInspectorTitle->setText(Text(kInspectorTitle).arg(OffsetText(static_cast<std::uint64_t>(offset))));
    const std::vector<DataInspector::CReading> readings = DataInspector::Inspect(bytes, m_pReader->totalSectors);
    // The rows stay, their values change: the list keeps its scroll position and current row.
    const bool made = m_pInspector->topLevelItemCount() != static_cast<int>(readings.size());
    if (made) {
        m_pInspector->clear();
        for (std::size_t i = 0; i < readings.size(); ++i)
            new QTreeWidgetItem(m_pInspector);
    }
    QFont linkFont = m_pInspector->font();
    linkFont.setUnderline(true);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const DataInspector::CReading& reading = readings[i];
        QTreeWidgetItem* item = m_pInspector->topLevelItem(static_cast<int>(i));
        const QString label = Text(reading.labelId);
        const QString value = reading.value.isEmpty() ? CExtString().SetUnknown() : reading.value;
        item->setText(kReadingColumn, label);
        item->setText(kReadingValueColumn, value);
        QString spoken = label + QStringLiteral(", ") + value;
        if (reading.link) {
            item->setText(kReadingLinkColumn, Text(kLinkText).arg(*reading.link));
            item->setData(kReadingColumn, kLinkRole, static_cast<qulonglong>(*reading.link));
            item->setFont(kReadingLinkColumn, linkFont);
            item->setForeground(kReadingLinkColumn, palette().link());
            spoken = Text(kLinkRowName).arg(spoken).arg(*reading.link);
        } else {
            // Rows are reused from one caret position to the next, so an old link has to be
            // removed; activating the row would otherwise go to the sector of an earlier reading.
            item->setText(kReadingLinkColumn, {});
            item->setData(kReadingColumn, kLinkRole, {});
        }
        item->setData(kReadingColumn, Qt::AccessibleTextRole, spoken);
    }
    // Sized once, when the rows are made, so that the columns do not jump with every move of the
    // caret.
    if (made) {
        m_pInspector->resizeColumnToContents(kReadingColumn);
        m_pInspector->resizeColumnToContents(kReadingValueColumn);
    }
}

void CSectorPane::OnCaretMoved(int offset)
{
    // Comes before the guard below, so the readings follow the caret even when a field selection
    // moved it.
    ShowInspector(offset);
    if (!m_decoded || m_bSyncing)
        return;
    // The field that holds the caret's byte; the shortest, where fields nest.
    const std::uint64_t size = m_view.m_nSectorSize;
    // The subtraction below is unsigned and would wrap for a sector ahead of the structure.
    if (m_view.m_nSector < m_decoded->firstSector)
        return;
    // Field offsets count from the structure's start, which may lie sectors back: for a structure
    // at 2048, caret 16 in sector 2050 of 512 bytes is at 2 * 512 + 16 = 1040.
    const std::uint64_t inStructure = (m_view.m_nSector - m_decoded->firstSector) * size + static_cast<std::uint64_t>(offset);
    int best = -1;
    std::uint32_t bestLength = 0;
    for (std::size_t i = 0; i < m_decoded->fields.size(); ++i) {
        const Structure::CField& field = m_decoded->fields[i];
        // A field holds its offset up to, but not including, offset plus length, so one of length
        // 0 holds no byte. Of two equally short fields the first stays.
        if (inStructure >= field.offset && inStructure - field.offset < field.length
            && (best < 0 || field.length < bestLength)) {
            best = static_cast<int>(i);
            bestLength = field.length;
        }
    }
    const bool wasSyncing = m_bSyncing;
    // While this is set OnFieldSelected returns early, so choosing the row here does not throw the
    // caret back to the field's first byte.
    m_bSyncing = true;
    if (best < 0) {
        m_pFields->setCurrentItem(nullptr);
        m_pFields->clearSelection();
    } else if (QTreeWidgetItem* item = m_pFields->topLevelItem(best)) {
        m_pFields->setCurrentItem(item);
        m_pFields->scrollToItem(item);
    }
    m_bSyncing = wasSyncing;
}

void CSectorPane::OnFieldSelected(QTreeWidgetItem* item)
{
    if (m_bSyncing || !item || !m_decoded || !m_view.m_pHexEdit)
        return;
    const std::size_t index = item->data(kOffsetColumn, kFieldRole).toULongLong();
    if (index >= m_decoded->fields.size())
        return;
    const Structure::CField& field = m_decoded->fields[index];
    const std::uint64_t size = m_view.m_nSectorSize;
    // The reverse of the sum in OnCaretMoved: offset 1040 in a structure at 2048, with 512-byte
    // sectors, is byte 16 of sector 2050.
    const std::uint64_t fieldSector = m_decoded->firstSector + field.offset / size;
    const auto inSector = static_cast<int>(field.offset % size);
    // The selection stops at the sector's end: a field of 8 bytes at offset 510 selects 2.
    const int length = static_cast<int>(std::min<std::uint64_t>(field.length, size - inSector));
    // Keeps OnCaretMoved from choosing a row in answer to the caret this selection moves; with
    // nested fields it could pick a shorter one than the user did.
    m_bSyncing = true;
    if (fieldSector == m_view.m_nSector)
        m_view.m_pHexEdit->SelectBytes(inSector, length);
    else
        m_view.ShowSector(fieldSector, inSector, length);
    m_bSyncing = false;
}

void CSectorPane::OnRowActivated(QTreeWidgetItem* item)
{
    // Column 0 is the offset column of one list and the reading column of the other. Rows without
    // a link have no data there, and activating them does nothing.
    const QVariant link = item ? item->data(0, kLinkRole) : QVariant();
    if (!link.isValid() || link.isNull())
        return;
    m_view.ShowSector(link.toULongLong(), 0, 0);
}

void CSectorPane::OnGoRequested(const GoTo::CTarget& target)
{
    // The view keeps its sector while a search runs: going there would silently do nothing.
    if (m_view.IsSearching()) {
        OnPlaced(GoTo::CError{GoTo::kWhileSearching, {}});
        return;
    }
    // The volume's start is left at 0, because finding it needs the drive's facts, which may take
    // time; the job below fills it in.
    const GoTo::CDrive drive{m_pReader->sectorSize, m_pReader->totalSectors, 0, m_pReader->source};
    if (!GoTo::NeedsReading(target)) {
        OnPlaced(GoTo::Place(target, drive, nullptr));
        return;
    }
    m_bPlacing = true;
    m_pGoTo->Say(Text(kPlacing));
    m_pWorker->PostLatest(
        [this, reader = m_pReader, deliver = m_pDelivery->Sender(), target, drive, shown = m_view.m_nSector](
            const CStopToken& token) {
            std::variant<GoTo::CPlace, GoTo::CError> placed;
            {
                const std::lock_guard lock(reader->mutex);
                if (token.Cancelled())
                    return;
                GoTo::CDrive volume = drive;
                volume.volumeFirstSector = reader->VolumeOf(shown);
                placed = GoTo::Place(target, volume, reader->Device());
            }
            deliver.Post(token, [this, placed] { OnPlaced(placed); });
        },
        kPlaceKey);
}

void CSectorPane::OnPlaced(const std::variant<GoTo::CPlace, GoTo::CError>& placed)
{
    m_bPlacing = false;
    // A search may have started while the job was reading, so the test made before posting is
    // repeated. The nested call carries an error, not a place, and so goes no deeper.
    if (m_view.IsSearching() && std::holds_alternative<GoTo::CPlace>(placed)) {
        OnPlaced(GoTo::CError{GoTo::kWhileSearching, {}});
        return;
    }
    if (const auto* error = std::get_if<GoTo::CError>(&placed)) {
        // The field stays open with the reason under the line, and goToDone is still sent, so both
        // outcomes end the wait.
        m_pGoTo->Say(error->Text());
        emit goToDone();
        return;
    }
    const GoTo::CPlace& place = std::get<GoTo::CPlace>(placed);
    // Closed first, which hands the focus to the dump if the line had it, before the view moves to
    // the target. The length 0 selects no bytes.
    m_pGoTo->Close();
    m_view.ShowSector(place.sector, static_cast<int>(place.byteInSector), 0);
    emit goToDone();
}

namespace {

// The view keeps its companions as actions; the pane is a window of its own that the action
// holds, deleted with the view's tools before its dump.
class CSectorPaneCompanion final : public CGenericClass
{
public:
    static constexpr int kCompanionId = 5790;

    // The pane has the view as its Qt parent but belongs to this object, which deletes it first;
    // its destructor still uses the view, so the view has to outlive the companion.
    explicit CSectorPaneCompanion(CViewDisk& view)
        : CGenericClass(&view), m_pane(std::make_unique<CSectorPane>(view))
    {
    }

private:
    std::unique_ptr<CSectorPane> m_pane;
};

}  // namespace

void RegisterSectorPane()
{
    // The function captures nothing and builds a new companion at each call, so panes of different
    // views share no state through it.
    ViewTools::RegisterCompanion(CSectorPaneCompanion::kCompanionId, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        return std::make_unique<CSectorPaneCompanion>(view);
    });
}
