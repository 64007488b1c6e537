// The language the session asks for, read from the variables as gettext programs read them.
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Case
{
    std::map<std::string, std::string> environment;
    bool french;
};

TEST(Locale, FrenchWhenTheSessionAsksForItAsGettextReadsIt)
{
    const Case cases[] = {
        {{}, false},
        {{{"LANG", "fr_FR.UTF-8"}}, true},
        {{{"LANG", "fr"}}, true},
        {{{"LANG", "fr_CA@euro"}}, true},
        {{{"LANG", "fry_NL.UTF-8"}}, false},  // Frisian, not French
        {{{"LANG", "de_DE.UTF-8"}}, false},
        // LC_ALL, then LC_MESSAGES, then LANG; an empty one does not count.
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, true},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, false},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", ""}}, true},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, false},
        // LANGUAGE: the first language of the list the program has texts for.
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, true},
        {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "en_GB:fr"}}, false},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de:fr_CA:en"}}, true},
        {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "de:nl"}}, false},  // no texts for any: English
        {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", ""}}, true},
        // In the C locale texts are English and LANGUAGE is not read; C.UTF-8 is not C.
        {{{"LANGUAGE", "fr"}}, false},
        {{{"LC_ALL", "C"}, {"LANGUAGE", "fr"}}, false},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "fr"}}, false},
        {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fr"}}, true},
    };
    for (const Case& c : cases) {
        const auto lookup = [&c](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        std::string described;
        for (const auto& [name, value] : c.environment)
            described += name + "=" + value + " ";
        EXPECT_EQ(Locale::IsFrench(lookup), c.french) << described;
    }
}

}  // namespace
