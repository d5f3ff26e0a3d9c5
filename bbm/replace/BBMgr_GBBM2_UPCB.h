// "Samsung GBBM2_UPCB": the GBBM 2.0 control blocks with headers of the two unlocked-area blocks
// that name each other, read and verify over the control blocks too, small-page spare values on
// either width, large pages of 1024 or 2048 main words, and the locked-area block's first page
// taken from where the setting "LPCB location in image file" says: the image block after UPCB #2
// (0), or the image's last device block (1 and 2). Reads of the LPCB stay at its logical block
// with every location: the host's read window holds that block, not the device's last one.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/replace/Gbbm2ControlBlocks.h"

class BBMgr_GBBM2_UPCB : public BadBlockMgr {
public:
    // Where the LPCB's page 0 comes from.
    enum LPCB_LOCATION_E : u32 {
        LPCB_AFTER_UPCB2 = 0,
        LPCB_LAST_BLOCK = 1,
        LPCB_LAST_BLOCK_HOST = 2,
    };

    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The reserved-area settings and checks, the location setting, the page buffers.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 3.
    u32 NumBlocksProgGet() override;
    // N + 3: read and verify cover the control blocks.
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_GBBM2_UPCB() override;

    virtual int PCBBufferGenerate();
    virtual int CalculateReplacementBlks();
    // One image page anywhere in the image, one buffer for all sockets: in the host's window when
    // it lies there, else fetched into the scheme's own page buffer. Error 40 for a page outside
    // the image or one the host cannot give.
    virtual int PageDataGetExtra(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info);

protected:
    Gbbm2ControlBlocks m_pcb;
    u32 m_LPCB_Location = LPCB_AFTER_UPCB2;
    // The page PageDataGetExtra fetches from outside the host's window (host memory).
    BBHostBuffer m_extra_page;
};
