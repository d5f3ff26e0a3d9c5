// Power-up and power-down of a run: pins, supplies and drivers in the device's order, resets and
// identification, the bad-block scan with the scheme's notifications, and at power-down the
// check that no block changed its bad-block state during the run.
#include "nand/StdNand.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/cpu.h"
#include "platform/dbg.h"
#include "platform/kernel.h"

namespace {

// Empty loop passes after the supplies, and before the drivers go off.
constexpr u32 kPowerSettleLoops = 10000;
constexpr u32 kPowerDownLoops = 1000;
// The devices' power-on time before the first reset.
constexpr kernel::OSTIME kPowerOnDelayMs = 10;
// ID reads per die at power-up.
constexpr int kPowerUpIdReads = 256;
// GetBlocksToMarkBad: nothing to mark; lists given and marked at power-down only.
constexpr i32 kMarkNothing = 2;
constexpr i32 kMarkListsOnly = 1;

}  // namespace

void StdNand::PowerUp()
{
    dbgprintf("StdNand::PowerUp\n");
    SetUpPrePowerUp();
    // Some devices need their third supply before the first.
    if (m_dev_parms->AlgFlags & ALGF_SUPPLY_ORDER_REVERSED) {
        m_flash_api->Supply3Set(static_cast<u16>(m_dev_parms->SupplyLevel3), 0);
        m_flash_api->Supply1Set(static_cast<u16>(m_dev_parms->SupplyLevel1), 0);
    } else {
        m_flash_api->Supply1Set(static_cast<u16>(m_dev_parms->SupplyLevel1), 0);
        m_flash_api->Supply3Set(static_cast<u16>(m_dev_parms->SupplyLevel3), 0);
    }
    m_flash_api->Supply2Set(static_cast<u16>(m_dev_parms->SupplyLevel2), 1);
    SetUpPostPowerUp();
}

void StdNand::SetUpPrePowerUp()
{
    dbgprintf("StdNand::SetUpPrePowerUp\n");
    // Without Initialize there is neither controller driver nor scheme nor bad-block memory.
    if (!m_bInitialized || m_nand_hw_p == nullptr || m_PrimaryBadBlockInfo_p == nullptr ||
        m_SecondaryBadBlockInfo_p == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Initialization failed");
        return;
    }
    m_FirstCallFlags = 0xFF;
    m_DisabledDutMask = 0;
    m_bSmDutPagesWritten = false;
    m_ChipECCState = CHIP_ECC_NONE;
    std::memset(m_PrimaryBadBlockInfo_p, 0, m_DevBlocks);
    std::memset(m_SecondaryBadBlockInfo_p, 0, m_DevBlocks);

    ControllerSetUp();
    if (m_flash_api->IsPinAvailable(m_pinSE))
        m_flash_api->PinLevelSet(m_pinSE, PIN_LOW, 0, 0);
    m_flash_api->PinLevelSet(PIN_WP, PIN_LOW, 0, 0);
    if (m_dev_parms->AdapterNum != ADAPTER_A19_UNDRIVEN)
        m_flash_api->PinLevelSet(PIN_A19, PIN_LOW, 0, 0);
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
}

void StdNand::SetUpPostPowerUp()
{
    dbgprintf("StdNand::SetUpPostPowerUp\n");
    busy_loop(kPowerSettleLoops);
    SwitchToDie(0, nullptr);
    m_flash_api->PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
    if (m_dev_parms->AdapterNum != ADAPTER_A19_UNDRIVEN)
        m_flash_api->PinLevelSet(PIN_A19, PIN_LOW, 0, 0);
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    m_flash_api->DriversEnable(1);
    kernel::delay(kPowerOnDelayMs);

    if (ResetDevice() != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
        return;
    }
    // Failing sockets are reported and out of the run by the time the loop answers.
    if (!m_bSafetyIDCheckOff)
        (void)IDCheckLoop(kPowerUpIdReads);
    if (BadBlockMemUpdate(m_PrimaryBadBlockInfo_p) != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling BadBlockMemUpdate");
        return;
    }
    BadBlockSchemeNotify();
    if (ResetDevice() != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
        return;
    }
    PreProgVeriBlocksFlagRestore();
    // The scheme's maps are known now: an image it cannot hold is refused before any operation.
    ImageLayoutCheck();
}

