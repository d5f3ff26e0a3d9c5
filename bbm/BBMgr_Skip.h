// "Skip Bad Blocks": the image goes block by block into the good blocks of each socket in
// ascending order; room for the maximum number of bad blocks stays at the end of the device.
// The base of many schemes, which inherit its block counts and its translation with a start.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    // Builds the scheme in the buffer pool.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The translation with start 0, through the virtual table.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - maximum bad blocks), unsigned.
    u32 NumBlocksProgGet() override;
    // NumBlocksProgGet(), through the virtual table.
    u32 NumBlocksReadGet() override;
    ~BBMgr_Skip() override;

    // Slot 40: the skip translation of BlockNumTranslate_Skip; a result past the device raises
    // error 40 on every socket, taking part in the run or not.
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);
};
