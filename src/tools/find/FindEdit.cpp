/*
 * Builds the find dialog from its template and keeps six option members in step with the controls.
 * At start, data flows from the settings to the members and from there to the buttons; the
 * handlers are then run by hand so that captions, enabled states and the search text field follow.
 * Later a click runs the same handler, which reads its buttons back into the member. The text
 * mode, case and hexadecimal handlers use m_pUniEdit without a test, so the field must exist
 * before they first run.
 */
#include "tools/find/FindEdit.h"

#include "base/ExtString.h"
#include "base/TemplateDialog.h"
#include "tools/find/UniEdit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

namespace {

const QString kCaseValue = QStringLiteral("Find.Cas");
const QString kTextModeValue = QStringLiteral("Find.Uni");
const QString kHexValue = QStringLiteral("Find.Hex");
const QString kDirectionValue = QStringLiteral("Find.Dir");
const QString kRecordFilterValue = QStringLiteral("Find.Fil");
const QString kSearchTypeValue = QStringLiteral("Find.Typ");

constexpr unsigned kUnicodeLabel = 1314;
constexpr unsigned kAsciiLabel = 1315;
constexpr unsigned kBothLabel = 1316;
constexpr unsigned kAnyLabel = 1317;
constexpr unsigned kFileLabel = 1318;
constexpr unsigned kDirectoryLabel = 1319;
constexpr unsigned kExactLabel = 1320;
constexpr unsigned kFoldLabel = 1321;
constexpr unsigned kNoLabel = 0;

// A three-state box that steps unchecked, checked, grey, unchecked, as the dialog's own
// three-state boxes do (Qt's step through grey first).
class CThreeStateBox : public QCheckBox
{
public:
    CThreeStateBox() { setTristate(true); }

protected:
    void nextCheckState() override
    {
        switch (checkState()) {
        case Qt::Unchecked: setCheckState(Qt::Checked); break;
        case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
        case Qt::PartiallyChecked: setCheckState(Qt::Unchecked); break;
        }
    }
};

// Reads an option; an absent value leaves it as it is.
template <class T>
void ReadOption(const CRegSave& settings, const QString& name, T& option)
{
    // The stored int is narrowed without a range check, -1 fitting the signed direction;
    // SetCheckState and the search type table in OnInitDialog therefore have to bear odd values.
    int value = 0;
    if (settings.ReadInt(name, value) > 0)
        option = static_cast<T>(value);
}

}  // namespace

CFindEdit::CFindEdit(QWidget* parent, const QString& caption, std::uint8_t fileSystemKind)
    : QDialog(parent), m_strCaption(caption), m_nFileSystemKind(fileSystemKind)
{
    CTemplateDialog::Build(this, QStringLiteral("FindEdit"));
    // The template has to be built first, since this finds the controls by their numbers.
    OnInitDialog();
}

CFindEdit::~CFindEdit()
{
    // The field stores the search texts when it goes, after OK and Cancel alike.
    delete m_pUniEdit;
}

int CFindEdit::CheckState(const QAbstractButton* box)
{
    if (const auto* check = qobject_cast<const QCheckBox*>(box)) {
        switch (check->checkState()) {
        case Qt::Unchecked: return 0;
        case Qt::Checked: return 1;
        case Qt::PartiallyChecked: return 2;
        }
    }
    return box && box->isChecked() ? 1 : 0;
}

// Ignores null and buttons that are not check boxes. State 2 needs a tristate box; on a two-state
// box it becomes unchecked, as do unknown numbers, so the handler that reads the box back brings a
// stray stored value into range. No clicked signal results, so callers run that handler
// themselves.
void CFindEdit::SetCheckState(QAbstractButton* box, int state)
{
    auto* check = qobject_cast<QCheckBox*>(box);
    if (!check)
        return;
    check->setCheckState(state == 1 ? Qt::Checked : state == 2 && check->isTristate() ? Qt::PartiallyChecked
                                                                                         : Qt::Unchecked);
}

QAbstractButton* CFindEdit::Button(int controlId) const
{
    return CTemplateDialog::Control<QAbstractButton>(this, controlId);
}

