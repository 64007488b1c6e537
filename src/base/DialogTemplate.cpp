/*
 * Turns a JSON dialog description into a CDialogTemplate. Load finds the file for the current
 * language and hands its bytes to Parse, which checks the root object and then converts the
 * controls in file order. The result is all or nothing: a bad root or a single control of unknown
 * kind yields no template, while other missing values take defaults.
 */
#include "base/DialogTemplate.h"

#include "base/Resources.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Names match exactly, in lower case. The table is built on the first call and kept; an unknown
// name gives nothing, so that Parse can refuse the template.
std::optional<CDialogControl::Kind> KindFromName(const QString& name)
{
    using Kind = CDialogControl::Kind;
    static const QHash<QString, Kind> kinds = {
        {"ownerdraw", Kind::OwnerDraw}, {"button", Kind::Button}, {"defbutton", Kind::DefButton},
        {"checkbox", Kind::CheckBox}, {"tristate", Kind::TriState}, {"radio", Kind::Radio},
        {"groupbox", Kind::GroupBox}, {"label", Kind::Label}, {"frame", Kind::Frame},
        {"icon", Kind::Icon}, {"edit", Kind::Edit}, {"listbox", Kind::ListBox},
        {"combobox", Kind::ComboBox},
    };
    const auto found = kinds.find(name);
    if (found == kinds.end())
        return std::nullopt;
    return *found;
}

// A missing or non-array value counts as an empty array and so gives no words; a repeated word is
// kept once.
QSet<QString> StyleWords(const QJsonValue& value)
{
    QSet<QString> words;
    for (const QJsonValue& word : value.toArray())
        words.insert(word.toString());
    return words;
}

// A coordinate that is missing or not a whole number becomes 0.
QRect RectOf(const QJsonObject& object)
{
    return QRect(object.value("x").toInt(), object.value("y").toInt(),
                 object.value("width").toInt(), object.value("height").toInt());
}

}  // namespace

// The pointer leads into `controls`, so it holds only while that vector is unchanged and the
// template lives. With duplicate ids the first control wins; kNoId finds the first control that
// has no id.
const CDialogControl* CDialogTemplate::Control(int id) const
{
    for (const CDialogControl& control : controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

std::optional<CDialogTemplate> CDialogTemplate::Load(const QString& name)
{
    const QString path = CResources::LocalizedFile(QStringLiteral("templates"), name.toUpper() + QStringLiteral(".json"));
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Parse(file.readAll());
}

std::optional<CDialogTemplate> CDialogTemplate::Parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // Only the size and the control list are required; x and y may be absent. JSON has one number
    // type, which Qt reports as a double, whole numbers included.
    if (!root.value("width").isDouble() || !root.value("height").isDouble() || !root.value("controls").isArray())
        return std::nullopt;

    CDialogTemplate result;
    result.name = root.value("name").toString();
    result.caption = root.value("caption").toString();
    const QJsonObject font = root.value("font").toObject();
    result.fontFace = font.value("face").toString();
    result.fontPoints = font.value("points").toInt(8);
    result.rect = RectOf(root);
    result.style = StyleWords(root.value("style"));

    for (const QJsonValue& value : root.value("controls").toArray()) {
        // An entry that is not an object becomes an empty one and then fails the kind look-up,
        // which refuses the whole template.
        const QJsonObject object = value.toObject();
        const std::optional<CDialogControl::Kind> kind = KindFromName(object.value("kind").toString());
        if (!kind)
            return std::nullopt;
        CDialogControl control;
        control.id = object.value("id").toInt(CDialogControl::kNoId);
        control.kind = *kind;
        control.text = object.value("text").toString();
        control.rect = RectOf(object);
        control.style = StyleWords(object.value("style"));
        const QString align = object.value("align").toString();
        // A missing or unknown alignment falls back to left, unlike an unknown kind.
        control.align = align == "center" ? CDialogControl::Align::Center
                      : align == "right"  ? CDialogControl::Align::Right
                                          : CDialogControl::Align::Left;
        control.color = object.value("color").toString();
        result.controls.append(control);
    }
    return result;
}
