#include "bbm/format/BBMgr_Voicemate2.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Voicemate2, "Voicemate2", 0x33, "BBMgr_Voicemate2")

using Area = VoicemateLayout::Area;

BBMgr_Voicemate2::~BBMgr_Voicemate2()
{
    dbgprintf("BBMgr_Voicemate2: dtor\n");
    m_layout.Release();
}

int BBMgr_Voicemate2::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (VoicemateLayout::GeometryCheck(*this, "Voicemate2", kMinBlocks) != 0)
        return 1;
    VoicemateLayout::Pair pairs[1 + 3 * kRegions];
    pairs[0] = {79, 80, true, {}};
    for (u32 q = 0; q < kRegions; ++q)
        VoicemateLayout::RegionPairs(RegionBase(q), pairs + 1 + 3 * q);
    m_layout.PairsSet(pairs, 1 + 3 * kRegions);
    if (m_layout.Prepare(*this, Area{82, 192, 192, 192, VoicemateLayout::AREA_FOLD}) != 0)
        return 1;
    // Page 0 of image block 65 is the management page, whatever the image holds there.
    LayoutImageBlocksSet(0, 65);
    m_flash_api->SetBlockFlag(kBlockFlagProgram, 65, 1);
    m_flash_api->BlockFlagsCommit();
    for (int s = 0; s < kNumSockets; ++s)
        Place(s);
    return 0;
}

std::string BBMgr_Voicemate2::Place(int s)
{
    const u32 D = m_dev_blocks;
    const int dut = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
    std::string text;
    u32* g = m_GroupStart[s];
    u32 next = 65;
    for (u32 k = 0; k < 7; ++k) {
        g[k] = VoicemateLayout::FirstGoodRun(*this, s, next, 2);
        next = g[k] == VoicemateLayout::kNoBlock ? D : g[k] + 2;
    }
    g[7] = VoicemateLayout::FirstGoodRun(*this, s, next, 3);
    if (g[7] == VoicemateLayout::kNoBlock || g[7] + 2 > kGroupsEnd)
        text = AlgFormat("Found too many bad blocks on DUT%d: the group blocks of image blocks 65 to 81 pass block %u \n",
                         dut, kGroupsEnd);

    m_layout.AreasClear(s);
    m_layout.AreaAdd(s, {0, 0, 0, D - 1, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {1, 64, 1, 64, VoicemateLayout::AREA_SKIP});
    for (u32 k = 0; k < 7; ++k)
        m_layout.AreaAdd(s, {65 + 2 * k, 66 + 2 * k, g[k], 0, VoicemateLayout::AREA_RUN});
    m_layout.AreaAdd(s, {79, 81, g[7], 0, VoicemateLayout::AREA_RUN});
    m_layout.AreaAdd(s, {82, 192, 192, 192, VoicemateLayout::AREA_FOLD});
    m_layout.AreaAdd(s, {193, 448, 193, 448, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {449, 512, 449, 512, VoicemateLayout::AREA_SKIP});
    m_layout.AreaAdd(s, {513, D - 1525, 513, D - 1525, VoicemateLayout::AREA_SKIP});
    for (u32 q = 0; q < kRegions; ++q) {
        const u32 base = RegionBase(q);
        if (!VoicemateLayout::RegionPlace(*this, s, base, m_RegionPair[s][q]) && text.empty())
            text = AlgFormat("Found too many bad blocks on DUT%d: the pairs of language region %u pass block %u \n", dut,
                             q, base + 67);
        m_layout.RegionAreas(s, base, m_RegionPair[s][q]);
    }
    m_layout.AreaAdd(s, {D - 330, D - 1, D - 330, D - 1, VoicemateLayout::AREA_SKIP});
    m_layout.PairAt(0).target[s] = g[7] == VoicemateLayout::kNoBlock ? g[7] : g[7] + 2;
    return text;
}

int BBMgr_Voicemate2::BlockNumTranslate(u32 blk, u32* dev)
{
    m_layout.TranslateAll(*this, blk, dev);
    return 0;
}

int BBMgr_Voicemate2::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_layout.PageData(*this, 0, 65, blk, page, mode, buf, info);
}

void BBMgr_Voicemate2::NewDevicesNotify()
{
    BadBlockMgr::NewDevicesNotify();
    if (m_layout.HasPages()) {
        m_layout.PagesReset();
        for (int s = 0; s < kNumSockets; ++s) {
            m_layout.StoreAddress(s, 1, 65);
            m_layout.StoreAddress(s, 19, 193);
            m_layout.StoreAddress(s, 21, 449);
            m_layout.StoreAddress(s, 23, 513);
            m_layout.StoreAddress(s, 24, m_dev_blocks - 330);
            m_layout.StoreAddress(s, 25, m_dev_blocks);
        }
    }
    m_layout.CopiesReset();
    for (int s = 0; s < kNumSockets; ++s)
        Place(s);
}

int BBMgr_Voicemate2::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    std::string failText[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        failText[s] = Place(s);
        const u32* g = m_GroupStart[s];
        m_layout.StoreAddress(s, 0, VoicemateLayout::FirstGood(*this, s, 1));
        for (u32 k = 0; k < 7; ++k) {
            m_layout.StoreAddress(s, 2 * k + 2, g[k]);
            m_layout.StoreAddress(s, 2 * k + 3, g[k] + 2);
        }
        m_layout.StoreAddress(s, 16, g[7]);
        m_layout.StoreAddress(s, 17, g[7] + 3);
        m_layout.StoreAddress(s, 18, g[7] + 3);
        m_layout.StoreAddress(s, 20, VoicemateLayout::FirstGood(*this, s, 193));
        m_layout.StoreAddress(s, 22, VoicemateLayout::FirstGood(*this, s, 449));
        m_layout.SealHalf(s, 0);
        for (u32 q = 0; q < kRegions; ++q)
            m_layout.RegionEntries(*this, s, q, RegionBase(q), m_RegionPair[s][q]);
        m_layout.SealHalf(s, 1);
        m_layout.StoreBadList(*this, s);
    }
    return m_layout.PowerUp(*this, failText);
}
