// Program, verify and blank check through the controller's page state machine: the machine
// writes or compares a whole page on all sockets by itself while the processor loads the next
// page's address set and data into the other of its two buffers. Pages of per-socket data
// still go through the processor, between two pages of the machine.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <cstdio>
#include <cstring>

#include "include/AlgError.h"
#include "nand/HostBuffer.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;


// Host operation code of a program with verify.
constexpr int kHostOpProgramVerify = 10;
// The erased page image is this much longer than the page: the copy into the block RAM reads
// whole 32-bit words.
constexpr u32 kErasedImageSlack = 10;

}  // namespace

// ---------------------------------------------------------------- shared

bool StdNand::SmPageFits(u32 bytes)
{
    const u32 room = m_nand_hw_p->SM_PageBufferBytes();
    if (bytes <= room)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "Page of %u bytes does not fit the state machine's page buffer of %u bytes",
                  static_cast<unsigned>(bytes), static_cast<unsigned>(room));
    m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, text);
    return false;
}

// Pages verified or blank-checked per block ("Verify Level"), never none.
u32 StdNand::SmPagesChecked() const
{
    const u32 count = m_PagesPerBlock / m_VerifyLevelDiv;
    return count != 0 ? count : 1;
}

// ---------------------------------------------------------------- program

int StdNand::Program_SM(ImagePageInfo& info)
{
    const u32 end = WindowEnd(info, m_bb_mgr_p->NumBlocksProgGet());
    dbgprintf("StdNand::Program_SM() blk %d to %d\n", static_cast<int>(info.FirstSector), static_cast<int>(end - 1));
    if (end <= info.FirstSector)
        return 0;
    int r = ResetDevice() != 0 ? ALG_RESULT_PROGRAM_FAIL : 0;
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    if (m_flash_api->SysEventPoll() != 0)
        r = ALG_RESULT_ABORTED;

    (void)DataPortRead();
    m_nand_hw_p->SM_Clear();
    m_nand_hw_p->SM_SetInterleavedVerify(SmVerifiesWhileProgramming());
    m_nand_hw_p->SM_SetSwitchMask();
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);

    // The page whose result is still to be collected belongs to this pass, however it ends.
    struct PendingScope {
        StdNand& n;
        explicit PendingScope(StdNand& alg) : n(alg) { clear(); }
        ~PendingScope() { clear(); }
        void clear()
        {
            n.m_ProgCheckPending = false;
            n.m_ProgCheckOnMachine = false;
        }
    } pending(*this);

    // The host numbers its blocks from the start block, as for the CPU-driven pass.
    if (r == 0)
        r = HostBlockWalk(1, info.FirstSector, end, ALG_RESULT_PROGRAM_FAIL,
                          [&](u32 blk, u32* dieBlocks, u32*) { return ProgramBlock_SM(info, blk, dieBlocks); });
    m_nand_hw_p->SM_ResetSwitchMask();
    if (r == 0)
        r = ProgStatusCheck();
    if (ResetDevice() != 0)
        r = ALG_RESULT_PROGRAM_FAIL;
    return r;
}

