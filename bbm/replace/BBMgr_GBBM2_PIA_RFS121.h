// "Samsung GBBM2.2 For PIA File": the GBBM 2.2 control blocks for PIA image files. The image goes
// into the user block area (UBA), each bad block's data into a replacement block of the reserved
// block area (RBA), and each socket gets the six control blocks of GBBM 2.2 (Gbbm22ControlBlocks.h)
// with five page kinds: no EPIA page and no second unlocked header (UPCB #2 stays erased on every
// page size), a locked header naming LPCB #1, the partitions read until the first one missing,
// one-sector block maps of up to 127 entries, and on large pages a 4-byte code of its own in
// every control page's spare area (GetECC), the composed pages adding none.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/Gbbm22ControlBlocks.h"

class BBMgr_GBBM2_PIA_RFS121 : public BadBlockMgr {
public:
    BBMgr_GBBM2_PIA_RFS121(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partitions, the reserved-area settings and checks, the page buffers and the control
    // blocks selected.
    int Initialize() override;
    // Image blocks to the UBA (bad ones to their replacements), N .. N + 5 to each socket's
    // control blocks.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 6.
    u32 NumBlocksProgGet() override;
    // N + 6: the control blocks are read back too.
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Image pages below N, control pages from N on.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then PCBBufferGenerate.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_GBBM2_PIA_RFS121() override;

    // The partition entries, the replacements, then every socket's control pages; 1 when no
    // socket is left.
    virtual int PCBBufferGenerate();
    // The kept blocks and replacements of every socket; 1 when no socket is left.
    virtual int CalculateReplacementBlks();

    // The 4-byte code of data[0..511]: bytes 0..2 EccGen3 complemented, byte 3 0xF0 when the
    // data hold an even number of one bits, 0xA0 when odd (bits 4 and 6 the complemented total
    // parity, bits 5 and 7 set).
    static void GetECC(const u8* data, u8* code);
    // A large control page's spare: FF FF FF FF FF FE FF FF, GetECC of the first 512 main bytes,
    // then 0xFF.
    static void SetSpareAreaValuesLargeDW(const u8* page, u8* spare, u32 spareBytes);

protected:
    Gbbm22ControlBlocks m_gbbm;
};
