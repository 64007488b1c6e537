/*
 * Answers one question, French or not, from environment variables alone. The locale variables come
 * first because they can rule out translation altogether; only then does the preference list, or
 * failing that the locale's language part, decide.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <string_view>

namespace Locale {

namespace {

// The language part of a locale name: "fr" of "fr_FR.UTF-8@euro".
std::string_view LanguageOf(std::string_view name)
{
    // A name with none of these marks is kept whole, since substr accepts npos as its length.
    return name.substr(0, name.find_first_of("_.@"));
}

bool IsCLocale(std::string_view name)
{
    // "C.UTF-8" is a locale of its own: gettext honours LANGUAGE there.
    return name == "C" || name == "POSIX";
}

}  // namespace

bool IsFrench(const Environment& environment)
{
    std::string_view locale = "C";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (IsCLocale(locale))
        return false;

    const char* preferences = environment("LANGUAGE");
    if (preferences && *preferences) {
        std::string_view list = preferences;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // With "de:fr_CA", "de" matches neither language and is cut off; "fr_CA" then shortens
            // to "fr" and the answer is true.
            const std::string_view language = LanguageOf(list.substr(0, colon));
            if (language == "fr")
                return true;
            if (language == "en")
                return false;
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        return false;
    }
    return LanguageOf(locale) == "fr";
}

bool IsFrench()
{
    return IsFrench([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace Locale
