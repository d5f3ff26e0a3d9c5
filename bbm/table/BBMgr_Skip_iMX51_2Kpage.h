// "Skip_iMX51_2Kpage": i.MX51 boot media on devices with pages of 2048 + 64 bytes. The partitions
// of the SMP settings select their data blocks, which go into the good blocks by "Skip Bad Blocks"
// from block 0; each socket gets the two-bit flash bad-block table of its own bad blocks in page 0
// of the last two image blocks, placed top-down on the two highest good blocks: the mirror
// ("1tbB") in the second-to-last, the main table ("Bbt0") in the last, each in the first 528-byte
// chunk with its 8-byte BCH code; the other chunks stay erased.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BBMgr_Skip.h"

class BBMgr_Skip_iMX51_2Kpage : public BBMgr_Skip {
public:
    // Byte sizes; the mark offset is "Bad Block Marker Offset" when set.
    BBMgr_Skip_iMX51_2Kpage(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The SMP partitions, the geometry, maps, block flags and the table page templates.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = socket s's map entry of the image block.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return m_dev_blocks; }
    u32 NumBlocksReadGet() override { return m_dev_blocks; }
    // Page 0 of the last two image blocks: each socket's mirror and main table page; the rest from
    // the image.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base check, then maps and each socket's table pages.
    int BadBlocksReadNotify() override;
    ~BBMgr_Skip_iMX51_2Kpage() override;

    static constexpr u32 kMainBytes = 2048;
    static constexpr u32 kPageBytes = 2112;
    static constexpr u32 kCoveredBytes = 520;
    static constexpr u32 kCodeBytes = 8;
    static constexpr u32 kRecordAt = 512;
    static constexpr u32 kMaxPartitions = 16;
    static constexpr u32 kMaxBlocks = 2048;  // the table within the first chunk's data bytes
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;

protected:
    // Socket s's mirror page (main = false) or main page.
    u8* TablePage(int s, bool main) const
    {
        return m_workspace.get() + static_cast<size_t>(s) * 2 * kPageBytes + (main ? kPageBytes : 0);
    }
    // The template: 0xFF, the signature record and its code.
    static void TemplatePage(u8* page, bool main);
    void ReleaseBuffers();

    u32 m_main_bytes = 0;
    u32 m_spare_bytes = 0;
    u32 m_page_bytes = 0;
    u32 m_block_bytes = 0;
    u32* m_pBlockMap[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    BBHostBuffer m_workspace;  // 0x4200 bytes: per socket the mirror page, then the main page
    u32 m_smp_count = 0;
    u32 m_part_start[kMaxPartitions] = {};
    u32 m_part_end[kMaxPartitions] = {};
    u32 m_part_length[kMaxPartitions] = {};
    // Page 0 of the last two image blocks: the table pages, none of the image's bytes kept.
    ImagePages m_replaced[2] = {};
};
