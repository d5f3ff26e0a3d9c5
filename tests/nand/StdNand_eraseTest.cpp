// Erase on four sockets: the whole-device erase with bad blocks kept out per socket (erased too
// with "None"), the erase of the blocks the scheme maps, the host's block selection and abort,
// and failing erases.
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// Small records: 8 blocks of 4 pages; Skip Bad Blocks programs (and asks the host about) 6.
constexpr u32 kBlocks = 8;
constexpr u32 kProgBlocks = 6;

class NandErase : public NandRunFixture {
protected:
    // Every page of every block of every socket holds data (the mark word reads erased, so no
    // block reads as bad but those made bad).
    void fillDevices()
    {
        std::vector<u16> data(1056, 0x5555);
        data[1024] = 0xFFFF;
        for (int s = 0; s < 4; ++s)
            for (u32 b = 0; b < kBlocks; ++b)
                for (u32 p = 0; p < params.PagesPerBlock; ++p)
                    device(s)->setPage(b, p, data);
    }
    // Which blocks of socket s read erased.
    std::vector<bool> erased(int s)
    {
        std::vector<bool> e;
        for (u32 b = 0; b < kBlocks; ++b)
            e.push_back(device(s)->eraseCount(b) > 0);
        return e;
    }
};

// ---------------------------------------------------------------- whole device

struct SchemeCase {
    const char* name;
    u32 type;  // "Bad block handling type"
    bool badErased;
};

class NandEraseWholeDevice : public NandErase, public testing::WithParamInterface<SchemeCase> {};

// Block 3 is bad on socket 2 only: the other sockets erase it with the same command.
TEST_P(NandEraseWholeDevice, BadBlocksAreKeptOutOnTheirSocketUnlessTheSchemeIsNone)
{
    host().setFeature("Bad block handling type", GetParam().type);
    fillDevices();
    device(2)->setFactoryBad(3);
    poweredUp();
    EXPECT_EQ(erase(), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < kBlocks; ++b) {
            const bool bad = s == 2 && b == 3;
            EXPECT_EQ(device(s)->eraseCount(b), bad && !GetParam().badErased ? 0u : 1u) << s << " " << b;
            if (!bad) {
                EXPECT_TRUE(device(s)->isErased(b)) << s << " " << b;
            }
        }
    EXPECT_EQ(host().activeSockets(), 0xF);
}

INSTANTIATE_TEST_SUITE_P(Schemes, NandEraseWholeDevice,
                         testing::Values(SchemeCase{"skip", 1, false}, SchemeCase{"none", 0, true}),
                         [](const testing::TestParamInfo<SchemeCase>& i) { return std::string(i.param.name); });

// Blocks the scheme does not program are erased whatever the host's flag; the others only when
// selected.
TEST_F(NandErase, OnlySelectedBlocksAndThoseBeyondTheSchemesBlocks)
{
    fillDevices();
    selectBlocks(0, {0, 4});
    poweredUp();
    EXPECT_EQ(erase(), 0);
    const std::vector<bool> want = {true, false, false, false, true, false, true, true};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(erased(s), want) << s;
}

TEST_F(NandErase, HostAbortAnswersOneAfterTheBlocksDone)
{
    fillDevices();
    poweredUp();
    host().abortAtPoll(3);
    EXPECT_EQ(erase(), ALG_RESULT_ABORTED);
    const std::vector<bool> want = {true, true, false, false, false, false, false, false};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(erased(s), want) << s;
}

// ---------------------------------------------------------------- through the scheme

class NandEraseByScheme : public NandErase {
protected:
    void configure() override { parms.AlgFlags |= ALGF_ERASE_BY_SCHEME; }
};

// Socket 1 has bad block 2: its image blocks 0-5 lie in blocks 0, 1, 3-6, the other sockets'
// in blocks 0-5. Blocks no image block maps to keep their data, the bad one included.
TEST_F(NandEraseByScheme, TheDeviceBlocksOfTheImageBlocks)
{
    fillDevices();
    device(1)->setFactoryBad(2);
    selectBlocks(0, {0, 1, 2, 3, 4, 5});
    poweredUp();
    EXPECT_EQ(erase(), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int s : {0, 2, 3})
        EXPECT_EQ(erased(s), (std::vector<bool>{true, true, true, true, true, true, false, false})) << s;
    EXPECT_EQ(erased(1), (std::vector<bool>{true, true, false, true, true, true, true, false}));
    EXPECT_FALSE(device(1)->isErased(7));
}

// ---------------------------------------------------------------- failing erases

struct EraseFailCase {
    const char* name;
    u8 failing;  // sockets whose erase of block 4 fails
    int badOn;   // socket on which block 4 is bad, -1 none
    int result;
};

class NandEraseFailure : public NandErase, public testing::WithParamInterface<EraseFailCase> {};

TEST_P(NandEraseFailure, FailingSocketsAreReportedAtTheBlock)
{
    const EraseFailCase& c = GetParam();
    fillDevices();
    for (int s = 0; s < 4; ++s)
        if (c.failing & (1u << s))
            device(s)->failErase(4);
    if (c.badOn >= 0)
        device(c.badOn)->setFactoryBad(4);
    poweredUp();
    EXPECT_EQ(erase(), c.result);
    std::vector<int> reported;
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::ERASE);
        EXPECT_EQ(f.address, 0x4000u);
        reported.push_back(f.socket);
    }
    std::vector<int> want;
    for (int s = 0; s < 4; ++s)
        if (c.failing & (1u << s))
            want.push_back(s);
    EXPECT_EQ(reported, want);
    // The sockets left go on to the next block; the failed ones are out.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->eraseCount(5), (c.failing & (1u << s)) || c.result != 0 ? 0u : 1u) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, NandEraseFailure,
    testing::Values(EraseFailCase{"one_socket", 0x4, -1, 0}, EraseFailCase{"every_socket", 0xF, -1, ALG_RESULT_ERASE_FAIL},
                    // No socket left to erase block 4, but socket 1 was only out for its bad block.
                    EraseFailCase{"every_other_socket_of_a_bad_block", 0xD, 1, 0}),
    [](const testing::TestParamInfo<EraseFailCase>& i) { return std::string(i.param.name); });

}  // namespace
