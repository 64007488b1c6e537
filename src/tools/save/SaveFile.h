// The save action of the sector view window: writes the sector shown (edits not yet
// written to the disk included) to a file the user names, and nothing else: no header,
// no length, the file is exactly one sector long.
#pragma once

#include "base/GenericClass.h"
#include "tools/save/SaveFileWrite.h"

#include <QString>
#include <cstdint>

class CSaveFile : public CGenericClass
{
public:
    static constexpr const char* kExtension = "sxr";

    // `view` is the window (parent of the file dialog); `buffer` its sector buffer of
    // `size` bytes, borrowed: both outlive the action.
    CSaveFile(QWidget* view, const std::uint8_t* buffer, std::uint32_t size);
    ~CSaveFile() override;

    // The proposed name becomes `stem` + ".sxr".
    void SetFileName(const QString& stem);

    // Asks for the file (the proposed name, an overwrite confirmation) and writes the
    // sector; a failure shows "Error: " and its cause code. The selector is disabled
    // meanwhile and enabled again in every case. Returns 0 when saved, else -1. The file
    // dialog and the box belong to the view: when it goes while they are open, they go
    // with it, and so does this action.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

    const std::uint8_t* const m_pBuffer;
    const std::uint32_t m_nBufferSize;
    QString m_strFileName;
};
