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

// This device's factory mark: the first spare word of a block's first page.
constexpr u32 kMarkPage = 0;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

u32 itemBytes(const sim::NandConfig& c) { return c.dataWidth / 8; }
u16 erasedItem(const sim::NandConfig& c) { return c.dataWidth == 8 ? 0xFF : 0xFFFF; }

}  // namespace

std::string socketFile(const std::string& dir, int socket)
{
    return dir + "/socket" + std::to_string(socket + 1) + ".bin";
}

u64 dumpBytes(const sim::NandConfig& c)
{
    return static_cast<u64>(c.blocks) * c.pagesPerBlock * c.pageItems() * itemBytes(c);
}

void dumpDevice(const sim::NandDevice& device, const std::string& path)
{
    const sim::NandConfig& c = device.config();
    OutputFile out(path);
    const bool wide = itemBytes(c) == 2;
    std::vector<u8> bytes;
    for (u32 b = 0; b < c.blocks; ++b) {
        const std::vector<u16> items = device.readBlock(b);
        bytes.resize(items.size() * itemBytes(c));
        u8* p = bytes.data();
        for (u16 w : items) {
            if (wide)
                *p++ = static_cast<u8>(w >> 8);
            *p++ = static_cast<u8>(w);
        }
        out.write(bytes.data(), bytes.size());
    }
    out.commit();
}

void loadDevice(sim::NandDevice& device, const std::string& path)
{
    const sim::NandConfig& c = device.config();
    const std::string unusable = unreadableReason(path);
    if (!unusable.empty())
        throw UsageError("cannot read " + path + ": " + unusable);
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    const long size = std::ftell(f.get());
    if (size < 0 || static_cast<u64>(size) != dumpBytes(c))
        throw UsageError(path + " is " + std::to_string(size) + " bytes; a dump of this device is " +
                         std::to_string(dumpBytes(c)) + " bytes");
    std::rewind(f.get());

    const bool wide = itemBytes(c) == 2;
    const u16 erased = erasedItem(c);
    const size_t pageBytes = static_cast<size_t>(c.pageItems()) * itemBytes(c);
    std::vector<u8> block(pageBytes * c.pagesPerBlock);
    std::vector<u16> items(c.pageItems());
    for (u32 b = 0; b < c.blocks; ++b) {
        if (std::fread(block.data(), 1, block.size(), f.get()) != block.size())
            throw UsageError("cannot read " + path + ": file ended early");
        device.clearFactoryBad(b);
        device.eraseBlock(b);
        u16 mark = erased;
        for (u32 p = 0; p < c.pagesPerBlock; ++p) {
            const u8* in = block.data() + p * pageBytes;
            bool written = false;
            for (u16& w : items) {
                w = wide ? static_cast<u16>(in[0] << 8 | in[1]) : in[0];
                in += itemBytes(c);
                written |= w != erased;
            }
            if (written)
                device.setPage(b, p, items);
            if (p == kMarkPage)
                mark = items[c.mainItems];
        }
        if (mark != erased)
            device.setFactoryBad(b, mark, {kMarkPage}, 0);
    }
}

}  // namespace nandprog
