// "Samsung GBBM2": the image goes into the user block area with each bad block replaced from the
// reserved area at the device's end, and each socket's reserved area gets the three GBBM 2.0
// control blocks (two unlocked-area, one locked-area) with their header and block-map pages.
// Spare values of the control pages are written on 8-bit small-page devices and on large pages.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/Gbbm2ControlBlocks.h"

class BBMgr_GBBM2 : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The reserved-area settings and checks, the page buffers, the control blocks selected.
    int Initialize() override;
    // Image blocks through the UBA with their replacements; N, N + 1, N + 2 to each socket's
    // UPCB #1, UPCB #2 and LPCB.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 3.
    u32 NumBlocksProgGet() override;
    // N: read covers the image blocks only.
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Image pages from the image; control pages per socket (see the .cpp).
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then the replacements and control pages.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_GBBM2() override;

    // The replacements, then every socket's control pages; 1 when no socket is left.
    virtual int PCBBufferGenerate();
    // The control blocks and replacements of every socket; 1 when no socket is left.
    virtual int CalculateReplacementBlks();

protected:
    Gbbm2ControlBlocks m_pcb;
};
