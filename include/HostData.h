// Image bytes and text settings fetched from the host. The host may copy into the buffer the
// caller designates or point the caller's pointer at a copy of its own; these helpers hand it a
// local pointer preset to the caller's buffer and take the bytes from wherever it was left, so a
// caller's own pointers are never moved and the bytes always end in the caller's buffer.
#pragma once

#include "include/AlgError.h"
#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"

// Copies length image bytes from the image offset (main + spare bytes per page) into dst through
// FlashProgAPI::ImageBufGet. Answers the bytes now in dst: the host's count, at most length; 0
// when the host has none there.
u32 ImageBufCopy(FlashProgAPI* api, u32 offset, u8* dst, u32 length);

// The same for callers that need every byte: error 552 "ImageBufGet Failed", reported at the
// caller's line and file, when fewer arrive. Answers whether all arrived (false only from a host
// that returns from its error report).
bool ImageBufCopyAll(FlashProgAPI* api, u32 offset, u8* dst, u32 length, u16 line, const char* file);
#define IMAGE_BUF_COPY_ALL(api, offset, dst, length) ImageBufCopyAll((api), (offset), (dst), (length), ALG_HERE)

// Whether the image bytes [offset, offset + length) hold anything but 0xFF, read through
// ImageBufCopy in pieces of scratchBytes into scratch (left 0xFF afterwards). Bytes the host does
// not give, and bytes beyond 32-bit image offsets, count as erased.
bool ImageBytesHoldData(FlashProgAPI* api, u64 offset, u64 length, u8* scratch, u32 scratchBytes);

// Bytes a text special feature takes in its caller's buffer: 256 characters and the NUL.
constexpr u32 kSFStringBytes = 257;

// Text special feature through FlashProgAPI::SFStringGet into buffer (kSFStringBytes bytes):
// the host is given a pointer preset to buffer; text it leaves elsewhere is copied into buffer,
// at most 256 characters, and ended with a NUL. Answers the host's found answer; buffer is left
// as it was when the host leaves the pointer at it (a key it does not know).
bool SFStringCopy(FlashProgAPI* api, const char* key, char* buffer);
