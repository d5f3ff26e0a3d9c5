/*
 * Turns a simulated device's blocks into a flat byte file and back. Dumping reads block by block
 * and splits each bus word into bytes, and nothing reaches the target path until the final commit.
 * Loading checks the file's size against the geometry, then hands each block's bytes to the
 * single-block load, which erases, programs and marks it. Both directions rest on the same size
 * calculation and byte order, so a change to one must be made to the other.
 */
#include "tools/nandprog/Dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/nandprog/Files.h"
#include "tools/nandprog/Options.h"

namespace nandprog {

namespace {

// Closes the file being loaded on every way out of loadDevice, its throws included.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

u32 itemBytes(const sim::NandConfig& c) { return c.dataWidth / 8; }
// An 8-bit device keeps its byte in the low half of a u16, so erased there is 0x00FF, not 0xFFFF.
u16 erasedItem(const sim::NandConfig& c) { return c.dataWidth == 8 ? 0xFF : 0xFFFF; }

}  // namespace

std::string socketFile(const std::string& dir, int socket)
{
    return dir + "/socket" + std::to_string(socket + 1) + ".bin";
}

u64 dumpBytes(const sim::NandConfig& c) { return dumpBytes(c, 0, c.blocks - 1); }

u64 dumpBytes(const sim::NandConfig& c, u32 first, u32 last)
{
    // The cast comes first so that the whole product is 64-bit. One block of 64 pages with 2112
    // one-byte items gives 135168.
    return static_cast<u64>(last - first + 1) * c.pagesPerBlock * c.pageItems() * itemBytes(c);
}

void dumpDevice(const sim::NandDevice& device, const std::string& path)
{
    dumpDevice(device, path, 0, device.config().blocks - 1);
}

void dumpDevice(const sim::NandDevice& device, const std::string& path, u32 first, u32 last)
{
    const sim::NandConfig& c = device.config();
    OutputFile out(path);
    const bool wide = itemBytes(c) == 2;
    std::vector<u8> bytes;
    for (u32 b = first; b <= last && b < c.blocks; ++b) {
        const std::vector<u16> items = device.readBlock(b);
        bytes.resize(items.size() * itemBytes(c));
        u8* p = bytes.data();
        for (u16 w : items) {
            // The word 0x1234 becomes 0x12, 0x34 on a 16-bit bus; an 8-bit item gives its low byte
            // alone.
            if (wide)
                *p++ = static_cast<u8>(w >> 8);
            *p++ = static_cast<u8>(w);
        }
        out.write(bytes.data(), bytes.size());
    }
    // An exception before this point leaves the target untouched, as the destructor of out
    // discards the temporary.
    out.commit();
}

void markFactoryBad(sim::NandDevice& device, u32 block, const MarkForm& form)
{
    if (!form.wide) {
        device.setFactoryBad(block, 0x0000, {form.page}, form.item);
        return;
    }
    std::vector<u32> pages;
    for (u32 p = 0; p < kWideMarkPages; ++p)
        pages.push_back(p);
    for (u32 i = 0; i < device.config().spareItems; ++i)
        device.setFactoryBad(block, 0x0000, pages, i);
}

void loadDevice(sim::NandDevice& device, const std::string& path, const MarkForm& form)
{
    const sim::NandConfig& c = device.config();
    // Asked before opening, since fopen can succeed on a directory and would wait on a pipe
    // without a writer.
    const std::string unusable = unreadableReason(path);
    if (!unusable.empty())
        throw UsageError("cannot read " + path + ": " + unusable);
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    const long size = std::ftell(f.get());
    // Checked before the first block is replaced, so a file of the wrong size leaves the device as
    // it was.
    if (size < 0 || static_cast<u64>(size) != dumpBytes(c))
        throw UsageError(path + " is " + std::to_string(size) + " bytes; a dump of this device is " +
                         std::to_string(dumpBytes(c)) + " bytes");
    std::rewind(f.get());

    std::vector<u8> block(static_cast<size_t>(c.pageItems()) * itemBytes(c) * c.pagesPerBlock);
    for (u32 b = 0; b < c.blocks; ++b) {
        if (std::fread(block.data(), 1, block.size(), f.get()) != block.size())
            throw UsageError("cannot read " + path + ": file ended early");
        loadBlock(device, b, block.data(), form);
    }
}

void loadBlock(sim::NandDevice& device, u32 b, const u8* bytes, const MarkForm& form)
{
    const sim::NandConfig& c = device.config();
    const bool wide = itemBytes(c) == 2;
    const u16 erased = erasedItem(c);
    const size_t pageBytes = static_cast<size_t>(c.pageItems()) * itemBytes(c);
    // The pages and spare items a mark of the form covers.
    const u32 firstMarkPage = form.wide ? 0 : form.page;
    const u32 markPages = form.wide ? kWideMarkPages : 1;
    std::vector<u16> items(c.pageItems());
    // Kept aside because the marks are set only after every page is in place.
    std::vector<std::vector<u16>> spares(markPages);  // of the mark pages
    device.clearFactoryBad(b);
    device.eraseBlock(b);
    for (u32 p = 0; p < c.pagesPerBlock; ++p) {
        const u8* in = bytes + p * pageBytes;
        bool written = false;
        for (u16& w : items) {
            w = wide ? static_cast<u16>(in[0] << 8 | in[1]) : in[0];
            in += itemBytes(c);
            written |= w != erased;
        }
        // The block was just erased, so a page of erased items needs no programming.
        if (written)
            device.setPage(b, p, items);
        if (p >= firstMarkPage && p < firstMarkPage + markPages)
            spares[p - firstMarkPage].assign(items.begin() + c.mainItems, items.end());
    }
    // This one item decides for the whole block, in the wide form too: other spare items that are
    // not erased don't make it bad.
    if (spares[form.page - firstMarkPage][form.item] == erased)
        return;
    for (u32 k = 0; k < markPages; ++k)
        for (u32 i = 0; i < c.spareItems; ++i) {
            const u16 v = spares[k][i];
            // The file's own value is kept as the mark, not 0x00.
            if ((form.wide || i == form.item) && v != erased)
                device.setFactoryBad(b, v, {firstMarkPage + k}, i);
        }
}

}  // namespace nandprog
