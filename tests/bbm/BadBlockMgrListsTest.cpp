// The per-socket bad-block lists: reporting, clearing, the base checks that reject a socket and
// the lists posted to the event log.
#include <string>
#include <vector>

#include "bbm/BBMgr_Skip.h"
#include "tests/bbm/BbmFixture.h"

namespace {

using namespace bbmtest;
using AT = AlgorithmTypes;
using SkipProbe = Probe<BBMgr_Skip>;

class BbmLists : public BbmFixture {
protected:
    // An initialized Skip scheme over 64 blocks with fresh lists.
    std::unique_ptr<SkipProbe> make(u32 badMax = 5, u32 devBlocks = 64)
    {
        auto m = std::make_unique<SkipProbe>(params(devBlocks, devBlocks, badMax));
        EXPECT_EQ(m->Initialize(), 0);
        m->NewDevicesNotify();
        return m;
    }
    // Event-log lines posted since `from`.
    std::vector<std::string> logSince(size_t from)
    {
        const auto& log = host().eventLog();
        return std::vector<std::string>(log.begin() + static_cast<long>(from), log.end());
    }
};

TEST_F(BbmLists, ListsNeedInitialize)
{
    SkipProbe m(params());
    for (int op = 0; op < 2; ++op) {
        auto r = host().call([&] {
            if (op == 0)
                m.ReportBadBlock(1, 3);
            else
                m.NewDevicesNotify();
        });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 32u);
        EXPECT_EQ(r.error->text, "not intialized");
    }
}

TEST_F(BbmLists, BlocksGoToTheSocketsOfTheMask)
{
    auto m = make();
    EXPECT_EQ(m->ReportBadBlock(0x5, 7), 0);
    EXPECT_EQ(m->ReportBadBlock(0x2, 9), 0);
    EXPECT_EQ(m->ReportBadBlock(0xF, 30), 0);
    EXPECT_EQ(m->ReportBadBlock(0xFFF0, 40), 0);  // no socket bits
    EXPECT_EQ(m->listed(0), (std::vector<u32>{7, 30}));
    EXPECT_EQ(m->listed(1), (std::vector<u32>{9, 30}));
    EXPECT_EQ(m->listed(2), (std::vector<u32>{7, 30}));
    EXPECT_EQ(m->listed(3), (std::vector<u32>{30}));

    // A new device set starts from empty lists with both fields cleared.
    m->m_bad_blk_table[0][0].repl_blk = 99;
    m->NewDevicesNotify();
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(m->m_bad_blk_cnt[s], 0u);
        EXPECT_EQ(m->m_bad_blk_found[s], 0u);
        for (u32 i = 0; i <= 5; ++i) {
            EXPECT_EQ(m->m_bad_blk_table[s][i].blk_num, 0u);
            EXPECT_EQ(m->m_bad_blk_table[s][i].repl_blk, 0u);
        }
    }
}

TEST_F(BbmLists, TooManyBadBlocksRejectTheSocketAndCapTheList)
{
    auto m = make(20);
    for (u32 b = 1; b <= 25; ++b)
        m->ReportBadBlock(0x2, b);
    EXPECT_EQ(m->m_bad_blk_cnt[1], 21u);
    EXPECT_EQ(m->m_bad_blk_found[1], 25u);

    const size_t from = host().eventLog().size();
    EXPECT_EQ(m->BadBlocksReadNotify(), 0);
    EXPECT_EQ(logSince(from), std::vector<std::string>{"To many bad blocks on Skt3, need:22 blocks"});
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.op, AT::READ);
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.address, 0u);
    EXPECT_EQ(f.data, 1);
    EXPECT_EQ(m->m_bad_blk_cnt[1], 20u);
    EXPECT_EQ(host().failedSockets(), 0x2);
}

TEST_F(BbmLists, BlockZeroAndTheRequiredAreaRejectASocket)
{
    struct Case {
        std::vector<u32> bad;
        u32 areaStart, areaSize;
        const char* message;  // for socket index 0, shown as 4; nullptr: passes
    };
    const Case cases[] = {
        {{}, 0, 10, nullptr},
        {{0}, 20, 5, "Block 0 is bad on Skt4"},
        {{0}, 0, 10, "Block 0 is bad on Skt4"},  // block 0 is tested before the area
        {{14}, 10, 5, "Bad block in Required good block area on Skt4"},
        {{10}, 10, 5, "Bad block in Required good block area on Skt4"},
        {{9, 15}, 10, 5, nullptr},
        {{12, 0}, 10, 5, "Bad block in Required good block area on Skt4"},  // first offending entry
        {{3, 0}, 10, 5, "Block 0 is bad on Skt4"},
        {{63}, 60, 4, "Bad block in Required good block area on Skt4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.areaStart << "+" << c.areaSize << " first bad "
                                        << (c.bad.empty() ? -1 : int(c.bad[0])));
        host().setRunSockets(0xF);
        host().setFeature("Required good block area: Start block", c.areaStart);
        host().setFeature("Required good block area: Number of blocks", c.areaSize);
        auto m = make();
        for (u32 b : c.bad)
            m->ReportBadBlock(0x1, b);
        const size_t from = host().eventLog().size();
        const size_t reports = host().failReports().size();
        EXPECT_EQ(m->BadBlocksReadNotify(), 0);
        if (c.message == nullptr) {
            EXPECT_TRUE(logSince(from).empty());
            EXPECT_EQ(host().failReports().size(), reports);
        } else {
            EXPECT_EQ(logSince(from), std::vector<std::string>{c.message});
            ASSERT_EQ(host().failReports().size(), reports + 1);
            EXPECT_EQ(host().failReports().back().socket, 0);
            EXPECT_EQ(host().failReports().back().op, AT::READ);
        }
    }
}

