// Block flags, host memory and user aborts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

namespace {

using SimHostBlockFlags = SimFixture;
using SimHostMemory = SimFixture;
using SimHostAbort = SimFixture;

TEST_F(SimHostBlockFlags, EveryBlockOfBothKindsIsSelectedByDefault)
{
    EXPECT_EQ(host().blockCount(), 1024u);
    for (int kind : {0, 1}) {
        EXPECT_EQ(host().GetBlockFlag(kind, 0), 1);
        EXPECT_EQ(host().GetBlockFlag(kind, 1023), 1);
        EXPECT_EQ(host().GetBlockFlag(kind, 1024), 0);
        EXPECT_EQ(host().GetBlockFlag(kind, 0xFFFFFFFF), 0);
    }
    EXPECT_EQ(host().GetBlockFlag(2, 0), 0);
    EXPECT_EQ(host().GetBlockFlag(-1, 0), 0);
}

TEST_F(SimHostBlockFlags, SetTakesEffectAtOnceAndOnlyForItsKindAndBlock)
{
    host().SetBlockFlag(1, 5, 0);
    EXPECT_EQ(host().GetBlockFlag(1, 5), 0);
    EXPECT_EQ(host().GetBlockFlag(0, 5), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 4), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 6), 1);
    host().SetBlockFlag(1, 5, 1);
    EXPECT_EQ(host().GetBlockFlag(1, 5), 1);
    EXPECT_EQ(host().commitCount(), 0u);

    host().BlockFlagsCommit();
    host().BlockFlagsCommit();
    EXPECT_EQ(host().commitCount(), 2u);
}

TEST_F(SimHostBlockFlags, LogKeepsEveryCallInOrderWithTheCommitPositions)
{
    host().setBlockCount(8);
    host().SetBlockFlag(1, 7, 0);
    host().BlockFlagsCommit();
    host().SetBlockFlag(1, 6, 0);
    host().SetBlockFlag(0, 9, 1);  // outside the device: logged as called, not applied
    host().SetBlockFlag(3, 1, 0);  // unknown kind: logged too
    host().BlockFlagsCommit();
    host().BlockFlagsCommit();
    const std::vector<sim::BlockFlagSet>& log = host().flagLog();
    ASSERT_EQ(log.size(), 4u);
    const int want[4][3] = {{1, 7, 0}, {1, 6, 0}, {0, 9, 1}, {3, 1, 0}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, want[i][0]) << i;
        EXPECT_EQ(log[i].block, static_cast<u32>(want[i][1])) << i;
        EXPECT_EQ(log[i].on, want[i][2]) << i;
    }
    EXPECT_EQ(host().commitPositions(), (std::vector<size_t>{1, 4, 4}));
    host().clearFlagLog();
    EXPECT_TRUE(host().flagLog().empty());
    EXPECT_TRUE(host().commitPositions().empty());
    EXPECT_EQ(host().GetBlockFlag(1, 6), 0);  // clearing the log keeps the flags
}

TEST_F(SimHostBlockFlags, UnknownBlocksAndKindsAreNotWritten)
{
    host().setBlockCount(8);
    host().SetBlockFlag(0, 8, 0);
    host().SetBlockFlag(3, 0, 0);
    host().SetBlockFlag(1, 0xFFFFFFFF, 0);
    for (u32 b = 0; b < 8; ++b) {
        EXPECT_EQ(host().GetBlockFlag(0, b), 1) << b;
        EXPECT_EQ(host().GetBlockFlag(1, b), 1) << b;
    }
    EXPECT_EQ(host().GetBlockFlag(0, 8), 0);
}

TEST_F(SimHostBlockFlags, ResizingSelectsEveryBlockAgain)
{
    host().setAllBlockFlags(0, 0);
    host().SetBlockFlag(1, 3, 0);
    host().setBlockCount(1030);  // device blocks plus OTP sectors
    EXPECT_EQ(host().GetBlockFlag(0, 0), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 3), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 1029), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 1030), 0);
}

TEST_F(SimHostBlockFlags, ObserverHearsEveryQuestionUntilRemoved)
{
    std::vector<std::pair<int, u32>> heard;
    host().setBlockObserver([&](int kind, u32 block) { heard.emplace_back(kind, block); });
    host().SetBlockFlag(1, 7, 0);
    EXPECT_EQ(host().GetBlockFlag(1, 7), 0);
    EXPECT_EQ(host().GetBlockFlag(0, 2000), 0);  // unknown blocks and kinds are heard as asked
    EXPECT_EQ(host().GetBlockFlag(5, 1), 0);
    const std::vector<std::pair<int, u32>> expected = {{1, 7}, {0, 2000}, {5, 1}};
    EXPECT_EQ(heard, expected);

    host().setBlockObserver(nullptr);
    host().GetBlockFlag(1, 0);
    EXPECT_EQ(heard.size(), expected.size());
}