void CFindEdit::Enable(int controlId, bool enable)
{
    if (QWidget* control = CTemplateDialog::Control(this, controlId))
        control->setEnabled(enable);
}

bool CFindEdit::Checked(int controlId) const
{
    const QAbstractButton* button = Button(controlId);
    return button && button->isChecked();
}

void CFindEdit::OnInitDialog()
{
    // The caption shows the device searched; assistive technologies also hear what the
    // dialog is, from the template's caption in the program's language.
    setAccessibleName(QStringLiteral("%1 %2").arg(windowTitle(), m_strCaption));
    // Only now, as the accessible name above is made from the title the template set.
    setWindowTitle(m_strCaption);
    // Swapped before any state is set or signal connected, as that would otherwise be done to the
    // old boxes and lost. A new box has no text, so the caption is copied.
    for (int id : {int(kTextMode), int(kRecordFilter)}) {
        if (QAbstractButton* old = Button(id)) {
            auto* box = new CThreeStateBox;
            box->setText(old->text());
            CTemplateDialog::Replace(this, id, box);
        }
    }

    m_pRegSave = std::make_unique<CRegSave>();
    ReadOption(*m_pRegSave, kDirectionValue, m_nDirection);
    ReadOption(*m_pRegSave, kTextModeValue, m_nTextMode);
    ReadOption(*m_pRegSave, kCaseValue, m_nCaseMode);
    ReadOption(*m_pRegSave, kHexValue, m_nHexInput);
    ReadOption(*m_pRegSave, kRecordFilterValue, m_nRecordFilter);
    ReadOption(*m_pRegSave, kSearchTypeValue, m_nSearchType);

    // Created after the options are read, as it takes the case mode, and before OnTextMode, OnCase
    // and OnHex, which call into it.
    m_pUniEdit = new CUniEdit(this, kPattern, 0, 0, m_nCaseMode);
    if (const auto* group = findChild<QGroupBox*>())
        m_pUniEdit->setAccessibleName(group->title().remove(QLatin1Char('&')));

    // Record filters and record searches need NTFS. The members are cleared along with the
    // controls, so OK on another drive stores 0 for both options.
    if (m_nFileSystemKind != kNtfs) {
        m_nRecordFilter = 0;
        m_nSearchType = 0;
        Enable(kRecordFilter, false);
        Enable(kFileRecords, false);
        Enable(kIndexRecords, false);
    }

    // setChecked sends no clicked signal, so OnDirection is called by hand below. With a stored
    // value that fits none of the three, it goes by what the template has checked.
    if (QAbstractButton* up = Button(kUp); up && m_nDirection == 1)
        up->setChecked(true);
    if (QAbstractButton* down = Button(kDown); down && m_nDirection == -1)
        down->setChecked(true);
    if (QAbstractButton* here = Button(kThisSector); here && m_nDirection == 0)
        here->setChecked(true);
    OnDirection();

    const int typeButtons[] = {kData, kFileRecords, kIndexRecords};
    // A stored type above 2 has no button and must not index the table; the template's choice then
    // stands.
    if (m_nSearchType < std::size(typeButtons)) {
        if (QAbstractButton* button = Button(typeButtons[m_nSearchType]))
            button->setChecked(true);
    }
    OnSearchType();

    SetCheckState(Button(kTextMode), m_nTextMode);
    OnTextMode();
    SetCheckState(Button(kCase), m_nCaseMode);
    OnCase();
    SetCheckState(Button(kHexa), m_nHexInput);
    OnHex();
    SetCheckState(Button(kRecordFilter), m_nRecordFilter);
    OnRecordFilter();

    // Connected to clicked rather than toggled, which would also come from the radio button that
    // loses its check.
    for (int id : {int(kDown), int(kUp), int(kThisSector)}) {
        if (QAbstractButton* button = Button(id))
            connect(button, &QAbstractButton::clicked, this, [this] { OnDirection(); });
    }
    for (int id : {int(kData), int(kFileRecords), int(kIndexRecords)}) {
        if (QAbstractButton* button = Button(id))
            connect(button, &QAbstractButton::clicked, this, [this] { OnSearchType(); });
    }
    if (QAbstractButton* button = Button(kTextMode))
        connect(button, &QAbstractButton::clicked, this, [this] { OnTextMode(); });
    if (QAbstractButton* button = Button(kCase))
        connect(button, &QAbstractButton::clicked, this, [this] { OnCase(); });
    if (QAbstractButton* button = Button(kHexa))
        connect(button, &QAbstractButton::clicked, this, [this] { OnHex(); });
    if (QAbstractButton* button = Button(kRecordFilter))
        connect(button, &QAbstractButton::clicked, this, [this] { OnRecordFilter(); });
    if (QAbstractButton* ok = Button(1))
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    if (QAbstractButton* cancel = Button(2))
        connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    m_pUniEdit->setFocus(Qt::OtherFocusReason);
}

