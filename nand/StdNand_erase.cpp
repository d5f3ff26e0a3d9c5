// Erase: the whole-device erase (bad blocks kept out per socket unless the scheme is "None")
// and the erase of the device blocks the scheme maps the image blocks to, the block erase with
// its status check; and Protect.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"
#include "nand/StdNandWalks.h"

#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;

// "Bad block handling type" of the scheme "None", whose whole-device erase erases bad blocks too.
constexpr u32 kSchemeNone = 0;

}  // namespace

int StdNand::Erase()
{
    SwitchToDie(0, nullptr);
    if (m_dev_parms->AlgFlags & ALGF_ERASE_BY_SCHEME)
        return EraseUsingBBM();
    return EraseFullDevice();
}

int StdNand::EraseFullDevice()
{
    dbgprintf("StdNand::EraseFullDevice()\n");
    const u32 n = m_bb_mgr_p->NumBlocksProgGet();
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    int r = 0;
    for (u32 die = 0; die < DieNumber() && r == 0; ++die) {
        SwitchToDie(die, nullptr);
        const NandDieInfo& d = m_pDieInfo[die];
        for (u32 blk = d.FirstBlock; blk <= d.LastBlock && blk < m_DevBlocks && r == 0; ++blk) {
            // Blocks beyond those the scheme programs are erased without asking the host.
            if (blk < n && m_flash_api->GetBlockFlag(kBlockFlagErase, static_cast<u32>(blk + m_StartBlock)) == 0)
                continue;
            if (m_flash_api->SysEventPoll() != 0) {
                r = ALG_RESULT_ABORTED;
                break;
            }
            // A bad block is kept out of the erase on the sockets where it is bad: the others
            // are erased together. The scheme "None" erases bad blocks too.
            bool takenOut[kNumSockets] = {false, false, false, false};
            bool anyOut = false;
            if (m_BBHandlingType != kSchemeNone) {
                for (int s = 0; s < kNumSockets; ++s) {
                    if (IsBlockBad(s, blk) && SocketState(s) == kSocketActive) {
                        SocketTakeOut(s);
                        takenOut[s] = true;
                        anyOut = true;
                    }
                }
            }
            u32 dieBlocks[kNumSockets];
            u32 devBlocks[kNumSockets] = {blk, blk, blk, blk};
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            // While sockets are out for their bad block, "no socket left" does not end the erase.
            if (EraseBlock(blk, dieBlocks, devBlocks) != 0 && !anyOut)
                r = ALG_RESULT_ERASE_FAIL;
            for (int s = 0; s < kNumSockets; ++s)
                if (takenOut[s])
                    SocketPutBack(s);
        }
    }
    if ((m_dev_parms->ResetFlags & RESET_ERASE_ONCE) && ResetDevice() != 0)
        r = ALG_RESULT_ERASE_FAIL;
    SwitchToDie(0, nullptr);
    return r;
}

int StdNand::EraseUsingBBM()
{
    dbgprintf("StdNand::EraseUsingBBM()\n");
    const u32 n = m_bb_mgr_p->NumBlocksProgGet();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    int r = HostBlockWalk(kBlockFlagErase, 0, n, ALG_RESULT_ERASE_FAIL, [&](u32 blk, u32* dieBlocks, u32* devBlocks) {
        return EraseBlock(blk, dieBlocks, devBlocks);
    });
    if ((m_dev_parms->ResetFlags & RESET_ERASE_ONCE) && ResetDevice() != 0)
        r = ALG_RESULT_ERASE_FAIL;
    return r;
}

int StdNand::EraseBlock(u32 blk, u32* dieBlocks, u32* /*devBlocks*/)
{
    const int polls = static_cast<int>(m_dev_parms->EraseTimeout);
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    if (BlkAddSet(CMD_ERASE_SETUP, false, blk, dieBlocks, 0, m_read_timeout, true) != 0)
        return ALG_RESULT_ERASE_FAIL;
    CommandCycle(CMD_ERASE_CONFIRM);
    busy_loop(kEraseConfirmLoops);
    CommandCycle(CMD_READ_STATUS);
    // Passed: ready, not write-protected, no fail.
    CompareSet(static_cast<u16>(m_ReadyBitMask | kStatusNotProtected),
               static_cast<u16>(~(m_ReadyBitMask | kStatusNotProtected | kStatusFail)));
    u16 reading = 0;
    for (int i = 0; i < (polls > 1 ? polls : 1); ++i) {
        reading = DataPortRead();
        if (reading == 0)
            break;
        busy_loop(kErasePollLoops);
    }
    if (reading != 0) {
        dbgprintf("StdNand::EraseBlock(): Erase fail on logblock = #%d, die blocks num: DUT1=#%d, DUT2=#%d, "
                  "DUT3=#%d, DUT4=#%d\n",
                  static_cast<int>(blk), static_cast<int>(dieBlocks[0]), static_cast<int>(dieBlocks[1]),
                  static_cast<int>(dieBlocks[2]), static_cast<int>(dieBlocks[3]));
        if (PageFailReport(ERASE, static_cast<u8>(reading & 0xFF), blk, 0, ALG_RESULT_ERASE_FAIL) != 0)
            return ALG_RESULT_ERASE_FAIL;
    }
    if (!(m_dev_parms->ResetFlags & RESET_ERASE_ONCE) && ResetDie() != 0)
        return ALG_RESULT_ERASE_FAIL;
    return 0;
}

// ---------------------------------------------------------------- protect

int StdNand::Protect()
{
    dbgprintf("StdNand::Protect()\n");
    SwitchToDie(0, nullptr);
    return ALG_RESULT_OK;
}
