/*
 * Answers a screen reader's queries about the dump by asking the live CHexEdit each time, so the
 * adapter holds no copy that could go stale. The factory is handed to Qt once and wraps a CHexEdit
 * on request. The text and the caret index must follow one line format, because the index counts
 * characters in that text.
 */
#include "view/HexEditAccessible.h"

#include "base/TextAccessible.h"
#include "view/HexEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The dump as screen readers see it: editable text whose caret is the dump's caret, and
// whose description says the caret's byte.
class CHexEditAccessible : public CTextAccessible
{
public:
    explicit CHexEditAccessible(CHexEdit* edit) : CTextAccessible(edit) {}

    using CTextAccessible::text;

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description || kind == QAccessible::Value)
            return Edit()->CaretDescription();
        return QAccessibleWidget::text(kind);
    }

protected:
    QString Text() const override { return Edit()->AccessibleText(); }
    int Caret() const override { return Edit()->AccessibleCaret(); }
    bool ReadOnly() const override { return Edit()->m_bReadOnly; }

private:
    CHexEdit* Edit() const { return static_cast<CHexEdit*>(widget()); }
};

QAccessibleInterface* HexEditAccessibleFactory(const QString&, QObject* object)
{
    if (auto* edit = qobject_cast<CHexEdit*>(object))
        return new CHexEditAccessible(edit);
    // A null result tells Qt that this factory does not handle the object, so it can try others.
    return nullptr;
}

}  // namespace

void InstallHexEditAccessible()
{
    // The static initialiser runs on the first call only; the comma supplies a value because
    // installFactory returns none.
    static const bool installed = (QAccessible::installFactory(HexEditAccessibleFactory), true);
    static_cast<void>(installed);
}

QString CHexEdit::AccessibleText() const
{
    return AccessibleDumpText(m_pData, m_nDataSize, m_nBytesPerLine);
}

int CHexEdit::AccessibleCaret() const
{
    return AccessibleCaretIndex(m_nCaret, m_nBytesPerLine, m_nCaretMode == HexAttr::CaretChar,
                                m_nCaretMode == HexAttr::CaretLow);
}

QString CHexEdit::CaretDescription() const
{
    // Checks against the whole-line byte count, so an empty dump gives an empty description and
    // m_pData is not read.
    if (m_nCaret < 0 || m_nCaret >= Layout().ByteCount())
        return {};
    return CaretByteText(m_nCaret, m_pData[m_nCaret]);
}
