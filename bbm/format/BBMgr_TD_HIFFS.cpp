#include "bbm/format/BBMgr_TD_HIFFS.h"

#include <cstring>
#include <string>

#include "bbm/BBHostBuffer.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/replace/ReservedArea.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_TD_HIFFS, "MTK_MTD_MP", 0xD6, "BBMgr_TD_HIFFS")

namespace {

constexpr int kProgramFlag = 1;
constexpr u8 kSignature[4] = {0x0E, 0xC7, 0xB3, 0x5D};
constexpr u32 kEntriesAt = 12;
constexpr u32 kZerosAt = 492;
constexpr u32 kSumAt = 508;

void Put32(u8* at, u32 v)
{
    at[0] = static_cast<u8>(v);
    at[1] = static_cast<u8>(v >> 8);
    at[2] = static_cast<u8>(v >> 16);
    at[3] = static_cast<u8>(v >> 24);
}

u32 Sum(const u8* sector)
{
    u32 sum = 0;
    for (u32 at = 0; at < kSumAt; at += 4)
        sum += static_cast<u32>(sector[at]) | static_cast<u32>(sector[at + 1]) << 8 |
               static_cast<u32>(sector[at + 2]) << 16 | static_cast<u32>(sector[at + 3]) << 24;
    return sum;
}

}  // namespace

BBMgr_TD_HIFFS::BBMgr_TD_HIFFS(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset), m_MapImgBlk1(0), m_MapImgBlk2(0), m_RbaStart(0)
{
    dbgprintf("BBMgr_TD_HIFFS: ctor\n");
    for (int s = 0; s < kNumSockets; ++s)
        m_Map_PhyBlk_1[s] = m_Map_PhyBlk_2[s] = 0;
}

