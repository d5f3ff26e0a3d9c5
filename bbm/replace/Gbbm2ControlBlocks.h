// The control blocks of GBBM 2.0 and the code the schemes that write them share. Per socket the
// reserved area holds two unlocked-area program control blocks (UPCB #1 and #2) and one
// locked-area program control block (LPCB); each carries a header page and a block-map page that
// records the socket's bad blocks and their replacements:
//
//   header page (main area): 0..7 "ULOCKPCH" (unlocked) or "LOCKPCHD" (locked), 8..9 = 1,
//     10..11 a block number (low 16 bits), 12..19 = 0, the rest 0xFF
//   map page (main area): FE FC 01 00, then per bad block its number and its replacement minus
//     the RBA start (low 16 bits each), the rest 0xFF
//   multi-byte fields low byte first
//
// The image blocks after the UBA's are the control blocks: logical block N is UPCB #1, N + 1
// UPCB #2, N + 2 the LPCB (N = the UBA's image blocks).
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/ReservedArea.h"

struct Gbbm2ControlBlocks {
    // Kinds of control pages, as the spare-area writers take them.
    enum PageKind : u32 {
        PAGE_UNLOCKED_HEADER = 0,
        PAGE_PART_INFO = 1,  // spare left 0xFF on small pages
        PAGE_LOCKED_HEADER = 2,
        PAGE_UNLOCKED_MAP = 3,
        PAGE_LOCKED_MAP = 4,  // and any kind above: the layout without an address
    };
    // Control blocks per socket.
    static constexpr u32 kControlBlocks = 3;
    // Entries a map page holds (4 + 127 x 4 = 512 bytes), and a map of sectors (one per 512
    // main bytes, each with its own head) at most.
    static constexpr u32 kMapEntriesMax = 127;
    static constexpr u32 kSectorMapEntriesMax = 254;
    // Large pages are composed of four 512-byte sectors with four 16-byte spare chunks.
    static constexpr u32 kSectorBytes = 512;
    static constexpr u32 kChunkBytes = 16;
    static constexpr u32 kLargeMainBytes = 4 * kSectorBytes;
    static constexpr u32 kLargeSpareBytes = 4 * kChunkBytes;

    // The replacement styles: one top block (the LPCB), two bottom blocks (the UPCBs).
    static const ReservedArea::Style kStyle;

    ReservedArea m_rba;
    // One page of main and spare bytes per socket each, 0xFF when taken.
    SocketPageBuffers m_ulock_hdr_page;
    SocketPageBuffers m_lock_hdr_page;
    SocketPageBuffers m_ubmp_page;
    SocketPageBuffers m_lbmp_page;
    SocketPageBuffers m_pcb_work_page;
    // One page of 0xFF shared by all sockets.
    BBHostBuffer m_blank_page;
    // Main and spare bytes of a page.
    u32 m_page_bytes = 0;
    // The image bytes named by NameReplacedImagePages: three ranges a block at most, and the
    // header's two of an LPCB source elsewhere.
    static constexpr u32 kReplacedRangesMax = 3 * kControlBlocks + 2;
    BadBlockMgr::ImagePages m_replaced[kReplacedRangesMax] = {};
    u32 m_replaced_count = 0;

    u32 FirstUPCB(int s) const { return m_rba.m_bottom_blk[0][s]; }
    u32 SecondUPCB(int s) const { return m_rba.m_bottom_blk[1][s]; }
    u32 FirstLPCB(int s) const { return m_rba.m_top_blk[0][s]; }
    // N: the UBA's image blocks, the first control block's logical number.
    u32 UbaBlocks() const { return m_rba.m_usUBABlkAmount; }

    // Initialize up to the scheme's own settings: the unlocked start and RBA size, the base
    // Initialize, the page buffers, the RBA, UBA and OS settings. Answers 0, or 1 after an error.
    int InitializeSettings(BadBlockMgr::KitAccess m);
    // The rest: the unlocked start taken, the layout checks, N, the blocks from the scheme's
    // read count up to its program count selected (its control blocks when they are not read),
    // and the image bytes the control pages take the place of (NameReplacedImagePages).
    int InitializeLayout(BadBlockMgr::KitAccess m, bool upcbsOverImage, u32 lpcbSource = kLpcbOwnBlock);

