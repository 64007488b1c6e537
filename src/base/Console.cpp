#include "base/Console.h"

#include "base/Resources.h"

#include <QByteArray>
#include <cstdio>

namespace {

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

namespace Console {

void Out(const QString& text)
{
    Write(stdout, text);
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
