// A whole programming run on the device file's geometry and four sockets, on each controller
// (CPU-driven passes on the standard one, the page state machine on the accelerated ones):
// erase, blank check, program, verify and read, with "Skip Bad Blocks" and "None". The device
// contents are checked in the simulator against where each scheme puts the image.
#include <numeric>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// Image blocks of the run, and further blocks the erase is asked to erase.
constexpr u32 kImageBlocks = 6;
constexpr u32 kEraseBlocks = kImageBlocks + 4;

std::set<u32> firstBlocks(u32 n)
{
    std::set<u32> s;
    for (u32 b = 0; b < n; ++b)
        s.insert(b);
    return s;
}

class NandRunBase : public NandRunDeviceFile {
protected:
    // Erase, blank check, then program and verify in windows of two sectors.
    void runJob()
    {
        ASSERT_EQ(erase(), 0);
        ASSERT_EQ(blankCheck(), 0);
        for (u32 first = 0; first < kImageBlocks; first += 2)
            ASSERT_EQ(program(window(first, 2)), 0) << first;
        for (u32 first = 0; first < kImageBlocks; first += 2)
            ASSERT_EQ(verify(window(first, 2)), 0) << first;
    }
    // Reads the window from socket s alone (the single-socket port set to that socket).
    std::vector<u8> readFromSocket(int s)
    {
        bus::wr16(sim::busmap::reg(5), static_cast<u16>(bus::rd16(sim::busmap::reg(5)) | 0x0200));
        bus::wr16(sim::busmap::reg(6), static_cast<u16>((bus::rd16(sim::busmap::reg(6)) & ~0x0300) | (s << 8)));
        std::vector<u8> buf;
        EXPECT_EQ(read(readWindow(buf, 0, kImageBlocks)), 0) << s;
        return buf;
    }
    void expectImageAt(int s, const std::vector<u32>& deviceBlockOf)
    {
        for (u32 k = 0; k < kImageBlocks; ++k)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                ASSERT_EQ(device(s)->readPage(deviceBlockOf[k], p), imageItems(k, p))
                    << "socket " << s << " image block " << k << " page " << p;
    }
};

using NandRun = OnControllers<NandRunBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandRun, testing::ValuesIn(kControllers), ControllerName);

TEST_P(NandRun, SkipPutsImageBlockKIntoEachSocketsKthGoodBlock)
{
    device(0)->setFactoryBad(2);
    device(1)->setFactoryBad(1);
    device(1)->setFactoryBad(3);
    device(3)->setFactoryBad(5);
    device(2)->setFactoryBad(kEraseBlocks + 3);
    setImage(kImageBlocks);
    selectBlocks(0, firstBlocks(kEraseBlocks));
    selectBlocks(1, firstBlocks(kImageBlocks));
    poweredUp();
    const u64 irqOffBefore = cpu::irq_disable_count();
    runJob();
    EXPECT_TRUE(host().failReports().empty());
    // The device's verify read set-up runs with interrupts off, and leaves them as they were;
    // the state machine makes its read set-ups itself.
    if (accelerated()) {
        EXPECT_EQ(cpu::irq_disable_count() - irqOffBefore, 0u);
    } else {
        EXPECT_GE(cpu::irq_disable_count() - irqOffBefore, u64{kImageBlocks} * params.PagesPerBlock);
    }
    EXPECT_EQ(cpu::irq_depth(), 0);

    for (int s = 0; s < 4; ++s) {
        const std::vector<u32> good = goodBlocks(*device(s));
        expectImageAt(s, good);
        // Bad blocks keep their marks and get no page; the good block after the image is erased.
        for (u32 b : device(s)->factoryBadBlocks()) {
            EXPECT_TRUE(device(s)->isFactoryBad(b));
            EXPECT_EQ(device(s)->readPage(b, 0).at(params.MainWordsPerPage), 0x0000) << s << " " << b;
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                EXPECT_EQ(device(s)->programCount(b, p), 0u) << s << " " << b << " " << p;
            EXPECT_EQ(device(s)->eraseCount(b), 0u) << s << " " << b;
        }
        EXPECT_TRUE(device(s)->isErased(good[kImageBlocks])) << s;
    }
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(readFromSocket(s), host().image()) << "socket " << s;
}

TEST_P(NandRun, NonePutsImageBlockKIntoDeviceBlockKAndErasesBadBlocksToo)
{
    host().setFeature("Bad block handling type", 0);
    device(1)->setFactoryBad(kImageBlocks + 1);
    device(3)->setFactoryBad(kImageBlocks + 2);
    setImage(kImageBlocks);
    selectBlocks(0, firstBlocks(kEraseBlocks));
    selectBlocks(1, firstBlocks(kImageBlocks));
    poweredUp();
    runJob();
    EXPECT_TRUE(host().failReports().empty());

    std::vector<u32> same(kImageBlocks);
    std::iota(same.begin(), same.end(), 0u);
    for (int s = 0; s < 4; ++s)
        expectImageAt(s, same);
    EXPECT_EQ(device(1)->eraseCount(kImageBlocks + 1), 1u);
    EXPECT_EQ(device(3)->eraseCount(kImageBlocks + 2), 1u);
    EXPECT_EQ(readFromSocket(2), host().image());
}

// A programmed word is found at its own address (the state machine names its page); the other
// sockets go on.
TEST_P(NandRun, BlankCheckReportsAProgrammedWordAtItsAddress)
{
    selectBlocks(1, firstBlocks(kImageBlocks));
    std::vector<u16> items(params.MainWordsPerPage + params.SpareWordsPerPage, 0xFFFF);
    items[17] = 0x1234;
    device(1)->setPage(3, 5, items);
    poweredUp();
    EXPECT_EQ(blankCheck(), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::BLANKCHECK);
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.address, 0x3005u + (accelerated() ? 0 : 17));
    EXPECT_EQ(f.data, 0xFFFF);

    // On every socket the check has no socket left.
    for (int s = 0; s < 4; ++s)
        device(s)->setPage(3, 5, items);
    poweredUp();
    EXPECT_EQ(blankCheck(), ALG_RESULT_BLANK_FAIL);
}

}  // namespace
