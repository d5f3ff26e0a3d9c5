// What every scheme file gives its scheme: the query answers, construction in the buffer pool and
// the block given back, the destructor lines, and the base checks running before (or, for the
// schemes that drop them, instead of) the scheme's own bad-block rules; construction in the pool
// only through ConstructInPool, and objects that leave the pool to the algorithm.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bbm/BBMgr_None.h"
#include "bbm/BBMgr_Skip.h"
#include "bbm/BBSchemeList.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Q = BadBlockMgr::BB_SUPPORT_QUERY_E;

// Schemes that keep no base rules: block 0 bad does not reject a socket.
const u32 kSchemesWithoutBaseChecks[] = {0x00, 0x8C};
// Schemes for 8-bit large-page devices only (64 spare words, or 8 bits wide, or a boot area that
// follows from a page geometry this module's device does not have): they run on the x8-2k device.
const u32 kSchemesForLargePage8Bit[] = {0x58, 0x5E, 0x6B, 0x96, 0x7F, 0xA9, 0xB8, 0x54};
// Schemes that copy a boot record from the image's fourth-last device block at Initialize: they
// run on a device of kBootRecordBlocks blocks whose image holds the record there.
const u32 kSchemesWithBootRecord[] = {0x86};
constexpr u32 kBootRecordBlocks = 16;
// Schemes whose own ReportBadBlock fails a socket with block 0 bad (reading, at block 0's page
// field 0x800), before the base checks could see the block listed.
const u32 kSchemesFailingBlock0AtReport[] = {0x58};
// Schemes whose structures follow areas of fixed size (boot images below a partition) or end
// with the image (XSR numbers its control blocks from the RBA start: its image ends where the
// reserved area does; WSP patches its tables into the image's last two blocks; Motorola NAND
// counts its table blocks from the image's end): their image covers the device.
const u32 kSchemesForWholeImage[] = {0x8D, 0xAC, 0x94, 0xAE};
// Schemes built with the factory mark at a spare word of their own (the others keep the
// algorithm's): the scheme and its word.
const std::pair<u32, u32> kSchemesWithMarkOffset[] = {{0x10, 2}};

u32 markOffsetOf(u32 id)
{
    for (const auto& e : kSchemesWithMarkOffset)
        if (e.first == id)
            return e.second;
    return 0;
}
// Schemes whose fixed layout needs more than 1024 blocks: they run on x16-2048, the image's size
// (one block) given, so that the blocks they copy from the image lie beyond its end.
const u32 kSchemesFor2048Blocks[] = {0x33, 0x41};