int BBMgr_TD_HIFFS::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    dbgprintf("BBMgr_TD_HIFFS::Initialize()\n");

    // The sector fills the first 512 bytes of a page's main area.
    if (m_mainarea_sz_bytes < kSectorBytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "TD_HIFFS needs pages of 512 main bytes at least");
        return 1;
    }
    for (SocketPageBuffers* pages : {&m_pMapPage1, &m_pMapPage2}) {
        if (pages->empty() && !pages->Allocate(m_flash_api, m_fullpage_sz_bytes, kNoMemoryText))
            return 1;
        pages->Fill(0xFF);
    }

    // The reserved area's maximum + 2 entries must fit the sector's 120.
    if (m_blk_bad_max > kMaxBadBlocks) {
        const std::string line = AlgFormat(
            "ERROR: ONLY 120 bad blocks at maximum supported!, but currently m_blk_bad_max = #%d\n",
            static_cast<int>(m_blk_bad_max));
        m_flash_api->EvtLogWrite(line.c_str());
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Too many bad block allowed");
        return 1;
    }
    const u32 blocks = NumBlocksProgGet();
    if (blocks < m_blk_bad_max + 2) {
        const std::string text = AlgFormat("The map blocks lie %u blocks below the image's end, but the image has %u blocks",
                                           m_blk_bad_max + 2, blocks);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    m_MapImgBlk1 = blocks - m_blk_bad_max - 1;
    m_MapImgBlk2 = blocks - m_blk_bad_max - 2;
    const std::string line = AlgFormat("The two sectors(#%d, #%d) of sector table are reserved as 'BBM map blocks' and "
                                       "there should be empty in your data file\n",
                                       static_cast<int>(m_MapImgBlk1), static_cast<int>(m_MapImgBlk2));
    m_flash_api->EvtLogWrite(line.c_str());
    m_RbaStart = m_dev_blocks - m_blk_bad_max - 2;

    // Page 0 of the map image blocks carries the sectors; the reserved area's other image blocks
    // would land on replacement blocks and are not programmed: data in either would be lost.
    BBHostBuffer page;
    if (page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
        return 1;
    const u64 pageBytes = m_page_sz_bytes;
    const u64 blockBytes = pageBytes * m_pages_per_blk;
    for (u32 b : {m_MapImgBlk2, m_MapImgBlk1}) {
        if (ImageBytesHoldData(m_flash_api, b * blockBytes, pageBytes, page.get(), m_page_sz_bytes)) {
            const std::string text = AlgFormat("Image block %u page 0 holds data, but the page carries the bad block map", b);
            ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
            return 1;
        }
    }
    for (u32 b = m_RbaStart; b < blocks; ++b) {
        if (b == m_MapImgBlk1 || b == m_MapImgBlk2 || m_flash_api->GetBlockFlag(kProgramFlag, b) == 0)
            continue;
        if (ImageBytesHoldData(m_flash_api, b * blockBytes, blockBytes, page.get(), m_page_sz_bytes)) {
            const std::string text = AlgFormat("Image block %u holds data, but the block lies in the reserved area", b);
            ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
            return 1;
        }
        m_flash_api->SetBlockFlag(kProgramFlag, b, 0);
    }
    m_flash_api->SetBlockFlag(kProgramFlag, m_MapImgBlk1, 1);
    m_flash_api->SetBlockFlag(kProgramFlag, m_MapImgBlk2, 1);
    m_flash_api->BlockFlagsCommit();
    // The host walks only the blocks its image covers: the image must reach the map blocks.
    LayoutImageBlocksSet(m_MapImgBlk2, m_MapImgBlk1);
    return 0;
}

bool BBMgr_TD_HIFFS::BuildMap(int s)
{
    u8* const sector = m_pMapPage1[s];
    std::memset(sector, 0xFF, m_fullpage_sz_bytes);
    std::memcpy(sector, kSignature, 4);
    Put32(sector + 4, 1);
    Put32(sector + 8, 0);
    const u32 reserved = m_blk_bad_max + 2;
    for (u32 k = 0; k < reserved; ++k)
        Put32(sector + kEntriesAt + 4 * k, 0x00FFFFFF);
    bool ok = true;
    for (u32 map : {m_Map_PhyBlk_1[s], m_Map_PhyBlk_2[s]}) {
        if (map >= m_RbaStart && map - m_RbaStart < reserved)
            Put32(sector + kEntriesAt + 4 * (map - m_RbaStart), 0x00FFFFFC);
        else
            ok = false;
    }

    // Replacements from the device's top down, over the listed blocks and the map blocks; every
    // one below all those given before, so none is given twice, and none leaves the reserved area.
    u32 next = m_dev_blocks - 1;
    BadBlkTable* const list = m_bad_blk_table[s];
    for (u32 i = 0; i < ListedCount(s); ++i) {
        const u32 e = list[i].blk_num;
        if (e >= m_RbaStart) {
            list[i].repl_blk = e;
            Put32(sector + kEntriesAt + 4 * (e - m_RbaStart), 0x00FFFFF9);
            continue;
        }
        u32 c = next;
        while (c >= m_RbaStart && (c == m_Map_PhyBlk_1[s] || c == m_Map_PhyBlk_2[s] || ReservedArea::IsListed(*this, s, c)))
            --c;
        if (c < m_RbaStart || c + 1 == 0) {
            list[i].repl_blk = e;
            ok = false;
            continue;
        }
        list[i].repl_blk = c;
        Put32(sector + kEntriesAt + 4 * (c - m_RbaStart), e & 0x00FFFFFF);
        next = c - 1;
    }
    std::memset(sector + kZerosAt, 0, kSumAt - kZerosAt);
    Put32(sector + kSumAt, Sum(sector));

    u8* const copy0 = m_pMapPage2[s];
    std::memcpy(copy0, sector, m_fullpage_sz_bytes);
    copy0[4] = 0;
    Put32(copy0 + kSumAt, Sum(sector) - 1);
    return ok;
}

int BBMgr_TD_HIFFS::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    if (BlockNumTranslate_Skip(m_RbaStart + 1, m_Map_PhyBlk_1, m_RbaStart) != 0 ||
        BlockNumTranslate_Skip(m_RbaStart, m_Map_PhyBlk_2, m_RbaStart) != 0)
        return 1;
    dbgprintf("m_Map_PhyBlk_1[dut 0 ~ 3] = 0x%X, 0x%X, 0x%X, 0x%X\n", m_Map_PhyBlk_1[0], m_Map_PhyBlk_1[1],
              m_Map_PhyBlk_1[2], m_Map_PhyBlk_1[3]);
    dbgprintf("m_Map_PhyBlk_2[dut 0 ~ 3] = 0x%X, 0x%X, 0x%X, 0x%X\n", m_Map_PhyBlk_2[0], m_Map_PhyBlk_2[1],
              m_Map_PhyBlk_2[2], m_Map_PhyBlk_2[3]);
    const u16 inRun = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if (BuildMap(s) || (inRun & (1u << s)) == 0)
            continue;
        const std::string text = AlgFormat("Not enough free blocks in the reserved area on DUT%u",
                                           SocketNumChange(static_cast<u32>(s) + 1));
        if (RejectSocket(s, text.c_str()) != 0)
            return 1;
    }
    return 0;
}

int BBMgr_TD_HIFFS::BlockNumTranslate(u32 blk, u32* dev)
{
    for (int s = 0; s < kNumSockets; ++s) {
        dev[s] = blk;
        for (u32 i = 0; i < ListedCount(s); ++i) {
            if (m_bad_blk_table[s][i].blk_num == blk) {
                dev[s] = m_bad_blk_table[s][i].repl_blk;
                break;
            }
        }
        if (blk == m_MapImgBlk1)
            dev[s] = m_Map_PhyBlk_1[s];
        else if (blk == m_MapImgBlk2)
            dev[s] = m_Map_PhyBlk_2[s];
    }
    return 0;
}

u32 BBMgr_TD_HIFFS::NumBlocksProgGet()
{
    return m_dev_blocks < m_img_blocks ? m_dev_blocks : m_img_blocks;
}

u32 BBMgr_TD_HIFFS::NumBlocksReadGet()
{
    return BBMgr_TD_HIFFS::NumBlocksProgGet();
}

int BBMgr_TD_HIFFS::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0 || page != 0 || (blk != m_MapImgBlk1 && blk != m_MapImgBlk2) || m_pMapPage1.empty())
        return r;
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = blk == m_MapImgBlk1 ? m_pMapPage2[s] : m_pMapPage1[s];
    return 0;
}

BBMgr_TD_HIFFS::~BBMgr_TD_HIFFS()
{
    dbgprintf("BBMgr_TD_HIFFS: dtor\n");
    m_pMapPage1.Free();
    m_pMapPage2.Free();
}
