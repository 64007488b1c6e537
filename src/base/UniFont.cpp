/*
 * Picks a font for a window and applies it at construction. A font file named in the settings is
 * registered and tried first, then a fixed list of families is matched against the installed ones.
 * If neither yields a family, the window keeps its font and a warning may appear, at most once per
 * run.
 */
#include "base/UniFont.h"

#include "base/MessageBox.h"
#include "base/RegSave.h"

#include <QFontDatabase>
#include <QWidget>

namespace {

constexpr unsigned kFontMissingMessage = 2501;
constexpr int kFontPixelHeight = 15;
constexpr int kFontWeight = 600;

// Shared by all objects, so several windows without a font cause one warning.
bool s_bWarningShown = false;

}  // namespace

const QStringList& CUniFont::PreferredFamilies()
{
    static const QStringList families = {
        QStringLiteral("Lucida Sans Unicode"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
        QStringLiteral("FreeSans"), QStringLiteral("Arial Unicode MS"),
    };
    return families;
}

std::optional<QString> CUniFont::ChooseFamily(const QStringList& fileFamilies, const QStringList& available)
{
    // The list order is the preference; names match regardless of case.
    if (!fileFamilies.isEmpty())
        return fileFamilies.first();
    for (const QString& family : PreferredFamilies()) {
        if (available.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return std::nullopt;
}

bool CUniFont::WarningDue(std::optional<int> fontWarn, bool shownThisRun)
{
    // No stored setting counts as 1; a stored 0 silences the warning.
    return !shownThisRun && (!fontWarn || *fontWarn == 1);
}

CUniFont::CUniFont(QWidget* window, bool warn)
{
    CRegSave settings;
    QStringList fileFamilies;
    char fontFile[1024];
    if (settings.ReadString(QStringLiteral("Font.File"), fontFile, sizeof fontFile) > 0) {
        m_nApplicationFontId = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(fontFile));
        // A file that cannot be loaded gives -1, and the choice falls through to the installed
        // families.
        if (m_nApplicationFontId >= 0)
            fileFamilies = QFontDatabase::applicationFontFamilies(m_nApplicationFontId);
    }
    const std::optional<QString> family = ChooseFamily(fileFamilies, QFontDatabase::families());
    if (family) {
        m_font = QFont(*family);
        // A pixel size keeps the height at 15 whatever the screen's resolution.
        m_font.setPixelSize(kFontPixelHeight);
        m_font.setWeight(static_cast<QFont::Weight>(kFontWeight));
        m_font.setStyleStrategy(QFont::PreferQuality);
        if (window) {
            window->setFont(m_font);
            window->update();
        }
        m_bLoaded = true;
        return;
    }
    if (!warn)
        return;
    int fontWarn = 0;
    const bool stored = settings.ReadInt(QStringLiteral("Font.Warn"), fontWarn) > 0;
    if (WarningDue(stored ? std::optional<int>(fontWarn) : std::nullopt, s_bWarningShown)) {
        // Set before the box opens, so an object created meanwhile does not warn again.
        s_bWarningShown = true;
        CMessageBox::Information(window, kFontMissingMessage);
    }
}

CUniFont::~CUniFont()
{
    // Unregisters the file's font, so the object should live as long as that font is in use.
    if (m_nApplicationFontId >= 0)
        QFontDatabase::removeApplicationFont(m_nApplicationFontId);
}
