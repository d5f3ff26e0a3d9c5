// "WSP NAND Training": the image goes into the blocks below a reserved area at the device's end,
// each bad block replaced by the next free reserved block upward, and each socket's two highest
// good blocks receive the image's last two logical blocks with a bad-block table (the replaced
// blocks, 16 bits each, least significant byte first) and a bit-mask table (bit b mod 8 of byte
// b / 8 cleared for each replaced block b) patched into their pages, together with the next free
// reserved block and, on pages of more than 512 main words, a 22-bit code per 256 bytes.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/ReservedArea.h"

class BBMgr_MTK_WSP : public BadBlockMgr {
public:
    BBMgr_MTK_WSP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The table sizes, the reserved area derived from them, the buffers, the layout checks and
    // the block selection (reserved blocks off, the two table blocks on).
    int Initialize() override;
    // Image blocks below the reserved area with their replacements; the last logical block to
    // each socket's first table block, the one before it to the second.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The device's blocks.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Main words, with the spare when the spare area is programmed or blk is a table block.
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    // Main words, with the spare when the spare area is programmed.
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Image pages from the image; table pages per socket (see the .cpp).
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then the replacements and tables.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_MTK_WSP() override;

    // Every socket's table blocks, replacements and tables; 1 when no socket is left.
    virtual int CalculateReplacementBlks();

    // The 22-bit code of the first 2048 bytes of main, per 256 bytes k = 0..7: E1 (the parities
    // of the bits whose address has bit i set, i = 0..10) and E2 (those whose address has it
    // clear), 16 bits each, least significant byte first, at spare bytes 16 (k / 2) + 8 + 4 (k % 2).
    static void UpdateECCLargeBlk(const u8* main, u8* spare);

    static const ReservedArea::Style kStyle;

protected:
    // Bytes of the bad-block table per table page: half the main area.
    u32 TablePieceBytes() const { return m_mainarea_sz_bytes / 2; }
    // Pages the bad-block table takes from page 4 on.
    u32 TablePages() const;
    // Builds socket s's page from the image page with its fields patched in.
    u8* PatchPage(int s, const u8* image, u32 page);
    // Names the image bytes the table blocks' patched pages take (ImagePageBytesReplacedSet).
    void ReplacedBytesName();
    // Adds stream bytes 0..bytes - 1 of pages first..first + count - 1 of blk, as image bytes.
    void ReplacedStreamAdd(u32 blk, u32 first, u32 count, u32 bytes);

    u32 m_usBBTSize = 0;
    u32 m_usBitMaskSize = 0;
    ReservedArea m_rba;
    SocketPageBuffers m_bb_table;
    SocketPageBuffers m_bitmask_table;
    SocketPageBuffers m_wsp_page;
    // The highest good block and the next good block below it.
    u32 m_table_blk[kNumSockets][2] = {};
    // The first reserved block no replacement took.
    u32 m_next_repl_blk[kNumSockets] = {};
    // Per table block: the next-free field, the mask and table (two ranges each at most), the
    // code's four spare sections on two page runs.
    static constexpr u32 kMaxReplaced = 2 * (1 + 2 + 2 + 2 * 4);
    ImagePages m_replaced[kMaxReplaced] = {};
    u32 m_replaced_cnt = 0;
};
