/*
 * Copies host data into buffers the caller owns. A host getter can fill the buffer or point at
 * storage of its own, so the bytes are moved only if the pointer came back changed.
 * ImageBytesHoldData scans the image through such copies.
 */
#include "include/HostData.h"

#include <cstring>

#include "include/AlgError.h"

u32 ImageBufCopy(FlashProgAPI* api, u32 offset, u8* dst, u32 length)
{
    if (dst == nullptr || length == 0)
        return 0;
    u8* at = dst;
    u32 count = api->ImageBufGet(offset, &at, length);
    if (count == 0 || at == nullptr)
        return 0;
    if (count > length)
        count = length;
    if (at != dst)
        std::memmove(dst, at, count);
    return count;
}

bool ImageBufCopyAll(FlashProgAPI* api, u32 offset, u8* dst, u32 length, u16 line, const char* file)
{
    if (ImageBufCopy(api, offset, dst, length) == length)
        return true;
    AlgRaise(api, ALG_ERR_SETUP, line, file, "ImageBufGet Failed");
    return false;
}

bool ImageBytesHoldData(FlashProgAPI* api, u64 offset, u64 length, u8* scratch, u32 scratchBytes)
{
    bool data = false;
    for (u64 at = offset; !data && at < offset + length && at <= 0xFFFFFFFFull && scratchBytes != 0;) {
        const u64 rest = offset + length - at;
        const u32 want = rest < scratchBytes ? static_cast<u32>(rest) : scratchBytes;
        const u32 got = ImageBufCopy(api, static_cast<u32>(at), scratch, want);
        for (u32 i = 0; i < got && !data; ++i)
            data = scratch[i] != 0xFF;
        // A short answer ends the scan, after the bytes that did arrive were tested; 5000 bytes
        // with a 2112-byte scratch go as 2112, 2112 and 776.
        if (got < want)
            break;
        at += want;
    }
    // The scratch is left all 0xFF whatever the result.
    if (scratch != nullptr)
        std::memset(scratch, 0xFF, scratchBytes);
    return data;
}

bool SFStringCopy(FlashProgAPI* api, const char* key, char* buffer)
{
    char* at = buffer;
    const bool found = api->SFStringGet(key, &at);
    if (at != nullptr && at != buffer) {
        u32 n = 0;
        // One byte is kept for the terminator, so the buffer must hold kSFStringBytes.
        while (n < kSFStringBytes - 1 && at[n] != '\0')
            ++n;
        std::memmove(buffer, at, n);
        buffer[n] = '\0';
    }
    return found;
}
