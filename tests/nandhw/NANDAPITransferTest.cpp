// CPU-driven transfer and hardware compare against four simulated devices.
#include <gtest/gtest.h>

#include "tests/nandhw/NandBusFixture.h"

namespace {

using NandApiTransfer = NandBusFixture;

TEST_F(NandApiTransfer, RawPageProgramOnFourSocketsEachAtItsOwnAddress)
{
    // Page 2 of blocks 1 to 4, that is rows 6, 10, 14 and 18: the low row byte differs on every
    // socket.
    const u32 rows[4] = {1 * kPages + 2, 2 * kPages + 2, 3 * kPages + 2, 4 * kPages + 2};
    // Tracing has to be on before the program, or the address cycles checked below would not be
    // recorded.
    for (int s = 0; s < 4; ++s)
        dev(s).setTrace(true);
    std::vector<u8> page = pattern(7);
    programPage(rows, page);

    const std::vector<u16> want = items(page);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(dev(s).readPage(s + 1, 2), want) << "socket " << s;
        // Block 0 was not addressed, so data there would mean that a row byte was lost.
        EXPECT_TRUE(dev(s).isErased(0)) << "socket " << s;
        // The socket saw its own row bytes.
        const auto trace = dev(s).traceLog();
        ASSERT_GE(trace.size(), 5u);
        // Entry 0 is the command, entries 1 and 2 are the column bytes, and entries 3 and 4 the
        // row, low byte first.
        EXPECT_EQ(trace[0].value, 0x80);
        EXPECT_EQ(trace[3].value, rows[s] & 0xFF);
        EXPECT_EQ(trace[4].value, rows[s] >> 8);
    }

    readSetup(rows);
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(page.data()), kPageWords), 0);
    // One flipped item on socket 1 shows in the mask.
    readSetup(rows);
    std::vector<u8> other = page;
    // The change is in the expected image, which all four sockets are compared with, so all of
    // them differ and the mask is 0xF. Byte 200 is the high byte of item 100.
    other[2 * 100] ^= 0x01;
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(other.data()), kPageWords), 0xF);
}

TEST_F(NandApiTransfer, WordWiseAndItemWisePathsSendTheSameSequence)
{
    // An odd count or an unaligned buffer goes item by item.
    std::vector<u8> page = pattern(3);
    const u32 rows[4] = {5, 5, 5, 5};
    cmd(0x80);
    address(rows);
    // Both pieces belong to one program, between 0x80 and 0x10. The first has an odd count; the
    // second starts at byte 6, which is not a multiple of four, and carries the other 1053 items.
    api->DataWriteBuff16(reinterpret_cast<u16*>(page.data()), 3);
    api->DataWriteBuff16(reinterpret_cast<u16*>(page.data() + 6), kPageWords - 3);
    cmd(0x10);
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(dev(0).readPage(1, 1), items(page));
    EXPECT_EQ(dev(3).readPage(1, 1), items(page));

    readSetup(rows);
    // It must also read nothing: the next compare still expects the devices to be at item 0.
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(page.data()), 0), 0);  // count 0: nothing
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(page.data()), 5), 0);
    // Continues at item 5 (byte 10) without a new read set-up, so the compare before it must have
    // taken exactly five items.
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(page.data() + 10), kPageWords - 5), 0);
}

