/*
 * Keeps named values as text in one INI file whose path is derived from a registry-style key. The
 * constructor settles the key path and opens the file; if that fails m_hKey stays null, which
 * readers and writers test. Reads go through ReadText, and the 8-bit and integer ones also through
 * ReadBytes, which converts to the code page; each typed reader then applies its own size limit.
 */
#include "base/RegSave.h"

#include "base/VersionInfo.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <climits>
#include <cstring>

namespace {

// The longest int, "-2147483648", has exactly 11 characters, so whatever WriteInt stores can be
// read back.
constexpr int kIntBufferBytes = 11;
constexpr int kPositionBufferBytes = 22;

// The C library's decimal conversion: leading white space, an optional sign and the
// digits that follow; 0 without digits; clamped to the range of int.
int DecimalValue(const char* c)
{
    while (*c == ' ' || (*c >= '\t' && *c <= '\r'))
        ++c;
    bool negative = false;
    if (*c == '+' || *c == '-')
        negative = *c++ == '-';
    long long value = 0;
    // Capping at INT_MAX + 1 in each round keeps a long run of digits from overflowing, yet leaves
    // room for INT_MIN: "-2147483648" passes exactly, while "2147483648" becomes 2147483647 in the
    // last step.
    for (; *c >= '0' && *c <= '9'; ++c)
        value = qMin(value * 10 + (*c - '0'), static_cast<long long>(INT_MAX) + 1);
    if (negative)
        value = -value;
    return static_cast<int>(qBound(static_cast<long long>(INT_MIN), value, static_cast<long long>(INT_MAX)));
}

// Gives one byte per UTF-16 unit, '?' where the code page has none, so byte counts equal unit
// counts.
QByteArray ToCodePage(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar unit : text)
        bytes.append(static_cast<char>(CodePage::FromUnicode(unit.unicode()).value_or('?')));
    return bytes;
}

QString FromCodePage(const char* text)
{
    QString result;
    for (; *text; ++text)
        result.append(QChar(CodePage::ToUnicode(static_cast<std::uint8_t>(*text))));
    return result;
}

// A missing item adds no level: values A and C without the middle one give "Software\A\C"; without
// version information the path is just "Software".
QString KeyPathFromVersionInfo()
{
    QString path = QStringLiteral("Software");
    const std::optional<CVersionInfo> info = CVersionInfo::Load();
    if (!info || info->Translations().isEmpty())
        return path;
    const QString translation = info->Translations().first();
    for (const char* item : {"CompanyName", "ProductName", "ProductVersion"})
        if (const std::optional<QString> value = info->Value(translation, QLatin1String(item)))
            path += QLatin1Char('\\') + *value;
    return path;
}

QString ConfigDirectory()
{
    // Relative values of XDG_CONFIG_HOME are invalid and ignored, as the XDG rules say.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

CRegSave::CRegSave(const QString& subKey)
    : m_strKeyPath(subKey.isEmpty() ? KeyPathFromVersionInfo() : QStringLiteral("Software") + subKey)
{
    const QString filePath = SettingsFilePath(m_strKeyPath);
    if (!QDir().mkpath(QFileInfo(filePath).absolutePath()))
        return;
    auto settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    if (settings->status() == QSettings::AccessError)
        return;
    // Reached only once the directory exists and the file gave no access error; the early returns
    // above leave m_hKey null.
    m_hKey = std::move(settings);
}

CRegSave::~CRegSave() = default;

QString CRegSave::SettingsFilePath(const QString& keyPath)
{
    QStringList levels = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // A lone "Software" is kept as the file name, so that key gives Software.ini, as does an empty
    // path.
    if (levels.size() > 1 && levels.first() == QLatin1String("Software"))
        levels.removeFirst();
    if (levels.isEmpty())
        levels.append(QStringLiteral("Software"));
    return ConfigDirectory() + QLatin1Char('/') + levels.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

std::optional<QString> CRegSave::ReadText(const QString& name) const
{
    if (!m_hKey || !m_hKey->contains(name))
        return std::nullopt;
    const QVariant value = m_hKey->value(name);
    // An unquoted comma makes the INI reader return a list; the text is what was written.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

std::optional<QByteArray> CRegSave::ReadBytes(const QString& name) const
{
    const std::optional<QString> text = ReadText(name);
    if (!text)
        return std::nullopt;
    return ToCodePage(*text);
}

// Even on failure both coordinates are set: ReadString leaves an empty string in the buffer, which
// DecimalValue turns into 0. A stored empty value also counts as not read.
bool CRegSave::ReadPosition(const QString& prefix, QPoint& point) const
{
    char buffer[kPositionBufferBytes];
    const bool xRead = ReadString(prefix + QStringLiteral(".x"), buffer, sizeof(buffer)) > 0;
    point.setX(DecimalValue(buffer));
    const bool yRead = ReadString(prefix + QStringLiteral(".y"), buffer, sizeof(buffer)) > 0;
    point.setY(DecimalValue(buffer));
    return xRead && yRead;
}

bool CRegSave::WritePosition(const QString& prefix, int x, int y)
{
    WriteInt(prefix + QStringLiteral(".x"), x);
    WriteInt(prefix + QStringLiteral(".y"), y);
    return true;
}

int CRegSave::ReadInt(const QString& name, int& value) const
{
    value = 0;
    const std::optional<QByteArray> bytes = ReadBytes(name);
    if (!bytes || bytes->isEmpty() || bytes->size() > kIntBufferBytes)
        return 0;
    // The result is the length of the text and says nothing about digits: "-15" gives -15 and
    // returns 3, "abc" gives 0 and also returns 3.
    value = DecimalValue(bytes->constData());
    return static_cast<int>(bytes->size());
}

bool CRegSave::WriteInt(const QString& name, int value)
{
    if (m_hKey)
        m_hKey->setValue(name, QString::number(value));
    return true;
}

int CRegSave::ReadString(const QString& name, char* buffer, int capacity) const
{
    if (capacity <= 0)
        return 0;
    buffer[0] = '\0';
    const std::optional<QByteArray> bytes = ReadBytes(name);
    // One byte is kept for the terminator and nothing is cut short: with capacity 22, 21 bytes are
    // copied whole, while 22 give 0 and an empty buffer.
    if (!bytes || bytes->size() > capacity - 1)
        return 0;
    std::memcpy(buffer, bytes->constData(), static_cast<std::size_t>(bytes->size()));
    buffer[bytes->size()] = '\0';
    return static_cast<int>(bytes->size());
}

bool CRegSave::WriteString(const QString& name, const char* text)
{
    if (m_hKey && text)
        m_hKey->setValue(name, FromCodePage(text));
    return true;
}

int CRegSave::ReadWideString(const QString& name, char16_t* buffer, int capacityBytes) const
{
    if (capacityBytes < 2)
        return 0;
    buffer[0] = u'\0';
    const std::optional<QString> text = ReadText(name);
    // The limit is in bytes, the result in units: a 64-byte buffer takes 31 units (62 bytes) and
    // the terminator; 32 units are refused.
    if (!text || 2 * text->size() > capacityBytes - 2)
        return 0;
    std::memcpy(buffer, text->utf16(), static_cast<std::size_t>(text->size()) * sizeof(char16_t));
    buffer[text->size()] = u'\0';
    return static_cast<int>(text->size());
}

bool CRegSave::WriteWideString(const QString& name, const char16_t* text)
{
    if (m_hKey && text)
        m_hKey->setValue(name, QString::fromUtf16(text));
    return true;
}
