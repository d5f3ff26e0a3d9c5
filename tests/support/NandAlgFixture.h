// Shared pieces of the NAND algorithm tests: a probe that opens StdNand's members, small device
// records, a scheme whose answers a test scripts, device-trace helpers, and a fixture that builds
// a simulated programmer from the records and checks at the end that the buffer pool, the host
// memory and the default mark table are as they were.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/BBMgr_Skip.h"
#include "frame/LM_Phapi.h"
#include "nand/StdNand.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/HostRegistration.h"
#include "tests/support/RegistryGuard.h"
#include "tests/support/SimFixture.h"

namespace testkit {

// StdNand with its members and internal sequences open to the tests.
class StdNandProbe : public StdNand {
public:
    using StdNand::StdNand;

    using StdNand::AddressCycleAll;
    using StdNand::CommandCycle;
    using StdNand::m_AleStyle;
    using StdNand::m_BadBlkmarkOffset;
    using StdNand::m_bb_mgr_p;
    using StdNand::m_BBDetection;
    using StdNand::m_BBHandlingType;
    using StdNand::m_BBMarkCompare;
    using StdNand::m_BBMarkCompMask;
    using StdNand::m_BBMarkStyle;
    using StdNand::m_bCheckBBMarkInDataFile;
    using StdNand::m_bFill00InitialBB;
    using StdNand::m_bForceOTPBlankCheck;
    using StdNand::m_bInitialized;
    using StdNand::m_bLegacyAdapter;
    using StdNand::m_BlkBadMax;
    using StdNand::m_bResetBeforeProg;
    using StdNand::m_bResetBeforeRead;
    using StdNand::m_bImageMarksChecked;
    using StdNand::m_bReadDone;
    using StdNand::m_bSafetyIDCheckOff;
    using StdNand::m_FirstCallFlags;
    using StdNand::m_MarkBadResult;
    using StdNand::m_pBadBlockInfoSnapshot;
    using StdNand::m_PreProgEntries;
    using StdNand::m_bSkipFreePages;
    using StdNand::m_bSkipLastFreeSpace;
    using StdNand::m_bUse8BitBadBlockMarking;
    using StdNand::m_bVerifyAfterProg;
    using StdNand::m_ChipECCState;
    using StdNand::m_DataWidth;
    using StdNand::m_DefaultBBScheme;
    using StdNand::m_DevAvailSize;
    using StdNand::m_DevBlocks;
    using StdNand::m_DieAvailEnd;
    using StdNand::m_DieAvailStart;
    using StdNand::m_DieImgEnd;
    using StdNand::m_DieImgStart;
    using StdNand::m_DisabledDutMask;
    using StdNand::m_ErrBitsAllowed;
    using StdNand::m_ImgBlocks;
    using StdNand::m_MainWords;
    using StdNand::m_nand_hw_p;
    using StdNand::m_PageBytes;
    using StdNand::m_PagesPerBlock;
    using StdNand::m_PageWords;
    using StdNand::m_pBlockLastFreeSpaceBgnPage;
    using StdNand::m_pDieInfo;
    using StdNand::m_pinALE;
    using StdNand::m_pinCE;
    using StdNand::m_pinCLE;
    using StdNand::m_pinOE;
    using StdNand::m_pinSE;
    using StdNand::m_pinWE;
    using StdNand::m_pMarkBadCount;
    using StdNand::m_pMarkBadList;
    using StdNand::m_pMarkPageBuf;
    using StdNand::m_pOtpInfo;
    using StdNand::m_pPageFreeStatus;
    using StdNand::m_pPreProgBlocks;
    using StdNand::m_PrimaryBadBlockInfo_p;
    using StdNand::m_ReadyBitMask;
    using StdNand::m_read_timeout;
    using StdNand::m_reset_timeout;
    using StdNand::m_SecondaryBadBlockInfo_p;
    using StdNand::m_pSktReadReg;
    using StdNand::m_SpareWords;
    using StdNand::m_StartBlock;
    using StdNand::m_uSdelayBusyPoll;
    using StdNand::m_VerifyLevelDiv;
    using StdNand::m_WaitStates;

    u32 rawType() const { return m_algo_type; }
    DEVSECTORS* sectors() const { return m_dev_sects; }

