/*
 * Builds the raw image a job works with, main and spare bytes page after page in whole blocks,
 * from a seed, a raw file or a file of main areas only. Both file loaders share one reader, which
 * refuses unsuitable sizes and pads to whole blocks with 0xFF; they differ in the block size they
 * pass it and in how the result is laid out. Spare bytes that no input supplies stay 0xFF.
 */
#include "tools/nandprog/Image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/nandprog/Files.h"

namespace nandprog {

namespace {

// One step of the SplitMix64 generator: it advances state and returns a mixed value, so the
// sequence depends on the starting state alone.
u64 splitmix64(u64& state)
{
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Main areas take one continuous stream of generator bytes, each value high byte first, while
// spare areas keep the 0xFF fill. The same seed and geometry give the same image.
Image generateImage(u32 blocks, u32 seed, const Geometry& geometry)
{
    Image img;
    img.blocks = blocks;
    img.bytes.assign(static_cast<size_t>(blocks) * geometry.blockBytes(), 0xFF);
    img.userBytes = img.bytes.size();
    img.origin = "generated, seed " + std::to_string(seed);

    u64 state = seed;
    u64 word = 0;
    // Carries over between pages. With 12 main bytes, page 0 takes a whole value and 4 bytes of
    // the next; page 1 starts with the other 4, then takes a whole value. Where the main size is a
    // multiple of 8 it stays 0.
    u32 left = 0;  // bytes of word not used yet
    const size_t pages = static_cast<size_t>(blocks) * geometry.pagesPerBlock;
    const u32 mainBytes = geometry.mainBytes();
    const size_t pageBytes = geometry.pageBytes();
    for (size_t p = 0; p < pages; ++p) {
        u8* main = img.bytes.data() + p * pageBytes;
        u32 i = 0;
        // The rest of a value begun on the page before, then whole values, then the start of one.
        for (; left != 0 && i < mainBytes; ++i)
            main[i] = static_cast<u8>(word >> (8 * --left));
        for (; i + 8 <= mainBytes; i += 8) {
            const u64 v = splitmix64(state);
            for (u32 k = 0; k < 8; ++k)
                main[i + k] = static_cast<u8>(v >> (56 - 8 * k));
        }
        // Getting here means the first loop used up the old word, so no bytes are lost by
        // replacing it.
        if (i < mainBytes) {
            word = splitmix64(state);
            left = 8;
            for (; i < mainBytes; ++i)
                main[i] = static_cast<u8>(word >> (8 * --left));
        }
    }
    return img;
}

namespace {

// The file's bytes, in whole units of `unitBytes` (blocks in the file's form), padded with 0xFF;
// refused by its size before it is read when it has more units than the device's blocks.
std::vector<u8> readImageFile(const std::string& path, u64 unitBytes, const Geometry& geometry, u64& size)
{
    const std::string unusable = unreadableReason(path);
    if (!unusable.empty())
        throw UsageError("cannot read image " + path + ": " + unusable);
    // The size decides before a byte is read: an image larger than the device is refused at once.
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    if (ec)
        throw UsageError("cannot read image " + path + ": " + ec.message());
    if (size == 0)
        throw UsageError("image " + path + " is empty");
    // Rounded up: with units of 135168 bytes, a file of 135169 counts as 2 blocks.
    const u64 blocks = (size + unitBytes - 1) / unitBytes;
    if (blocks > geometry.blocks)
        throw UsageError("image " + path + " is " + std::to_string(size) + " bytes, " + std::to_string(blocks) +
                         " blocks of " + std::to_string(unitBytes) + " bytes; the device has " +
                         std::to_string(geometry.blocks) + " blocks");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read image " + path + ": " + std::strerror(errno));
    // Filled beforehand, so whatever the file does not cover of its last block reads as erased.
    std::vector<u8> bytes(static_cast<size_t>(blocks * unitBytes), 0xFF);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives fewer bytes and is refused rather than
    // passed off as padding.
    if (static_cast<u64>(in.gcount()) != size)
        throw UsageError("cannot read image " + path + ": " + (in.bad() ? "read error" : "the file changed while it was read"));
    return bytes;
}

}  // namespace

Image loadImage(const std::string& path, const Geometry& geometry)
{
    Image img;
    // userBytes receives the file's size before padding.
    img.bytes = readImageFile(path, geometry.blockBytes(), geometry, img.userBytes);
    img.blocks = static_cast<u32>(img.bytes.size() / geometry.blockBytes());
    img.origin = path;
    return img;
}

// Spreads the packed main areas out to the raw page layout. The reader pads to whole blocks of
// main bytes, so the page count divides evenly by the pages in a block.
Image loadMainImage(const std::string& path, const Geometry& geometry)
{
    const u32 mainBytes = geometry.mainBytes();
    u64 size = 0;
    const std::vector<u8> main =
        readImageFile(path, static_cast<u64>(mainBytes) * geometry.pagesPerBlock, geometry, size);
    Image img;
    const size_t pages = main.size() / mainBytes;
    img.bytes.assign(pages * geometry.pageBytes(), 0xFF);
    for (size_t p = 0; p < pages; ++p)
        std::copy_n(main.data() + p * mainBytes, mainBytes, img.bytes.data() + p * geometry.pageBytes());
    img.blocks = static_cast<u32>(pages / geometry.pagesPerBlock);
    // Counted in raw bytes of every page the file touches. With 2048 main bytes in a page of 2112,
    // a file of 2049 bytes touches 2 pages and gives 4224.
    img.userBytes = (size + mainBytes - 1) / mainBytes * geometry.pageBytes();
    img.origin = path + " (main areas)";
    return img;
}

// The reverse of the layout step in loadMainImage: spare bytes are dropped. Trailing bytes short
// of a full page are left out by the division.
std::vector<u8> mainAreas(const std::vector<u8>& raw, const Geometry& geometry)
{
    const u32 mainBytes = geometry.mainBytes();
    const size_t pages = raw.size() / geometry.pageBytes();
    std::vector<u8> out(pages * mainBytes);
    for (size_t p = 0; p < pages; ++p)
        std::copy_n(raw.data() + p * geometry.pageBytes(), mainBytes, out.data() + p * mainBytes);
    return out;
}

Image imageFor(const Options& options, const Geometry& geometry)
{
    // A given path takes precedence over generation, and mainLayout matters only for a file.
    if (!options.imagePath.empty())
        return options.mainLayout ? loadMainImage(options.imagePath, geometry) : loadImage(options.imagePath, geometry);
    return generateImage(options.imageBlocks, options.seed, geometry);
}

}  // namespace nandprog
