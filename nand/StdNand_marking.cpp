// The marking actions of the first program call of a run: the scheme's page into the blocks it
// listed at power-up, zeros or the large-page factory mark into the known bad blocks; and the
// maintenance sequence that marks bad blocks again.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"
#include "nand/StdNandWalks.h"

#include <array>
#include <cstring>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "nand/DutsGuard.h"
#include "nand/HostBuffer.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;

// Pages of a known bad block that the zero fill writes.
constexpr u32 kFillPages = 2;

// The large-page factory mark: byte 5 of each 16-byte quarter of the 64-byte spare area after
// a 2048-byte main area reads 0x00.
constexpr u32 kLargePageMainWords = 2048;
constexpr u32 kLargePageMarks = 4;
constexpr u32 kLargePageMarkBytes[kLargePageMarks] = {2053, 2069, 2085, 2101};
// Further blocks the maintenance sequence may mark with its page.
constexpr size_t kFurtherMarksMax = 10;

// The page of host memory buf holds (bytes long), filled with fill; false after raising the
// memory error when buf holds none.
bool PageFill(FlashProgAPI* api, const HostBuffer& buf, u32 bytes, u8 fill)
{
    if (buf.get() == nullptr) {
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return false;
    }
    std::memset(buf.get(), fill, bytes);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- first program call of a run

void StdNand::FillBadBlock()
{
    HostBuffer zero(m_flash_api, m_PageBytes);
    if (!PageFill(m_flash_api, zero, m_PageBytes, 0x00))
        return;
    const bool eraseFirst = m_bb_mgr_p->EraseBadBlockBeforeFillWithZeros() == 1;
    const u32 pages = m_PagesPerBlock < kFillPages ? m_PagesPerBlock : kFillPages;
    KnownBadBlockWalk([&](u32 blk, u8 bad, u32* dieBlocks) {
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
            SetDutsState(kAllSocketsMask);
        }
        for (int s = 0; s < kNumSockets; ++s) {
            if (!(bad & (1u << s)))
                continue;
            for (u32 page = 0; page < pages; ++page) {
                PageProgramDut(s, blk, dieBlocks, page, zero.get(), m_PageWords);
                m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
            }
        }
    });
}

void StdNand::WriteNewBadBlocks()
{
    dbgprintf("StdNand::WriteNewBadBlocks(): Marking New Bad Blocks:");
    if (ResetDevice() != 0) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
        return;
    }
    // The scheme's page goes into pages of the listed blocks only, never into the next block.
    if (m_MarkPages < 0 || static_cast<u32>(m_MarkPages) > m_PagesPerBlock) {
        m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE,
                                AlgFormat("Pages to mark bad out of range: %d", static_cast<int>(m_MarkPages)).c_str());
        return;
    }
    if (m_pBadBlockInfoSnapshot == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_ASSERT, ALG_HERE, "assert failed: m_pBadBlockInfoSnapshot!=NULL");
        return;
    }
    const u32 timeout = m_dev_parms->ProgTimeout;
    MarkListWalk([&](int s, u32 blk) {
        // Bad on this socket before the scheme listed it: its mark is there already.
        if (m_pBadBlockInfoSnapshot[blk] & (1u << s))
            return;
        dbgprintf("DUT%d-%d, ", s, static_cast<int>(blk));
        u32 dieBlocks[kNumSockets], dieOfSocket[kNumSockets];
        BlockNumTranslate(blk, nullptr, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber(); ++die) {
            if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                continue;
            for (u32 page = 0; page < static_cast<u32>(m_MarkPages); ++page) {
                // The page goes to this socket alone.
                m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                SoleDutGuard alone(*this, s);
                m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
                if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) == 0) {
                    PageProgramGang(m_pMarkPageBuf, m_PageWords);
                    CommandCycle(CMD_PROGRAM_CONFIRM);
                    busy_loop(kPollLoopPasses);
                    (void)BusyWait(static_cast<int>(timeout), PROGRAM, static_cast<int>(DeviceAddrCompute(blk, page)),
                                   true);
                }
                m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
                alone.release();
                m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
            }
        }
    });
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
    if (m_PageBytes <= kLargePageMarkBytes[kLargePageMarks - 1]) {
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE,
                                AlgFormat("MarkBadBlock() page of %u bytes too small for the mark at byte %u",
                                          static_cast<unsigned>(m_PageBytes),
                                          static_cast<unsigned>(kLargePageMarkBytes[kLargePageMarks - 1]))
                                    .c_str());
        return;
    }
    HostBuffer mark(m_flash_api, m_PageBytes);
    if (!PageFill(m_flash_api, mark, m_PageBytes, 0xFF))
        return;
    for (u32 at : kLargePageMarkBytes)
        mark.get()[at] = 0x00;

    KnownBadBlockWalk([&](u32 blk, u8 bad, u32* dieBlocks) {
        for (int s = 0; s < kNumSockets; ++s)
            if (bad & (1u << s))
                for (u32 page = 0; page < m_PagesPerBlock; ++page)
                    PageProgramDut(s, blk, dieBlocks, page, mark.get(), m_PageWords);
        m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    });
    (void)ResetDevice();
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
}

void StdNand::SetBadBlockMarks()
{
    HostBuffer page(m_flash_api, m_PageBytes);
    if (!PageFill(m_flash_api, page, m_PageBytes, 0x01))
        return;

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
        u32 dieBlocks[kNumSockets], dieOfSocket[kNumSockets];
        BlockNumTranslate(block, nullptr, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber(); ++die) {
            if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                continue;
            for (int j = 0; j < GetBBMarkPages(static_cast<int>(block)); ++j) {
                const u32 markPage = static_cast<u32>(GetRealBBMarkPage(static_cast<int>(block), j));
                const u16 active = ActiveDUTMaskGet();
                for (int s = 0; s < kNumSockets; ++s)
                    if (active & (1u << s))
                        PageProgramDut(s, block, dieBlocks, markPage, page.get(), m_PageWords);
            }
        }
    }
    if (ResetDevice() != 0)
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Unknown error calling ResetDie");
}
