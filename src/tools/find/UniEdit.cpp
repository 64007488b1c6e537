/*
 * Keeps the text of the search field and the stored pattern in step. A user's edit is read into
 * m_patterns, and mode changes go the other way, writing the field from m_patterns, which
 * therefore stays the reference while the field shows one of the two forms. The constructor loads
 * the patterns from the settings and the destructor saves them.
 */
#include "tools/find/UniEdit.h"

#include "base/TemplateDialog.h"

#include <QApplication>
#include <QKeyEvent>

namespace {

const QString kUnicodeValue = QStringLiteral("Search.Uni");
const QString kAsciiValue = QStringLiteral("Search.Asc");

bool IsHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

}  // namespace

CWideEdit::CWideEdit(QWidget* parent, int controlId)
{
    if (parent && CTemplateDialog::Control(parent, controlId))
        CTemplateDialog::Replace(parent, controlId, this);
    m_pFont = std::make_unique<CUniFont>(this, true);
}

CWideEdit::~CWideEdit() = default;

CUniEdit::CUniEdit(QWidget* parent, int controlId, int textMode, int hexInput, int caseMode)
    : CWideEdit(parent, controlId), m_nHexInput(hexInput), m_nTextMode(textMode), m_nCaseMode(caseMode)
{
    char16_t unicode[CSearchPatterns::kMaxLength + 1] = {};
    m_patterns.unicodeLength = m_settings.ReadWideString(kUnicodeValue, unicode, sizeof unicode);
    std::copy_n(unicode, CSearchPatterns::kMaxLength + 1, m_patterns.unicode.begin());
    char ascii[CSearchPatterns::kMaxLength + 1] = {};
    m_patterns.asciiLength = m_settings.ReadString(kAsciiValue, ascii, sizeof ascii);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(ascii), CSearchPatterns::kMaxLength + 1,
                m_patterns.ascii.begin());
    // Edits that are not typed characters (Delete, cut, paste, undo) keep the patterns in step
    // too; the text itself is regrouped at the next keystroke.
    connect(this, &QLineEdit::textEdited, this, [this] { ReadPatterns(); });
}

CUniEdit::~CUniEdit()
{
    m_settings.WriteString(kAsciiValue, reinterpret_cast<const char*>(m_patterns.ascii.data()));
    m_settings.WriteWideString(kUnicodeValue, m_patterns.unicode.data());
}

void CUniEdit::SetTextMode(int textMode)
{
    m_nTextMode = textMode;
    Redisplay();
}

void CUniEdit::SetHexInput(int hexInput)
{
    m_nHexInput = hexInput;
    Redisplay();
}

void CUniEdit::Redisplay()
{
    // The limit is set first, since QLineEdit cuts text to it: under a limit of 30, the 120 digits
    // of 30 units would lose all but the first 30.
    setMaxLength(SearchTextLimit(m_nHexInput != 0, ShowsUnicode()));
    // setText does not emit textEdited, so showing a form does not reread it: a character shown as
    // '?' in the 8-bit form comes back when the UTF-16 form is shown again.
    setText(m_patterns.Display(m_nHexInput != 0, ShowsUnicode()));
    if (m_nHexInput)
        FormatHexText();
}

void CUniEdit::FormatHexText()
{
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
    const bool caretAtStart = hasSelectedText() && cursorPosition() == start;
    const CHexLayout layout = FormatHex(text(), ShowsUnicode() ? 4 : 2, start, end);
    // Grouping can lengthen the text past the limit: 90 digits without spaces become 134
    // characters in groups of two.
    setText(layout.text.left(maxLength()));
    // A negative length puts the caret at the start: a selection from 3 to 5 with the caret at 3
    // becomes setSelection(5, -2).
    if (caretAtStart)
        setSelection(layout.selectionEnd, layout.selectionStart - layout.selectionEnd);
    else
        setSelection(layout.selectionStart, layout.selectionEnd - layout.selectionStart);
}

void CUniEdit::ReadPatterns()
{
    if (m_nHexInput)
        m_patterns = CSearchPatterns::FromHex(text(), ShowsUnicode());
    else
        m_patterns = CSearchPatterns::FromText(text());
}

void CUniEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (typed.size() != 1 || shortcut) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar c = typed.at(0);
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\x1b')) {
        // Enter and Escape belong to the dialog.
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (m_nHexInput) {
        const QChar upper = c.toUpper();
        if (!IsHexDigit(upper) && c != QLatin1Char('\b')) {
            QApplication::beep();
            return;
        }
        // QLineEdit inserts the text of the event it is given, so the upper-case letter needs an
        // event of its own.
        QKeyEvent upperEvent(event->type(), event->key(), event->modifiers(), QString(upper));
        QLineEdit::keyPressEvent(&upperEvent);
        FormatHexText();
        ReadPatterns();
        return;
    }
    QLineEdit::keyPressEvent(event);
    ReadPatterns();
    // setText moves the caret to the end, so the position and selection are noted before it and
    // put back after.
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int length = static_cast<int>(selectedText().size());
    setText(m_patterns.Display(false, ShowsUnicode()));
    setSelection(start, length);
    if (length == 0)
        setCursorPosition(start);
}
