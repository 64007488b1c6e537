// Standard output and error of the command-line forms, in UTF-8, flushed at once so that
// their lines keep their order when both go to one terminal or file.
#pragma once

#include <QString>
#include <string>

namespace Console {

inline constexpr char kProgramName[] = "sectorix";

void Out(const QString& text);
// Text that is UTF-8 already (a long listing), as it stands.
void OutUtf8(const std::string& text);
void Err(const QString& text);
// "sectorix: " + `message` + "\n" on standard error.
void Complain(const QString& message);
// The same in the program's language; a "%1" in the text takes `argument`.
void Complain(const char* english, const char* french, const QString& argument = {});
void Complain(const QString& english, const QString& french);

// Whether the command-line forms speak French: they follow the program's language.
bool French();

}  // namespace Console
