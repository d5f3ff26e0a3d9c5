// "Skip bad blocks MLC3": "Skip Bad Blocks" that leaves out every page whose image data (main and
// spare area) is all 0xFF, while the host's current operation is program (code 3); the device
// page then stays erased.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/skip/MlcPageRule.h"

class BBMgr_Skip_MLC3 : public BadBlockMgr {
public:
    // Takes the blank reference page from the platform heap; none gives error 553.
    BBMgr_Skip_MLC3(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // The image page; during program none for any socket when the page is blank.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    ~BBMgr_Skip_MLC3() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

private:
    // m_page_sz_bytes bytes of 0xFF, platform heap.
    BlankPageRule m_blank_page;
};
