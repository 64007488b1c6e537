// Access to the program's compiled-in resources: the string table, the event
// message table and the per-language resource files (dialog templates).
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

enum class Language { English, French };

class CResources
{
public:
    // The language of every text: French when the session's locale is French,
    // English otherwise. Decided once, at the first use.
    static Language CurrentLanguage();
    // Switches the language, for the rest of the run (used by tests).
    static void SetLanguage(Language language);

    // String-table entry `id`, at most 255 characters; empty when there is none.
    static QString String(unsigned id);
    // Event message `id` with its trailing line break; empty when there is none.
    static QString Message(std::uint32_t id);

    // Resource path of `fileName` in `folder` ("templates"): the current language's
    // copy when there is one, else the English one. Empty when neither exists.
    static QString LocalizedFile(const QString& folder, const QString& fileName);

    // Parses a table of lines `NUMBER "TEXT"` (C escapes in TEXT, `#` comments).
    // Returns nothing when a line is malformed, so that a broken table is noticed.
    static std::optional<std::map<std::uint32_t, QString>> ParseTable(const QByteArray& data);
};
