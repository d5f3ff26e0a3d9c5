// Bad-block marking at the first program call of a run: the scheme's page into the blocks it
// listed at power-up, and the large-page factory mark of "Bad block handling type" 88, each on
// the sockets where the block is bad only; power-down then finds the marks it expects. Also the
// maintenance sequence that scans, tells the scheme and erases around the bad blocks.
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// ---------------------------------------------------------------- blocks the scheme lists

class NandMarkList : public NandRunFixture {
protected:
    void SetUp() override
    {
        NandRunFixture::SetUp();
        useScriptedScheme();
        setImage(3);
        auto& sc = ScriptedScheme::script();
        sc.markResult = 0;
        // Its page: a mark in spare word 0 and one main byte of its own.
        sc.markBytes = {{2048, 0x00}, {2049, 0x00}, {10, 0x12}};
        sc.markPages = 2;
    }
    std::vector<u16> markItems() const
    {
        std::vector<u16> items(1056, 0xFFFF);
        items[1024] = 0x0000;
        items[5] = 0x12FF;
        return items;
    }
    u32 programmed(int s, u32 block, u32 page) { return device(s)->programCount(block, page); }
    std::vector<std::string> inconsistentLines(size_t from)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Inconsistent Bad Block Info", 0) == 0)
                out.push_back(host().eventLog()[i]);
        return out;
    }
};

// Socket 3 is out of the run; block 2 was bad on socket 2 before the scheme listed it.
TEST_F(NandMarkList, ListedBlocksGetTheSchemesPageOnTheirSocketsAndPowerDownExpectsThem)
{
    host().setRunSockets(0x7);
    ScriptedScheme::script().markLists = {{{4}, {2, 5}, {2}, {6}}};
    device(2)->setFactoryBad(2);
    poweredUp();
    ASSERT_EQ(std::vector<u8>(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8),
              (std::vector<u8>{0, 0, 0x06, 0, 0x01, 0x02, 0, 0}));
    EXPECT_EQ(program(window(0, 3)), 0);
    EXPECT_TRUE(host().failReports().empty());

    const struct {
        int socket;
        u32 block;
    } marked[] = {{0, 4}, {1, 2}, {1, 5}};
    for (const auto& m : marked) {
        for (u32 p = 0; p < 4; ++p) {
            EXPECT_EQ(programmed(m.socket, m.block, p), p < 2 ? 1u : 0u) << m.socket << " " << m.block << " " << p;
            EXPECT_EQ(device(m.socket)->readPage(m.block, p), p < 2 ? markItems() : std::vector<u16>(1056, 0xFFFF))
                << m.socket << " " << m.block << " " << p;
        }
    }
    // Nowhere else: not on the other sockets, not again where the block was bad already, not on
    // the socket out of the run.
    for (int s = 0; s < 4; ++s) {
        for (u32 p = 0; p < 4; ++p) {
            EXPECT_EQ(programmed(s, 4, p), s == 0 && p < 2 ? 1u : 0u) << s << " " << p;
            EXPECT_EQ(programmed(s, 5, p), s == 1 && p < 2 ? 1u : 0u) << s << " " << p;
            EXPECT_EQ(programmed(s, 6, p), 0u) << s << " " << p;
        }
    }
    for (u32 p = 0; p < 4; ++p)
        EXPECT_EQ(programmed(2, 2, p), 0u) << p;
    EXPECT_TRUE(debug.has("StdNand::WriteNewBadBlocks(): Marking New Bad Blocks:"));
    EXPECT_TRUE(debug.has("DUT0-4, "));
    EXPECT_TRUE(debug.has("DUT1-5, "));
    EXPECT_FALSE(debug.has("DUT2-2, "));
    EXPECT_EQ(host().activeSockets(), 0x7);

    // The image went around the listed blocks; only the first call of the run marks.
    EXPECT_EQ(verify(window(0, 3)), 0);
    EXPECT_EQ(program(window(0, 3)), 0);
    EXPECT_EQ(programmed(0, 4, 0), 1u);
    EXPECT_TRUE(host().failReports().empty());

    const size_t log = host().eventLog().size();
    ASSERT_TRUE(host().call([&] { alg->PowerDown(); }).ok);
    EXPECT_TRUE(inconsistentLines(log).empty());
    EXPECT_TRUE(host().failReports().empty());
}

