// The texts of one language for one test (or one part of it), English again afterwards
// whatever happens.
#pragma once

#include "base/Resources.h"

class CLanguageGuard
{
public:
    explicit CLanguageGuard(Language language) { CResources::SetLanguage(language); }
    ~CLanguageGuard() { CResources::SetLanguage(Language::English); }
    CLanguageGuard(const CLanguageGuard&) = delete;
    CLanguageGuard& operator=(const CLanguageGuard&) = delete;
};