// Writes the members, not the controls, so options greyed out by a record search are stored with
// the value they had.
void CFindEdit::SaveOptions()
{
    m_pRegSave->WriteInt(kDirectionValue, m_nDirection);
    m_pRegSave->WriteInt(kTextModeValue, m_nTextMode);
    m_pRegSave->WriteInt(kCaseValue, m_nCaseMode);
    m_pRegSave->WriteInt(kHexValue, m_nHexInput);
    m_pRegSave->WriteInt(kRecordFilterValue, m_nRecordFilter);
    m_pRegSave->WriteInt(kSearchTypeValue, m_nSearchType);
}

void CFindEdit::OnDirection()
{
    if (Checked(kUp))
        m_nDirection = 1;
    else if (Checked(kDown))
        m_nDirection = -1;
    else if (Checked(kThisSector))
        m_nDirection = 0;
}

// Record searches take no typed pattern, so choosing one greys out the pattern, its options, the
// single-sector choice and the record filter. The members behind them keep their values and apply
// again when data is chosen.
void CFindEdit::OnSearchType()
{
    const bool data = Checked(kData);
    if (data) {
        m_nSearchType = 0;
        // Without this test, choosing data would undo the lock OnInitDialog puts on the filter for
        // other file systems.
        if (m_nFileSystemKind == kNtfs)
            Enable(kRecordFilter, true);
    } else if (Checked(kFileRecords)) {
        m_nSearchType = 1;
    } else if (Checked(kIndexRecords)) {
        m_nSearchType = 2;
    }
    for (int id : {int(kCase), int(kTextMode), int(kHexa), int(kThisSector), int(kPattern)})
        Enable(id, data);
    if (!data)
        Enable(kRecordFilter, false);
}

void CFindEdit::OnTextMode()
{
    m_nTextMode = static_cast<std::uint8_t>(CheckState(Button(kTextMode)));
    m_pUniEdit->SetTextMode(m_nTextMode);
    SetLabel(kTextMode, m_nTextMode, kAsciiLabel, kUnicodeLabel, kBothLabel);
}

void CFindEdit::OnCase()
{
    m_nCaseMode = CheckState(Button(kCase));
    m_pUniEdit->m_nCaseMode = m_nCaseMode;
    SetLabel(kCase, m_nCaseMode, kExactLabel, kFoldLabel, kNoLabel);
}

void CFindEdit::OnHex()
{
    m_nHexInput = CheckState(Button(kHexa));
    m_pUniEdit->SetHexInput(m_nHexInput);
}

void CFindEdit::OnRecordFilter()
{
    m_nRecordFilter = static_cast<std::uint8_t>(CheckState(Button(kRecordFilter)));
    SetLabel(kRecordFilter, m_nRecordFilter, kAnyLabel, kFileLabel, kDirectoryLabel);
}

// Picks the caption by state: text mode 2 takes labels[2], string 1316. A missing button, a state
// outside 0 to 2 or kNoLabel leaves the caption alone. The accessible name drops the ampersand
// that marks the shortcut key.
void CFindEdit::SetLabel(int controlId, int state, unsigned state0, unsigned state1, unsigned state2)
{
    const unsigned labels[] = {state0, state1, state2};
    QAbstractButton* button = Button(controlId);
    if (!button || state < 0 || state > 2 || labels[state] == kNoLabel)
        return;
    const CExtString label(labels[state]);
    button->setText(label);
    button->setAccessibleName(QString(label).remove(QLatin1Char('&')));
}
