// Multi-die devices: which die holds a block on each socket, the block number a die is sent,
// and the switch between dies (chip enable, expected device code, sockets in the run).
#include "nand/StdNand.h"

int StdNand::BlockNumTranslate(u32 block, u32* devBlocks, u32* dieBlocks, u32* dieOfSocket)
{
    // Only image blocks the scheme places are translated; other blocks given with devBlocks
    // keep the caller's device blocks.
    bool inRange = false;
    if (devBlocks != nullptr && m_bb_mgr_p != nullptr)
        inRange = block < m_bb_mgr_p->NumBlocksProgGet() || block < m_bb_mgr_p->NumBlocksReadGet();

    u32 working[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        working[s] = (devBlocks != nullptr && !inRange) ? devBlocks[s] : block;
        dieBlocks[s] = working[s];
        if (devBlocks != nullptr)
            devBlocks[s] = working[s];
        if (dieOfSocket != nullptr)
            dieOfSocket[s] = 0;
    }
    if (devBlocks != nullptr && inRange)
        m_bb_mgr_p->BlockNumTranslate(block, working);

    const bool relative = (m_dev_parms->AlgFlags & SUBTRACT_STARTBLK) != 0;
    const u32 dies = DieNumber();
    for (int s = 0; s < kNumSockets; ++s) {
        if (devBlocks != nullptr)
            devBlocks[s] = working[s];
        // No device block on this socket (the scheme's 0xFFFFFFFF, or past the device): the
        // socket is on no die and has no block to address, so the sequences pass it over.
        if (working[s] >= m_DevBlocks) {
            dieBlocks[s] = NO_DEVICE_BLOCK;
            if (dieOfSocket != nullptr)
                dieOfSocket[s] = NO_DIE;
            continue;
        }
        if (m_pDieInfo == nullptr)
            continue;
        for (u32 j = 0; j < dies; ++j) {
            const NandDieInfo& d = m_pDieInfo[j];
            if (d.FirstBlock <= working[s] && working[s] <= d.LastBlock) {
                if (dieOfSocket != nullptr)
                    dieOfSocket[s] = j;
                dieBlocks[s] = relative ? working[s] - d.FirstBlock : working[s];
                break;
            }
        }
    }
    return 1;
}

int StdNand::CheckDieExist(u32 die, u32* dieOfSocket)
{
    if (DieNumber() == 1 || dieOfSocket == nullptr)
        return 1;
    for (int s = 0; s < kNumSockets; ++s)
        if (dieOfSocket[s] == die)
            return 1;
    return 0;
}

int StdNand::SwitchToDie(u32 die, u32* dieOfSocket)
{
    u32 wanted = 0xFF;
    if (dieOfSocket != nullptr) {
        wanted = 0;
        for (int s = 0; s < kNumSockets; ++s)
            if (dieOfSocket[s] == die)
                wanted |= 1u << s;
    }

    if (DieNumber() == 1) {
        // One die: nothing to switch. Only sockets passed over for having no device block
        // leave the run, and those passed over for an earlier block come back.
        bool passOver = false;
        if (dieOfSocket != nullptr)
            for (int s = 0; s < kNumSockets; ++s)
                passOver = passOver || dieOfSocket[s] == NO_DIE;
        if (dieOfSocket != nullptr && (passOver || m_DisabledDutMask != 0))
            return SetDutsState(wanted);
        return 1;
    }

    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    if (SetDutsState(wanted) == 0)
        return 0;
    m_pinCE = static_cast<PIN_NAME_E>(m_pDieInfo[die].PinCE);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_dev_parms->DevCode = static_cast<u16>(m_pDieInfo[die].DevCode);
    return 1;
}