TEST_F(SimHostMemory, AllocationsAreAlignedTrackedAndFreed)
{
    std::vector<void*> blocks;
    for (u32 size : {0u, 1u, 3u, 16u, 17u, 16384u, 64u * 2112u}) {
        void* p = host().MemAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        for (void* q : blocks)
            EXPECT_NE(p, q);
        blocks.push_back(p);
    }
    EXPECT_EQ(host().outstandingAllocs(), blocks.size());
    EXPECT_EQ(host().outstandingBytes(), 0u + 1 + 3 + 16 + 17 + 16384 + 64 * 2112);
    for (void* p : blocks)
        host().MemFree(p);
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_TRUE(host().memErrors().empty());
}

TEST_F(SimHostMemory, FreeingNullIsHarmlessButCounted)
{
    host().MemFree(nullptr);
    EXPECT_TRUE(host().memErrors().empty());
    EXPECT_EQ(host().nullFrees(), 1u);
    host().MemFree(host().MemAlloc(8));
    EXPECT_EQ(host().nullFrees(), 1u);
}

TEST_F(SimHostMemory, DoubleAndForeignFreesAreRecorded)
{
    void* p = host().MemAlloc(32);
    host().MemFree(p);
    host().MemFree(p);
    int local = 0;
    host().MemFree(&local);
    ASSERT_EQ(host().memErrors().size(), 2u);
    EXPECT_NE(host().memErrors()[0].find("freed"), std::string::npos) << host().memErrors()[0];
    EXPECT_NE(host().memErrors()[1].find("unknown"), std::string::npos) << host().memErrors()[1];
    host().clearMemErrors();
}

TEST_F(SimHostMemory, InjectedFailuresAnswerNullAtTheChosenCalls)
{
    host().failAllocs(2, 2);
    std::vector<bool> gotBlock;
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) {
        void* p = host().MemAlloc(100);
        gotBlock.push_back(p != nullptr);
        if (p)
            blocks.push_back(p);
    }
    EXPECT_EQ(gotBlock, (std::vector<bool>{true, true, false, false, true, true}));
    EXPECT_EQ(host().failedAllocs(), 2u);
    EXPECT_EQ(host().outstandingAllocs(), 4u);

    host().failAllocs(0, 1000);
    EXPECT_EQ(host().MemAlloc(1), nullptr);
    host().clearAllocFailures();
    void* p = host().MemAlloc(1);
    EXPECT_NE(p, nullptr);
    blocks.push_back(p);
    for (void* b : blocks)
        host().MemFree(b);
}

TEST_F(SimHostMemory, RequestsAboveTheHeapLimitFail)
{
    EXPECT_EQ(host().MemAlloc(0xFFFFFFFF), nullptr);
    host().setMemLimit(1000);
    EXPECT_EQ(host().MemAlloc(1001), nullptr);
    void* p = host().MemAlloc(1000);
    EXPECT_NE(p, nullptr);
    host().MemFree(p);
    EXPECT_EQ(host().failedAllocs(), 2u);
}

// What a module leaves allocated is freed with the host (the sanitizer build checks for leaks).
TEST(SimHostMemoryLifetime, HostFreesWhatIsLeftWhenDestroyed)
{
    sim::Host h;
    ASSERT_NE(h.MemAlloc(4096), nullptr);
    ASSERT_NE(h.MemAlloc(0), nullptr);
    EXPECT_EQ(h.outstandingAllocs(), 2u);
}

TEST_F(SimHostAbort, PollsAnswerZeroUntilTheChosenPollAndNonzeroFromThere)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(host().SysEventPoll(), 0);
    host().abortAtPoll(3);  // counted from now
    EXPECT_EQ(host().SysEventPoll(), 0);
    EXPECT_EQ(host().SysEventPoll(), 0);
    EXPECT_NE(host().SysEventPoll(), 0);
    EXPECT_NE(host().SysEventPoll(), 0);
    EXPECT_NE(host().SysEventPoll(), 0);
    host().clearAbort();
    EXPECT_EQ(host().SysEventPoll(), 0);
    EXPECT_EQ(host().pollCount(), 11u);

    host().abortAtPoll(1);
    EXPECT_NE(host().SysEventPoll(), 0);
}

}  // namespace