enum class ListFault { PagesPastTheBlock, PagesNegative, BlockPastTheDevice, ResetFails };

struct ListFaultCase {
    const char* name;
    ListFault fault;
    u32 code;
    const char* text;
};

class NandMarkListFault : public NandMarkList, public testing::WithParamInterface<ListFaultCase> {};

TEST_P(NandMarkListFault, IsAnErrorAndNothingIsWritten)
{
    auto& sc = ScriptedScheme::script();
    sc.markLists = {{{}, {4}, {}, {}}};
    if (GetParam().fault == ListFault::PagesPastTheBlock)
        sc.markPages = 5;
    if (GetParam().fault == ListFault::PagesNegative)
        sc.markPages = -1;
    poweredUp();
    if (GetParam().fault == ListFault::BlockPastTheDevice)
        sc.markLists[1][0] = 8;  // the scheme's list, changed after power-up
    if (GetParam().fault == ListFault::ResetFails)
        for (int s = 0; s < 4; ++s)
            device(s)->setStuckBusy();
    ImagePageInfo info = window(0, 3);
    const auto r = host().call([&] { return alg->Program(info); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, GetParam().code);
    EXPECT_EQ(r.error->text, GetParam().text);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < 8; ++b)
            EXPECT_EQ(programmed(s, b, 0), 0u) << s << " " << b;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NandMarkListFault,
    testing::Values(ListFaultCase{"pages_past_the_block", ListFault::PagesPastTheBlock, ALG_ERR_ADDRESS,
                                  "Pages to mark bad out of range: 5"},
                    ListFaultCase{"pages_negative", ListFault::PagesNegative, ALG_ERR_ADDRESS,
                                  "Pages to mark bad out of range: -1"},
                    ListFaultCase{"block_past_the_device", ListFault::BlockPastTheDevice, ALG_ERR_ADDRESS,
                                  "Block to mark bad out of range: skt=1 blk=8"},
                    ListFaultCase{"reset_fails", ListFault::ResetFails, ALG_ERR_SETTING,
                                  "Unknown error calling ResetDie"}),
    [](const testing::TestParamInfo<ListFaultCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- "Bad block handling type" 88

// The scheme is chosen by a setting of the device's own, so "Bad block handling type" can say 88
// while Skip Bad Blocks places the image.
constexpr const char* kSchemeKey = "Scheme for marking tests";

struct LargePage {
    u16 width;
    u32 mainWords;
    u32 spareWords;
};

class NandMarkLargePage : public NandRunFixture {
protected:
    void configure() override { shape(LargePage{8, 2048, 64}); }
    void shape(const LargePage& g)
    {
        parms.DataWidth = g.width;
        parms.BBMarkOption = 0;
        params.MainWordsPerPage = g.mainWords;
        params.SpareWordsPerPage = g.spareWords;
        parms.DevSizeWords = 8 * 4 * (g.mainWords + g.spareWords);
        params.DefaultBBScheme = kSchemeKey;
    }
    void SetUp() override
    {
        NandRunFixture::SetUp();
        host().setFeature(kSchemeKey, 1);
        host().setFeature("Bad block handling type", 88);
        setImage(1);
        selectBlocks(1, {});
    }
    // The page the marking writes: all ones but byte 5 of each quarter of the 64-byte spare area.
    std::vector<u16> markItems() const
    {
        std::vector<u16> items(2112, 0xFF);
        for (u32 at : {2053u, 2069u, 2085u, 2101u})
            items[at] = 0x00;
        return items;
    }
    u32 programmed(int s, u32 block, u32 page) { return device(s)->programCount(block, page); }
};

// Bad blocks on 8-bit large-page devices carry their mark in spare byte 5.
TEST_F(NandMarkLargePage, KnownBadBlocksGetTheFactoryMarkOnTheirSocketsOnly)
{
    device(1)->setFactoryBad(3, 0x00, {0}, 5);
    device(2)->setFactoryBad(6, 0x00, {1}, 5);
    device(2)->setFactoryBad(3, 0x00, {1}, 5);
    poweredUp();
    ASSERT_EQ(std::vector<u8>(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8),
              (std::vector<u8>{0, 0, 0, 0x06, 0, 0, 0x04, 0}));
    EXPECT_EQ(program(window(0, 1)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < 8; ++b)
            for (u32 p = 0; p < 4; ++p) {
                const bool bad = (alg->m_PrimaryBadBlockInfo_p[b] >> s) & 1;
                EXPECT_EQ(programmed(s, b, p), bad ? 1u : 0u) << s << " " << b << " " << p;
                if (bad) {
                    EXPECT_EQ(device(s)->readPage(b, p), markItems()) << s << " " << b << " " << p;
                }
            }
    EXPECT_EQ(host().activeSockets(), 0xF);

    // Once per run: not at the next call, again at the first call after the next power-up.
    EXPECT_EQ(program(window(0, 1)), 0);
    EXPECT_EQ(programmed(1, 3, 2), 1u);
    const size_t log = host().eventLog().size();
    ASSERT_TRUE(host().call([&] { alg->PowerDown(); }).ok);
    for (size_t i = log; i < host().eventLog().size(); ++i)
        EXPECT_NE(host().eventLog()[i].rfind("Inconsistent Bad Block Info", 0), 0u) << host().eventLog()[i];
    EXPECT_TRUE(host().failReports().empty());
    poweredUp();
    EXPECT_EQ(program(window(0, 1)), 0);
    EXPECT_EQ(programmed(1, 3, 2), 2u);
    EXPECT_EQ(programmed(0, 3, 2), 0u);
}

enum class MarkFault { SmallPage, PageTooShort, NoMemory };

struct MarkFaultCase {
    const char* name;
    MarkFault fault;
    LargePage shape;
    u32 code;
    const char* text;
};

class NandMarkLargePageFault : public NandMarkLargePage, public testing::WithParamInterface<MarkFaultCase> {
protected:
    void configure() override { shape(GetParam().shape); }
};

TEST_P(NandMarkLargePageFault, IsRefusedBeforeAnythingIsWritten)
{
    device(1)->setFactoryBad(3, 0x00, {0}, GetParam().shape.width == 8 ? 5 : 0);
    poweredUp();
    ASSERT_EQ(alg->m_PrimaryBadBlockInfo_p[3], 0x02);
    if (GetParam().fault == MarkFault::NoMemory)
        host().failAllocs(0, 1);
    const size_t held = host().outstandingAllocs();
    ImagePageInfo info = window(0, 1);
    const auto r = host().call([&] { return alg->Program(info); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, GetParam().code);
    EXPECT_EQ(r.error->text, GetParam().text);
    EXPECT_EQ(host().outstandingAllocs(), held);
    for (u32 p = 0; p < 4; ++p)
        EXPECT_EQ(programmed(1, 3, p), 0u) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NandMarkLargePageFault,
    testing::Values(MarkFaultCase{"small_page", MarkFault::SmallPage, LargePage{16, 1024, 32}, ALG_ERR_SETUP,
                                  "MarkBadBlock() can only run with large page device!"},
                    MarkFaultCase{"page_too_short", MarkFault::PageTooShort, LargePage{8, 2048, 16}, ALG_ERR_SETUP,
                                  "MarkBadBlock() page of 2064 bytes too small for the mark at byte 2101"},
                    MarkFaultCase{"no_memory", MarkFault::NoMemory, LargePage{8, 2048, 64}, ALG_ERR_SETTING,
                                  "No Enough Memory!"}),
    [](const testing::TestParamInfo<MarkFaultCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the maintenance sequence

class NandSetBadBlockMarks : public NandRunFixture {
protected:
    void SetUp() override
    {
        NandRunFixture::SetUp();
        useScriptedScheme();
        device(1)->setFactoryBad(3);
        // Data outside the mark pages on a good and on a bad block.
        device(0)->setPage(5, 2, m_data);
        device(1)->setPage(3, 2, m_data);
        device(3)->setPage(3, 2, m_data);
    }
    sim::CallResult<void> call() { return host().call([&] { alg->SetBadBlockMarks(); }); }
    const std::vector<u16> m_data = std::vector<u16>(1056, 0x1234);
};

TEST_F(NandSetBadBlockMarks, ScansTellsTheSchemeAndErasesAroundTheBadBlocks)
{
    poweredUp();
    ScriptedScheme::script().calls.clear();
    ASSERT_TRUE(call().ok);
    EXPECT_EQ(ScriptedScheme::script().calls,
              (std::vector<std::string>{"NewDevicesNotify", "ReportBadBlock(0x2,3)", "PostBadBlockInfo",
                                        "BadBlocksReadNotify"}));
    EXPECT_TRUE(device(0)->isErased(5));
    EXPECT_TRUE(device(3)->isErased(3));
    EXPECT_EQ(device(1)->eraseCount(3), 0u);
    EXPECT_EQ(device(1)->readPage(3, 2), m_data);
    EXPECT_TRUE(device(1)->isFactoryBad(3));
    EXPECT_TRUE(host().failReports().empty());
}

enum class SetMarksFault { SchemeRefuses, ScanUnfinished, NoMemory };

struct SetMarksCase {
    const char* name;
    SetMarksFault fault;
    const char* text;
};

class NandSetBadBlockMarksFault : public NandSetBadBlockMarks, public testing::WithParamInterface<SetMarksCase> {};

// A scan that did not finish would leave bad blocks unknown to the erase: nothing is erased.
TEST_P(NandSetBadBlockMarksFault, IsAnErrorAndNothingIsErased)
{
    auto& sc = ScriptedScheme::script();
    if (GetParam().fault == SetMarksFault::ScanUnfinished) {
        sc.style = BBMARK_PAGECHECK;
        sc.checkPages = {0};
        sc.giveInfo = 1;
        host().setFeature("bad block detection", 1);
    }
    poweredUp();
    switch (GetParam().fault) {
    case SetMarksFault::SchemeRefuses: sc.reportBadBlockAnswer = 1; break;
    case SetMarksFault::ScanUnfinished: sc.giveInfo = 0; break;
    case SetMarksFault::NoMemory: host().failAllocs(0, 1); break;
    }
    const size_t held = host().outstandingAllocs();
    const auto r = call();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, ALG_ERR_SETTING);
    EXPECT_EQ(r.error->text, GetParam().text);
    EXPECT_EQ(host().outstandingAllocs(), held);
    EXPECT_EQ(device(0)->readPage(5, 2), m_data);
    EXPECT_EQ(device(3)->readPage(3, 2), m_data);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NandSetBadBlockMarksFault,
    testing::Values(SetMarksCase{"scheme_refuses", SetMarksFault::SchemeRefuses, "Unknown error calling ReportBadBlock"},
                    SetMarksCase{"scan_unfinished", SetMarksFault::ScanUnfinished,
                                 "Unknown error calling BadBlockMemUpdate"},
                    SetMarksCase{"no_memory", SetMarksFault::NoMemory, "No Enough Memory!"}),
    [](const testing::TestParamInfo<SetMarksCase>& i) { return std::string(i.param.name); });

}  // namespace