    // Built in the buffer pool like the real object.
    template <class... Args>
    static StdNandProbe* Create(Args... args)
    {
        void* mem = LM_Phapi::AlignedBufGet(sizeof(StdNandProbe));
        if (mem == nullptr)
            return nullptr;
        try {
            return new (mem) StdNandProbe(args...);
        } catch (...) {
            LM_Phapi::AlignedBufFree(mem);
            throw;
        }
    }
};
static_assert(sizeof(StdNandProbe) == sizeof(StdNand), "the probe adds no state");

// A scheme whose answers the test sets: translation of chosen blocks, mark style, mark offset,
// disturb handling, pre-programmed blocks, its own mark descriptor and blocks-to-mark lists.
// Other blocks translate as Skip Bad Blocks. It records the power-up and power-down calls.
class ScriptedScheme : public BBMgr_Skip {
public:
    static constexpr u32 kUniqueId = 0xE5;
    struct Script {
        std::map<u32, std::array<u32, 4>> map;
        int style = 0;
        u32 markOffset = 0;
        int disturb = 0;
        u32 preProg = 0;
        // Image blocks of the pre-program list (GetPreProgBlock answers -1 beyond it), and per
        // entry the device block of each socket (an entry without one: the image block itself).
        std::vector<u32> preProgList;
        std::vector<std::array<u32, 4>> preProgDev;
        // Page-data requests the algorithm builds itself (the two trailing words all ones), as
        // handed for page 0; and the block of every page-0 request, in order.
        std::vector<ImagePageInfo> ownRequests;
        std::vector<u32> pageZeroBlocks;
        // Non-empty: the scheme's own mark descriptor.
        std::vector<u16> descriptor;
        // GetBlocksToMarkBad: answer, per-socket lists (a count beyond a list's size is allowed
        // only with a list of that size; countOverride replaces the counts when set).
        int markResult = 2;
        std::array<std::vector<u32>, 4> markLists;
        // The page programmed into the listed blocks: bytes (offset, value) over all ones; and
        // the number of pages it goes to.
        std::vector<std::pair<u32, u8>> markBytes;
        int markPages = 1;
        std::array<int, 4> countOverride{{-1, -1, -1, -1}};
        int reportBadBlockAnswer = 0;
        // Calls in order: "GetBlocksToMarkBad", "NewDevicesNotify", "ReportBadBlock(0x%X,%u)",
        // "ReportBackBadBlock", "PostBadBlockInfo", "BadBlocksReadNotify",
        // "CleanUpGetBlocksToMarkBad".
        std::vector<std::string> calls;
        // The per-block array ReportBackBadBlock was handed, as it was then.
        std::vector<u8> reportedBack;

        // Page-check style: the mark pages of every block (the page of index n, out of range
        // allowed), each compared with all ones unless checkWords names the word of index n
        // (word -> expected value and mask); the analysis answers the sockets with a differing
        // word as bad, plus stopMask << 8 for block stopBlock.
        std::vector<int> checkPages;
        std::map<int, std::map<u32, std::pair<u16, u16>>> checkWords;
        int checkPageCount = -1;  // -1: the list's size
        int stopBlock = -1;
        u16 stopMask = 0;
        // Blocks analysed, in order, and the sockets found bad per block.
        std::vector<std::string> analysed;
        std::map<u32, u8> checkBad;
        // Table style: the table pages (block, page); each analysis keeps the first four words
        // of every socket and answers tableAnswer. With tableDecode, word b of a socket's table
        // page other than 0xFFFF marks block b bad on that socket (into checkBad).
        std::vector<std::pair<int, int>> tablePages;
        int tableAnswer = 1;
        bool tableDecode = false;
        std::vector<std::array<std::array<u16, 4>, 4>> tableWords;
        // BB_GetBadBlockInfo: nonzero fills the array from checkBad (bit s per block).
        int giveInfo = 0;
        // Blocks whose program flag Initialize clears, as a scheme that does not program them.
        std::vector<u32> deselect;
        // Image byte ranges (offset, bytes) Initialize reads as the scheme's own input.
        std::vector<std::pair<u64, u64>> input;
    };
    static Script& script()
    {
        static Script s;
        return s;
    }

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* p) { return ConstructInPool<ScriptedScheme>(p, 0); }
    static bool Query(BB_SUPPORT_QUERY_E q, void** answer)
    {
        return BBSchemeQueryAnswer(q, answer, "Scripted Scheme", kUniqueId, "ScriptedScheme", Construct);
    }