TEST_F(BbmLists, EverySocketIsCheckedAndTheLastRejectedOneEndsTheRun)
{
    host().setRunSockets(0x3);
    auto m = make();
    m->ReportBadBlock(0x1, 0);  // index 0: block 0
    m->ReportBadBlock(0x8, 0);  // index 3: not in the run, checked all the same
    for (u32 b = 1; b <= 6; ++b)
        m->ReportBadBlock(0x2, b);  // index 1: too many
    const size_t from = host().eventLog().size();
    EXPECT_EQ(m->BadBlocksReadNotify(), 1);
    EXPECT_EQ(logSince(from), (std::vector<std::string>{"Block 0 is bad on Skt4",
                                                        "To many bad blocks on Skt3, need:7 blocks",
                                                        "Block 0 is bad on Skt1"}));
    ASSERT_EQ(host().failReports().size(), 2u);
    EXPECT_EQ(host().failReports()[0].socket, 0);
    EXPECT_EQ(host().failReports()[1].socket, 1);
    EXPECT_EQ(host().emptyFailReports(), 1u);  // the socket outside the run
    EXPECT_EQ(host().activeSockets(), 0);
}

// ---------------------------------------------------------------- posted lists

using BbmPostInfo = BbmLists;

TEST_F(BbmPostInfo, EachSocketPostsItsListOrDisabled)
{
    host().setRunSockets(0x7);
    auto m = make(2);
    for (u32 b : {5u, 77u, 1000u})
        m->ReportBadBlock(0x1, b);
    for (u32 b = 1; b <= 5; ++b)
        m->ReportBadBlock(0x2, b);  // 5 found, 3 listed
    m->ReportBadBlock(0x8, 9);
    const size_t from = host().eventLog().size();
    EXPECT_EQ(m->PostBadBlockInfo(), 0);
    EXPECT_EQ(logSince(from), (std::vector<std::string>{
                                  "Skt4 bad blocks= < 3> 5, 77, 1000,",
                                  "Skt3 bad blocks= < 5> found(only  3 listed) 1, 2, 3,",
                                  "Skt2 bad blocks= < 0>",
                                  "Skt1 bad blocks= <disabled>  9,",
                              }));
    EXPECT_EQ(m->m_post_info_cnt, 1u);
    m->PostBadBlockInfo();
    EXPECT_EQ(m->m_post_info_cnt, 2u);
}

TEST_F(BbmPostInfo, LongListsAreCutAfterACommaIntoLinesOfAtMost85)
{
    auto m = make(40, 200);
    for (u32 b = 100; b < 130; ++b)
        m->ReportBadBlock(0x1, b);
    const size_t from = host().eventLog().size();
    m->PostBadBlockInfo();
    const std::vector<std::string> lines = logSince(from);
    ASSERT_EQ(lines.size(), 6u);  // three for socket index 0, one for each other socket
    auto entries = [](u32 first, u32 last) {
        std::string s;
        for (u32 b = first; b <= last; ++b)
            s += " " + std::to_string(b) + ",";
        return s;
    };
    EXPECT_EQ(lines[0], "Skt4 bad blocks= <30>" + entries(100, 111));  // 81 characters
    EXPECT_EQ(lines[1], entries(112, 128));                            // exactly 85
    EXPECT_EQ(lines[2], entries(129, 129));
    EXPECT_EQ(lines[3], "Skt3 bad blocks= < 0>");
    EXPECT_EQ(lines[1].size(), 85u);
}

TEST_F(BbmPostInfo, BlockNumbersOfAnyLengthArePostedWhole)
{
    // Ten-digit block numbers take more room than the report's layout assumes.
    auto m = make(12);
    std::string expect = "Skt4 bad blocks= <10>";
    for (u32 i = 0; i < 10; ++i) {
        m->ReportBadBlock(0x1, 4000000000u + i);
        expect += " " + std::to_string(4000000000u + i) + ",";
    }
    const size_t from = host().eventLog().size();
    ASSERT_TRUE(host().call([&] { return m->PostBadBlockInfo(); }).ok);
    const std::vector<std::string> lines = logSince(from);
    ASSERT_EQ(lines.size(), 2u + 3u);
    EXPECT_EQ(lines[0] + lines[1], expect);
    for (const std::string& l : lines)
        EXPECT_LE(l.size(), 85u);
    EXPECT_EQ(lines[0].back(), ',');
}

TEST_F(BbmPostInfo, MgrLogMsgCutsAfterTheLastCommaWithinTheLine)
{
    auto m = make();
    struct Case {
        std::string text;
        std::vector<size_t> lengths;
    };
    std::string commas;
    for (int i = 0; i < 99; ++i)
        commas += "x,";
    commas += "yy";  // 200 characters, commas at every second place
    const Case cases[] = {
        {commas, {84, 84, 32}},
        {std::string(200, 'z'), {85, 85, 30}},  // no comma: cut at the line length
        {std::string(85, 'a'), {85}},
        {"short,text", {10}},
    };
    for (const Case& c : cases) {
        const size_t from = host().eventLog().size();
        m->MgrLogMsg(c.text.c_str(), static_cast<int>(c.text.size()));
        const std::vector<std::string> lines = logSince(from);
        std::vector<size_t> lengths;
        std::string joined;
        for (const std::string& l : lines) {
            lengths.push_back(l.size());
            joined += l;
        }
        EXPECT_EQ(lengths, c.lengths) << c.text;
        EXPECT_EQ(joined, c.text);
    }
    const size_t from = host().eventLog().size();
    m->MgrLogMsg(commas.c_str(), 200);
    const std::vector<std::string> lines = logSince(from);
    EXPECT_EQ(lines[0].back(), ',');
    EXPECT_EQ(lines[1].back(), ',');
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "yy");
}

}  // namespace
