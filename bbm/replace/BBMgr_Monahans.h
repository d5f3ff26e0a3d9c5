// "Monahans BBM": a reserved area at the top of the device replaces every listed bad block of a socket
// by rank, downward from its top; the image is placed unshifted, and the last page of block 0
// carries the socket's relocation table, with a 6-byte symbol code per 512 bytes in its spare area
// when "Spare area" is nonzero (MonahansRelocTable.h).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/MonahansRelocTable.h"

class BBMgr_Monahans : public BadBlockMgr {
public:
    BBMgr_Monahans(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base settings, then the large-page check, the reserved area and the table pages.
    int Initialize() override;
    // BlockNumTranslate(blk, dev, 0).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The image blocks below the reserved area.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Image pages; the last page of block 0 per socket with its table; the reserved table pages
    // of block 0 not programmed when forced to 0xFF.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then each socket's replacements and table.
    int BadBlocksReadNotify() override;
    ~BBMgr_Monahans() override;

    // Each socket's device block: blk, or its replacement (start is not used).
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

protected:
    static constexpr MonahansRelocTable::Code kCode = MonahansRelocTable::Code::SixByte;
    MonahansRelocTable m_mon;
};