    int Initialize() override
    {
        const int r = BBMgr_Skip::Initialize();
        if (r != 0 || script().deselect.empty())
            return r;
        for (u32 b : script().deselect)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
        m_flash_api->BlockFlagsCommit();
        for (const auto& range : script().input)
            ImageBytesReadAsInput(range.first, range.second);
        return r;
    }
    int BlockNumTranslate(u32 blk, u32* dev) override
    {
        const auto it = script().map.find(blk);
        if (it == script().map.end())
            return BBMgr_Skip::BlockNumTranslate(blk, dev);
        std::copy(it->second.begin(), it->second.end(), dev);
        return 0;
    }
    u32 GetBadBlockMarkOffset() override { return script().markOffset; }
    int BB_QueryStyle() override { return script().style; }
    int BBMDisturbBlankCheck() override { return script().disturb; }
    u32 GetNumBlocksPreProg() override { return script().preProg; }
    int GetPreProgBlock(u32 n, u32* dev) override
    {
        if (n >= script().preProgList.size())
            return -1;
        for (int s = 0; s < 4; ++s)
            dev[s] = n < script().preProgDev.size() ? script().preProgDev[n][s] : script().preProgList[n];
        return static_cast<int>(script().preProgList[n]);
    }
    // Past the blocks Skip programs the page comes from the request's own window, which holds
    // just that block (the pre-program step's image block, or its all-ones block past the
    // image); the other blocks as Skip gives them.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override
    {
        if (page == 0) {
            script().pageZeroBlocks.push_back(blk);
            if (info.HostFields[3] == 0xFFFFFFFFu)
                script().ownRequests.push_back(info);
        }
        if (blk < NumBlocksProgGet())
            return BBMgr_Skip::PageDataGet(blk, page, mode, buf, info);
        mode = DATA_MODE_GANG;
        const u64 at = static_cast<u64>(page) * m_page_sz_bytes;
        const bool fits = info.BufStart != nullptr && info.BufLast >= info.BufStart &&
                          at + m_page_sz_bytes <= static_cast<u64>(info.BufLast - info.BufStart) + 1;
        for (int s = 0; s < 4; ++s)
            buf[s] = fits ? info.BufStart + at : nullptr;
        return 0;
    }
    int HasSpecialBBmark() override { return script().descriptor.empty() ? 0 : 1; }
    BBMarkDescriptor* GetSpecialBBmark() override
    {
        return script().descriptor.empty() ? nullptr : script().descriptor.data();
    }
    int GetBlocksToMarkBad(int* counts, u32** lists, u8* pageData, int* pages) override
    {
        script().calls.emplace_back("GetBlocksToMarkBad");
        for (int s = 0; s < 4; ++s) {
            auto& l = script().markLists[s];
            counts[s] = script().countOverride[s] >= 0 ? script().countOverride[s] : static_cast<int>(l.size());
            lists[s] = l.empty() ? nullptr : l.data();
        }
        for (const auto& b : script().markBytes)
            pageData[b.first] = b.second;
        *pages = script().markPages;
        return script().markResult;
    }
    void CleanUpGetBlocksToMarkBad(int* counts, u32** lists) override
    {
        script().calls.emplace_back("CleanUpGetBlocksToMarkBad");
        for (int s = 0; s < 4; ++s) {
            counts[s] = 0;
            lists[s] = nullptr;
        }
    }
    void NewDevicesNotify() override
    {
        script().calls.emplace_back("NewDevicesNotify");
        BBMgr_Skip::NewDevicesNotify();
    }
    int ReportBadBlock(u16 mask, u32 blk) override
    {
        script().calls.push_back("ReportBadBlock(0x" + hex(mask) + "," + std::to_string(blk) + ")");
        const int r = BBMgr_Skip::ReportBadBlock(mask, blk);
        return script().reportBadBlockAnswer != 0 ? script().reportBadBlockAnswer : r;
    }
    int ReportBackBadBlock(u8* info) override
    {
        script().calls.emplace_back("ReportBackBadBlock");
        script().reportedBack.assign(info, info + m_dev_blocks);
        return 0;
    }
    int PostBadBlockInfo() override
    {
        script().calls.emplace_back("PostBadBlockInfo");
        return BBMgr_Skip::PostBadBlockInfo();
    }
    int BadBlocksReadNotify() override
    {
        script().calls.emplace_back("BadBlocksReadNotify");
        return BBMgr_Skip::BadBlocksReadNotify();
    }

