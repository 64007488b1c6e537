// The Sleuth Kit reading through the program's own device access: a TSK image whose reads are
// CSectorSource reads, so image files, windows of them, block devices and udisks2 descriptors
// look alike to the library and no second open happens.
#pragma once

#include "platform/SectorDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TSK_IMG_INFO;

namespace TskImage {

// Opens an image over `device` (shared with the image until it is closed) of `sizeBytes`
// bytes in sectors of `sectorSize` bytes (a multiple of 512). Null when the library refuses.
// A read that fails is logged (sectorix.tools) as a read of `source`, and is a read error
// for the library, never zeros. Once `cancelled` says so, every read fails unlogged: the
// library's own long steps (an inode walk that looks for orphan files) then end at their next
// read. The image, and every volume and file system opened on it, is used on one thread at a
// time.
TSK_IMG_INFO* Open(std::shared_ptr<CSectorSource> device, const CDriveSource& source, std::uint64_t sizeBytes,
                   std::uint32_t sectorSize, std::function<bool()> cancelled = {});

// The library's last error on this thread, as text ("" when none).
std::string LastError();

struct CImageCloser
{
    void operator()(TSK_IMG_INFO* image) const;
};
using CImagePtr = std::unique_ptr<TSK_IMG_INFO, CImageCloser>;

}  // namespace TskImage
