// "1000 Logical Block Skip 2.0": zones of 1024 device blocks (see ZoneSkip), zone z holding image
// blocks 1000z to 1000z + 999 from device block 1024z. A socket fails when a zone holds more bad
// blocks than its 24 blocks of reserve (otherwise two image blocks would share a device block).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/skip/ZoneSkip.h"

class BBMgr_2_1000_LogBlock_Skip : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The zones; error 553 without a whole zone; then the base Initialize.
    int Initialize() override;
    // The zone's good blocks on each socket; error 40 past the device on a socket in the run.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - 24 per zone).
    u32 NumBlocksProgGet() override;
    // NumBlocksProgGet(), through the virtual table.
    u32 NumBlocksReadGet() override;
    // The base checks, then each socket's zones against their reserve; 1 when a rejected
    // socket was the last.
    int BadBlocksReadNotify() override;
    ~BBMgr_2_1000_LogBlock_Skip() override;

protected:
    u16 m_zone_cnt = 0;  // whole zones of the device, set by Initialize
};