    int BB_MarkGetNumPages(int) override
    {
        return script().checkPageCount >= 0 ? script().checkPageCount : static_cast<int>(script().checkPages.size());
    }
    int BB_MarkQueryPage(int n, int blk, int& page, u16* expect, u16* mask) override
    {
        (void)blk;
        page = n < static_cast<int>(script().checkPages.size()) ? script().checkPages[static_cast<size_t>(n)] : 0;
        for (u32 w = 0; w < m_page_size + m_spare_sz; ++w) {
            expect[w] = 0xFFFF;
            mask[w] = 0;
        }
        const auto words = script().checkWords.find(n);
        if (words != script().checkWords.end())
            for (const auto& w : words->second) {
                expect[w.first] = w.second.first;
                mask[w.first] = w.second.second;
            }
        return 0;
    }
    int BB_MarkAnalyzePageResult(int n, int blk, u16* data) override
    {
        script().analysed.push_back(std::to_string(blk) + "/" + std::to_string(n));
        u16 bad = 0;
        for (u32 w = 0; w < m_page_size + m_spare_sz; ++w)
            bad = static_cast<u16>(bad | (data[w] & 0xF));
        if (bad != 0)
            script().checkBad[static_cast<u32>(blk)] |= static_cast<u8>(bad);
        return bad | (blk == script().stopBlock ? script().stopMask << 8 : 0);
    }
    int BB_TableGetNumPages() override { return static_cast<int>(script().tablePages.size()); }
    int BB_TableQueryPage(int n, int& blk, int& page) override
    {
        blk = script().tablePages.at(static_cast<size_t>(n)).first;
        page = script().tablePages.at(static_cast<size_t>(n)).second;
        return 0;
    }
    int BB_TableAnalyzeResult(int, u16** data) override
    {
        std::array<std::array<u16, 4>, 4> first{};
        for (int s = 0; s < 4; ++s)
            for (int w = 0; w < 4; ++w)
                first[s][w] = data[s][w];
        script().tableWords.push_back(first);
        if (script().tableDecode)
            for (int s = 0; s < 4; ++s)
                for (u32 b = 0; b < m_dev_blocks; ++b)
                    if (data[s][b] != 0xFFFF)
                        script().checkBad[b] |= static_cast<u8>(1u << s);
        return script().tableAnswer;
    }
    int BB_GetBadBlockInfo(u8* info) override
    {
        if (script().giveInfo == 0)
            return 0;
        for (u32 b = 0; b < m_dev_blocks; ++b) {
            const auto it = script().checkBad.find(b);
            info[b] = it == script().checkBad.end() ? 0 : it->second;
        }
        return script().giveInfo;
    }

private:
    static std::string hex(unsigned v)
    {
        char t[16];
        std::snprintf(t, sizeof t, "%X", v);
        return t;
    }
};

using Cycle = sim::NandDevice::Cycle;
using CycleKind = sim::NandDevice::CycleKind;

// x16, 8 blocks of 4 pages, 1024 main + 32 spare words, address style 2, two-cycle read, codes
// 0x98/0xB1, one die, factory mark in spare word 0.
inline DEVPARMS smallParms()
{
    DEVPARMS p{};
    p.AdapterNum = 733;
    p.MfrCode = 0x98;
    p.DevCode = 0xB1;
    p.DataWidth = 16;
    p.DevSizeWords = 8 * 4 * 1056;
    p.NumSectors = 8;
    p.SupplyLevel1 = 190;
    p.SupplyLevel2 = 900;
    p.SupplyLevel3 = 170;
    p.EraseTimeout = 10000;
    p.ProgTimeout = 1000;
    p.BBMarkOption = BBMARKOPT_WORD_VALID | 0;
    p.AccessFlags = ACCESS_TWO_CYCLE_READ;
    return p;
}

inline StdNandParamsPins smallParams()
{
    StdNandParamsPins a{};
    a.NumBlocks = 8;
    a.NumImageBlocks = 8;
    a.PagesPerBlock = 4;
    a.BlkBadMax = 2;
    a.MainWordsPerPage = 1024;
    a.SpareWordsPerPage = 32;
    a.AleStyle = 2;
    a.ReadTimeout = 3500;
    a.ResetTimeout = 5000;
    a.PinWE = PIN_WE;
    a.PinOE = PIN_A27;
    a.PinALE = PIN_A28;
    a.PinCLE = PIN_A29;
    a.PinCE = PIN_CE;
    a.PinSE = PIN_NONE;
    return a;
}

// The commands in a trace, in order.
inline std::vector<u16> commands(const std::vector<Cycle>& trace)
{
    std::vector<u16> c;
    for (const Cycle& x : trace)
        if (x.kind == CycleKind::Command)
            c.push_back(x.value);
    return c;
}

// The address bytes that follow the first command cmd of a trace, up to the next command.
inline std::vector<u16> addressesAfter(const std::vector<Cycle>& trace, u16 cmd)
{
    std::vector<u16> a;
    auto it = std::find(trace.begin(), trace.end(), Cycle{CycleKind::Command, cmd});
    if (it == trace.end())
        return a;
    for (++it; it != trace.end() && it->kind != CycleKind::Command; ++it)
        if (it->kind == CycleKind::Address)
            a.push_back(it->value);
    return a;
}

