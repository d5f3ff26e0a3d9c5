// The control blocks of GBBM 2.2 and the code the schemes that write them share. Per socket the
// reserved area holds six control blocks, in the order of the image's blocks after the UBA's
// (logical N .. N + 5):
//
//   N, N + 1   the two lowest good RBA blocks, erased
//   N + 2      UPCB #1: the unlocked header (naming UPCB #2) and the unlocked map; on main areas
//              of 2048 words also the EPIA page
//   N + 3      UPCB #2: erased, or on 2048 words a copy of UPCB #1 whose header names UPCB #1
//   N + 4      LPCB #1 (the device's highest good block): the locked header (naming LPCB #2),
//              the partition information and the locked map
//   N + 5      LPCB #2 (the next good block below): erased
//
// Seven pages per socket are built after each bad-block read (kinds 0..6, see PageKind), each
// with its spare values; the device pages are answered from them (see the .cpp). The EPIA page
// (main area, multi-byte fields low byte first): 0..3 "EPIAID", 4..7 "EPIASize", 8..259 the
// "EPIAInf1" text, 260..511 the "EPIAInf2" text (each up to its terminator, padded with 0x00),
// the rest 0xFF. A Variant (m_variant) leaves out the EPIA page and the second header (five
// kinds, UPCB #2 erased on every page size), reads the partitions otherwise, names LPCB #1 in
// the locked header, keeps each map in one sector and writes the large pages' spare codes its
// own way.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/Gbbm2ControlBlocks.h"
#include "bbm/replace/PartInfoPage.h"

struct Gbbm22ControlBlocks {
    // The page kinds, as the spare-area writers take them.
    enum PageKind : u32 {
        PAGE_UNLOCKED_HEADER = 0,   // naming UPCB #2
        PAGE_PART_INFO = 1,         // "XSRPARTI", version 00 10 01 00
        PAGE_LOCKED_HEADER = 2,     // naming LPCB #2
        PAGE_UNLOCKED_MAP = 3,
        PAGE_LOCKED_MAP = 4,
        PAGE_UNLOCKED_HEADER2 = 5,  // naming UPCB #1
        PAGE_EPIA = 6,
        kPageKinds = 7,
    };
    static constexpr u32 kControlBlocks = 6;
    // Bytes of each EPIA text field.
    static constexpr u32 kEpiaTextBytes = 252;
    // Two top blocks (LPCB #1, #2) and four bottom blocks (two RBA blocks, UPCB #1, #2) kept;
    // every bad block below the RBA replaced.
    static const ReservedArea::Style kStyle;

    // How a scheme of the family differs from the SMD image format (the defaults).
    struct Variant {
        // The EPIA settings and page and the second unlocked header (kinds 5 and 6); on 2048
        // words UPCB #2 a copy of UPCB #1. Without: five kinds, UPCB #2 erased on every size.
        bool epia = true;
        // "NumOfPartEntry" and that many partitions; else partitions 1, 2, .. until the first
        // one not found, with the count of PartInfoPage::ReadSettings' countPlaced.
        bool countedPartitions = true;
        // Starts and lengths in bytes under "Partition Table Format start size" (read at each
        // build); else as set.
        bool partitionFormatKey = false;
        // The locked header names LPCB #2; else LPCB #1.
        bool lockedHeaderNamesSecond = true;
        // Maps over the main area's sectors (254 entries); else one sector of 127, a socket with
        // more listed bad blocks failed on every page size.
        bool sectorMaps = true;
        // Non-NULL: a large kind page's spare (page, spare, spare bytes), and the composed pages
        // copy the chunks without a code of their own, a map page's sectors 2 and 3 its head
        // (its first 4 bytes, 0xFF). NULL: FF FF FF FF FF FE FF FF, each chunk given the
        // complemented code of its sector when composed.
        void (*largeSpare)(const u8* page, u8* spare, u32 spareBytes) = nullptr;
    };

    Variant m_variant;
    // The reserved-area layout, the headers, maps, work pages and the blank page.
    Gbbm2ControlBlocks m_pcb;
    PartInfoPage m_parts;
    SocketPageBuffers m_partinfo_page;
    SocketPageBuffers m_epia_page;
    SocketPageBuffers m_ulock_hdr2_page;
    // The partition entries as the page holds them (PartInfoPage::kTableBytes).
    BBHostBuffer m_part_entries;
    u32 m_epia_id = 0;
    u32 m_epia_size = 0;
    // The two EPIA text fields, one after the other.
    u8 m_epia_info[2 * kEpiaTextBytes] = {};

    // Control block d (0..5) of socket s.
    u32 ControlBlock(int s, u32 d) const;
    u32 UbaBlocks() const { return m_pcb.UbaBlocks(); }

    // The partitions, the reserved-area settings, the base Initialize, the page buffers, the
    // EPIA settings, the layout checks, and the control blocks N .. N + 5 selected. Answers 0, or
    // 1 after an error.
    int Initialize(BadBlockMgr::KitAccess m);
    // The partition entries from the partition settings. Answers 0, or 1 after an error.
    int FillPartEntries(BadBlockMgr::KitAccess m);
    // The kept blocks and the replacements of every socket; 1 when no socket is left.
    int AssignReplacements(BadBlockMgr::KitAccess m);
    // Every socket's seven pages (five without EPIA) from its list and replacements. A socket
    // with more bad blocks than its maps hold is failed (more than 254, or on 512-word pages more
    // than 127 in one map; with one-sector maps more than 127). Answers 1 when a failure report left no socket, else 0 (1 after error 552 too).
    int BuildPages(BadBlockMgr::KitAccess m);

    // Image blocks through the UBA, then the six control blocks; error 40 from the scheme's
    // program count on.
    int Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev);
    // Image pages below N, control pages from N on.
    int PageDataGet(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                    ImagePageInfo& info);

    // Gives the page buffers back to the host.
    void Release();

    // The form of the control pages by the page size and width; FORM_NONE after error 552.
    enum PageForm { FORM_NONE, FORM_SMALL8, FORM_SMALL16, FORM_LARGE };
    static PageForm Form(BadBlockMgr::KitAccess m);

    // The page of kind k of socket s.
    u8* Page(u32 kind, int s) const;
    // The page kinds the variant builds.
    u32 PageKinds() const { return m_variant.epia ? kPageKinds : PAGE_LOCKED_MAP + 1; }

private:
    // One EPIA text into its field: up to the terminator, at most kEpiaTextBytes, 0x00 after.
    void ReadEpiaText(BadBlockMgr::KitAccess m, const char* key, u8* field);
    int LargePageDataGet(BadBlockMgr::KitAccess m, u32 d, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf);
};
