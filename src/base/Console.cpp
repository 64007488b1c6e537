/*
 * Sends command-line text to standard output or error: Write encodes a QString as UTF-8, ready
 * bytes go straight to WriteBytes, and a flush follows each write. The bilingual Complain forms
 * pick one text through French() and pass it to the form that adds the program name.
 */
#include "base/Console.h"

#include "base/Resources.h"

#include <QByteArray>
#include <cstdio>

namespace {

void WriteBytes(std::FILE* stream, const char* bytes, std::size_t size)
{
    std::fwrite(bytes, 1, size, stream);
    std::fflush(stream);
}

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    WriteBytes(stream, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

namespace Console {

void Out(const QString& text)
{
    Write(stdout, text);
}

void OutUtf8(const std::string& text)
{
    WriteBytes(stdout, text.data(), text.size());
}

void Err(const QString& text)
{
    Write(stderr, text);
}

void Complain(const QString& message)
{
    Write(stderr, QString::fromLatin1(kProgramName) + QStringLiteral(": ") + message + QLatin1Char('\n'));
}

void Complain(const char* english, const char* french, const QString& argument)
{
    QString message = QString::fromUtf8(French() ? french : english);
    // QString::arg() prints a Qt warning when the text has no marker, so a text without one skips
    // it.
    if (message.contains(QLatin1String("%1")))
        message = message.arg(argument);
    Complain(message);
}

void Complain(const QString& english, const QString& french)
{
    Complain(French() ? french : english);
}

bool French()
{
    return CResources::CurrentLanguage() == Language::French;
}

}  // namespace Console
