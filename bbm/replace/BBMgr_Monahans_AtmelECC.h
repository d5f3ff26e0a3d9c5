// "Monahans with AtmelECC": the Monahans relocation table (BBMgr_Monahans) with two complemented
// 3-byte line/column codes per 512 bytes, stored in the code's own byte order on 16-bit devices when
// "ECC Byte Swap Enable" is nonzero.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/MonahansRelocTable.h"

class BBMgr_Monahans_AtmelECC : public BadBlockMgr {
public:
    BBMgr_Monahans_AtmelECC(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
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
    ~BBMgr_Monahans_AtmelECC() override;

    // Each socket's device block: blk, or its replacement (start is not used).
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

protected:
    static constexpr MonahansRelocTable::Code kCode = MonahansRelocTable::Code::Atmel;
    MonahansRelocTable m_mon;
};
