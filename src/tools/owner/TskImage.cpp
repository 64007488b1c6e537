#include "tools/owner/TskImage.h"

#include "base/DeviceLog.h"
#include "tools/ToolsLog.h"

#include <tsk/libtsk.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <type_traits>

namespace {

struct CReaderState
{
    std::shared_ptr<CSectorSource> device;
    CDriveSource source;  // for the log
    std::function<bool()> cancelled;
};

// The library's image header comes first, so the library's pointer is the whole object; the
// rest lives beside it, so that the object stays a plain C structure.
struct CExternalImage
{
    TSK_IMG_INFO info;
    CReaderState* state;
};
static_assert(std::is_standard_layout_v<CExternalImage> && offsetof(CExternalImage, info) == 0);

ssize_t ReadImage(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length)
{
    CReaderState* state = reinterpret_cast<CExternalImage*>(image)->state;
    if (offset < 0) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_ARG);
        tsk_error_set_errstr("negative offset %" PRIdOFF, offset);
        return -1;
    }
    if (state->cancelled && state->cancelled()) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("the walk was cancelled");
        return -1;
    }
    const IoResult result = state->device->Read(
        static_cast<std::uint64_t>(offset), std::span(reinterpret_cast<std::uint8_t*>(buffer), length));
    // A short read at the end of the drive is data as far as it goes; an error before any byte
    // is a failure, never a block of zeros.
    if (!result.Complete() && result.error != 0)
        LogDeviceFailure(lcTools, ReadFailureLogText(state->source, result));
    if (result.bytes == 0 && result.error != 0) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("offset %" PRIdOFF ", %zu bytes: %s", offset, length, std::strerror(result.error));
        return -1;
    }
    return static_cast<ssize_t>(result.bytes);
}

void CloseImage(TSK_IMG_INFO* image)
{
    auto* external = reinterpret_cast<CExternalImage*>(image);
    delete external->state;
    std::free(external);
}

void DescribeImage(TSK_IMG_INFO*, FILE* out)
{
    std::fputs("Sectorix device\n", out);
}

}  // namespace

namespace TskImage {

TSK_IMG_INFO* Open(std::shared_ptr<CSectorSource> device, const CDriveSource& source, std::uint64_t sizeBytes,
                   std::uint32_t sectorSize, std::function<bool()> cancelled)
{
    // The library's header holds its read cache (some megabytes) and wants zeroed memory.
    void* memory = std::calloc(1, sizeof(CExternalImage));
    if (!memory)
        return nullptr;
    auto* external = static_cast<CExternalImage*>(memory);
    external->state = new CReaderState{std::move(device), source, std::move(cancelled)};
    TSK_IMG_INFO* image = tsk_img_open_external(external, static_cast<TSK_OFF_T>(sizeBytes), sectorSize, &ReadImage,
                                                &CloseImage, &DescribeImage);
    if (!image)
        CloseImage(&external->info);
    return image;
}

std::string LastError()
{
    const char* text = tsk_error_get();
    return text ? std::string(text) : std::string();
}

void CImageCloser::operator()(TSK_IMG_INFO* image) const
{
    if (image)
        tsk_img_close(image);
}

}  // namespace TskImage
