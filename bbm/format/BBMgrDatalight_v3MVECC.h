// "FlashFX Pro 3.0 with MarvelECC": the FlashFX 3.0 layout with its map built from the top of
// the reserved area down (DatalightBmpLayout::StackedMap) and a 6-byte code per 512 main bytes
// in the spare area of the block-map pages, from spare byte 40 on (so 40 + 6 spare bytes per
// sector are needed: pages of 2048 + 64 bytes, not 512 + 16).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/format/DatalightBmpLayout.h"

class BBMgrDatalight_v3MVECC : public BadBlockMgr {
public:
    BBMgrDatalight_v3MVECC(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The FlashFX 3.0 set-up; a spare area without room for the codes is refused.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then BMPBufferGenerate.
    int BadBlocksReadNotify() override;
    void NewImageDataNotify() override;
    // 16-bit devices: spare words 0 and 2 carry the mark in their low byte.
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgrDatalight_v3MVECC() override;

    // Every socket's map and both pages with their codes; 1 when a failure report left no
    // socket, else 0. A socket whose copies or replacements would leave the reserved area is
    // failed and gets no map.
    virtual int BMPBufferGenerate();

    // The 6-byte code of 512 bytes (width: the device's bytes per word).
    static void ECC_Monahans_6BYTE(const u8* data, u8* ecc, u8 width);

protected:
    DatalightBmpLayout m_bmp;
    BBMarkDescriptor* m_special_bbmark = nullptr;
};