inline size_t countOf(const std::vector<Cycle>& trace, CycleKind kind)
{
    return static_cast<size_t>(
        std::count_if(trace.begin(), trace.end(), [kind](const Cycle& c) { return c.kind == kind; }));
}

}  // namespace testkit

class NandAlgFixture : public SimFixture {
protected:
    NandAlgFixture() : parms(testkit::smallParms()), params(testkit::smallParams()) {}

    // Runs before the programmer is built: tests adjust the records and the programmer here.
    virtual void configure() {}
    // The records of a test geometry; the simulated devices follow the records.
    void useGeometry(const testkit::Geometry& g)
    {
        parms = g.parms;
        params = g.params;
    }
    // The simulated devices: the records' geometry and codes, with a long cycle trace.
    virtual sim::NandConfig deviceConfig() const
    {
        sim::NandConfig c = sim::NandConfig::fromDeviceRecords(parms, params);
        c.traceCapacity = 8192;
        return c;
    }
    sim::ProgrammerConfig programmerConfig() const override { return config; }

    void SetUp() override
    {
        std::copy(std::begin(default_BBmark_16bitsmallpage), std::end(default_BBmark_16bitsmallpage),
                  m_savedMarkTable);
        testkit::ScriptedScheme::script() = testkit::ScriptedScheme::Script();
        configure();
        config.device = deviceConfig();
        SimFixture::SetUp();
        ASSERT_EQ(LM_Phapi::BufPoolCount, 0u);
        m_registration.emplace(&host());
        host().setFeature("Bad block handling type", 1);
    }

    void TearDown() override
    {
        destroy();
        EXPECT_EQ(LM_Phapi::BufPoolCount, 0u) << "buffer pool blocks not returned";
        while (LM_Phapi::BufPoolCount > 0)
            LM_Phapi::AlignedBufFree(nullptr);
        m_registration.reset();
        std::copy(std::begin(m_savedMarkTable), std::end(m_savedMarkTable), default_BBmark_16bitsmallpage);
        m_registry.reset();
        SimFixture::TearDown();
    }

    // The algorithm from the fixture's records (pin parameter set, five zeros), with the host
    // handed over as the start-up exchange does.
    testkit::StdNandProbe* create(bool use8BitMarking = false)
    {
        alg = testkit::StdNandProbe::Create(&parms, nullptr, static_cast<DEVSECTORS*>(nullptr), &params, 0u, 0u, 0u,
                                            0u, 0u, use8BitMarking);
        if (alg != nullptr)
            alg->ProgApiPtrSet(&host());
        return alg;
    }
    // Created and initialized; the test fails when Initialize raises.
    testkit::StdNandProbe* ready()
    {
        create();
        const auto r = initialize();
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
        return alg;
    }
    sim::CallResult<void> initialize() { return host().call([&] { alg->Initialize(); }); }
    void destroy()
    {
        if (alg != nullptr)
            KvAlgorithm::AlgorithmDestruct(alg->AsKv());
        alg = nullptr;
    }

    // Supplies applied, drivers on, write protect high: the devices take cycles.
    void powerUp()
    {
        host().Supply1Set(190, 0);
        host().Supply3Set(170, 0);
        host().Supply2Set(900, 1);
        host().DriversEnable(1);
        host().PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
    }
    // Powered, with the chip enable low, every trace empty.
    void selectDevices()
    {
        powerUp();
        host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
        for (int s = 0; s < 4; ++s)
            if (device(s) != nullptr) {
                device(s)->setTrace(true);
                device(s)->clearTrace();
            }
    }

    // The scheme of the tests that script their answers, selected by the setting.
    void useScriptedScheme()
    {
        // Registered once per test: the guard puts the registry back as it was before.
        if (!m_registry) {
            m_registry.emplace();
            BadBlockMgr::AddBBScheme(testkit::ScriptedScheme::Query);
        }
        host().setFeature("Bad block handling type", testkit::ScriptedScheme::kUniqueId);
    }

    sim::NandDevice* device(int s) { return programmer().device(s); }
    std::vector<testkit::Cycle> trace(int s) { return device(s)->traceLog(); }

    const sim::RaisedError& lastError() { return host().errors().back(); }

    DEVPARMS parms;
    StdNandParamsPins params;
    sim::ProgrammerConfig config;
    testkit::StdNandProbe* alg = nullptr;
    testkit::DebugCapture debug;

private:
    BBMarkDescriptor m_savedMarkTable[DEFAULT_BBMARK_POSITIONS + 1] = {};
    std::optional<testkit::RegistryGuard> m_registry;
    std::optional<testkit::HostRegistration> m_registration;
};
