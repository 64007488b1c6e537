// The settings store: one INI file per user and product version, under the XDG config
// directory, standing for the registry key "Software\<company>\SECTORIX\1.0.08".
//
// Every value is text. Integers are written as "%d" writes them and read back as the C
// library's decimal conversion reads them ("12abc" gives 12, "abc" gives 0). A reader
// takes at most the bytes its buffer holds; a longer value counts as absent. Failures
// are silent: a store that could not be opened reads every value as absent and drops
// every write.
#pragma once

#include <QPoint>
#include <QSettings>
#include <QString>
#include <QByteArray>
#include <memory>
#include <optional>

class CRegSave
{
public:
    // Opens the key "Software" + `subKey` when `subKey` is not empty (appended as it
    // stands), otherwise the key named by the program's version information.
    explicit CRegSave(const QString& subKey = QString());
    ~CRegSave();
    CRegSave(const CRegSave&) = delete;
    CRegSave& operator=(const CRegSave&) = delete;

    // Reads prefix + ".x" and prefix + ".y" (22-byte buffers); a coordinate that is absent
    // becomes 0. True only when both were read.
    bool ReadPosition(const QString& prefix, QPoint& point) const;
    bool WritePosition(const QString& prefix, int x, int y);

    // The number of bytes read (at most 11); 0, with `value` set to 0, when the value is
    // absent, empty or longer.
    int ReadInt(const QString& name, int& value) const;
    bool WriteInt(const QString& name, int value);

    // 8-bit text in the program's code page. `buffer` first receives an empty string;
    // a value of up to capacity - 1 bytes is copied and terminated. Returns the bytes read,
    // 0 when absent or too long.
    int ReadString(const QString& name, char* buffer, int capacity) const;
    bool WriteString(const QString& name, const char* text);

    // UTF-16 text. A value of up to (capacityBytes - 2) / 2 units is copied and terminated.
    // Returns the units read, 0 when absent or too long.
    int ReadWideString(const QString& name, char16_t* buffer, int capacityBytes) const;
    bool WriteWideString(const QString& name, const char16_t* text);

    // The INI file that stands for the key `keyPath` ("Software\A\B\C" gives
    // <config>/A/B/C.ini), <config> being $XDG_CONFIG_HOME or ~/.config.
    static QString SettingsFilePath(const QString& keyPath);

    // Null when the store could not be opened.
    std::unique_ptr<QSettings> m_hKey;
    QString m_strKeyPath;

private:
    // The 8-bit bytes of a value; nothing when it is absent.
    std::optional<QByteArray> ReadBytes(const QString& name) const;
    std::optional<QString> ReadText(const QString& name) const;
};
