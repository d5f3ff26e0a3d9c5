// The FlashFX block-map layout the FlashFX 3.0 schemes share: a reserved area of m_blk_bad_max
// blocks at the device's top, the image's blocks N = image blocks - reserved blocks and N + 1
// standing for the two block-map copies (page 0 each socket's DatalightBmpPage, the other pages
// erased), every other image block below N at its own device block or its replacement. Each
// scheme holds one record, builds the maps in its own way and hands them to the record.
#pragma once

#include <string>

#include "bbm/BBHostBuffer.h"
#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/format/DatalightBmpPage.h"
#include "bbm/replace/ReservedArea.h"

struct DatalightBmpLayout {
    ReservedArea m_rba;     // RBA = the top m_blk_bad_max blocks, UBA from block 0
    u32 m_bmp_img_blk = 0;  // image block of copy 0; copy 1 at the next
    u32 m_page_bytes = 0;   // main + spare bytes per page
    SocketPageBuffers m_bmp_page[2];  // per copy, one page per socket
    BBHostBuffer m_blank_page;
    u32 m_bmp_blk[kNumSockets] = {};  // device block of copy 0; copy 1 at the next
    bool m_no_map[kNumSockets] = {};  // failed at the last power-up: nothing handed out

    // The whole FlashFX 3.0 set-up: 24 reserved blocks per 1024 device blocks, the base's
    // Initialize, then Initialize, the mark descriptor (16-bit devices; taken once into mark) and
    // the "Max user data size" line. Answers 0, or 1 after error 553.
    int InitializeDevice(BadBlockMgr::KitAccess m, BBMarkDescriptor*& mark);
    // With m_blk_bad_max set and the base initialized: refuses a reserved area larger than the
    // map, takes the page buffers and the blank page, lays out and checks the reserved area,
    // selects the two copies' image blocks (then one commit) and declares them as the layout's
    // and as replaced whole: every page of both, spare areas included, is the scheme's, so an
    // image with data there is refused.
    // Answers 0, or 1 after error 553.
    int Initialize(BadBlockMgr::KitAccess m);

    // Image blocks below N to their device blocks (a bad one to its replacement); N and N + 1
    // to each socket's two block-map blocks; beyond them error 40.
    int Translate(BadBlockMgr::KitAccess m, u32 blk, u32* dev) const;
    u32 ProgBlocks() const { return m_bmp_img_blk + 2; }
    u32 ReadBlocks() const { return m_bmp_img_blk; }
    // The spare area goes with the copies' blocks.
    u32 ProgWords(BadBlockMgr::KitAccess m, u32 blk) const;
    u32 ReadWords(BadBlockMgr::KitAccess m) const;
    // Data pages from the image; page 0 of a copy's block per socket (NULL for a socket without
    // a map), its other pages erased.
    int PageData(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                 ImagePageInfo& info) const;

    // The start of socket s's map: both pages filled with 0x50 + 2s + copy, no map handed out
    // yet; answers the failure line when the socket has more bad blocks than the reserved area
    // (less the copies) or the map can hold, else "".
    std::string SocketStart(BadBlockMgr::KitAccess m, int s);
    // Both copies of socket s's page from the header and the map, in device byte order; the
    // socket's map is then handed out. False after an error.
    bool PagesWrite(BadBlockMgr::KitAccess m, int s, const DatalightBmpPage::Header& header, const u32* map);
    // The header of the device's reserved area (8.x block-size code of the block's main bytes).
    DatalightBmpPage::Header DeviceHeader(BadBlockMgr::KitAccess m) const;

    // Map entries of a page.
    static u32 MapEntries(BadBlockMgr::KitAccess m) { return DatalightBmpPage::MapEntries(m.MainareaSzBytes()); }
    // The line of a socket whose reserved area has no place for the two copies.
    static std::string NoPairText(int s);

    // The map built from the top of the reserved area down: the copies go to the highest two
    // blocks left after skipping the listed top block and, when the block below the top is
    // listed, the top block with it; then each listed block from partStart up to the reserved
    // area takes the next unlisted block below (map entry `entry(b - partStart)`), and every
    // listed reserved block is entered bad. Answers "" or the failure line of a socket whose
    // copies or replacements would leave the reserved area (nothing is to be handed out then).
    std::string StackedMap(BadBlockMgr::KitAccess m, int s, u32* map, u32 partStart, u32 (*entry)(u32 rel));

    void Free();
};

// A host buffer given back however the caller leaves.
struct DatalightScratch {
    FlashProgAPI* api;
    void* p;
    ~DatalightScratch()
    {
        if (p != nullptr)
            api->MemFree(p);
    }
};
