/*
 * Looks up texts by number and finds files by language in the embedded resources. The first lookup
 * loads both tables for the session's language through LoadedTables; SetLanguage replaces them
 * and, once Qt's translations have been asked for, swaps Qt's catalog too. g_mutex guards the
 * tables alone; the translator state lies outside it.
 */
#include "base/Resources.h"

#include "platform/Locale.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>
#include <memory>

namespace {

constexpr int kMaxStringLength = 255;

struct Tables
{
    // Empty until the first load, which is how LoadedTables knows that it has to load; an empty
    // table alone does not trigger another try.
    std::optional<Language> language;
    std::map<std::uint32_t, QString> strings;
    std::map<std::uint32_t, QString> messages;
};

// Not recursive: code holding it must not call CurrentLanguage or another lookup that locks it
// again.
QMutex g_mutex;

// Qt's catalog of the current language, while installed; the user-interface thread only.
std::unique_ptr<QTranslator> g_qtTranslator;
bool g_qtTranslationsWanted = false;

Tables& TablesInstance()
{
    static Tables tables;
    return tables;
}

QString LanguageCode(Language language)
{
    return language == Language::French ? QStringLiteral("fr") : QStringLiteral("en");
}

// A file that cannot be opened or parsed gives an empty table, so one malformed line makes all its
// texts come back empty.
std::map<std::uint32_t, QString> LoadTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return CResources::ParseTable(file.readAll()).value_or(std::map<std::uint32_t, QString>{});
}

// The caller holds g_mutex.
void LoadTables(Tables& tables, Language language)
{
    tables.language = language;
    tables.strings = LoadTable(QStringLiteral(":/strings/%1.txt").arg(LanguageCode(language)));
    tables.messages = LoadTable(QStringLiteral(":/messages/%1.txt").arg(LanguageCode(language)));
}

// The tables of the session's language, loaded at the first use; the caller holds g_mutex.
Tables& LoadedTables()
{
    Tables& tables = TablesInstance();
    if (!tables.language)
        LoadTables(tables, Locale::IsFrench() ? Language::French : Language::English);
    return tables;
}

// Expects `pos` on the opening quote and leaves it just past the closing one, so the caller can
// detect trailing text. An unknown escape, a final backslash or a missing closing quote gives
// nothing.
std::optional<QString> ParseQuoted(const QByteArray& line, qsizetype& pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    QByteArray text;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            // Decoded only here, once all bytes are gathered, because a UTF-8 character may span
            // several of them.
            return QString::fromUtf8(text);
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++pos >= line.size())
            return std::nullopt;
        switch (line[pos]) {
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

Language CResources::CurrentLanguage()
{
    QMutexLocker lock(&g_mutex);
    return *LoadedTables().language;
}

void CResources::SetLanguage(Language language)
{
    {
        // The lock ends with this block because InstallQtTranslations calls CurrentLanguage, which
        // takes it again; held longer, it would deadlock.
        QMutexLocker lock(&g_mutex);
        LoadTables(TablesInstance(), language);
    }
    if (g_qtTranslationsWanted)
        InstallQtTranslations();
}

bool CResources::InstallQtTranslations()
{
    if (!QCoreApplication::instance())
        return false;
    // Stays set even if the catalog fails to load, so each later SetLanguage tries again.
    g_qtTranslationsWanted = true;
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
    // English is the language of Qt's own texts.
    if (CurrentLanguage() != Language::French)
        return true;
    auto translator = std::make_unique<QTranslator>();
    // "qt_fr" gathers the catalogs of Qt's modules (qtbase_fr, qtmultimedia_fr ...).
    if (!translator->load(QLocale(QLocale::French), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // The application does not own an installed translator, so it is kept alive here while in use.
    g_qtTranslator = std::move(translator);
    return true;
}

QString CResources::String(unsigned id)
{
    QMutexLocker lock(&g_mutex);
    const auto& strings = LoadedTables().strings;
    const auto found = strings.find(id);
    return found == strings.end() ? QString() : found->second.left(kMaxStringLength);
}

QString CResources::Message(std::uint32_t id)
{
    QMutexLocker lock(&g_mutex);
    const auto& messages = LoadedTables().messages;
    const auto found = messages.find(id);
    return found == messages.end() ? QString() : found->second;
}

QString CResources::LocalizedFile(const QString& folder, const QString& fileName)
{
    // English stands in for a file that the current language lacks; the result is empty if neither
    // exists.
    for (Language language : {CurrentLanguage(), Language::English}) {
        const QString path = QStringLiteral(":/%1/%2/%3").arg(folder, LanguageCode(language), fileName);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QStringList CResources::ImageFiles(const QString& path)
{
    QStringList files;
    if (QFile::exists(path))
        files.append(path);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString doubled = dot < 0 ? path + QLatin1String("@2x")
                                    : path.left(dot) + QLatin1String("@2x") + path.mid(dot);
    if (QFile::exists(doubled))
        files.append(doubled);
    return files;
}

std::optional<std::map<std::uint32_t, QString>> CResources::ParseTable(const QByteArray& data)
{
    std::map<std::uint32_t, QString> table;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            return std::nullopt;
        bool ok = false;
        // Base 0 takes C notation: "0x10" is 16 and "010" is 8.
        const std::uint32_t id = line.left(blank).toUInt(&ok, 0);
        if (!ok)
            return std::nullopt;
        qsizetype pos = blank + 1;
        const std::optional<QString> text = ParseQuoted(line, pos);
        // The text must follow the blank at once and end the line, so a second space or a trailing
        // remark rejects the whole table.
        if (!text || pos != line.size())
            return std::nullopt;
        // A repeated id replaces the earlier text.
        table[id] = *text;
    }
    return table;
}
