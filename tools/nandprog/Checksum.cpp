/*
 * Computes the CRC-32 of a byte buffer and of a simulated device's whole contents, using the
 * reflected polynomial 0xEDB88320. Both go through feed, which works on the bare register, so the
 * public functions do the inversions themselves. For a device, blocks that are known to be erased
 * are not read: a precomputed map applies their effect to the register, and the other blocks are
 * fed in block order.
 */
#include "tools/nandprog/Checksum.h"

#include <array>
#include <vector>

namespace nandprog {

namespace {

// Eight tables: the data are taken eight bytes a step.
using Tables = std::array<std::array<u32, 256>, 8>;

Tables makeTables()
{
    Tables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // t[k][i] is the effect of byte i followed by k zero bytes; each step looks up t[0], which
    // must be complete first.
    for (u32 i = 0; i < 256; ++i)
        for (size_t k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

const Tables& tables()
{
    static const Tables t = makeTables();
    return t;
}

// The register after the bytes, without the initial and final inversion.
u32 feed(u32 reg, const u8* p, size_t n)
{
    const Tables& t = tables();
    for (; n >= 8; n -= 8, p += 8) {
        // The register folds into the first four bytes, lowest first. p[0] has seven bytes behind
        // it and so uses t[7], while p[7] uses t[0].
        const u32 lo = reg ^ (static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                              static_cast<u32>(p[3]) << 24);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
    return reg;
}

// The register's change over one erased block: reg -> L(reg) ^ c, L linear over GF(2), found
// once from the 32 unit registers.
struct ErasedBlock {
    std::array<u32, 32> columns{};  // L of bit k
    u32 constant = 0;

    explicit ErasedBlock(size_t bytes)
    {
        const std::vector<u8> ff(bytes, 0xFF);
        // L(0) is 0, so feeding from a zero register leaves just the constant.
        constant = feed(0, ff.data(), ff.size());
        for (int k = 0; k < 32; ++k)
            columns[static_cast<size_t>(k)] = feed(1u << k, ff.data(), ff.size()) ^ constant;
    }
    u32 apply(u32 reg) const
    {
        u32 out = constant;
        for (int k = 0; reg != 0; ++k, reg >>= 1)
            if (reg & 1)
                out ^= columns[static_cast<size_t>(k)];
        return out;
    }
};

}  // namespace

u32 crc32(const u8* data, size_t size, u32 crc) { return ~feed(~crc, data, size); }

u32 deviceCrc32(const sim::NandDevice& device)
{
    const sim::NandConfig& c = device.config();
    const bool wide = c.dataWidth == 16;
    const size_t blockBytes = static_cast<size_t>(c.pagesPerBlock) * c.pageItems() * (wide ? 2 : 1);
    const ErasedBlock erased(blockBytes);
    std::vector<u8> bytes(blockBytes);
    u32 reg = ~0u;
    for (u32 b = 0; b < c.blocks; ++b) {
        // A factory bad block is read even if it holds no pages, since its marks are not 0xFF.
        if (!device.holdsPages(b) && !device.isFactoryBad(b)) {
            reg = erased.apply(reg);
            continue;
        }
        const std::vector<u16> items = device.readBlock(b);
        u8* p = bytes.data();
        for (u16 w : items) {
            // Wide items go high byte first: 0x1234 is fed as 0x12, 0x34.
            if (wide)
                *p++ = static_cast<u8>(w >> 8);
            *p++ = static_cast<u8>(w);
        }
        reg = feed(reg, bytes.data(), bytes.size());
    }
    return ~reg;
}

}  // namespace nandprog
