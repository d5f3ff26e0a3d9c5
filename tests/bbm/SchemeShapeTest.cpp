// What every registered scheme shares: its query answers, construction in the buffer pool and
// the block given back, its destructor lines, and the base checks running before (or, for the
// schemes that drop them, instead of) its own bad-block rules. Also the base class's defaults.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bbm/BBSchemeList.h"
#include "bbm/SocketPageBuffers.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Bytes.h"

namespace {

using namespace bbmtest;
using Q = BadBlockMgr::BB_SUPPORT_QUERY_E;

// Schemes that keep no base rules: block 0 bad does not reject a socket.
const u32 kSchemesWithoutBaseChecks[] = {0x00};

bool keepsBaseChecks(u32 id)
{
    for (u32 x : kSchemesWithoutBaseChecks)
        if (x == id)
            return false;
    return true;
}

struct Registered {
    int index;
    u32 id;
    std::string name;
    BadBlockMgr::BBSchemeCtor ctor;
};

void PrintTo(const Registered& r, std::ostream* os)
{
    *os << "registry entry " << r.index + 1 << " \"" << r.name << "\"";
}

std::vector<Registered> registered()
{
    BBSchemesRegister();
    std::vector<Registered> out;
    for (int i = 0; i < BadBlockMgr::iNumBBQEntries; ++i) {
        const BadBlockMgr::BBSchemeQuery q = BadBlockMgr::BBQ_Ptrs[i];
        void* name = nullptr;
        void* id = nullptr;
        void* ctor = nullptr;
        q(Q::BB_SUPPORT_QUERY_NAME, &name);
        q(Q::BB_SUPPORT_QUERY_UNIQUE_ID, &id);
        q(Q::BB_SUPPORT_QUERY_CONSTRUCTOR, &ctor);
        out.push_back(Registered{i, static_cast<u32>(reinterpret_cast<uintptr_t>(id)),
                                 name ? static_cast<const char*>(name) : "",
                                 reinterpret_cast<BadBlockMgr::BBSchemeCtor>(ctor)});
    }
    return out;
}

class SchemeShape : public BbmFixture, public testing::WithParamInterface<Registered> {
protected:
    // This module's device: 16-bit, 1024 blocks of 64 pages of 1024 + 32 words.
    BB_SCHEME_PARAMS deviceParams()
    {
        BB_SCHEME_PARAMS p{};
        p.dev_blocks = 1024;
        p.img_blocks = 64;
        p.pages_per_blk = 64;
        p.blk_bad_max = 20;
        p.page_size = 1024;
        p.spare_sz = 32;
        p.flash_api = &host();
        p.data_width = 16;
        return p;
    }
};

TEST_P(SchemeShape, QueryAnswersAndAnythingElseIsRefused)
{
    const BadBlockMgr::BBSchemeQuery q = BadBlockMgr::BBQ_Ptrs[GetParam().index];
    void* answer = nullptr;
    for (Q query : {Q::BB_SUPPORT_QUERY_NAME, Q::BB_SUPPORT_QUERY_FILE_NAME, Q::BB_SUPPORT_QUERY_CONSTRUCTOR}) {
        answer = nullptr;
        EXPECT_TRUE(q(query, &answer));
        EXPECT_NE(answer, nullptr) << "query " << int(query);
    }
    void* sentinel = &answer;
    answer = sentinel;
    EXPECT_FALSE(q(static_cast<Q>(4), &answer));
    EXPECT_EQ(answer, sentinel);
}

TEST_P(SchemeShape, BuildsInThePoolAndGivesTheBlockBack)
{
    const u32 pool = LM_Phapi::BufPoolCount;
    BB_SCHEME_PARAMS p = deviceParams();
    BadBlockMgr* scheme = GetParam().ctor(&p);
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool + 1);
    const uintptr_t at = reinterpret_cast<uintptr_t>(scheme);
    EXPECT_GE(at, reinterpret_cast<uintptr_t>(LM_Phapi::BufPoolMem));
    EXPECT_LT(at, reinterpret_cast<uintptr_t>(LM_Phapi::BufPoolMem) + LM_Phapi::BUF_POOL_SIZE);
    EXPECT_EQ(scheme->GetBadBlockMarkOffset(), 0u);

    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
    // Each class of the chain names itself, the base last.
    ASSERT_GE(debug.pieces.size(), 2u) << debug.all();
    for (const std::string& line : debug.pieces)
        EXPECT_NE(line.find(": dtor\n"), std::string::npos) << line;
    EXPECT_EQ(debug.pieces.back(), "BadBlockMgr: dtor\n");
}

