// "XSR with ADI solution": devices prepared for an XSR flash translation layer. Each device is
// split into a boot-loader area (blocks 0..7, the boot code's blocks placed by skipping bad
// blocks), a locked area (8 .. unlocked start - 1), an unlocked area (.. RBA start - 1) and the
// reserved block area (RBA), which holds six control blocks per socket and the blocks that
// replace the bad blocks of the locked and unlocked areas:
//
//   two RBA blocks (the two lowest good RBA blocks, erased)
//   UPCB #1 and #2 (the next two): the unlocked header and map in #1, #2 erased
//   LPCB #1 and #2 (the device's two highest good blocks): the locked header, the partition
//     information and the locked map in #1, #2 erased
//
// The image's blocks before the RBA's are the areas' contents, its next six the control blocks.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/Gbbm2ControlBlocks.h"
#include "bbm/replace/PartInfoPage.h"

class BBMgr_ADI_XSR : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Control blocks per socket.
    static constexpr u32 kControlBlocks = 6;
    // The boot-loader area's blocks; the locked area starts behind them.
    static constexpr u32 kBootAreaBlocks = 8;
    // Two top and four bottom blocks kept, no replacement below the locked area.
    static const ReservedArea::Style kStyle;

    // The partitions, the reserved-area settings and checks, the page buffers, the block
    // selection (the boot area's blocks behind the boot code and the RBA's behind the control
    // blocks not programmed).
    int Initialize() override;
    // Boot blocks by skipping bad blocks, the areas' blocks to their replacements, the control
    // blocks to each socket's own.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 6 for both.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Image pages from the image; control pages per socket (see the .cpp).
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the boot area's budget per socket, then the replacements and pages.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_ADI_XSR() override;

    // The partition entries, the replacements, then every socket's control pages; 1 when no
    // socket is left.
    virtual int PCBBufferGenerate();
    // The kept blocks and replacements of every socket; 1 when no socket is left.
    virtual int CalculateReplacementBlks();

protected:
    // Control block d (0..5) of socket s in RBA order.
    u32 ControlBlock(int s, u32 d) const;
    // The spare area of a control page, by the page size and width.
    void SetSpare(u8* page, u32 kind);
    // The form of the control pages by the page size and width; FORM_NONE after error 552.
    enum PageForm { FORM_NONE, FORM_SMALL8, FORM_SMALL16, FORM_LARGE };
    PageForm Form();
    // 16-bit small pages: page copied into socket s's work page, its first 512 bytes again after.
    u8* Doubled(int s, const u8* page);

    Gbbm2ControlBlocks m_pcb;
    PartInfoPage m_parts;
    SocketPageBuffers m_partinfo_page;
    // The map head alone, for sectors 2 and 3 of the large map pages.
    BBHostBuffer m_empty_map_page;
    // The partition entry table (PartInfoPage::kTableBytes).
    BBHostBuffer m_part_table;
    // "BootCode SizeBlock": the boot code's blocks, placed into the boot-loader area.
    u32 m_dwBootLoaderBlks = 0;
};
