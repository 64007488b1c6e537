#include "base/VersionInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<CVersionInfo> CVersionInfo::Load()
{
    QFile file(QStringLiteral(":/version.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Parse(file.readAll());
}

std::optional<CVersionInfo> CVersionInfo::Parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    CVersionInfo info;
    // A missing or wrongly typed member reads as an empty string, array or object, so the rest
    // still loads.
    info.m_strFixed = root.value(QLatin1String("fixed")).toString();
    for (const QJsonValue& translation : root.value(QLatin1String("translations")).toArray())
        info.m_translations.append(translation.toString());
    const QJsonObject blocks = root.value(QLatin1String("blocks")).toObject();
    for (auto block = blocks.begin(); block != blocks.end(); ++block) {
        const QJsonObject items = block.value().toObject();
        QMap<QString, QString>& values = info.m_blocks[block.key()];
        for (auto item = items.begin(); item != items.end(); ++item)
            if (item.value().isString())
                values.insert(item.key(), item.value().toString());
    }
    return info;
}

std::optional<QString> CVersionInfo::Value(const QString& translation, const QString& name) const
{
    const auto block = m_blocks.find(translation);
    if (block == m_blocks.end())
        return std::nullopt;
    const auto value = block->find(name);
    if (value == block->end())
        return std::nullopt;
    return *value;
}

QString CVersionInfo::ProductVersion() const
{
    // value(0) of an empty list gives an empty key rather than failing, and an absent item ends as
    // empty text.
    return Value(m_translations.value(0), QStringLiteral("ProductVersion")).value_or(QString());
}

QString CVersionInfo::Copyright() const
{
    return Value(m_translations.value(0), QStringLiteral("LegalCopyright")).value_or(QString());
}
