#include "bbm/table/BBMgr_Skip_DPS.h"

#include <cstring>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/codes/SmartMediaEcc.h"
#include "bbm/table/DpsRecord.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_DPS, "Skip with DPS", 0x54, "BBMgr_Skip_DPS")

BBMgr_Skip_DPS::~BBMgr_Skip_DPS()
{
    dbgprintf("BBMgr_Skip_DPS: dtor\n");
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
    m_dps_page.Free();
}

int BBMgr_Skip_DPS::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The descriptor and the record layout are those of 8-bit devices.
    if (m_dev_word_size != 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, BBGeometry::kWidthText);
        return 1;
    }
    if (BBGeometry::PageLayoutCheck(*this, "Skip with DPS", 8, kMainBytes, kSpareBytes, ALG_HERE) != 0)
        return 1;
    if (NumBlocksProgGet() < kRecordBlocks) {
        const std::string text = AlgFormat("Skip with DPS needs at least %u image blocks to program (the boot record "
                                           "blocks), not %u",
                                           kRecordBlocks, NumBlocksProgGet());
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_special_bbmark == nullptr) {
        auto* d = static_cast<BBMarkDescriptor*>(HostMemGet(kMarkEntries * sizeof(BBMarkDescriptor), ALG_HERE));
        if (d == nullptr)
            return 1;
        for (u32 k = 0; k < kMarkEntries; ++k)
            d[k] = BBMARK_SKIP;
        d[0] = BBMARK_LOBYTE_ANY;
        d[53] = BBMARK_LOBYTE_ANY;
        d[54] = BBMARK_END;
        m_special_bbmark = d;
    }
    if (m_dps_page.empty() && !m_dps_page.Allocate(m_flash_api, m_page_sz_bytes, "Allocation of DPS Failed."))
        return 1;
    // The records are written at the last image blocks programmed: the image must reach them.
    LayoutImageBlocksSet(NumBlocksProgGet() - kRecordBlocks, NumBlocksProgGet() - 1);
    return 0;
}

// ---------------------------------------------------------------- blocks

int BBMgr_Skip_DPS::BlockNumTranslate(u32 blk, u32* dev)
{
    return BlockNumTranslate(blk, dev, 0);
}

int BBMgr_Skip_DPS::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    const u32 prog = NumBlocksProgGet();
    if (blk >= prog) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (blk < prog - kRecordBlocks)
        return SkipTranslate(blk, dev, start, ALG_HERE);
    // d-th good block from the top, d = 1 for the last image block.
    const u32 d = prog - blk;
    for (int s = 0; s < kNumSockets; ++s) {
        u32 v = m_dev_blocks - d;
        for (u32 i = ListedCount(s); i-- > 0 && m_bad_blk_table[s][i].blk_num >= v;)
            --v;
        dev[s] = v;
    }
    return 0;
}

u32 BBMgr_Skip_DPS::ForwardBlock(int s, u32 v) const
{
    const u32 listed = ListedCount(s);
    for (u32 i = 0; i < listed; ++i)
        if (m_bad_blk_table[s][i].blk_num <= v)
            ++v;
    return v;
}

u32 BBMgr_Skip_DPS::BackwardBlock(int s, u32 v) const
{
    for (u32 i = ListedCount(s); i-- > 0;)
        if (m_bad_blk_table[s][i].blk_num >= v)
            --v;
    return v;
}

// ---------------------------------------------------------------- pages

void BBMgr_Skip_DPS::PatchRecord(int s, u8* page) const
{
    u8* const field52 = page + DpsRecord::kBlockField;
    StoreLE32(field52, ForwardBlock(s, LoadLE32(field52)));
    StoreLE32(page + DpsRecord::kBadCountField, m_bad_blk_cnt[s]);

    // The entries' blocks: the ascending run E0 < E1 < .. from the start (at most E0..E14) goes
    // forward, E15 backward, the rest stays.
    constexpr u32 kLast = DpsRecord::kEntries - 1;
    u8* e[DpsRecord::kEntries];
    for (u32 k = 0; k < DpsRecord::kEntries; ++k)
        e[k] = page + DpsRecord::PageByte(DpsRecord::EntryBlock(k));
    u32 run = 1;
    while (run < kLast && LoadLE32(e[run]) > LoadLE32(e[run - 1]))
        ++run;
    for (u32 k = 0; k < run; ++k)
        StoreLE32(e[k], ForwardBlock(s, LoadLE32(e[k])));
    StoreLE32(e[kLast], BackwardBlock(s, LoadLE32(e[kLast])));

    // The code of every chunk's data, as little-endian words, into its spare bytes 6..8.
    u16 words[kChunkData / 2];
    for (u32 c = 0; c < kMainBytes / kChunkData; ++c) {
        u8* const chunk = page + kChunkBytes * c;
        for (u32 m = 0; m < kChunkData / 2; ++m)
            words[m] = LoadLE16(chunk + 2 * m);
        const u32 code = make_ecc_256word(words);
        chunk[kChunkCode] = static_cast<u8>(code);
        chunk[kChunkCode + 1] = static_cast<u8>(code >> 8);
        chunk[kChunkCode + 2] = static_cast<u8>(code >> 16);
    }
}

int BBMgr_Skip_DPS::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (BadBlockMgr::PageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    if (blk < NumBlocksProgGet() - kRecordBlocks || page != 0)
        return 0;
    const u8* const image = buf[0];
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        std::memcpy(m_dps_page[s], image, m_page_sz_bytes);
        PatchRecord(s, m_dps_page[s]);
        buf[s] = m_dps_page[s];
    }
    return 0;
}

int BBMgr_Skip_DPS::PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info)
{
    return BadBlockMgr::PageDataGetRead(blk, page, buf, info);
}
