// The language the user's session asks for.
#pragma once

#include <functional>

namespace Locale {

// A lookup of environment variables: the value, or null when the variable is not set.
using Environment = std::function<const char*(const char* name)>;

// True when the session asks for French, read as gettext programs read it. The locale is
// the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. In the C (or
// POSIX) locale every text is English. Otherwise LANGUAGE, a colon-separated list of
// languages in order of preference, chooses when it is set: its first entry that is
// French or English ("fr", "fr_CA", "en_GB.UTF-8" ...) wins, and a list naming neither
// gives English, as a program without a catalog for any of them shows its own texts.
// Without LANGUAGE the locale chooses: French when it names French.
bool IsFrench(const Environment& environment);
// The same, from the process environment.
bool IsFrench();

}  // namespace Locale
