// The program's version information (res/version.json): the fixed version and one
// block of named texts per translation ("040904b0" English, "040c04b0" French).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class CVersionInfo
{
public:
    // The compiled-in version information; nothing when it is missing or malformed.
    static std::optional<CVersionInfo> Load();
    static std::optional<CVersionInfo> Parse(const QByteArray& json);

    // "1.0.0.8".
    QString FixedVersion() const { return m_strFixed; }
    // The translations in their listed order; the first is the one the settings key uses.
    QStringList Translations() const { return m_translations; }
    // The item `name` ("CompanyName") of the block `translation`; nothing when absent.
    std::optional<QString> Value(const QString& translation, const QString& name) const;
    // The version of the program ("1.0.08"), the one every text names, and its copyright
    // line: the items of the first translation.
    QString ProductVersion() const;
    QString Copyright() const;

private:
    QString m_strFixed;
    QStringList m_translations;
    QMap<QString, QMap<QString, QString>> m_blocks;
};