int StdNand::ProgramBlock_SM(ImagePageInfo& info, u32 blk, u32* dieBlocks)
{
    m_nand_hw_p->SM_ResetSwitchMask();
    SetChipECC(static_cast<u8>(m_bb_mgr_p->QueryExpOnChipECCState(static_cast<int>(blk))));
    m_nand_hw_p->SM_SetSwitchMask();
    CheckBlockFreePages(info, blk);
    const u32 timeout = m_dev_parms->ProgTimeout;
    // Address set and page buffer of this page; the machine may still be at work on the other.
    bool second = false;
    int r = 0;

    for (u32 page = 0; page < m_PagesPerBlock && r == 0; ++page) {
        if (SkipPageAsFree(blk, page))
            continue;
        const u32 words = m_bb_mgr_p->NumWordsProgPerPageGet(blk, page);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* bufs[4] = {nullptr, nullptr, nullptr, nullptr};
        m_bb_mgr_p->PageDataGet(blk, page, mode, bufs, info);
        const u8 mask = CheckDutlife(mode, bufs) & 0xF;
        if (mask == 0)
            continue;
        ImageMarkCheck(words, bufs, mode, blk, page);
        const bool gang = mode == BadBlockMgr::DATA_MODE_GANG;

        u32 addr[5];
        GenerateDevAddr(dieBlocks, page, addr);
        m_nand_hw_p->SM_SetNandAddr(addr, second);
        if (gang) {
            const u32 bytes = words * (m_DataWidth / 8u);
            if (!SmPageFits(bytes))
                return ALG_RESULT_PROGRAM_FAIL;
            m_nand_hw_p->CopyData2BRAM(bufs[0], second, bytes);
        }

        // The page programmed before this one, checked while every socket that took it is
        // still in; with no socket left this page is not started.
        r = m_ProgCheckPending ? GetProgResult(m_ProgCheckBlock, dieBlocks, m_ProgCheckPage)
                               : GetProgResult(blk, dieBlocks, page);
        if (r != 0)
            break;
        // Sockets without this page are out for it alone; those the die switch took out stay out.
        const u32 takenOut = mask != 0xF ? DutsNarrow(mask) : 0;

        if (gang) {
            // The machine's read-back compares outside the compare-mask word, which the
            // processor's status polls set for themselves.
            bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
            m_nand_hw_p->SM_DataWriteBuff8(words, second);
            m_ProgCheckOnMachine = true;
            m_ProgCheckPending = true;
            m_ProgCheckBlock = blk;
            m_ProgCheckPage = page;
        } else {
            // The processor writes the page: the control lines are its own meanwhile.
            m_nand_hw_p->SM_ResetSwitchMask();
            if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) != 0) {
                r = 2;
            } else {
                PageProgramSet(bufs, words);
                CommandCycle(CMD_PROGRAM_CONFIRM);
                busy_loop(kPollLoopPasses);
                // The machine's read-back does not see this page: a separate verify must.
                m_bSmDutPagesWritten = true;
                // Sockets that stay busy are reported now, then the page's status is checked
                // while the control lines are still the processor's and only its sockets are in.
                m_ProgCheckOnMachine = false;
                m_ProgCheckPending = true;
                m_ProgCheckBlock = blk;
                m_ProgCheckPage = page;
                if (BusyWait(static_cast<int>(timeout), PROGRAM, static_cast<int>(DeviceAddrCompute(blk, page)),
                             true) != 0)
                    r = ALG_RESULT_PROGRAM_FAIL;
                else
                    r = GetProgResult(blk, dieBlocks, page);
            }
            m_nand_hw_p->SM_SetSwitchMask();
        }
        second = !second;
        if (mask != 0xF)
            DutsPutBack(takenOut);
    }
    if (r == 0)
        r = m_ProgCheckPending ? GetProgResult(m_ProgCheckBlock, dieBlocks, m_ProgCheckPage)
                               : GetProgResult(blk, dieBlocks, m_PagesPerBlock);
    return r;
}

int StdNand::SmProgResult(u32 blk, u32 page)
{
    // The compare value is what the report carries. The compare-mask word is left alone: the
    // machine's read-back after a program compares outside it.
    bus::wr16(m_compare_addr, static_cast<u16>(m_ReadyBitMask | kStatusNotProtected));
    m_ProgCheckPending = false;
    m_ProgCheckOnMachine = false;
    // A socket whose program failed (or whose read-back differed) shows as one that timed out.
    const u8 failing = m_nand_hw_p->SM_ProgData_GetResult();
    if (failing == 0)
        return 0;
    dbgprintf("Program fail, log_blk %d, page %d\n", static_cast<int>(blk), static_cast<int>(page));
    const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
    if (MisCompare(PROGRAM, failing, address, bus::rd16(m_compare_addr)) == 0)
        return ALG_RESULT_PROGRAM_FAIL;
    return 0;
}

// ---------------------------------------------------------------- verify

