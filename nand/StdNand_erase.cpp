// Erase: the whole-device erase (bad blocks kept out per socket unless the scheme is "None")
// and the erase of the device blocks the scheme maps the image blocks to, the block erase with
// its status check; the marking actions of the first program call of a run (the scheme's page
// into the blocks it listed, zeros or the large-page factory mark into known bad blocks); the
// maintenance sequence that marks bad blocks again; and Protect.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "nand/HostBuffer.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;


constexpr u8 CMD_ERASE_SETUP = 0x60;
constexpr u8 CMD_ERASE_CONFIRM = 0xD0;

// Empty loop passes after the erase confirm, and between two erase status polls (a block erase
// takes much longer than a page program).
constexpr u32 kConfirmLoops = 10;
constexpr u32 kErasePollLoops = 100;
// "Bad block handling type" of the scheme "None", whose whole-device erase erases bad blocks too.
constexpr u32 kSchemeNone = 0;
// Pages of a known bad block that the zero fill writes.
constexpr u32 kFillPages = 2;

// The large-page factory mark: byte 5 of each 16-byte quarter of the 64-byte spare area after
// a 2048-byte main area reads 0x00.
constexpr u32 kLargePageMainWords = 2048;
constexpr u32 kLargePageMarks = 4;
constexpr u32 kLargePageMarkBytes[kLargePageMarks] = {2053, 2069, 2085, 2101};
// Further blocks the maintenance sequence may mark with its page.
constexpr size_t kFurtherMarksMax = 10;

u16 SocketNumber(int s)
{
    return static_cast<u16>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
}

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
            if (blk < n && m_flash_api->GetBlockFlag(0, static_cast<u32>(blk + m_StartBlock)) == 0)
                continue;
            if (m_flash_api->SysEventPoll() != 0) {
                r = ALG_RESULT_ABORTED;
                break;
            }
            // A bad block is kept out of the erase on the sockets where it is bad: the others
            // are erased together. The scheme "None" erases bad blocks too.
            bool takenOut[4] = {false, false, false, false};
            bool anyOut = false;
            if (m_BBHandlingType != kSchemeNone) {
                for (int s = 0; s < 4; ++s) {
                    if (IsBlockBad(s, blk) && m_flash_api->SocketStateGet(SocketNumber(s)) == kSocketActive) {
                        m_flash_api->SocketStateSet(kSocketTakeOut, GetSocketEnumFromWord(SocketNumber(s)));
                        takenOut[s] = true;
                        anyOut = true;
                    }
                }
            }
            u32 dieBlocks[4];
            u32 devBlocks[4] = {blk, blk, blk, blk};
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            // While sockets are out for their bad block, "no socket left" does not end the erase.
            if (EraseBlock(blk, dieBlocks, devBlocks) != 0 && !anyOut)
                r = ALG_RESULT_ERASE_FAIL;
            for (int s = 0; s < 4; ++s)
                if (takenOut[s])
                    m_flash_api->SocketStateSet(kSocketPutBack, GetSocketEnumFromWord(SocketNumber(s)));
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
    int r = HostBlockWalk(0, 0, n, ALG_RESULT_ERASE_FAIL, [&](u32 blk, u32* dieBlocks, u32* devBlocks) {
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
    busy_loop(kConfirmLoops);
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
        const u32 address = static_cast<u32>(DeviceAddrCompute(blk, 0));
        if (MisCompare(ERASE, static_cast<u8>(reading & 0xFF), address, bus::rd16(m_compare_addr)) == 0)
            return ALG_RESULT_ERASE_FAIL;
    }
    if (!(m_dev_parms->ResetFlags & RESET_ERASE_ONCE) && ResetDie() != 0)
        return ALG_RESULT_ERASE_FAIL;
    return 0;
}

// ---------------------------------------------------------------- first program call of a run

