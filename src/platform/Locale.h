// The language the user's session asks for.
#pragma once

namespace Locale {

// True when the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names
// French ("fr", "fr_FR.UTF-8", "fr_CA" ...). Every text of the program then is French.
bool IsFrench();

}  // namespace Locale