int StdNand::Verify_SM(ImagePageInfo& info)
{
    const u32 count = SmPagesChecked();
    const u32 end = VerifyEnd(info);
    dbgprintf("StdNand::Verify_SM() blk %d to %d\n", static_cast<int>(info.FirstSector), static_cast<int>(end - 1));
    if (count != m_PagesPerBlock)
        dbgprintf("StdNand::Verify_SM() - Verifying %d device pages per device block\n", static_cast<int>(count));
    if (end <= info.FirstSector)
        return 0;
    const int* op = m_flash_api->CurrentOpGet();
    if (SmVerifiesWhileProgramming() && !m_bSmDutPagesWritten && op != nullptr && *op == kHostOpProgramVerify) {
        dbgprintf("%s - Skip separate Verify\n", strSFVerfiyAfterProg);
        return 0;
    }
    int r = ResetDevice() != 0 ? ALG_RESULT_VERIFY_FAIL : 0;
    if (m_flash_api->SysEventPoll() != 0)
        r = ALG_RESULT_ABORTED;

    (void)DataPortRead();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_nand_hw_p->SM_Clear();
    m_nand_hw_p->SM_SetSwitchMask();
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);

    if (r == 0)
        r = HostBlockWalk(1, info.FirstSector, end, ALG_RESULT_VERIFY_FAIL,
                          [&](u32 blk, u32* dieBlocks, u32*) { return VerifyBlock_SM(info, blk, dieBlocks); });
    m_nand_hw_p->SM_ResetSwitchMask();
    if (ResetDevice() != 0)
        r = ALG_RESULT_VERIFY_FAIL;
    return r;
}

int StdNand::VerifyBlock_SM(ImagePageInfo& info, u32 blk, u32* dieBlocks)
{
    const u32 count = SmPagesChecked();
    // A device with its own ECC rewrites the spare area: only the main words are compared.
    const bool chipEcc = m_bb_mgr_p->QueryExpOnChipECCState(static_cast<int>(blk)) != 0;
    bool second = false;
    // The page the machine is comparing, whose result is collected at the next page or at the
    // end of the block.
    bool comparing = false;
    u32 comparedPage = 0;
    int r = 0;

    for (u32 page = 0; page < count && r == 0; ++page) {
        const u32 words = m_bb_mgr_p->NumWordsProgPerPageGet(blk, page);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* bufs[4] = {nullptr, nullptr, nullptr, nullptr};
        m_bb_mgr_p->PageDataGet(blk, page, mode, bufs, info);
        const u8 mask = CheckDutlife(mode, bufs) & 0xF;
        if (mask == 0)
            continue;
        const bool gang = mode == BadBlockMgr::DATA_MODE_GANG;
        const u32 compared = chipEcc && words > m_MainWords ? m_MainWords : words;

        u32 addr[5];
        GenerateDevAddr(dieBlocks, page, addr);
        m_nand_hw_p->SM_SetNandAddr(addr, second);
        if (gang) {
            const u32 bytes = words * (m_DataWidth / 8u);
            if (!SmPageFits(bytes))
                return ALG_RESULT_VERIFY_FAIL;
            m_nand_hw_p->CopyData2BRAM(bufs[0], second, bytes);
        }
        if (comparing) {
            comparing = false;
            r = SmVerifyResult(blk, comparedPage);
        }
        if (r != 0)
            break;
        const u32 takenOut = mask != 0xF ? DutsNarrow(mask) : 0;

        if (gang) {
            m_nand_hw_p->SM_DataCompareBuff8(compared, second, true);
            comparing = true;
            comparedPage = page;
        } else {
            // The processor compares the page: the control lines are its own meanwhile.
            m_nand_hw_p->SM_ResetSwitchMask();
            if (PageReadSetup(blk, dieBlocks, page, true, false) != 0) {
                r = 2;
            } else {
                r = PageVerifySet(blk, page, bufs, compared);
                m_nand_hw_p->SM_SetSwitchMask();
            }
        }
        second = !second;
        if (mask != 0xF)
            DutsPutBack(takenOut);
    }
    if (comparing)
        r = SmVerifyResult(blk, comparedPage);
    return r;
}

int StdNand::SmVerifyResult(u32 blk, u32 page)
{
    u16 failed = m_nand_hw_p->SM_VerData_GetResult();
    if (failed == 0)
        return 0;
    failed = ProcessVerifyBitFail(blk, page, failed);
    if (failed == 0)
        return 0;
    dbgprintf("Verify fail, blk %d, page %d\n", static_cast<int>(blk), static_cast<int>(page));
    const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
    if (MisCompare(VERIFY, static_cast<u8>(failed & 0xFF), address, bus::rd16(m_compare_addr)) == 0)
        return ALG_RESULT_VERIFY_FAIL;
    return 0;
}