TEST_P(SchemeShape, BaseChecksRunBeforeTheSchemesOwnRules)
{
    BB_SCHEME_PARAMS p = deviceParams();
    SchemePtr scheme(GetParam().ctor(&p));
    ASSERT_NE(scheme, nullptr);
    ASSERT_EQ(scheme->Initialize(), 0);
    scheme->NewDevicesNotify();
    scheme->ReportBadBlock(0x1, 0);  // block 0 bad on socket index 0
    scheme->BadBlocksReadNotify();
    const bool rejected = !host().failReports().empty();
    EXPECT_EQ(rejected, keepsBaseChecks(GetParam().id));
    if (rejected) {
        EXPECT_EQ(host().failReports().front().socket, 0);
        EXPECT_NE(std::find(host().eventLog().begin(), host().eventLog().end(), "Block 0 is bad on Skt4"),
                  host().eventLog().end());
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, SchemeShape, testing::ValuesIn(registered()),
                         [](const testing::TestParamInfo<Registered>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Id0x%02X", static_cast<unsigned>(info.param.id));
                             return std::string(name);
                         });

// ---------------------------------------------------------------- base defaults

// The smallest scheme: only what every scheme must define.
class Minimal : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    int BlockNumTranslate(u32 blk, u32* dev) override
    {
        for (int s = 0; s < NUM_SOCKETS; ++s)
            dev[s] = blk;
        return 0;
    }
    u32 NumBlocksProgGet() override { return m_img_blocks; }
    u32 NumBlocksReadGet() override { return m_img_blocks; }
    using BadBlockMgr::RejectSocket;
};

