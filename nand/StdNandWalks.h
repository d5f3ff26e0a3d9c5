// The block walks of the NAND algorithm's operations (declared in StdNand), for the source files
// whose operations walk the blocks; not part of the object's interface.
#pragma once

#include <utility>

#include "nand/StdNand.h"

template <class BeforeSwitch, class PerBlock>
int StdNand::HostBlockWalk(u32 flagKind, u32 first, u32 end, int failResult, BeforeSwitch&& beforeSwitch,
                           PerBlock&& perBlock)
{
    const u32 outBefore = m_DisabledDutMask;
    u32 lastDieBlocks[4] = {NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK};
    int r = 0;
    for (u32 blk = first; blk < end && r == 0; ++blk) {
        if (m_flash_api->GetBlockFlag(flagKind, static_cast<u32>(blk + m_StartBlock)) == 0)
            continue;
        if (m_flash_api->SysEventPoll() != 0) {
            r = ALG_RESULT_ABORTED;
            break;
        }
        u32 devBlocks[4], dieBlocks[4], dieOfSocket[4];
        BlockNumTranslate(blk, devBlocks, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber() && r == 0; ++die) {
            if (!CheckDieExist(die, dieOfSocket))
                continue;
            if (SwitchChangesDuts(die, dieOfSocket) && !beforeSwitch(dieBlocks))
                r = failResult;
            else if (SwitchToDie(die, dieOfSocket) && perBlock(blk, dieBlocks, devBlocks) != 0)
                r = failResult;
            for (int s = 0; s < 4; ++s)
                lastDieBlocks[s] = dieBlocks[s];
        }
    }
    const u32 takenOut = m_DisabledDutMask & ~outBefore;
    if (takenOut != 0) {
        if (r == 0 && !beforeSwitch(lastDieBlocks))
            r = failResult;
        DutsPutBack(takenOut);
    }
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
    const u32 outBefore = m_DisabledDutMask;
    int r = 0;
    for (u32 blk = 0; blk < end && r == 0; ++blk) {
        if (m_flash_api->GetBlockFlag(1, static_cast<u32>(blk + m_StartBlock)) == 0)
            continue;
        if (m_flash_api->SysEventPoll() != 0) {
            r = ALG_RESULT_ABORTED;
            break;
        }
        u8 mask = 0xF;
        u32 dieBlocks[4], dieOfSocket[4];
        if (!BlankCheckBlockPrepare(req, blk, disturb, &mask, dieBlocks, dieOfSocket))
            continue;
        for (u32 die = 0; die < DieNumber() && r == 0; ++die)
            if (CheckDieExist(die, dieOfSocket) && SwitchToDie(die, dieOfSocket))
                r = perDie(blk, dieBlocks);
        if (disturb && mask != 0xF)
            SetDutsState(0xFF);
    }
    // Sockets the die switches passed over for a block have no business staying out.
    DutsPutBack(m_DisabledDutMask & ~outBefore);
    return r;
}

template <class PerBlock>
void StdNand::KnownBadBlockWalk(PerBlock&& perBlock)
{
    for (u32 die = 0; die < DieNumber(); ++die) {
        SwitchToDie(die, nullptr);
        const NandDieInfo& d = m_pDieInfo[die];
        for (u32 blk = d.FirstBlock; blk <= d.LastBlock && blk < m_DevBlocks; ++blk) {
            const u8 bad = static_cast<u8>(m_PrimaryBadBlockInfo_p[blk] & 0xF);
            if (bad == 0)
                continue;
            u32 dieBlocks[4];
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            perBlock(blk, bad, dieBlocks);
        }
    }
}
