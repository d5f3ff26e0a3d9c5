// "QMP with Special BB Mark": "Qualcomm Multiple Partition style" whose bad blocks are found by a
// mark in the main area of chosen pages of each block. The algorithm's page-check scan reads
// those pages; a block is bad on a socket when a mark byte of one of them does not read 0xFF.
// With "bad block detection" off the algorithm reads the factory marks and the scheme is
// "Qualcomm Multiple Partition style".
#pragma once

#include <memory>

#include "bbm/skip/BBMgr_QualcommMPF.h"

class BBMgr_QMP_spBBM : public BBMgr_QualcommMPF {
public:
    // Larger tables are not taken from the platform heap, which holds a few megabytes on the
    // controller board: they count as memory the heap does not have.
    static constexpr u32 kMaxTableBytes = 1u << 24;

    BBMgr_QMP_spBBM(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partition scheme's set-up, the table and the four mark settings ("BBM location Page
    // within Block", "BBM location Pages", "BBM location in Main Area", "BBM bytes in Main
    // Area"; a value out of range is ignored), posted to the event log.
    int Initialize() override;
    // BBMARK_PAGECHECK.
    int BB_QueryStyle() override;
    // Clears the table at the start of each scan; answers 1.
    int BB_InitialHandleBBMark() override;
    // page = first mark page + n; every main-area item expects 0xFFFF and is masked off but the
    // mark's, which are compared (on 16-bit devices an odd last mark byte in its low byte only);
    // the spare-area items are masked off too. Answers 1.
    int BB_MarkQueryPage(int n, int blk, int& page, u16* expect, u16* mask) override;
    // The sockets on which a mark item differed, accumulated into the block's table byte.
    int BB_MarkAnalyzePageResult(int n, int blk, u16* data) override;
    // The mark pages of every block.
    int BB_MarkGetNumPages(int blk) override;
    // Copies the table into the algorithm's per-block array; answers 1 (0 without a table).
    int BB_GetBadBlockInfo(u8* badBlockInfo) override;
    ~BBMgr_QMP_spBBM() override;

protected:
    // One byte per device block: bit s = a mark page read other than erased on socket s.
    std::unique_ptr<u8[]> m_BBTable;
    u16 m_mark_page = 0;   // first mark page of each block
    u16 m_mark_pages = 2;  // mark pages from m_mark_page on
    u16 m_mark_pos = 0;    // first mark item of the main area: byte (8-bit) or word (16-bit) index
    u16 m_mark_bytes = 0;  // mark length in bytes
};