    // lpcbSource of the LPCB's large page 0 composed over its own image block's page 0.
    static constexpr u32 kLpcbOwnBlock = 0xFFFFFFFFu;
    // Names to the scheme the image bytes its control pages write with data of their own
    // (ImagePageBytesReplacedSet), the image's data there reaching no device:
    //   small pages (512 main words): UPCB #1 and #2 whole, the LPCB but pages 2 and 3 (the
    //     image's own pages);
    //   large pages: every page of the three blocks but the page 0 an image page lies under, of
    //     which only the header's bytes (main bytes 0..1023, spare bytes 0..31) are named. The
    //     UPCBs' pages 0 lie over their own image blocks' when upcbsOverImage; the LPCB's over
    //     image block lpcbSource's page 0 (kLpcbOwnBlock: its own block's), its own block then
    //     named whole when that is another block.
    void NameReplacedImagePages(BadBlockMgr::KitAccess m, bool upcbsOverImage, u32 lpcbSource);

    // The control pages of every socket from its list and replacements; spareOn16BitSmallPages:
    // small-page spare values also on 16-bit devices. A socket with more bad blocks than a map
    // holds is failed. Answers 1 when a failure report left no socket, else 0.
    int Generate(BadBlockMgr::KitAccess m, bool spareOn16BitSmallPages);

