// The search text field of the find dialog. CWideEdit is an edit control of a dialog
// template holding true Unicode text in the Unicode display font; CUniEdit keeps the
// pattern typed there in two forms at once, Windows-1252 bytes and UTF-16 units, after
// every keystroke, shows either form as text or as hexadecimal digits, and remembers the
// last pattern in the settings ("Search.Asc", "Search.Uni"). User-interface thread only.
#pragma once

#include "base/RegSave.h"
#include "base/UniFont.h"
#include "tools/find/SearchPattern.h"

#include <QLineEdit>
#include <memory>

class CWideEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Takes the place of the control `controlId` of `parent` (when it has one).
    CWideEdit(QWidget* parent, int controlId);
    ~CWideEdit() override;

    std::unique_ptr<CUniFont> m_pFont;
};

class CUniEdit : public CWideEdit
{
    Q_OBJECT
public:
    // Loads the remembered patterns; the text is shown once SetTextMode or SetHexInput is
    // called.
    CUniEdit(QWidget* parent, int controlId, int textMode, int hexInput, int caseMode);
    // Stores both patterns.
    ~CUniEdit() override;

    // 0 shows the 8-bit form, any other value the UTF-16 form.
    void SetTextMode(int textMode);
    // Non-zero: the pattern is shown and typed as hexadecimal digits.
    void SetHexInput(int hexInput);

    const CSearchPatterns& Patterns() const { return m_patterns; }

    int m_nHexInput = 0;
    int m_nTextMode = 0;
    int m_nCaseMode = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool ShowsUnicode() const { return m_nTextMode != 0; }
    void Redisplay();
    void FormatHexText();
    // Rebuilds both patterns from the field's text.
    void ReadPatterns();

    CRegSave m_settings;
    CSearchPatterns m_patterns;
};