void StdNand::FillBadBlock()
{
    HostBuffer zero(m_flash_api, m_PageBytes);
    if (zero.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return;
    }
    std::memset(zero.get(), 0, m_PageBytes);
    const bool eraseFirst = m_bb_mgr_p->EraseBadBlockBeforeFillWithZeros() == 1;
    const u32 pages = m_PagesPerBlock < kFillPages ? m_PagesPerBlock : kFillPages;
    for (u32 die = 0; die < DieNumber(); ++die) {
        SwitchToDie(die, nullptr);
        const NandDieInfo& d = m_pDieInfo[die];
        for (u32 blk = d.FirstBlock; blk <= d.LastBlock && blk < m_DevBlocks; ++blk) {
            const u8 bad = static_cast<u8>(m_PrimaryBadBlockInfo_p[blk] & 0xF);
            if (bad == 0)
                continue;
            u32 dieBlocks[4];
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            if (eraseFirst) {
                // Only the sockets where the block is bad are erased: on the others it is a good
                // block and may hold data. The erase is awaited here, without a report (a bad
                // block may well fail it).
                if (SetDutsState(bad) != 0) {
                    (void)BlkAddSet(CMD_ERASE_SETUP, false, blk, dieBlocks, 0, m_read_timeout, true);
                    CommandCycle(CMD_ERASE_CONFIRM);
                    busy_loop(kErasePollLoops);
                    (void)BusyWait(static_cast<int>(m_dev_parms->EraseTimeout), ERASE,
                                   static_cast<int>(DeviceAddrCompute(blk, 0)), false);
                }
                SetDutsState(0xFF);
            }
            for (int s = 0; s < 4; ++s) {
                if (!(bad & (1u << s)))
                    continue;
                for (u32 page = 0; page < pages; ++page) {
                    PageProgramDut(s, blk, dieBlocks, page, zero.get(), m_PageWords);
                    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
                }
            }
        }
    }
}

void StdNand::WriteNewBadBlocks()
{
    dbgprintf("StdNand::WriteNewBadBlocks(): Marking New Bad Blocks:");
    if (ResetDevice() != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
        return;
    }
    // The scheme's page goes into pages of the listed blocks only, never into the next block.
    char text[96];
    if (m_MarkPages < 0 || static_cast<u32>(m_MarkPages) > m_PagesPerBlock) {
        std::snprintf(text, sizeof text, "Pages to mark bad out of range: %d", static_cast<int>(m_MarkPages));
        m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
        return;
    }
    if (m_pBadBlockInfoSnapshot == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_ASSERT, ALG_HERE, "assert failed: m_pBadBlockInfoSnapshot!=NULL");
        return;
    }
    const u32 timeout = m_dev_parms->ProgTimeout;
    const u16 active = ActiveDUTMaskGet();
    for (int s = 0; s < 4; ++s) {
        if (!(active & (1u << s)))
            continue;
        u32 count = 0;
        const u32* list = MarkListGet(s, &count);
        for (u32 j = 0; j < count; ++j) {
            const u32 blk = list[j];
            // Bad on this socket before the scheme listed it: its mark is there already.
            if (m_pBadBlockInfoSnapshot[blk] & (1u << s))
                continue;
            dbgprintf("DUT%d-%d, ", s, static_cast<int>(blk));
            u32 dieBlocks[4], dieOfSocket[4];
            BlockNumTranslate(blk, nullptr, dieBlocks, dieOfSocket);
            for (u32 die = 0; die < DieNumber(); ++die) {
                if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                    continue;
                for (u32 page = 0; page < static_cast<u32>(m_MarkPages); ++page) {
                    // The page goes to this socket alone.
                    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                    bool takenOut[4];
                    DisableAllDutsExcept(s, takenOut);
                    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
                    if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) == 0) {
                        PageProgramGang(m_pMarkPageBuf, m_PageWords);
                        CommandCycle(CMD_PROGRAM_CONFIRM);
                        busy_loop(kConfirmLoops);
                        (void)BusyWait(static_cast<int>(timeout), PROGRAM,
                                       static_cast<int>(DeviceAddrCompute(blk, page)), true);
                    }
                    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                    for (int o = 0; o < 4; ++o)
                        if (o != s && takenOut[o])
                            m_flash_api->SocketStateSet(kSocketPutBack, GetSocketEnumFromWord(SocketNumber(o)));
                    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
                }
            }
        }
    }
    dbgprintf("\n");
    if (ResetDevice() != 0)
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
}

