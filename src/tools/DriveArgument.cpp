#include "tools/DriveArgument.h"

#include "platform/DriveMap.h"
#include "platform/SectorDevice.h"

#include <cctype>
#include <cerrno>

std::optional<CDriveSource> DriveArgumentSource(const std::string& drive)
{
    int error = 0;
    if (CSectorDevice::Open(CDriveSource{drive}, DeviceAccess::Query, &error) || error != ENOENT)
        return CDriveSource{drive};
    const bool letter = (drive.size() == 1 || (drive.size() == 2 && drive[1] == ':'))
        && std::isalpha(static_cast<unsigned char>(drive[0]));
    if (!letter)
        return CDriveSource{drive};
    return CDriveMap::LogicalSource(std::toupper(static_cast<unsigned char>(drive[0])) - 'A');
}
