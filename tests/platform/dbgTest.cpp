// Debug printer: sink capture, quiet default, bounded formatting, serialised output.
#include "platform/dbg.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Collects what the printer hands to its sink, one string per call. The sink is shared by the
// whole program and its lambda holds this fixture's address, so TearDown must remove it before the
// fixture is destroyed.
class PlatformDbg : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbg::set_sink([this](const char* t) { pieces.emplace_back(t); });
    }
    void TearDown() override { dbg::set_sink(nullptr); }
    std::vector<std::string> pieces;
};

TEST_F(PlatformDbg, EachCallHandsOneFormattedPiece)
{
    // The result counts the characters handed on, including the newline.
    EXPECT_EQ(dbgprintf("block %u at 0x%08X: %s\n", 12u, 0xFA400040u, "bad"), 28);
    dbgprintf("%d", -5);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "block 12 at 0xFA400040: bad\n");
    EXPECT_EQ(pieces[1], "-5");
}

TEST_F(PlatformDbg, NoSinkIsQuiet)
{
    // A null pointer and an empty Sink object both mean no sink; the print is dropped and returns
    // 0.
    dbg::set_sink(nullptr);
    EXPECT_EQ(dbgprintf("dropped %d\n", 1), 0);
    dbg::set_sink(dbg::Sink());
    dbgprintf("dropped too\n");
    EXPECT_TRUE(pieces.empty());
}

TEST_F(PlatformDbg, LongTextIsCutNotOverflowed)
{
    const std::string big(10000, 'x');
    const int n = dbgprintf("<%s>", big.c_str());
    dbgprintf("%5000d|", 7);  // long by field width alone
    ASSERT_EQ(pieces.size(), 2u);
    for (const std::string& p : pieces) EXPECT_EQ(p.size(), 2047u);
    // The result is the length after the cut, not the 10002 characters the full text would need.
    EXPECT_EQ(n, 2047);
    EXPECT_EQ(pieces[0], "<" + big.substr(0, 2046));
    // The padding comes before the 7, so only spaces survive the cut.
    EXPECT_EQ(pieces[1], std::string(2047, ' '));
}

TEST_F(PlatformDbg, PrintsFromSeveralThreadsArriveWhole)
{
    constexpr int kLines = 500;
    auto writer = [](char tag) {
        // pieces has no lock of its own; this works only because dbgprintf calls the sink for one
        // thread at a time.
        for (int i = 0; i < kLines; ++i) dbgprintf("%c%04d\n", tag, i);
    };
    std::thread t1(writer, 'a'), t2(writer, 'b');
    t1.join();
    t2.join();
    ASSERT_EQ(pieces.size(), 2u * kLines);
    // The next number expected from each writer. The two may interleave freely, but each writer's
    // own lines must stay in order.
    int next[2] = {0, 0};
    for (const std::string& p : pieces) {
        ASSERT_EQ(p.size(), 6u) << p;
        int& n = next[p[0] == 'a' ? 0 : 1];
        EXPECT_EQ(std::stoi(p.substr(1, 4)), n);
        ++n;
    }
}

TEST_F(PlatformDbg, PrintingFromInsideTheSinkDoesNotDeadlock)
{
    // The nested print is dropped: it neither waits for the outer call nor enters the sink again,
    // so one piece arrives.
    dbg::set_sink([this](const char* t) {
        pieces.emplace_back(t);
        dbgprintf("nested\n");
    });
    dbgprintf("outer\n");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], "outer\n");
}

}  // namespace
