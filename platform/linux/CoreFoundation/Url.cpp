/*
 * Represents a CFURL as a plain file path, and moves whole files between the disk and CFData.
 * Reading and writing return errno values, which Conclude turns into a Boolean and a resource code
 * for the caller. CFURLResourceIsReachable goes another way and reports the errno itself in a
 * CFError. Bundle lookups find nothing.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <zp/ErrorText.h>
#include <zp/Files.h>

#include "platform/linux/CoreFoundation/Values.h"

using namespace zp::cf;

namespace {

// Far above any resource of this product, and far below what would fill the memory.
constexpr size_t kLargestResource = size_t{16} << 20;

// Several errors share a code, so a caller cannot tell them apart. EINVAL stands both for
// arguments refused here and for a path that is neither a regular file nor a folder; EFBIG, from a
// resource over the limit, ends up as unknown.
SInt32 ResourceCodeOf(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    case EINVAL:
    case EISDIR:
        return kCFURLImproperArgumentsError;
    default:
        return kCFURLUnknownError;
    }
}

bool Conclude(int error, SInt32* errorCode) {
    if (errorCode)
        *errorCode = ResourceCodeOf(error);
    return error == 0;
}

}  // namespace

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef /*unused*/, CFStringRef path, CFURLPathStyle /*unused*/,
                                       Boolean /*unused*/) {
    return path && !path->text.empty() ? Make<Url>(path->text).release() : nullptr;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean /*unused*/, UInt8* buffer, CFIndex size) {
    // Equal sizes fail as well, because the NUL is copied with the path: "/tmp" needs 5 bytes.
    if (size <= static_cast<CFIndex>(url->path.size()))
        return false;
    std::copy_n(url->path.c_str(), url->path.size() + 1, buffer);
    return true;
}

Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error) {
    struct stat status {};
    // stat follows symbolic links, so a link whose target is gone counts as unreachable.
    if (stat(url->path.c_str(), &status) == 0)
        return true;
    // Saved at once, since the calls that build the error may change errno.
    const int reason = errno;
    ReportError(error, kCFErrorDomainPOSIX, reason, zp::ErrorText(reason));
    return false;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef /*unused*/, CFURLRef url, CFDataRef* data,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode) {
    // Properties are not supported, so asking for them is an error. This return leaves `*data`
    // untouched, whereas a failed read sets it to null.
    if (!url || !data || properties || desiredProperties)
        return Conclude(EINVAL, errorCode);
    std::string contents;
    const int error = zp::ReadRegularFile(url->path, contents, kLargestResource);
    *data = error == 0 ? Make<Data>(std::move(contents)).release() : nullptr;
    return Conclude(error, errorCode);
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef properties,
                                              SInt32* errorCode) {
    if (!url || !data || properties)
        return Conclude(EINVAL, errorCode);
    return Conclude(zp::WriteWholeFile(url->path, data->bytes), errorCode);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef /*unused*/) {
    return nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef /*unused*/) {
    return nullptr;
}
