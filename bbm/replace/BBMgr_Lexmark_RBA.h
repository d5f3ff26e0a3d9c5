// "Lexmark RBA style": a reserved area of "Lex: Number of Reserved blocks" below "Lex: Next Block
// of Reserved Area" replaces every listed bad block of a socket by rank, downward from its top
// (RankedReplacement); the image is placed unshifted below device blocks - reserved blocks. Block
// 0 carries each socket's table (LexmarkRbaTable):
//
//   table fields, 32-bit each in the byte order of "Lex: Data Swap Mode" (2: b0 b1 b2 b3, 1: b2 b3
//   b0 b1, other: b3 b2 b1 b0):
//     0x44  device ID low byte x 256 + manufacturer ID low byte
//     0x48  main-area words per page x pages per block
//     0x4C  device blocks x main-area words per page x pages per block
//     0x68  the maximum of bad blocks
//     0x6C  where the list copy lies in block 0, in main-area bytes (15360 or 130048)
//     0x84  main-area bytes per page
//     0xB0 + 4j  entry j in list order: bad block << 16 | replacement (0xFFFF inside the area)
//
//   512-byte main areas: page 0 (the fields) and page 30 (the entries from byte 0), each with the
//   protected sector 0..511 and its spare section at page byte 512; 2048-byte main areas: page 0
//   (sector 0..511, spare section at 2048) and page 63 (the entries from byte 1024, sector
//   1024..1535, spare section at 2080). Every other byte is the image's own. A spare section is
//   00, the sector's CRC byte three times and its Hamming word (low byte first) three times, both
//   over the sector with the bytes of each aligned group of four reversed (LexmarkEcc.h). The
//   image must hold 0xFF in the fields, in all entry slots the table has and in the spare
//   sections (ReplacedImagePages).
//
// With table-style bad-block detection page 0 of block 0 is read back: a page whose fields 0x44,
// 0x48 and 0x4C are this job's gives the socket's bad blocks from its entries; any other page
// leaves the socket unread, so that the algorithm does not take a fresh device as free of bad
// blocks.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/RankedReplacement.h"

class BBMgrLexmarkRBA : public BadBlockMgr {
public:
    // Spare-section bytes of a protected sector.
    static constexpr u32 kSpareSectionBytes = 16;
    static constexpr u32 kSectorBytes = 512;
    static constexpr u32 kEntriesAt = 0xB0;
    // Entries the protected sector of page 0 holds.
    static constexpr u32 kMaxEntries = (kSectorBytes - kEntriesAt) / 4;

    BBMgrLexmarkRBA(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base settings, then the scheme's settings with their checks, the area's blocks
    // deselected and the table pages.
    int Initialize() override;
    // BlockNumTranslate(blk, dev, 0).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - reserved blocks).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Image pages; the table pages of block 0 per socket.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then each socket's replacements and table.
    int BadBlocksReadNotify() override;
    int BB_QueryStyle() override;
    int BB_InitialHandleBBMark() override;
    int BB_TableQueryPage(int n, int& blk, int& page) override;
    int BB_TableAnalyzeResult(int n, u16** data) override;
    int BB_TableGetNumPages() override;
    int BB_GetBadBlockInfo(u8* perBlock) override;
    ~BBMgrLexmarkRBA() override;

    // Each socket's device block: blk, or its replacement (start is not used).
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

protected:
    // The 32-bit value v at `at` in the byte order of the data swap mode, and read back.
    void Put32(u8* at, u32 v) const;
    u32 Get32(const u8* at) const;
    // The bad block of an entry slot in the data swap mode's order, or 0xFFFF.
    u32 EntryBadBlock(const u8* slot) const;
    // Whether the page holds this job's header fields.
    bool HeaderMatches(const u8* page) const;
    // The entry slots a table of this job has: as many as the maximum of bad blocks, at most
    // kMaxEntries.
    u32 EntrySlots() const { return m_blk_bad_max < kMaxEntries ? m_blk_bad_max : kMaxEntries; }
    // Composes socket s's table page `page` into m_page_out[s].
    void ComposeTablePage(int s, u32 page, const u8* image);

    RankedReplacement m_area;
    u32 m_data_swap_mode = 2;
    u32 m_manufactory_id = 0;
    u32 m_device_id = 0;
    u32 m_list_addr = 0;  // 0: no table pages for this main-area size
    SocketPageBuffers m_table_page;
    SocketPageBuffers m_page_out;
    int m_table_read[kNumSockets] = {-1, -1, -1, -1};
    // The bytes of the image's pages 0 and 30 or 63 of block 0 the table pages take.
    static constexpr u32 kReplacedRanges = 7;
    ImagePages m_replaced[kReplacedRanges] = {};
    u8* m_BadBlockInfo_p = nullptr;
};