TEST_F(NandApiTransfer, CountingCompareAgainstInjectedBitErrors)
{
    std::vector<u8> page = pattern(11);
    // Row 6 is block 1, page 2, the page that gets the read flips below.
    const u32 rows[4] = {6, 6, 6, 6};
    programPage(rows, page);
    u16* expected = reinterpret_cast<u16*>(page.data());

    struct Case {
        const char* name;
        std::vector<std::array<u32, 3>> flips;  // socket, item, bit
        int allowed;
        u16 failed;
        std::array<u32, 4> report;
    };
    // A marker that shows which report entries were written: only sockets over the allowance get
    // one.
    const u32 untouched = 0xDEADBEEF;
    // A report entry holds the item at which the allowance was exceeded, with the number of wrong
    // bits from bit 24 up. With one bit allowed and flips at items 3 and 9, the second one fails:
    // 9 | 2 << 24 = 0x02000009.
    const Case cases[] = {
        {"one bit on socket 2 at item 5, none allowed", {{2, 5, 3}}, 0, 0x4, {untouched, untouched, 5 | 1u << 24, untouched}},
        {"two single bits on socket 0, one allowed", {{0, 3, 0}, {0, 9, 15}}, 1, 0x1, {9 | 2u << 24, untouched, untouched, untouched}},
        {"one bit allowed and one error", {{0, 3, 0}}, 1, 0x0, {untouched, untouched, untouched, untouched}},
        {"errors on two sockets, the spare area too", {{1, 1055, 7}, {3, 0, 1}, {3, 1, 1}}, 1, 0x8,
         {untouched, untouched, untouched, 1 | 2u << 24}},
    };
    for (const Case& c : cases) {
        for (int s = 0; s < 4; ++s)
            dev(s).clearFaults();
        for (const auto& f : c.flips)
            dev(static_cast<int>(f[0])).addReadFlip(1, 2, f[1], f[2]);
        // Each compare reads the page to its end, so every case needs a new read set-up.
        readSetup(rows);
        u32 report[4] = {untouched, untouched, untouched, untouched};
        EXPECT_EQ(api->DataCompareBuff16(expected, kPageWords, c.allowed, report), c.failed) << c.name;
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(report[s], c.report[s]) << c.name << " socket " << s;
    }

    // Without a report array the mask alone comes back.
    for (int s = 0; s < 4; ++s)
        dev(s).clearFaults();
    dev(1).addReadFlip(1, 2, 7, 4);
    readSetup(rows);
    EXPECT_EQ(api->DataCompareBuff16(expected, kPageWords, 0, nullptr), 0x2);
    EXPECT_EQ(api->DataCompareBuff16(expected, 0, 0, nullptr), 0);
}

TEST_F(NandApiTransfer, FlaggedItemWhoseReadBackMatchesAddsNoBits)
{
    std::vector<u8> page = pattern(5);
    const u32 rows[4] = {7, 7, 7, 7};
    programPage(rows, page);
    readSetup(rows);
    // Per-socket compare against registers 0-3 (all 0) flags every item on every socket,
    // while each socket's read-back equals the expected item.
    const bus::Reg16 r26{sim::busmap::reg(26)};
    r26.setBits(0x0008);
    u32 report[4] = {0, 0, 0, 0};
    // A flagged item is only a hint. The bits are counted from each socket's own read-back, so
    // sixteen flagged but equal items give no failure even with none allowed.
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(page.data()), 16, 0, report), 0);
    r26.clearBits(0x0008);
}

// An 8-bit device: byte items, the high data lines not driven.
class NandApiTransfer8 : public NandBusFixture {
protected:
    // 2048 + 64 byte items make 2112 bytes, the same page size in bytes as the x16 device.
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c = NandBusFixture::programmerConfig();
        c.device.dataWidth = 8;
        c.device.mainItems = 2048;
        c.device.spareItems = 64;
        c.device.devCode = 0xF1;
        return c;
    }
};

TEST_F(NandApiTransfer8, ByteItemsAndTheirCountingCompare)
{
    std::vector<u8> page = pattern(9);
    page.resize(2112);
    const u32 rows[4] = {9, 9, 9, 9};
    cmd(0x80);
    address(rows);
    api->DataWriteBuff8(page.data(), 6);  // 6 bytes at an aligned address: byte by byte
    api->DataWriteBuff8(page.data() + 6, 2112 - 6);
    cmd(0x10);
    ASSERT_TRUE(waitReady());
    // Items come back as 16-bit values even on this device, each holding one byte.
    const std::vector<u16> stored = dev(2).readPage(2, 1);
    ASSERT_EQ(stored.size(), 2112u);
    for (size_t i = 0; i < 2112; ++i)
        ASSERT_EQ(stored[i], page[i]) << i;

    dev(2).addReadFlip(2, 1, 5, 6);
    readSetup(rows);
    // This has to follow readSetup, which ends by setting the mask to 0x0000.
    bus::wr16(busmapMask(), 0xFF00);  // the high lines are not compared on an 8-bit bus
    u32 report[4] = {0, 0, 0, 0};
    EXPECT_EQ(api->DataCompareBuff8(page.data(), 2112, 0, report), 0x4);
    // Item 5 with one wrong bit, 0x01000005.
    EXPECT_EQ(report[2], 5u | 1u << 24);
    readSetup(rows);
    bus::wr16(busmapMask(), 0xFF00);
    // Without an allowance or a report, one wrong bit is enough to mark the socket.
    EXPECT_EQ(api->DataCompareBuff8(page.data(), 2112), 0x4);
}

}  // namespace
