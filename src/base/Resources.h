// Access to the program's compiled-in resources: the string table, the event
// message table and the per-language resource files (dialog templates).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

enum class Language { English, French };

class CResources
{
public:
    // The language of every text: French when the session asks for French (LC_ALL,
    // LC_MESSAGES, LANG and LANGUAGE, read as gettext programs read them), English
    // otherwise. Decided once, at the first use.
    static Language CurrentLanguage();
    // Switches the language, for the rest of the run (used by tests); Qt's own texts
    // follow when they were installed.
    static void SetLanguage(Language language);
    // Makes Qt's own texts (standard buttons "&Yes" / "&Oui", the print and file dialogs)
    // follow the program's language, from Qt's translations (QLibraryInfo's
    // TranslationsPath). Needs the application object. False when French is wanted and
    // Qt's French catalog cannot be loaded: Qt's texts then stay English.
    static bool InstallQtTranslations();

    // String-table entry `id`, at most 255 characters; empty when there is none.
    static QString String(unsigned id);
    // Event message `id` with its trailing line break; empty when there is none.
    static QString Message(std::uint32_t id);

    // Resource path of `fileName` in `folder` ("templates"): the current language's
    // copy when there is one, else the English one. Empty when neither exists.
    static QString LocalizedFile(const QString& folder, const QString& fileName);

    // The image files of the picture `path` (":/bitmaps/REFRDSKU.png"): the file itself and,
    // when there is one, the same picture drawn from its vector source for twice the
    // pixel density (":/bitmaps/REFRDSKU@2x.png"), in that order. Only files that exist.
    static QStringList ImageFiles(const QString& path);

    // Parses a table of lines `NUMBER "TEXT"` (C escapes in TEXT, `#` comments).
    // Returns nothing when a line is malformed, so that a broken table is noticed.
    static std::optional<std::map<std::uint32_t, QString>> ParseTable(const QByteArray& data);
};