void StdNand::BadBlockSchemeNotify()
{
    m_MarkBadResult = m_bb_mgr_p->GetBlocksToMarkBad(m_pMarkBadCount, m_pMarkBadList, m_pMarkPageBuf, &m_MarkPages);
    if (m_MarkBadResult != kMarkNothing) {
        if (m_pBadBlockInfoSnapshot != nullptr) {
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Memory Leak Detected");
            return;
        }
        // The scan's own result, before the blocks the scheme wants marked are added.
        m_pBadBlockInfoSnapshot = new (std::nothrow) u8[m_DevBlocks];
        if (m_pBadBlockInfoSnapshot == nullptr) {
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No enough memory m_pBadBlockInfoSnapshot");
            return;
        }
        std::memcpy(m_pBadBlockInfoSnapshot, m_PrimaryBadBlockInfo_p, m_DevBlocks);
        AddNewBadBlocksToTable(m_PrimaryBadBlockInfo_p);
    }

    // The scheme may deselect blocks once it knows the bad blocks, as at Initialize.
    std::vector<u8> before;
    if (!ProgramSelectionGet(before))
        return;
    m_bb_mgr_p->NewDevicesNotify();
    for (u32 b = 0; b < m_DevBlocks; ++b) {
        if (m_PrimaryBadBlockInfo_p[b] == 0)
            continue;
        if (m_bb_mgr_p->ReportBadBlock(m_PrimaryBadBlockInfo_p[b], b) != 0) {
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ReportBadBlock");
            return;
        }
    }
    (void)m_bb_mgr_p->ReportBackBadBlock(m_PrimaryBadBlockInfo_p);
    (void)m_bb_mgr_p->PostBadBlockInfo();
    const int notified = m_bb_mgr_p->BadBlocksReadNotify();
    SchemeDeselectionsAdd(before);
    if (notified != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE,
                                "unexpected number or position of bad blocks see eventlog");
        return;
    }
}

void StdNand::PreProgVeriBlocksFlagRestore()
{
    if (m_pPreProgBlocks == nullptr)
        return;
    // The scheme's count is asked each time; the flags reach no further than their memory.
    for (u32 i = 0; i < m_bb_mgr_p->GetNumBlocksPreProg() && i < m_PreProgEntries; ++i) {
        u32 scratch[kNumSockets] = {0, 0, 0, 0};
        const u32 blk = static_cast<u32>(m_bb_mgr_p->GetPreProgBlock(i, scratch));
        if (blk < m_ImgBlocks && m_pPreProgBlocks[i] != 0) {
            m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(blk + m_StartBlock), 1);
            m_pPreProgBlocks[i] = 0;
        }
    }
}

void StdNand::PowerDown()
{
    dbgprintf("StdNand::PowerDown()\n");
    FlashProgAPI* const api = m_flash_api;
    if (m_nand_hw_p != nullptr && m_bb_mgr_p != nullptr && m_PrimaryBadBlockInfo_p != nullptr &&
        m_SecondaryBadBlockInfo_p != nullptr) {
        SwitchToDie(0, nullptr);
        (void)ResetDevice();

        if (m_bCheckBBMarkInDataFile && api->SysEventPoll() == 0 && BadBlockMemUpdate(m_SecondaryBadBlockInfo_p) == 0) {
            // Blocks the scheme had marked during the run are expected bad now.
            if (m_MarkBadResult == kMarkListsOnly || (m_MarkBadResult != kMarkNothing && m_bReadDone))
                AddNewBadBlocksToTable(m_SecondaryBadBlockInfo_p);

            const u8 active = static_cast<u8>(ActiveDUTMaskGet());
            u8 failed = 0;
            char text[96];
            for (u32 b = 0; b < m_DevBlocks; ++b) {
                const u8 was = m_PrimaryBadBlockInfo_p[b];
                const u8 now = m_SecondaryBadBlockInfo_p[b];
                const u8 changed = static_cast<u8>((was ^ now) & active);
                if (changed == 0)
                    continue;
                std::snprintf(text, sizeof text, "Inconsistent Bad Block Info: Block %d was 0x%X, now it's 0x%X\n",
                              static_cast<int>(b), was, now);
                api->EvtLogWrite(text);
                failed |= changed;
            }
            if (failed != 0)
                MisCompare(READ, failed, 0, 0);
        }

        // The run is over whether or not the check ran: the next run's check must not count
        // this run's read.
        m_bReadDone = false;
        std::memset(m_PrimaryBadBlockInfo_p, 0, m_DevBlocks);
        std::memset(m_SecondaryBadBlockInfo_p, 0, m_DevBlocks);
        delete[] m_pBadBlockInfoSnapshot;
        m_pBadBlockInfoSnapshot = nullptr;
        if (m_pMarkPageBuf != nullptr)
            std::memset(m_pMarkPageBuf, 0xFF, m_PageBytes);
        m_bb_mgr_p->CleanUpGetBlocksToMarkBad(m_pMarkBadCount, m_pMarkBadList);

        m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    }
    // Without Initialize only the host's side is switched off.
    api->PinLevelSet(PIN_WP, PIN_LOW, 0, 0);
    busy_loop(kPowerDownLoops);
    api->DriversEnable(0);
    api->Supply1Set(0, 0);
    api->Supply2Set(0, 0);
    api->Supply3Set(0, 1);
}