TEST(BbmDefaults, EveryOperationASchemeDoesNotDefineAnswersTheBaseDefault)
{
    BB_SCHEME_PARAMS p = smallParams(nullptr);
    Minimal m(p, 3);
    int counts[4] = {};
    u32* lists[4] = {};
    int pages = 0;
    u8 page[16] = {};
    int blk = 0, pg = 0;
    u16 w[4] = {};
    u16* data[4] = {w, w, w, w};
    u32 dev[4] = {};
    u32 value = 0;
    struct Row {
        const char* op;
        long long got, want;
    };
    const Row rows[] = {
        {"NumWordsProgPerPageGet", m.NumWordsProgPerPageGet(0, 0), 12},
        {"NumWordsReadPerPageGet", m.NumWordsReadPerPageGet(0, 0), 12},
        {"ReportBackBadBlock", m.ReportBackBadBlock(page), 0},
        {"GetBadBlockMarkOffset", m.GetBadBlockMarkOffset(), 3},
        {"GetBlocksToMarkBad", m.GetBlocksToMarkBad(counts, lists, page, &pages), 2},
        {"FillBadBlocksWithZeros", m.FillBadBlocksWithZeros(), 0},
        {"EraseBadBlockBeforeFillWithZeros", m.EraseBadBlockBeforeFillWithZeros(), 0},
        {"HasSpecialBBmark", m.HasSpecialBBmark(), 0},
        {"GetSpecialBBmark", m.GetSpecialBBmark() != nullptr, 0},
        {"GetNumBlocksPreProg", m.GetNumBlocksPreProg(), 0},
        {"GetPreProgBlock", m.GetPreProgBlock(0, dev), -1},
        {"BBMDisturbBlankCheck", m.BBMDisturbBlankCheck(), 0},
        {"BB_QueryStyle", m.BB_QueryStyle(), BBMARK_DEFAULT},
        {"BB_InitialHandleBBMark", m.BB_InitialHandleBBMark(), 1},
        {"BB_MarkQueryPage", m.BB_MarkQueryPage(0, 0, pg, w, w), 0},
        {"BB_MarkAnalyzePageResult", m.BB_MarkAnalyzePageResult(0, 0, w), 0xFF00},
        {"BB_MarkGetNumPages", m.BB_MarkGetNumPages(0), 0},
        {"BB_TableQueryPage", m.BB_TableQueryPage(0, blk, pg), 0},
        {"BB_TableAnalyzeResult", m.BB_TableAnalyzeResult(0, data), 0},
        {"BB_TableGetNumPages", m.BB_TableGetNumPages(), 0},
        {"BB_GetBadBlockInfo", m.BB_GetBadBlockInfo(page), 0},
        {"GetPIValue", m.GetPIValue(&value, 0), 0},
        {"QueryExpOnChipECCState", m.QueryExpOnChipECCState(0), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.op;
    // The operations with out-arguments leave them alone.
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(lists[0], nullptr);
    EXPECT_EQ(dev[0], 0u);
}

// ---------------------------------------------------------------- test kit

TEST(TestKit, ByteComparisonNamesTheFirstDifferenceAndShowsBothSides)
{
    const std::vector<u8> want = testkit::HexBytes("00 11 22 33, 44 55 66 77\n 88 99 aa bb cc dd ee ff 5A");
    ASSERT_EQ(want.size(), 17u);
    EXPECT_EQ(want[16], 0x5A);
    std::vector<u8> got = want;
    EXPECT_TRUE(testkit::BytesAre(got, want));
    got[16] = 0x5B;
    const testing::AssertionResult r = testkit::BytesAre(got, want);
    ASSERT_FALSE(r);
    const std::string text = r.message();
    EXPECT_NE(text.find("1 of 17 bytes differ, first at offset 16"), std::string::npos) << text;
    EXPECT_NE(text.find("got  [5B]"), std::string::npos) << text;
    EXPECT_NE(text.find("want  5A"), std::string::npos) << text;
}

// ---------------------------------------------------------------- scheme helpers

using BbmHelpers = BbmFixture;

TEST_F(BbmHelpers, RejectSocketLogsFailsTheSocketAndTellsWhenNoneIsLeft)
{
    Minimal m(params(), 0);
    host().setRunSockets(0x3);
    EXPECT_EQ(m.RejectSocket(1, "first"), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 1);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failReports()[0].address, 0u);
    EXPECT_EQ(m.RejectSocket(0, "last"), 1);
    EXPECT_EQ(host().eventLog(), (std::vector<std::string>{"first", "last"}));
}

TEST_F(BbmHelpers, PageBuffersAreErasedPerSocketAndGoBack)
{
    {
        SocketPageBuffers bufs;
        ASSERT_TRUE(bufs.Allocate(&host(), 40, "no memory"));
        EXPECT_EQ(host().outstandingAllocs(), 4u);
        for (int s = 0; s < kNumSockets; ++s) {
            ASSERT_NE(bufs[s], nullptr);
            for (u32 i = 0; i < 40; ++i)
                ASSERT_EQ(bufs[s][i], 0xFF);
            for (int t = 0; t < s; ++t)
                EXPECT_NE(bufs[s], bufs[t]);
        }
        bufs[2][7] = 0;
        ASSERT_TRUE(bufs.Allocate(&host(), 8, "no memory"));  // the old ones go back first
        EXPECT_EQ(host().outstandingAllocs(), 4u);
        EXPECT_EQ(bufs[2][7], 0xFF);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);

    SocketPageBuffers bufs;
    host().failAllocs(2);
    auto r = host().call([&] { return bufs.Allocate(&host(), 16, "no memory for the table pages"); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "no memory for the table pages");
    EXPECT_TRUE(bufs.empty());
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
