// The block walks of the NAND algorithm's operations and the blank check's request (declared in
// StdNand), for the source files whose operations use them; not part of the object's interface.
#pragma once

#include <utility>

#include "frame/LM_Phapi.h"
#include "nand/DutsGuard.h"
#include "nand/HostBuffer.h"
#include "nand/StdNand.h"

template <class Take, class PerDie>
int StdNand::BlockDieWalk(u32 first, u32 end, Take&& take, PerDie&& perDie)
{
    int r = 0;
    for (u32 blk = first; blk < end && r == 0; ++blk) {
        if (!take(blk))
            continue;
        if (m_flash_api->SysEventPoll() != 0)
            return ALG_RESULT_ABORTED;
        u32 devBlocks[kNumSockets], dieBlocks[kNumSockets], dieOfSocket[kNumSockets];
        BlockNumTranslate(blk, devBlocks, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber() && r == 0; ++die)
            r = perDie(blk, die, devBlocks, dieBlocks, dieOfSocket);
    }
    return r;
}

template <class BeforeSwitch, class PerBlock>
int StdNand::HostBlockWalk(u32 flagKind, u32 first, u32 end, int failResult, BeforeSwitch&& beforeSwitch,
                           PerBlock&& perBlock)
{
    DutsRestoreGuard switched(*this);
    u32 lastDieBlocks[kNumSockets] = {NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK};
    const auto flagged = [&](u32 blk) {
        return m_flash_api->GetBlockFlag(flagKind, static_cast<u32>(blk + m_StartBlock)) != 0;
    };
    int r = BlockDieWalk(first, end, flagged, [&](u32 blk, u32 die, u32* devBlocks, u32* dieBlocks, u32* dieOfSocket) {
        if (!CheckDieExist(die, dieOfSocket))
            return 0;
        int result = 0;
        if (SwitchChangesDuts(die, dieOfSocket) && !beforeSwitch(dieBlocks))
            result = failResult;
        else if (SwitchToDie(die, dieOfSocket) && perBlock(blk, dieBlocks, devBlocks) != 0)
            result = failResult;
        for (int s = 0; s < kNumSockets; ++s)
            lastDieBlocks[s] = dieBlocks[s];
        return result;
    });
    // beforeSwitch has its last say while the sockets the switches took out are still out; they
    // come back as the walk returns. With none out the walk ends without a socket change.
    if (switched.takenOut() == 0)
        switched.dismiss();
    else if (r == 0 && !beforeSwitch(lastDieBlocks))
        r = failResult;
    return r;
}

template <class PerBlock>
int StdNand::HostBlockWalk(u32 flagKind, u32 first, u32 end, int failResult, PerBlock&& perBlock)
{
    return HostBlockWalk(flagKind, first, end, failResult, [](u32*) { return true; },
                         std::forward<PerBlock>(perBlock));
}

template <class PerDie>
int StdNand::BlankCheckWalk(ImagePageInfo& req, bool disturb, PerDie&& perDie)
{
    const u32 end = m_bb_mgr_p->NumBlocksProgGet();
    // Sockets the die switches passed over for a block have no business staying out.
    DutsRestoreGuard switched(*this);
    int r = 0;
    for (u32 blk = 0; blk < end && r == 0; ++blk) {
        if (m_flash_api->GetBlockFlag(kBlockFlagProgram, static_cast<u32>(blk + m_StartBlock)) == 0)
            continue;
        if (m_flash_api->SysEventPoll() != 0) {
            r = ALG_RESULT_ABORTED;
            break;
        }
        u8 mask = kAllSocketsMask;
        u32 dieBlocks[kNumSockets], dieOfSocket[kNumSockets];
        if (!BlankCheckBlockPrepare(req, blk, disturb, &mask, dieBlocks, dieOfSocket))
            continue;
        for (u32 die = 0; die < DieNumber() && r == 0; ++die)
            if (CheckDieExist(die, dieOfSocket) && SwitchToDie(die, dieOfSocket))
                r = perDie(blk, dieBlocks);
        if (disturb && mask != kAllSocketsMask)
            SetDutsState(kAllSocketsMask);
    }
    return r;
}

template <class PerBlock>
void StdNand::KnownBadBlockWalk(PerBlock&& perBlock)
{
    for (u32 die = 0; die < DieNumber(); ++die) {
        SwitchToDie(die, nullptr);
        const NandDieInfo& d = m_pDieInfo[die];
        for (u32 blk = d.FirstBlock; blk <= d.LastBlock && blk < m_DevBlocks; ++blk) {
            const u8 bad = static_cast<u8>(m_PrimaryBadBlockInfo_p[blk] & kAllSocketsMask);
            if (bad == 0)
                continue;
            u32 dieBlocks[kNumSockets];
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            perBlock(blk, bad, dieBlocks);
        }
    }
}

template <class PerBlock>
void StdNand::MarkListWalk(PerBlock&& perBlock)
{
    const u16 active = ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if (!(active & (1u << s)))
            continue;
        u32 count = 0;
        const u32* list = MarkListGet(s, &count);
        for (u32 i = 0; i < count; ++i)
            perBlock(s, list[i]);
    }
}

struct StdNand::BlankCheckRequest {
    // Raises the memory error when disturb handling finds no host memory (StdNand_verify.cpp).
    explicit BlankCheckRequest(StdNand& alg);

    const bool disturb;
    HostBuffer buf;
    ImagePageInfo req{};
    // false: the memory error was raised.
    bool ready = false;
};
