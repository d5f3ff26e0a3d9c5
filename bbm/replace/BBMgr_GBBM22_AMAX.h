// "GBBM v2.2 for SMD Image Format": the image in the user block area (UBA), each bad block's data
// in a replacement block of the reserved block area (RBA), and six GBBM 2.2 control blocks per
// socket in the RBA (two RBA blocks, two UPCBs, two LPCB positions) with the headers, the block
// maps, the partition information and the EPIA page (Gbbm22ControlBlocks.h).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/Gbbm22ControlBlocks.h"

class BBMgr_GBBM22_AMAX : public BadBlockMgr {
public:
    BBMgr_GBBM22_AMAX(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partitions, the reserved-area settings and checks, the EPIA data, the page buffers and
    // the control blocks selected.
    int Initialize() override;
    // Image blocks to the UBA (bad ones to their replacements), N .. N + 5 to each socket's
    // control blocks.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 6.
    u32 NumBlocksProgGet() override;
    // N.
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Image pages below N, control pages from N on; block 0 page 0 after PCBBufferGenerate.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then PCBBufferGenerate.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_GBBM22_AMAX() override;

    // The partition entries, the replacements, then every socket's control pages; 1 when no
    // socket is left.
    virtual int PCBBufferGenerate();
    // The kept blocks and replacements of every socket; 1 when no socket is left.
    virtual int CalculateReplacementBlks();

protected:
    Gbbm22ControlBlocks m_gbbm;
};