u16 StdNand::ProcessVerifyBitFail(u32 blk, u32 page, u16 failed)
{
    const u32 counts = m_nand_hw_p->SM_BitErrorCountGet();
    if (counts == 0 || m_ErrBitsAllowed == 0)
        return failed;
    char text[96];
    for (int n = 0; n < 4; ++n) {
        // Bit n + 4: a failure no allowance forgives (a time-out, or more bits than counted).
        if (!(failed & (1u << n)) || (failed & (1u << (n + 4))))
            continue;
        const u32 e = (counts >> (4 * n)) & 0xF;
        std::snprintf(text, sizeof text, "Verify blk %d page %d - %s Skt%d (%d bit-errors)", static_cast<int>(blk),
                      static_cast<int>(page), e <= m_ErrBitsAllowed ? "pass" : "fail", 4 - n, static_cast<int>(e));
        if (e <= m_ErrBitsAllowed) {
            failed = static_cast<u16>(failed & ~(1u << n));
            dbgprintf("%s", text);
        } else {
            m_flash_api->EvtLogWrite(text);
        }
    }
    return failed;
}

// ---------------------------------------------------------------- blank check

int StdNand::BlankCheck_SM()
{
    dbgprintf("StdNand::BlankCheck_SM()\n");
    const bool disturb = m_bb_mgr_p->BBMDisturbBlankCheck() != 0;
    HostBuffer buf = disturb ? HostBuffer(m_flash_api, 2 * m_PageBytes) : HostBuffer(m_flash_api);
    if (disturb && buf.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return ALG_RESULT_BLANK_FAIL;
    }
    ImagePageInfo req;
    BlankCheckRequestSet(req, buf.get());

    const u32 count = SmPagesChecked();
    const u32 words = m_MainWords + m_SpareWords;
    if (count != m_PagesPerBlock)
        dbgprintf("StdNand::BlankCheck_SM() - Checking %d device pages per device block\n", static_cast<int>(count));
    int r = ResetDevice() != 0 ? ALG_RESULT_BLANK_FAIL : 0;
    if (m_flash_api->SysEventPoll() != 0)
        r = ALG_RESULT_ABORTED;
    if (r != 0)
        return r;

    (void)DataPortRead();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_nand_hw_p->SM_Clear();
    m_nand_hw_p->SM_SetSwitchMask();
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);

    // Every page is compared with an erased page image in the first buffer.
    const u32 bytes = words * (m_DataWidth / 8u);
    if (!SmPageFits(bytes))
        return ALG_RESULT_BLANK_FAIL;
    {
        HostBuffer erased(m_flash_api, bytes + kErasedImageSlack);
        if (erased.get() == nullptr) {
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
            return ALG_RESULT_BLANK_FAIL;
        }
        std::memset(erased.get(), 0xFF, bytes + kErasedImageSlack);
        m_nand_hw_p->CopyData2BRAM(erased.get(), false, bytes);
    }

    r = BlankCheckWalk(req, disturb, [&](u32 blk, u32* dieBlocks) -> int {
        for (u32 page = 0; page < count; ++page) {
            u32 addr[5];
            GenerateDevAddr(dieBlocks, page, addr);
            m_nand_hw_p->SM_SetNandAddr(addr, false);
            m_nand_hw_p->SM_DataCompareBuff8(words, false, true);
            const u8 failed = m_nand_hw_p->SM_VerData_GetResult();
            if (failed == 0)
                continue;
            dbgprintf("BlankCheck fail, blk %d, page %d\n", static_cast<int>(blk), static_cast<int>(page));
            if (MisCompare(BLANKCHECK, failed, static_cast<u32>(DeviceAddrCompute(blk, page)), 0xFFFF) == 0)
                return ALG_RESULT_BLANK_FAIL;
        }
        return 0;
    });
    m_nand_hw_p->SM_ResetSwitchMask();
    if (ResetDevice() != 0)
        r = ALG_RESULT_BLANK_FAIL;
    return r;
}
