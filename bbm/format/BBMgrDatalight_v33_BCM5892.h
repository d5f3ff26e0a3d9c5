// "FlashFX Pro 3.3 with BCM5892": the FlashFX 3.3 header with, in the spare area of every header
// page, the controller's tag, a 3-byte line/column code per 512-byte sector (NANDCalcSwEcc,
// complemented) from "ECC store from" on, and right after them a 2-byte code of the spare
// area's first 8 (512-byte pages) or 32 (2048-byte pages) bytes. Spare layout by main bytes:
//   512:  bytes 0-3 = 42 64 D9 12, byte 4 = 0x0F; codes from 8 by default
//   2048: byte 1 = 0x0F, bytes 2-5 = 42 64 D9 12; codes from 32 by default
// The image must hold 0xFF in the tag and code bytes as well (ReplacedImagePages).
#pragma once

#include "bbm/format/BBMgrDatalight_v33.h"

class BBMgrDatalight_v33_BCM5892 : public BBMgrDatalight_v33 {
public:
    BBMgrDatalight_v33_BCM5892(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // FlashFX 3.3's, then the code offset; pages other than 512 or 2048 main bytes refused.
    int Initialize() override;
    // FlashFX 3.3's pages, the header pages with their spare tag and codes.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    int BadBlocksReadNotify() override;
    ~BBMgrDatalight_v33_BCM5892() override;

    // The 24-bit line/column code of data[0..length-1] (byte indexes modulo 512): bits 0-2 the
    // column parities of the bits whose position has bit 0, 1, 2 set, bits 3-11 the line
    // parities of the bytes whose index has bit 0..8 set; bits 12-14 and 15-23 the same for the
    // bit clear.
    static u32 NANDCalcSwEcc(const u8* data, u32 length);

protected:
    u16 m_ecc_offset = 0;

private:
    // The tag and codes of one header page in device byte order.
    void SpareCodesWrite(u8* page) const;
};