template <size_t N>
bool listed(const u32 (&ids)[N], u32 id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool keepsBaseChecks(u32 id) { return !listed(kSchemesWithoutBaseChecks, id); }

// Schemes whose mark offset is the "Bad Block Marker Offset" setting as it is (7 here).
const u32 kSchemesTakingMarkOffsetSetting[] = {0xC5};

// Destructor lines of their own form.
const char* const kOtherDtorLines[] = {"BBMgr_QMP_spBBM Destruct()\n", "BBMgrDatalight_v41 Destruct()\n",
                                      "BBMgrDatalight_v41_OMAP Destruct()\n", "BBMgrDatalight_v33_BCM5892 Destruct()\n"};

// "<Class>: dtor\n", or with a tab after the colon, or one of kOtherDtorLines.
bool isDtorLine(const std::string& line)
{
    if (std::find(std::begin(kOtherDtorLines), std::end(kOtherDtorLines), line) != std::end(kOtherDtorLines))
        return true;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos)
        return false;
    const std::string rest = line.substr(colon + 1);
    if (rest != " dtor\n" && rest != "\tdtor\n")
        return false;
    return std::all_of(line.begin(), line.begin() + static_cast<long>(colon),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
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
    // The settings the schemes need to initialize on this device: one partition over the whole
    // device for the multiple-partition schemes (blocks) and the partition-skip schemes (pages),
    // an image of one block for the schemes that copy its first block, the mark offset of the
    // special-mark scheme, the FDM partitions, an empty required-good area, a private area, the
    // fixed partitions' limits and a reserved area for the replacement schemes.
    void SetUp() override
    {
        BbmFixture::SetUp();
        SetPartitionKeys(host(), {{0, 1023, 1000}});
        SetPartitionKeys(host(), {{0, 1023, 1000}}, "IMP");
        // The counted form: one partition, keys numbered from 0, no data offset.
        host().setFeature("QMP Max Partitions", 1);
        host().setFeature("QMP Data Offset", 0);
        SetPartitionKeys(host(), {{0, 1023, 1000}}, "QMP", 1, 0);
        host().setFeature("Bad Block Marker Offset", 7);
        host().setFeature("Required good block area: Start block", 0);
        host().setFeature("Required good block area: Number of blocks", 0);
        host().setFeature("Blocks of Private Area", 100);
        const Geometry& g = geometry("x16");
        const u32 pages = g.pagesPerBlock();
        host().setFeature("SMP Partition Number", 1);
        SetPartitionKeys(host(), {{0, g.blocks() * pages - 1, 1000 * pages}}, "SMP", 1);
        host().setImage(std::vector<u8>(g.blockBytes(), 0x5A));
        // The MTD partitions: partition 0 at block 0 with the image's 64 blocks of data.
        host().setFeature("Partition 0 Physical Start", 0);
        host().setFeature("Partition 0 Data Size", 64 * g.pagesPerBlock() * g.mainItems() * g.itemBytes());
        // The user-data image size for the schemes that check it against their room.
        host().setParamText(18, std::to_string(g.blockBytes()));
        host().setFeature("PMP: BootCode Parition MaxBB", 4);
        host().setFeature("PMP: Tokens Parition MaxBB", 8);
        host().setFeature("PMP: Tokens Parition Physical Block starts", 16);
        host().setFeature("PMP: OS Image Parition Physical Block starts", 64);
        // The FDM layout: two code partitions and a one-region file system without logical blocks.
        const u32 mtk[3][4] = {{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 256, 0, 0}};
        for (u32 n = 0; n < 16; ++n) {
            const std::string head = "MTK Partition " + std::to_string(n + 1) + " ";
            const char* const kinds[4] = {"Start", "Size", "CodeFlag", "MFlag"};
            for (int k = 0; k < 4; ++k)
                host().setFeature(head + kinds[k], n < 3 ? mtk[n][k] : (k == 0 ? 0xFFFFFFFFu : 1u));
            // The FDM 4.5 form: MRFlag as MFlag, no reserved spans.
            host().setFeature(head + "MRFlag", n < 3 ? mtk[n][3] : 1u);
            host().setFeature(head + "Max blocks", 0);
        }
        host().setFeature("Version", 2);
        host().setFeature("Feature set", 0);
        // The WCT form (Feature set mode 0): one partition from block 0, no file system.
        host().setFeature("Max Partitions", 1);
        host().setFeature("FielSystem Start Block", 0xFFFFFFFFu);
        // A reserved area of the last 24 blocks for the replacement-area schemes.
        for (const auto& kv : std::vector<std::pair<const char*, u32>>{{"Unlocked area: Start block", 13},
                                                                       {"RBA area: Number of blocks", 24},
                                                                       {"RBA area: Start block", 1000},
                                                                       {"UBA area: Start block", 0},
                                                                       {"OS: Start block", 0},
                                                                       {"OS: Number of blocks", 0},
                                                                       {"LPCB location in image file", 0},
                                                                       {"BootCode SizeBlock", 2},
                                                                       {"NumOfPartEntry", 0},
                                                                       {"EPIAID", 1},
                                                                       {"EPIASize", 0}})
            host().setFeature(kv.first, kv.second);
        // The WSP tables: 22 replacements and the two table blocks in the last 24 blocks, one mask
        // bit per device block.
        host().setFeature("Bad Block Table Size", 22);
        host().setFeature("Bit Mask Table Size", 128);
        // The PocketMory partitions: 1 at 0-3, the TOC at 4-7, pairs at 8-15, units at 16-31,
        // context blocks 32-35, the reserve 36-59 and units from 60 to the device's end.
        const u32 pocket[7][3] = {{0, 3, 4}, {4, 7, 1}, {8, 15, 4}, {16, 31, 12}, {32, 35, 4}, {36, 59, 24}, {60, 1023, 960}};
        for (u32 n = 0; n < 7; ++n) {
            const std::string head = "PocketMory " + std::to_string(n + 1) + " ";
            host().setFeature(head + "Start", pocket[n][0]);
            host().setFeature(head + "End", pocket[n][1]);
            host().setFeature(head + "Length", pocket[n][2]);
            host().setFeature(head + "Option", 0);
        }
        // The Monahans reserved area: the last 16 blocks.
        host().setFeature("MON: Number of Reserved blocks", 16);
        // The Lexmark reserved area: the last 16 blocks, and the IDs its table carries.
        host().setFeature("Lex: Number of Reserved blocks", 16);
        host().setFeature("Lex: Manufactory ID", 0xEC);
        host().setFeature("Lex: Device ID", 0x75);
        host().setFeature("Voicemate2 - language cnt", 4);
    }

    // This module's device (16-bit, 1024 blocks of 64 pages of 1024 + 32 words), or for the
    // schemes of large-page 8-bit devices x8-2k; an image of 64 blocks.
    BB_SCHEME_PARAMS deviceParams()
    {
        const bool x8 = listed(kSchemesForLargePage8Bit, GetParam().id);
        if (GetParam().id == 0xB1)
            return bootRecordParams();
        if (GetParam().id == 0xB7)
            return mapRecordParams();
        if (listed(kSchemesFor2048Blocks, GetParam().id)) {
            host().setParamText(18, std::to_string(geometry("x16-2048").blockBytes()));
            BB_SCHEME_PARAMS p = schemeParams(geometry("x16-2048"), &host());
            p.img_blocks = 64;
            return p;
        }
        BB_SCHEME_PARAMS p = schemeParams(geometry(x8 ? "x8-2k" : "x16"), &host());
        p.img_blocks = listed(kSchemesForWholeImage, GetParam().id) ? p.dev_blocks : 64;
        if (listed(kSchemesWithBootRecord, GetParam().id)) {
            const Geometry& g = geometry("x16");
            p.dev_blocks = p.img_blocks = kBootRecordBlocks;
            p.blk_bad_max = 4;
            std::vector<u8> image(static_cast<size_t>(g.blockBytes()) * kBootRecordBlocks, 0xFF);
            const u8 signature[4] = {0xB1, 0xB1, 0x0D, 0x40};
            u8* const record = image.data() + static_cast<size_t>(g.blockBytes()) * (kBootRecordBlocks - 4);
            std::copy(std::begin(signature), std::end(signature), record);
            // Every entry's kind "not in use" (FF 00 00 00 at page byte 100 + 48k, 16 more from
            // entry 9 on, behind the first chunk's spare bytes).
            for (u32 k = 0; k < 16; ++k)
                std::fill_n(record + 100 + 48 * k + (k >= 9 ? 16 : 0) + 1, 3, u8{0});
            host().setImage(image);
        }
        return p;
    }

    // The boot-record scheme of 4096 + 224-byte pages: 16 blocks of 4 pages, at most 4 bad, and an
    // image whose block 12 starts with the record's signature (its entries of kind 0 name block 0).
    BB_SCHEME_PARAMS bootRecordParams()
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry("x8-4k-224"), &host());
        p.dev_blocks = p.img_blocks = 16;
        p.pages_per_blk = 4;
        p.blk_bad_max = 4;
        std::vector<u8> image(16 * 4 * 4320, 0x00);
        const u8 signature[4] = {0xB1, 0xB1, 0x0D, 0x40};
        std::copy(signature, signature + 4, image.begin() + 12 * 4 * 4320);
        host().setImage(image);
        return p;
    }

    // The map-record scheme of 4096 + 224-byte pages in blocks of 128 pages, its table partition
    // (default start 64) as long as the device leaves in front of the default reserve of 208 blocks.
    BB_SCHEME_PARAMS mapRecordParams()
    {
        host().setFeature("SPWT:Table Partition Block Number", 1024 - 208 - 64);
        BB_SCHEME_PARAMS p = schemeParams(geometry("x8-4k-224"), &host());
        p.img_blocks = 1024;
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
    EXPECT_LT(at, reinterpret_cast<uintptr_t>(LM_Phapi::BufPoolMem) + LM_Phapi::kBufPoolSize);
    EXPECT_EQ(scheme->GetBadBlockMarkOffset(),
              listed(kSchemesTakingMarkOffsetSetting, GetParam().id) ? 7u : markOffsetOf(GetParam().id));

    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
    // Each class of the chain names itself, the base last (one scheme has a tab after the colon).
    ASSERT_GE(debug.pieces().size(), 2u) << debug.all();
    for (const std::string& line : debug.pieces())
        EXPECT_TRUE(isDtorLine(line)) << line;
    EXPECT_EQ(debug.pieces().back(), "BadBlockMgr: dtor\n");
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
    const bool atReport = listed(kSchemesFailingBlock0AtReport, GetParam().id);
    if (rejected) {
        EXPECT_EQ(host().failReports().front().socket, 0);
        EXPECT_EQ(host().failReports().front().address, atReport ? 0x800u : 0u);
        EXPECT_EQ(std::find(host().eventLog().begin(), host().eventLog().end(), "Block 0 is bad on Skt4") !=
                      host().eventLog().end(),
                  !atReport);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, SchemeShape, testing::ValuesIn(registered()),
                         [](const testing::TestParamInfo<Registered>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Id0x%02X", static_cast<unsigned>(info.param.id));
                             return std::string(name);
                         });

// ---------------------------------------------------------------- pool and destruction

using BbmLifetime = BbmFixture;

TEST_F(BbmLifetime, DeleteObjRunsTheDestructorsAndReturnsThePoolBlock)
{
    BB_SCHEME_PARAMS p = params();
    const u32 pool = LM_Phapi::BufPoolCount;
    struct Case {
        BadBlockMgr::BBSchemeCtor ctor;
        const char* dtor;
    };
    for (const Case& c : {Case{BBMgr_Skip::Construct, "BBMgr_Skip: dtor\n"}, Case{BBMgr_None::Construct, "BBMgr_None: dtor\n"}}) {
        BadBlockMgr* scheme = c.ctor(&p);
        ASSERT_NE(scheme, nullptr);
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scheme), LM_Phapi::BufPoolEntries[pool]);
        ASSERT_EQ(scheme->Initialize(), 0);
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{c.dtor, "BadBlockMgr: dtor\n"}));
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
    }
}

