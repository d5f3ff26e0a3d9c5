#include "bbm/format/BBMgr_Voicemate2_1.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Voicemate2_1, "Voicemate2", 0x41, "BBMgr_Voicemate2_1_27")

using Area = VoicemateLayout::Area;

BBMgr_Voicemate2_1::~BBMgr_Voicemate2_1()
{
    dbgprintf("BBMgr_Voicemate2_1: dtor\n");
    m_layout.Release();
}

int BBMgr_Voicemate2_1::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    u32 count = 0;
    if (!SFValueGetPrivate(kLanguageKey, &count, ALG_HERE))
        return 1;
    if (count != 4 && count != 5) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Parameter out of range: Voicemate2 - language cnt ");
        return 1;
    }
    m_LanguageCnt = count;
    if (VoicemateLayout::GeometryCheck(*this, "Voicemate2", 449 + VoicemateLayout::kRegionBlocks * count) != 0)
        return 1;
    VoicemateLayout::Pair pairs[2 + 3 * 5];
    pairs[0] = {80, 81, true, {}};
    pairs[1] = {84, 85, true, {}};
    for (u32 q = 0; q < m_LanguageCnt; ++q)
        VoicemateLayout::RegionPairs(RegionBase(q), pairs + 2 + 3 * q);
    m_layout.PairsSet(pairs, 2 + 3 * m_LanguageCnt);
    if (m_layout.Prepare(*this, Area{88, 128, 128, 128, VoicemateLayout::AREA_FOLD}) != 0)
        return 1;
    LayoutImageBlocksSet(0, 65);
    m_flash_api->SetBlockFlag(kBlockFlagProgram, 65, 1);
    m_flash_api->BlockFlagsCommit();
    for (int s = 0; s < kNumSockets; ++s)
        Place(s);
    return 0;
}

std::string BBMgr_Voicemate2_1::Place(int s)
{
    const u32 D = m_dev_blocks;
    const u32 none = VoicemateLayout::kNoBlock;
    const int dut = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
    std::string text;
    u32* g = m_GroupStart[s];
    g[0] = VoicemateLayout::FirstGoodRun(*this, s, 65, 1);
    u32 next = g[0] == none ? D : g[0] + 1;
    for (u32 k = 1; k <= 7; ++k) {
        g[k] = VoicemateLayout::FirstGoodRun(*this, s, next, 2);
        next = g[k] == none ? D : g[k] + 2;
    }
    g[8] = VoicemateLayout::FirstGoodRun(*this, s, next, 4);
    g[9] = g[8] == none ? none : VoicemateLayout::FirstGoodRun(*this, s, g[8] + 4, 4);
    if (g[9] == none || g[9] + 3 > kGroupsEnd)
        text = AlgFormat("Found too many bad blocks on DUT%d: the group blocks of image blocks 65 to 87 pass block %u \n",
                         dut, kGroupsEnd);

    m_layout.AreasClear(s);
    m_layout.AreaAdd(s, {0, 0, 0, D - 1, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {1, 64, 1, 64, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {65, 65, g[0], 0, VoicemateLayout::AREA_RUN});
    for (u32 k = 0; k < 7; ++k)
        m_layout.AreaAdd(s, {66 + 2 * k, 67 + 2 * k, g[k + 1], 0, VoicemateLayout::AREA_RUN});
    m_layout.AreaAdd(s, {80, 83, g[8], 0, VoicemateLayout::AREA_RUN});
    m_layout.AreaAdd(s, {84, 87, g[9], 0, VoicemateLayout::AREA_RUN});
    m_layout.AreaAdd(s, {88, 128, 128, 128, VoicemateLayout::AREA_FOLD});
    m_layout.AreaAdd(s, {129, 384, 129, 384, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {385, 448, 385, 448, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {449, RegionBase(0) - 1, 449, RegionBase(0) - 1, VoicemateLayout::AREA_SKIP});
    for (u32 q = 0; q < m_LanguageCnt; ++q) {
        const u32 base = RegionBase(q);
        if (!VoicemateLayout::RegionPlace(*this, s, base, m_RegionPair[s][q]) && text.empty())
            text = AlgFormat("Found too many bad blocks on DUT%d: the pairs of language region %u pass block %u \n", dut,
                             q, base + 67);
        m_layout.RegionAreas(s, base, m_RegionPair[s][q]);
    }
    m_layout.PairAt(0).target[s] = g[8] == none ? none : g[8] + 2;
    m_layout.PairAt(1).target[s] = g[9] == none ? none : g[9] + 2;
    return text;
}

int BBMgr_Voicemate2_1::BlockNumTranslate(u32 blk, u32* dev)
{
    m_layout.TranslateAll(*this, blk, dev);
    return 0;
}

int BBMgr_Voicemate2_1::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_layout.PageData(*this, 0, 65, blk, page, mode, buf, info);
}

void BBMgr_Voicemate2_1::NewDevicesNotify()
{
    BadBlockMgr::NewDevicesNotify();
    if (m_layout.HasPages()) {
        m_layout.PagesReset();
        for (int s = 0; s < kNumSockets; ++s) {
            m_layout.StoreAddress(s, 1, 65);
            m_layout.StoreAddress(s, 22, 129);
            m_layout.StoreAddress(s, 24, 385);
            m_layout.StoreAddress(s, 26, 449);
        }
    }
    m_layout.CopiesReset();
    for (int s = 0; s < kNumSockets; ++s)
        Place(s);
}

int BBMgr_Voicemate2_1::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    std::string failText[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        failText[s] = Place(s);
        const u32* g = m_GroupStart[s];
        m_layout.StoreAddress(s, 0, VoicemateLayout::FirstGood(*this, s, 1));
        m_layout.StoreAddress(s, 2, g[0]);
        for (u32 k = 0; k < 7; ++k) {
            m_layout.StoreAddress(s, 2 * k + 3, g[k + 1]);
            m_layout.StoreAddress(s, 2 * k + 4, g[k + 1] + 2);
        }
        m_layout.StoreAddress(s, 17, g[8]);
        m_layout.StoreAddress(s, 18, g[8] + 4);
        m_layout.StoreAddress(s, 19, g[9]);
        m_layout.StoreAddress(s, 20, g[9] + 4);
        m_layout.StoreAddress(s, 21, g[9] + 4);
        m_layout.StoreAddress(s, 23, VoicemateLayout::FirstGood(*this, s, 129));
        m_layout.StoreAddress(s, 25, VoicemateLayout::FirstGood(*this, s, 385));
        m_layout.SealHalf(s, 0);
        for (u32 q = 0; q < m_LanguageCnt; ++q)
            m_layout.RegionEntries(*this, s, q, RegionBase(q), m_RegionPair[s][q]);
        m_layout.SealHalf(s, 1);
        m_layout.StoreBadList(*this, s);
    }
    return m_layout.PowerUp(*this, failText);
}
