// The image a job programs, in the host's raw form: page after page of main then spare bytes,
// block after block, each bus word high byte first.
#pragma once

#include <string>
#include <vector>

#include "tools/nandprog/Options.h"

namespace nandprog {

struct Image {
    std::vector<u8> bytes;  // whole blocks
    u32 blocks = 0;
    u64 userBytes = 0;      // the data given: the file's size, or the generated blocks' bytes
    std::string origin;     // for the summary: the file, or how it was generated
};

// blocks of a pseudo-random main area with erased (0xFF) spare areas. The main bytes are the
// splitmix64 sequence of the seed, each 64-bit value most significant byte first, running on
// from page to page; the same seed always gives the same image.
Image generateImage(u32 blocks, u32 seed, const Geometry& geometry);

// Reads an image file; a short last block is padded with 0xFF. Throws UsageError when the file
// cannot be read, is empty, or holds more blocks than the device (told by its size, before it
// is read).
Image loadImage(const std::string& path, const Geometry& geometry);

// Reads an image file of main areas only (--image-layout main): page after page of main
// bytes; the host's copy has erased spare areas, and a short last block is padded with 0xFF.
// The size the host is told is that of the pages the file covers in the raw form. Throws
// UsageError as loadImage does.
Image loadMainImage(const std::string& path, const Geometry& geometry);

// The main areas of raw-form data (whole pages), page after page.
std::vector<u8> mainAreas(const std::vector<u8>& raw, const Geometry& geometry);

// The image the options ask for.
Image imageFor(const Options& options, const Geometry& geometry);

}  // namespace nandprog
