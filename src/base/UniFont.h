// The Unicode display font: a face that draws the letters of every script a file name or
// a search pattern may hold, given to one window for the holder's lifetime.
//
// The face comes from the font file named by the setting "Font.File" when there is one
// (added to the application's fonts for the holder's lifetime, so that two holders add it
// twice and the last one to go removes it), else from a system face with wide Unicode
// coverage (Lucida Sans Unicode, Noto Sans, DejaVu Sans ...). Only when neither exists is
// the user warned, at most once per run and not when "Font.Warn" holds a value other
// than 1. User-interface thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class CUniFont
{
public:
    // Gives the font to `window` (when not null) and redraws it; warns when `warn` is true
    // and no Unicode face exists.
    CUniFont(QWidget* window, bool warn);
    ~CUniFont();
    CUniFont(const CUniFont&) = delete;
    CUniFont& operator=(const CUniFont&) = delete;

    // The family to use among `available`, taking `fileFamilies` (those a configured font
    // file brought) first, then the preferred system faces in order; nothing when none of
    // them is there.
    static std::optional<QString> ChooseFamily(const QStringList& fileFamilies, const QStringList& available);
    // Whether the missing-font warning is due, from the stored "Font.Warn" (nothing when
    // absent) and the flag that says it was shown in this run.
    static bool WarningDue(std::optional<int> fontWarn, bool shownThisRun);
    // The system faces tried, best first.
    static const QStringList& PreferredFamilies();

    // The display font (meaningful only when m_bLoaded).
    QFont m_font;
    // A Unicode face was found and given to the window.
    bool m_bLoaded = false;

private:
    int m_nApplicationFontId = -1; // the configured file added for this holder, or -1
};
