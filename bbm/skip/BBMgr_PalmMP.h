// "Palm MultiPartition": a boot-code, a tokens and an OS-image partition at fixed device blocks.
// Bad blocks are skipped within their own partition; the boot-code and tokens partitions end in a
// reserve of as many blocks as bad blocks they may hold, which is not programmed.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_PalmMP : public BadBlockMgr {
public:
    BBMgr_PalmMP(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Reads and checks the four partition settings (the two reserves together below the maximum
    // of bad blocks) and deselects the two reserves.
    int Initialize() override;
    // A reserve block goes to the highest block no socket in the run lists as bad; any other
    // block to the socket's good blocks from its partition's start (error 40 past the device on
    // a socket in the run).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - maximum bad blocks + both reserves).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The base checks, then each socket's budgets for the boot-code and tokens partitions.
    int BadBlocksReadNotify() override;
    ~BBMgr_PalmMP() override;

    // Setting keys.
    static constexpr const char* kBootCodeMaxBBKey = "PMP: BootCode Parition MaxBB";
    static constexpr const char* kTokensMaxBBKey = "PMP: Tokens Parition MaxBB";
    static constexpr const char* kTokensStartKey = "PMP: Tokens Parition Physical Block starts";
    static constexpr const char* kOSImageStartKey = "PMP: OS Image Parition Physical Block starts";

protected:
    u32 m_dwBootCodeMaxBB = 0;         // bad blocks the boot-code partition may hold; its reserve
    u32 m_dwTokensMaxBB = 0;           // the same for the tokens partition
    u32 m_dwTokensPhyStartBlock = 0;   // first block of the tokens partition
    u32 m_dwOSImagePhyStartBlock = 0;  // first block of the OS-image partition (to the device's end)

private:
    bool InReserve(u32 blk) const;
    // Whether a socket in the run lists block b as bad.
    bool ListedInRun(u32 b) const;
};