    // Image blocks through the UBA, then the three control blocks; error 40 from the scheme's
    // program count on.
    int Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev);
    // Main words, plus the spare words when the spare area is programmed or blk is a control block.
    u32 NumWordsProg(BadBlockMgr::KitAccess m, u32 blk) const;

    // Main words, plus the spare words when the spare area is programmed.
    static u32 NumWordsRead(BadBlockMgr::KitAccess m);

    // What the two schemes answer alike: error 40 for a block from the program count on or a
    // page beyond the block, image pages, the small control pages (512 main words), and the
    // errors 552 of the page sizes without a large-page table (2048 words too unless
    // serves2048). Answers true when it answered, with the result in `result`; false leaves a
    // large control page to the scheme's own table.
    bool PageDataGetCommon(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                           ImagePageInfo& info, bool serves2048, int& result);
    // Small pages: control block d (0..2), page `page`.
    int SmallPageDataGet(BadBlockMgr::KitAccess m, u32 d, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                         ImagePageInfo& info);
    // All four pointers at the blank page.
    void Blank(BadBlockMgr::DATA_MODE_E mode, BadBlockMgr::DATA_MODE_E& modeOut, u8** buf) const;

    // Large pages, composed in socket s's work page:
    //   Over: src's whole page, with sectors 0 and 1 the header's first 512 bytes and spare chunks
    //     0 and 1 the header's first 16 spare bytes (src NULL: 0xFF instead of a page).
    //   Map: sectors 0 and 1 the map's first 512 bytes, sectors 2 and 3 0xFF but for their first
    //     4 bytes, which repeat the map's first 4; all four chunks the map's first 16 spare bytes.
    // Error 552 "Not defined spare area." when a page has no room for four sectors and chunks.
    // Answer the work page, NULL after an error.
    //   Pair: sectors 0 and 1 first's first 512 bytes, sectors 2 and 3 second's; chunks 0 and 1
    //     first's first 16 spare bytes, chunks 2 and 3 second's.
    u8* ComposeOver(BadBlockMgr::KitAccess m, int s, const u8* src, const u8* header);
    u8* ComposeMap(BadBlockMgr::KitAccess m, int s, const u8* map);
    u8* ComposePair(BadBlockMgr::KitAccess m, int s, const u8* first, const u8* second);
    //   Sectors: sector k sector[k]'s 512 bytes and chunk k chunk[k]'s 16 bytes (NULL: 0xFF);
    //     with codes, each chunk given with its sector gets bytes 8..10 the complemented code of
    //     the sector as it stands in the work page (SetChunkCode).
    u8* ComposeSectors(BadBlockMgr::KitAccess m, int s, const u8* const (&sector)[4], const u8* const (&chunk)[4],
                       bool codes);
    // 16-bit small pages: page copied into socket s's work page, its first 512 bytes again after.
    u8* ComposeDoubled(int s, const u8* page);

    // The spare area of a control page: the small-page values (512 main words) or the large-page
    // values (1024 or 2048), by the page size; errors 552 for the others.
    int SetSpareArea(BadBlockMgr::KitAccess m, u8* page, u32 kind, bool smallPageValues);
    // Small page, 8-bit devices: address, FE, the code of the first 512 main bytes, 00 00 (see
    // the .cpp); the addresses are those of the RBA start's and the device's last block's first
    // pages. spare holds spareBytes (at least 11).
    static void SetSpareAreaValues(const u8* page, u8* spare, u32 spareBytes, u32 kind, u32 rbaStart, u32 devBlocks,
                                   u32 pagesPerBlk);
    // Small page, 16-bit devices: 0xFF with FE at bytes 5 and 21 (spareBytes at least 22).
    static void SetSpareAreaValues16(u8* spare, u32 spareBytes);
    // Large page: FF FF FF FF FF FE FF FF for every kind, no address, no code.
    static void SetSpareAreaValuesLargeDW(u8* page, u8* spare, u32 kind);
    // Large page with a code: FF FF FF FF FF FE FF FF, bytes 8..10 the GetECC code of the first
    // 512 main bytes, 0xFF after (spareBytes at least 11).
    static void SetSpareAreaValuesLargeEcc(const u8* page, u8* spare, u32 spareBytes, u32 dataWidth);

    // Bytes 8..10 of a 16-byte spare chunk: EccGen3 of the 512 bytes at sector, complemented
    // (code bytes 0, 1, 2 in that order).
    static void SetChunkCode(u8* chunk, const u8* sector);

    // GetECC: a 24-bit Hamming code of data[0..511] into code[0..2]. For each bit-address bit j
    // (data bit b of byte i has address 8i + b), P1(j) is the parity of the data bits whose address
    // has bit j set, P0(j) of those with it clear. In a 24-bit value V, P1(j) sits at bit pos[j]
    // and P0(j) one below it:
    //   j            0  1  2  3  4  5  6  7  8  9 10 11
    //   8-bit  pos  15  1  3  5  7 17 19 21 23  9 11 13
    //   16-bit pos  13 15  1  3  5  7 17 19 21 23  9 11
    // V is complemented and stored bits 23..16 first. 512 zero bytes give FF FF FF.
    static void GetECC(const u8* data, u8* code, u32 dataWidth);

    // Gives the page buffers back to the host.
    void Release(FlashProgAPI* api);

    // The page formats, into the main area of page (mainBytes long, at least 512).
    static void BuildHeaderPage(u8* page, const char* signature, u32 block);
    // The entries of list[0..n-1] with from <= blk_num < to, in list order, at most
    // kMapEntriesMax of them.
    static void BuildMapPage(u8* page, const BadBlockMgr::BadBlkTable* list, u32 n, u32 from, u32 to, u32 rbaStart);
    // The map over the 512-byte sectors of the main area (mainBytes): every sector that lies
    // wholly inside it begins with FE FC 01 00 and takes up to kMapEntriesMax entries, sector 0
    // first; at most kSectorMapEntriesMax entries in all.
    static void BuildSectorMapPage(u8* page, u32 mainBytes, const BadBlockMgr::BadBlkTable* list, u32 n, u32 from,
                                   u32 to, u32 rbaStart);
    // The entries of list[0..n-1] with from <= blk_num < to.
    static u32 MapEntryCount(const BadBlockMgr::BadBlkTable* list, u32 n, u32 from, u32 to);
};