TEST_F(BbmLifetime, ExhaustedPoolAnswersNullWithoutHostAndRaisesWithOne)
{
    BB_SCHEME_PARAMS p = params();
    void* filler = LM_Phapi::AlignedBufGet(LM_Phapi::kBufPoolSize - 64);
    ASSERT_NE(filler, nullptr);

    LM_Phapi::LMRegisterAPI(nullptr);
    DebugCapture debug;
    EXPECT_EQ(BBMgr_Skip::Construct(&p), nullptr);
    EXPECT_EQ(BBMgr_None::Construct(&p), nullptr);
    EXPECT_NE(debug.all().find("Error at LM_Phapi.cpp"), std::string::npos);

    LM_Phapi::LMRegisterAPI(&host());
    auto r = host().call([&] { return BBMgr_Skip::Construct(&p); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 31u);
    LM_Phapi::AlignedBufFree(filler);
}

// Whether a pool new-expression of T from the 14 construction values compiles here.
template <class T, class = void>
struct PoolNewExpression : std::false_type {};
template <class T>
struct PoolNewExpression<T, std::void_t<decltype(new (BadBlockMgr::ALIGNED_BUF_POOL)
                                                     T(0u, 0u, 0u, 0u, 0u, 0u, nullptr, u8{0}, 0u, 0u, 0u, 0u, 0u, 0u))>>
    : std::true_type {};

TEST(BbmLifetimeRules, NoPoolNewExpressionOutsideConstructInPool)
{
    // The pool allocation answers NULL on an exhausted pool without a host, and it may raise:
    // a new-expression would construct the object at NULL. Only ConstructInPool, which checks
    // the answer, reaches it.
    EXPECT_FALSE(PoolNewExpression<BBMgr_Skip>::value);
    EXPECT_FALSE(PoolNewExpression<BBMgr_None>::value);
}

TEST(BbmFootprint, SkipObjectLeavesThePoolToTheAlgorithm)
{
    // The pool also holds the algorithm object and the controller object.
    EXPECT_LE(sizeof(BBMgr_Skip), 256u);
    EXPECT_LE(sizeof(BBMgr_None), 256u);
    EXPECT_EQ(sizeof(BBMgr_Skip), sizeof(BadBlockMgr));
}

}  // namespace
