// The CRC-32 the runner shows: the standard check value, continuation, and a device's CRC equal
// to that of its dump's bytes, which the test lays out itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/NandDevice.h"
#include "tools/nandprog/Checksum.h"

namespace {

using nandprog::crc32;
using nandprog::deviceCrc32;

// Bit by bit, as the polynomial defines it.
u32 referenceCrc(const std::vector<u8>& data)
{
    u32 c = 0xFFFFFFFFu;
    for (u8 b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(NandprogChecksum, Crc32IsTheZipCrcAndContinuesOverParts)
{
    const std::string check = "123456789";
    const u8* p = reinterpret_cast<const u8*>(check.data());
    EXPECT_EQ(crc32(p, check.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(p + 4, 5, crc32(p, 4)), 0xCBF43926u);
    EXPECT_EQ(crc32(p, 0), 0u);
    // Lengths around the eight-byte steps.
    std::vector<u8> data;
    for (int i = 0; i < 41; ++i) {
        EXPECT_EQ(crc32(data.data(), data.size()), referenceCrc(data)) << i << " bytes";
        data.push_back(static_cast<u8>(i * 37 + 11));
    }
}

// Devices of 24 blocks: block 1 holds a programmed page, block 2 a factory mark, block 5 a
// page of zeros, the rest is erased. The dump's bytes: pages of main then spare items, each
// 16-bit word high byte first.
TEST(NandprogChecksum, TheDevicesCrcIsThatOfItsWholeDump)
{
    for (const u32 width : {16u, 8u}) {
        SCOPED_TRACE(width);
        sim::NandConfig c;
        c.blocks = 24;
        c.pagesPerBlock = 4;
        c.mainItems = 8;
        c.spareItems = 4;
        c.dataWidth = width;
        sim::NandDevice dev(c);
        const u32 itemBytes = width / 8, pageItems = 12;
        const size_t pageBytes = pageItems * itemBytes, blockBytes = 4 * pageBytes;
        std::vector<u8> expected(24 * blockBytes, 0xFF);

        std::vector<u16> items(pageItems);
        for (u32 i = 0; i < pageItems; ++i)
            items[i] = static_cast<u16>(width == 16 ? 0x1234 + i * 0x0101 : 0x30 + i);
        dev.setPage(1, 2, items);
        for (u32 i = 0; i < pageItems; ++i) {
            const size_t at = blockBytes + 2 * pageBytes + i * itemBytes;
            if (width == 16) {
                expected[at] = static_cast<u8>(items[i] >> 8);
                expected[at + 1] = static_cast<u8>(items[i]);
            } else {
                expected[at] = static_cast<u8>(items[i]);
            }
        }
        dev.setFactoryBad(2, 0x0000, {0}, 1);  // spare item 1 of page 0 reads 0
        for (u32 k = 0; k < itemBytes; ++k)
            expected[2 * blockBytes + (8 + 1) * itemBytes + k] = 0x00;
        dev.setPage(5, 0, std::vector<u16>(pageItems, 0));
        std::fill_n(expected.begin() + static_cast<long>(5 * blockBytes), pageBytes, 0x00);

        EXPECT_EQ(deviceCrc32(dev), referenceCrc(expected));
        // An erased device: every block taken the short way.
        EXPECT_EQ(deviceCrc32(sim::NandDevice(c)), referenceCrc(std::vector<u8>(expected.size(), 0xFF)));
    }
}

}  // namespace