void StdNand::MarkBadBlock()
{
    if (m_MainWords != kLargePageMainWords) {
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE,
                                "MarkBadBlock() can only run with large page device!");
        return;
    }
    // The mark bytes lie at fixed offsets: a page that ends before the last of them has no room.
    char text[96];
    if (m_PageBytes <= kLargePageMarkBytes[kLargePageMarks - 1]) {
        std::snprintf(text, sizeof text, "MarkBadBlock() page of %u bytes too small for the mark at byte %u",
                      static_cast<unsigned>(m_PageBytes),
                      static_cast<unsigned>(kLargePageMarkBytes[kLargePageMarks - 1]));
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, text);
        return;
    }
    HostBuffer mark(m_flash_api, m_PageBytes);
    if (mark.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return;
    }
    std::memset(mark.get(), 0xFF, m_PageBytes);
    for (u32 at : kLargePageMarkBytes)
        mark.get()[at] = 0x00;

    for (u32 die = 0; die < DieNumber(); ++die) {
        SwitchToDie(die, nullptr);
        const NandDieInfo& d = m_pDieInfo[die];
        for (u32 blk = d.FirstBlock; blk <= d.LastBlock && blk < m_DevBlocks; ++blk) {
            const u8 bad = static_cast<u8>(m_PrimaryBadBlockInfo_p[blk] & 0xF);
            if (bad == 0)
                continue;
            u32 dieBlocks[4];
            BlockNumTranslate(blk, nullptr, dieBlocks, nullptr);
            for (int s = 0; s < 4; ++s)
                if (bad & (1u << s))
                    for (u32 page = 0; page < m_PagesPerBlock; ++page)
                        PageProgramDut(s, blk, dieBlocks, page, mark.get(), m_PageWords);
            m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
        }
    }
    (void)ResetDevice();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
}

void StdNand::SetBadBlockMarks()
{
    HostBuffer page(m_flash_api, m_PageBytes);
    if (page.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return;
    }
    std::memset(page.get(), 0x01, m_PageBytes);

    m_bb_mgr_p->NewDevicesNotify();
    // The erase below keeps bad blocks out by this scan: one that did not finish would let it
    // erase the marks of the blocks it did not reach.
    if (BadBlockMemUpdate(m_PrimaryBadBlockInfo_p) != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling BadBlockMemUpdate");
        return;
    }
    for (u32 b = 0; b < m_DevBlocks; ++b) {
        if (m_PrimaryBadBlockInfo_p[b] != 0 && m_bb_mgr_p->ReportBadBlock(m_PrimaryBadBlockInfo_p[b], b) != 0) {
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ReportBadBlock");
            return;
        }
    }
    (void)m_bb_mgr_p->PostBadBlockInfo();
    if (m_bb_mgr_p->BadBlocksReadNotify() != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE,
                                "unexpected number or position of bad blocks see eventlog");
        return;
    }
    (void)Erase();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);

    // Further blocks to mark with the page on every active socket: this sequence lists none.
    std::array<u32, kFurtherMarksMax> further{};
    size_t furtherCount = 0;
    for (size_t k = 0; k < furtherCount; ++k) {
        const u32 block = further[k];
        u32 dieBlocks[4], dieOfSocket[4];
        BlockNumTranslate(block, nullptr, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber(); ++die) {
            if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                continue;
            for (int j = 0; j < GetBBMarkPages(static_cast<int>(block)); ++j) {
                const u32 markPage = static_cast<u32>(GetRealBBMarkPage(static_cast<int>(block), j));
                const u16 active = ActiveDUTMaskGet();
                for (int s = 0; s < 4; ++s)
                    if (active & (1u << s))
                        PageProgramDut(s, block, dieBlocks, markPage, page.get(), m_PageWords);
            }
        }
    }
    if (ResetDevice() != 0)
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
}

// ---------------------------------------------------------------- protect

int StdNand::Protect()
{
    dbgprintf("StdNand::Protect()\n");
    SwitchToDie(0, nullptr);
    return ALG_RESULT_OK;
}
