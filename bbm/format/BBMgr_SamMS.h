// "Samsung Windows CE style": every good block stays in its place and each bad block is forwarded
// to a replacement taken downward from the top of the device; the forwarding table (BBFI table)
// goes into the highest good block of each socket, behind the image's first page. All other image
// pages move down by one page: device page p of a block holds image page p + 1, its last page image
// page 0 of the next block.
//
// Table block (per socket, device block m_TopBlock; image block T = blocks - maximum bad - 1):
//   page 0        the image's first page (image offset 0), as it stands
//   page 1 + i    table page i: m_page_size 16-bit words (low byte first) then the spare area;
//                 word 0 of page 0 the bad-block count, then one entry per device block (0xFFFF:
//                 good, in place; else its replacement); the spare area of a page whose last
//                 entry is written is the image's first spare area with bytes 8-10 the
//                 make_ecc_512 code of the page's first 512 bytes; the rest 0xFF.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"

class BBMgr_SamMS : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    // Built with the factory mark at spare word 2.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The geometry checks, the buffers, the image's first page and its spare area, the tables,
    // the base settings; an image whose table block holds data of its own is refused.
    int Initialize() override;
    // T on the socket's table block; any other block by its table entry.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - maximum bad blocks).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then each socket's table; 1 when a failure report left no socket.
    int BadBlocksReadNotify() override;
    ~BBMgr_SamMS() override;

    // Where the entry of block `block` lies in the table: word 1 + block, the spare areas of the
    // pages before it skipped.
    u16* GetPointerToBlockInBBFI(u16* table, u32 block) const;

    static constexpr u32 kMarkOffset = 2;
    static constexpr u32 kCodeSpareByte = 8;  // make_ecc_512 code in spare bytes 8..10

protected:
    // Image block of the table block.
    u32 TableImageBlock() const { return m_dev_blocks - m_blk_bad_max - 1; }
    // Socket s's table entries from its list (the count field last).
    void BuildTable(int s, int& result);
    bool IsBad(int s, u32 block) const;

    u32 m_TopBlock[kNumSockets] = {0, 0, 0, 0};
    u32 m_BadCount[kNumSockets] = {0, 0, 0, 0};
    u8* m_pBBFI[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    BBHostBuffer m_pFirstPage;
    BBHostBuffer m_pNextPage;
    BBHostBuffer m_pSpareCopy;
    u32 m_BbfiSize = 0;
    u32 m_SpareBytes = 0;
};
