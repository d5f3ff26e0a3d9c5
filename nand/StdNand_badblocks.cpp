// Bad-block discovery: the per-block bad-block state of every socket, from the factory marks or,
// with "bad block detection", in the style the scheme names (mark pages it describes, or table
// pages it wrote earlier); the blocks-to-mark lists; and one-page programs on one socket.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;


// Read command for devices without a two-cycle read. It addresses the spare area directly, so
// MarkPageRead adds no main-area offset to the column when it uses this command.
constexpr u8 CMD_READ_SPARE = 0x50;

constexpr u32 kScanStartLoops = 5000;
constexpr u32 kProgramSettleLoops = 10;
// Scheme answer bits 8-15 of BB_MarkAnalyzePageResult: sockets that end the page-check scan.
constexpr u32 kPageCheckStopShift = 8;
// MarkPageRead: the mark read timed out with no socket left (1), or the reset before it did (2).
constexpr int kMarkReadStop = 2;
// DefaultScan: result 1 with the scan at an end, the operation goes to its finish at once.
constexpr int kScanFinish = 2;

// Turns a mask bit index (0-3) into the socket number that the host's socket calls take.
// BadBlockMgr::SocketNumChange is given a number counted from 1, hence the + 1.
u16 SocketNumber(int s)
{
    return static_cast<u16>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
}

// "1, " for socket index 3 ... "4, " for index 0, as the socket lists of the scan name them.
std::string SocketList(u16 mask)
{
    // Walking from index 3 down gives the printed numbers in rising order: mask 0x9 becomes "1, 4,
    // ". The separator also follows the last number, and an empty mask gives an empty string.
    std::string line;
    for (int s = 3; s >= 0; --s)
        if (mask & (1u << s))
            line += std::to_string(4 - s) + ", ";
    return line;
}

}  // namespace

// ---------------------------------------------------------------- mark pages

int StdNand::GetBBMarkPages(int /*block*/)
{
    // The count is worked out from the device flags on first use and kept, with 0 meaning not yet
    // known. A later change of AlgFlags has no effect until m_BBMarkPageCount is 0 again.
    if (m_BBMarkPageCount == 0)
        m_BBMarkPageCount = static_cast<int>(DevMarkPageCount(m_dev_parms->AlgFlags));
    return m_BBMarkPageCount;
}

// Maps a running index, 0 to GetBBMarkPages() - 1, to the page that holds the mark. The order of
// the tests matters: the first and last index are claimed before the second-last rule takes
// whatever remains. With all three flags, a count of 3 and 64 pages a block, indexes 0, 1, 2 give
// pages 0, 62, 63. With none of the flags the index is the page itself. Callers still check the
// result against m_PagesPerBlock.
int StdNand::GetRealBBMarkPage(int block, int index)
{
    const u32 flags = m_dev_parms->AlgFlags;
    if ((flags & (ALGF_MARK_LAST_PAGE | ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_FIRST_PAGE)) == 0)
        return index;
    if ((flags & ALGF_MARK_FIRST_PAGE) && index == 0)
        return 0;
    if ((flags & ALGF_MARK_LAST_PAGE) && index == GetBBMarkPages(block) - 1)
        return static_cast<int>(m_PagesPerBlock) - 1;
    if (flags & ALGF_MARK_SECOND_LAST_PAGE)
        return static_cast<int>(m_PagesPerBlock) - 2;
    return index;
}

// ---------------------------------------------------------------- lists and queries

bool StdNand::IsBlockBad(int socket, u32 block)
{
    // Both range checks come before the table access. An impossible block or socket is answered as
    // bad after the error is raised, so a caller that goes on will leave it alone.
    if (block >= m_DevBlocks) {
        ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: nBlockNum<m_DevBlocks");
        return true;
    }
    if (socket < 0 || socket > 3) {
        ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: socket<4");
        return true;
    }
    // The table has one byte per block and one bit per socket: 0x05 means the block is bad on
    // sockets 0 and 2.
    return (m_PrimaryBadBlockInfo_p[block] >> socket) & 1u;
}

// Hands out a socket's blocks-to-mark list after checking it as a whole. On an empty list or a
// failed check *count stays 0 and the result is null. AddNewBadBlocksToTable and MarkListWalk rely
// on this: they loop up to the count without testing the pointer. An empty list is normal and
// raises no error.
const u32* StdNand::MarkListGet(int socket, u32* count)
{
    *count = 0;
    const i32 n = m_pMarkBadCount[socket];
    if (n <= 0)
        return nullptr;
    char text[96];
    const u32* const list = m_pMarkBadList[socket];
    if (static_cast<u32>(n) > m_DevBlocks || list == nullptr) {
        std::snprintf(text, sizeof text, "Blocks to mark bad out of range: skt=%d count=%d", socket,
                      static_cast<int>(n));
        m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
        return nullptr;
    }
    // Each entry is checked before the list is handed out, because callers use the entries
    // directly as indexes into tables of m_DevBlocks bytes. One bad entry rejects the whole list,
    // not just itself.
    for (i32 i = 0; i < n; ++i) {
        if (list[i] >= m_DevBlocks) {
            std::snprintf(text, sizeof text, "Block to mark bad out of range: skt=%d blk=%u", socket, list[i]);
            m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
            return nullptr;
        }
    }
    *count = static_cast<u32>(n);
    return list;
}

// Merges the active sockets' lists into a per-block table. Bits are ORed in, so known bad blocks
// stay and duplicate entries do no harm: a byte of 0x01 whose block is on socket 2's list becomes
// 0x05. The table needs room for m_DevBlocks entries.
void StdNand::AddNewBadBlocksToTable(u8* info)
{
    const u16 active = ActiveDUTMaskGet();
    for (int s = 0; s < 4; ++s) {
        if (!(active & (1u << s)))
            continue;
        u32 count = 0;
        const u32* list = MarkListGet(s, &count);
        for (u32 i = 0; i < count; ++i)
            info[list[i]] = static_cast<u8>(info[list[i]] | (1u << s));
    }
}

// Builds the mask from the socket states the host reports, not from ActiveDUTMaskGet. A socket in
// any state but active leaves its bit clear.
u16 StdNand::HostActiveSockets()
{
    u16 mask = 0;
    for (int s = 0; s < 4; ++s)
        if (m_flash_api->SocketStateGet(SocketNumber(s)) == kSocketActive)
            mask = static_cast<u16>(mask | (1u << s));
    return mask;
}

// ---------------------------------------------------------------- scan pieces

bool StdNand::ScanIdCheck(u32 block)
{
    // DataPortRead answers with a mask of the sockets that differ from the compare word, so 0
    // means all match. The device code is read as the next data cycle of the same ID read, and
    // only when the manufacturer code matched everywhere. That way expected still holds the code
    // that failed when MisCompare reports it.
    IDReadSetup();
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
    u16 expected = m_dev_parms->MfrCode;
    bus::wr16(m_compare_addr, expected);
    u16 mask = DataPortRead();
    if (mask == 0) {
        expected = m_dev_parms->DevCode;
        bus::wr16(m_compare_addr, expected);
        mask = DataPortRead();
    }
    if (mask == 0)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "StdNand::BadBlockMemUpdate(): ID read failed at blk=%d on socket(s): ",
                  static_cast<int>(block));
    const std::string line = text + SocketList(mask);
    m_flash_api->EvtLogWrite(line.c_str());
    // MisCompare decides how the scan goes on: a nonzero answer lets the caller continue with this
    // block, 0 ends its scan.
    return MisCompare(IDCHECK, static_cast<u8>(mask), 0, expected) != 0;
}

// Brings a page to the point where the caller can clock out its data, returning 0 when ready and 1
// on failure. TableScan ends on a failure, while PageCheckScan gives up the current block and goes
// on with the next. The tableScan argument changes just the debug text.
int StdNand::ScanPageReadSetup(u32 block, u32* dieBlocks, u32 page, bool tableScan)
{
    const bool twoCycle = (m_dev_parms->AccessFlags & (ACCESS_TWO_CYCLE_READ | ACCESS_TWO_CYCLE_READ_EXT)) != 0;
    if (!twoCycle) {
        if (BlkAddSet(READ_MAIN_ARRAY, true, block, dieBlocks, page, m_read_timeout, false) != 0) {
            dbgprintf(tableScan ? "BlkAddSet(READ_MAIN_ARRAY, true, usBlkCnt, dieblocks, checkpage, m_read_timeout) "
                                  "!= 0\n"
                                : "BlkAddSet(READ_MAIN_ARRAY, true, usBlkCnt, dieblocks, checkpageindex, "
                                  "m_read_timeout) != 0\n");
            return 1;
        }
        return 0;
    }
    if (BlkAddSet(READ_MAIN_ARRAY, false, block, dieBlocks, page, m_read_timeout, false) != 0) {
        dbgprintf(tableScan ? "BBMARK_TABLE BlkAddSet(READ_MAIN_ARRAY, false, usBlkCnt, dieblocks, checkpageindex, "
                              "m_read_timeout) != 0\n"
                            : "BlkAddSet(READ_MAIN_ARRAY, false, usBlkCnt, dieblocks, checkpageindex, "
                              "m_read_timeout) != 0\n");
        return 1;
    }
    CommandCycle(CMD_READ_CONFIRM);
    const u32 address = static_cast<u32>(DeviceAddrCompute(block, page));
    if (BusyWait(static_cast<int>(m_read_timeout), READ, static_cast<int>(address), true) != 0) {
        dbgprintf("BusyWait(m_read_timeout, READ, addr) != 0\n");
        return 1;
    }
    // After a status read a NAND device keeps putting out status until it gets a read command, so
    // the command is given again before the caller's data cycles.
    CommandCycle(READ_MAIN_ARRAY);
    busy_loop(kReadSettleLoops);
    return 0;
}

// Reads the pages the scheme names and passes each socket's words to BB_TableAnalyzeResult.
// Nothing is written to the bad-block table here; BadBlockMemUpdate fetches the outcome through
// BB_GetBadBlockInfo afterwards.
void StdNand::TableScan()
{
    // The pointers start as null so that the clean-up after a failed allocation has a defined
    // value for the buffers not yet obtained.
    u16* words[4] = {nullptr, nullptr, nullptr, nullptr};
    for (u16*& w : words) {
        w = static_cast<u16*>(m_flash_api->MemAlloc(m_PageWords * 2));
        if (w == nullptr) {
            for (u16* f : words)
                m_flash_api->MemFree(f);
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No enough memory allocated\n");
            return;
        }
    }
    busaddr_t latch[4];
    for (int s = 0; s < 4; ++s)
        latch[s] = m_flash_api->RegAddrGet(13 + s);

    // The product is formed in 64 bits so that a large device cannot wrap it. It bounds the loop
    // in case the scheme reports more table pages than the device has.
    const u64 pagesInDevice = static_cast<u64>(m_PagesPerBlock) * m_DevBlocks;
    char text[96];
    for (int i = 0; static_cast<u64>(i) < pagesInDevice && i < m_bb_mgr_p->BB_TableGetNumPages(); ++i) {
        int block = 0;
        int page = 0;
        m_bb_mgr_p->BB_TableQueryPage(i, block, page);
        // A table page the device does not have cannot be read: the scheme's table is unusable.
        if (block < 0 || static_cast<u32>(block) >= m_DevBlocks || page < 0 ||
            static_cast<u32>(page) >= m_PagesPerBlock) {
            std::snprintf(text, sizeof text, "BB table page out of range: i=%d blk=%d page=%d", i, block, page);
            for (u16* f : words)
                m_flash_api->MemFree(f);
            m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
            return;
        }
        u32 dieBlocks[4];
        u32 dieOfSocket[4];
        BlockNumTranslate(static_cast<u32>(block), nullptr, dieBlocks, dieOfSocket);
        SwitchToDie(dieOfSocket[0], nullptr);
        if (!m_bSafetyIDCheckOff && !ScanIdCheck(static_cast<u32>(block)))
            break;
        SwitchToDie(dieOfSocket[0], nullptr);
        if (ScanPageReadSetup(static_cast<u32>(block), dieBlocks, static_cast<u32>(page), true) != 0)
            break;
        // Each word takes one read cycle on all sockets; the latches then hold each socket's word.
        for (u32 w = 0; w < m_PageWords; ++w) {
            m_nand_hw_p->SetDataPins(0xFFFF, true);
            (void)DataPortRead();
            for (int s = 0; s < 4; ++s)
                words[s][w] = bus::rd16(latch[s]);
        }
        // A nonzero answer asks for the next table page; 0 ends the scan.
        if (m_bb_mgr_p->BB_TableAnalyzeResult(i, words) == 0)
            break;
    }
    for (u16* f : words)
        m_flash_api->MemFree(f);
}

// Compares the pages the scheme names with the scheme's own pattern, in parallel on all sockets.
// result[w] is therefore not page data but the mask of sockets whose word w differed under
// mask[w]. Buffers are freed before an error is raised, so their release does not depend on the
// raise returning.
void StdNand::PageCheckScan()
{
    const u32 bytes = m_PageWords * 2;
    u16* expected = static_cast<u16*>(m_flash_api->MemAlloc(bytes));
    if (expected == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "NO enough memory for pcompdata\n");
        return;
    }
    u16* mask = static_cast<u16*>(m_flash_api->MemAlloc(bytes));
    if (mask == nullptr) {
        m_flash_api->MemFree(expected);
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "NO enough memory for pcompmask\n");
        return;
    }
    u16* result = static_cast<u16*>(m_flash_api->MemAlloc(bytes));
    if (result == nullptr) {
        m_flash_api->MemFree(expected);
        m_flash_api->MemFree(mask);
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "NO enough memory for pcompresult\n");
        return;
    }

    bool goOn = true;
    m_ScanMarkCount = 0;
    for (u32 d = 0; d < DieNumber() && goOn; ++d) {
        SwitchToDie(d, nullptr);
        const NandDieInfo& die = m_pDieInfo[d];
        for (u32 b = die.FirstBlock; b <= die.LastBlock && b < m_DevBlocks && goOn; ++b) {
            if (!m_bSafetyIDCheckOff) {
                // With this flag, one block goes without an ID check after marks were counted. If
                // block 5 counts two marks, block 6 skips the check and clears the count, and
                // block 7 is checked again unless block 6 counted marks of its own.
                if ((m_dev_parms->AlgFlags & ALGF_STATUS_BEFORE_POLL) && m_ScanMarkCount != 0) {
                    m_ScanMarkCount = 0;
                } else if (!ScanIdCheck(b)) {
                    goOn = false;
                    break;
                }
            }
            u32 dieBlocks[4];
            BlockNumTranslate(b, nullptr, dieBlocks, nullptr);
            const int pages = m_bb_mgr_p->BB_MarkGetNumPages(static_cast<int>(b));
            for (int p = 0; p < pages && static_cast<u32>(p) < m_PagesPerBlock; ++p) {
                int page = 0;
                m_bb_mgr_p->BB_MarkQueryPage(p, static_cast<int>(b), page, expected, mask);
                // A page the block does not have is passed over, as an unreadable one is.
                if (page < 0 || static_cast<u32>(page) >= m_PagesPerBlock) {
                    dbgprintf("BB_MarkQueryPage: page %d of blk %u out of range, passed over\n", page, b);
                    continue;
                }
                if (ScanPageReadSetup(b, dieBlocks, static_cast<u32>(page), false) != 0)
                    break;
                for (u32 w = 0; w < m_PageWords; ++w) {
                    CompareSet(expected[w], mask[w]);
                    m_nand_hw_p->SetDataPins(0xFFFF, true);
                    result[w] = DataPortRead();
                }
                // The answer has two parts. A nonzero low byte counts as one mark; bits 8-15 name
                // sockets that want the scan ended, which matters only for sockets still active.
                // 0x0401 counts a mark and ends the scan if socket 2 is active, otherwise the scan
                // goes on.
                const u32 r = static_cast<u32>(m_bb_mgr_p->BB_MarkAnalyzePageResult(p, static_cast<int>(b), result));
                if (r & 0xFFu)
                    ++m_ScanMarkCount;
                if ((r >> kPageCheckStopShift) & 0xFFu & ActiveDUTMaskGet()) {
                    goOn = false;
                    break;
                }
            }
        }
    }
    m_flash_api->MemFree(expected);
    m_flash_api->MemFree(mask);
    m_flash_api->MemFree(result);
}

// Reads the mark of one page on all sockets and ORs the sockets that show one into *bad, so the
// caller must clear it before a block's first page. Returns 0 when the mark was read, whether or
// not it was bad.
int StdNand::MarkPageRead(u32 block, u32* dieBlocks, u32 page, const ScanMarkSetup& setup, u16* bad)
{
    const u32 flags = m_dev_parms->AccessFlags;
    const bool twoCycle = (flags & (ACCESS_TWO_CYCLE_READ | ACCESS_TWO_CYCLE_READ_EXT)) != 0;
    u16* const descriptor = setup.descriptor;
    // A descriptor's entries count from spare word 0 (the image check counts them so too, and
    // the default table's mark position is its entry, not its start); the plain mark is the one
    // word at the mark position.
    u32 column = descriptor != nullptr ? 0 : setup.markOffset;
    // With a two-cycle read the spare words follow the main words in one column range: with 1024
    // main words, spare word 0 is column 1024.
    if (twoCycle)
        column += m_MainWords;
    // Reported in the block/page layout posted at Initialize, as every other scan read is.
    const u32 report = static_cast<u32>(DeviceAddrCompute(block, page));

    if (m_dev_parms->ResetFlags & RESET_BEFORE_BB_SCAN) {
        CePulse();
        CommandCycle(CMD_RESET);
        if (BusyWait(static_cast<int>(m_reset_timeout), READ, 0, true) != 0)
            return kMarkReadStop;
    }

    u8 bytes[4][5] = {};
    u32 count = 0;
    u32 firstRow = 0;
    for (int s = 0; s < 4; ++s) {
        // Sockets may hold different device blocks, so each gets its own address. A block number
        // outside the device is replaced by 0 to keep the row address in range. The row counts
        // pages through the device: block 3, page 63 at 64 pages a block is row 255.
        const u32 dieBlock = dieBlocks[s] < m_DevBlocks ? dieBlocks[s] : 0;
        count = AddressBytesGet(m_AleStyle, dieBlock * m_PagesPerBlock + page, bytes[s], &firstRow, column);
    }
    CommandCycle(twoCycle ? READ_MAIN_ARRAY : CMD_READ_SPARE);
    if (flags & ACCESS_CE_PULSE_AFTER_CMD)
        CePulse();
    for (u32 k = 0; k < count; ++k) {
        // Regroups the bytes from per socket to per cycle, since one address cycle drives all four
        // sockets at once, each with its own byte.
        u16 cycle[4];
        for (int s = 0; s < 4; ++s)
            cycle[s] = bytes[s][k];
        AddressCycle(cycle);
    }
    if (twoCycle)
        CommandCycle(CMD_READ_CONFIRM);
    if (BusyWait(static_cast<int>(m_read_timeout), READ, static_cast<int>(report), true) != 0)
        return 1;
    busy_loop(kReadSettleLoops);
    if (!twoCycle) {
        CommandCycle(CMD_READ_SPARE);
    } else {
        CommandCycle(READ_MAIN_ARRAY);
        if (flags & ACCESS_TWO_CYCLE_READ_EXT)
            CommandCycle(CMD_READ_CONFIRM);
    }

    // Saved here and written back after the compare, so that the mark's compare mask does not
    // outlast this read.
    const u16 savedMask = bus::rd16(m_bbmark_comp_addr);
    u16 compareMask = m_BBMarkCompMask;
    // When a 16-bit device is marked in 8 bits, one byte of the word counts. A mark word of 0xFF00
    // is bad under mask 0x00FF, whose byte reads 00, but good under 0xFF00, whose byte is still
    // FF.
    if (m_DataWidth == 16 && m_bUse8BitBadBlockMarking)
        compareMask = setup.byteOrder == 0 ? 0x00FF : 0xFF00;
    CompareSet(0xFFFF, compareMask);
    m_nand_hw_p->SetDataPins(0xFFFF, true);

    // The words that made the mark: a descriptor walk reads on past them, the plain mark is
    // the last word read.
    u16 values[4] = {0, 0, 0, 0};
    u16 m = 0;
    if (descriptor != nullptr) {
        m = SpecialBBmarkCompare(descriptor, values);
    } else {
        m = DataPortRead();
        if ((m & 0xF) != 0)
            GetDutsValue(values);
    }
    bus::wr16(m_bbmark_comp_addr, savedMask);
    m &= 0xF;
    *bad = static_cast<u16>(*bad | m);

    // Counts marked pages, not sockets: m = 0x5 adds one. Marks that read as 0 are left out of the
    // debug output, and on 8-bit devices the upper byte is dropped first, so 0xFF00 counts as 0
    // there.
    if (m != 0) {
        ++m_ScanMarkCount;
        for (int s = 0; s < 4; ++s) {
            if (!(m & (1u << s)))
                continue;
            const u16 v = m_DataWidth == 8 ? static_cast<u16>(values[s] & 0xFF) : values[s];
            if (v != 0)
                dbgprintf("StdNand::BadBlockMemUpdate(): read 0x%X on blk %d, page %d on DUT%d\n", v,
                          static_cast<int>(block), static_cast<int>(page), s + 1);
        }
    }
    return 0;
}

// Programs zeros over the mark pages of the sockets in badMask. Programming can clear bits without
// an erase, so this works on a block in any state. Sockets are handled one at a time because a
// gang program would also overwrite the same block on sockets where it is good.
void StdNand::Fill00MarkPages(u32 block, u32* dieBlocks, u16 badMask)
{
    u8* zeros = static_cast<u8*>(m_flash_api->MemAlloc(m_PageBytes));
    if (zeros == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No enough memory for Fill00 page\n");
        return;
    }
    std::memset(zeros, 0, m_PageBytes);
    for (int s = 0; s < 4; ++s) {
        if (!(badMask & (1u << s)))
            continue;
        for (int k = 0; k < GetBBMarkPages(static_cast<int>(block)); ++k) {
            const int page = GetRealBBMarkPage(static_cast<int>(block), k);
            if (page >= 0 && static_cast<u32>(page) < m_PagesPerBlock)
                PageProgramDut(s, block, dieBlocks, static_cast<u32>(page), zeros, m_PageWords);
        }
    }
    m_flash_api->MemFree(zeros);
}

// Fills info with the marks found on the mark pages. Returns 0 after a full scan, 1 when some
// block's mark read left no socket but the scan still ran on, and kScanFinish when it stopped
// early; entries of blocks not reached then keep their old value.
int StdNand::DefaultScan(u8* info, const ScanMarkSetup& noted)
{
    // The descriptor as the scheme answers after its BB_InitialHandleBBMark, at the position
    // and byte the scan noted.
    ScanMarkSetup setup = noted;
    setup.descriptor = MarkDescriptorGet(setup.byteOrder);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_ScanMarkCount = 0;
    int result = 0;
    for (u32 d = 0; d < DieNumber(); ++d) {
        SwitchToDie(d, nullptr);
        const NandDieInfo& die = m_pDieInfo[d];
        for (u32 b = die.FirstBlock; b <= die.LastBlock && b < m_DevBlocks; ++b) {
            if (!m_bSafetyIDCheckOff) {
                if ((m_dev_parms->AlgFlags & ALGF_STATUS_BEFORE_POLL) && m_ScanMarkCount != 0)
                    m_ScanMarkCount = 0;
                else if (!ScanIdCheck(b))
                    return kScanFinish;
            }
            u32 dieBlocks[4];
            BlockNumTranslate(b, nullptr, dieBlocks, nullptr);
            u16 bad = 0;
            // A mark read that leaves no socket ends this block's reads but not the scan.
            for (int k = 0; k < GetBBMarkPages(static_cast<int>(b)); ++k) {
                const int page = GetRealBBMarkPage(static_cast<int>(b), k);
                if (page < 0 || static_cast<u32>(page) >= m_PagesPerBlock)
                    continue;
                const int r = MarkPageRead(b, dieBlocks, static_cast<u32>(page), setup, &bad);
                if (r == kMarkReadStop)
                    return kScanFinish;
                if (r != 0) {
                    result = 1;
                    break;
                }
            }
            // Only the scan that finds the initial bad blocks fills them: the power-down scan
            // compares, and a good block whose programmed data reads as a mark stays as it is.
            if (m_bFill00InitialBB && bad != 0 && info == m_PrimaryBadBlockInfo_p)
                Fill00MarkPages(b, dieBlocks, bad);
            // One marked page is enough: pages giving 0x1 and 0x4 store 0x05. The entry is
            // replaced, not merged with what info held before.
            info[b] = static_cast<u8>(bad);
        }
        SetDutsState(0xFF);
    }
    return result;
}

// ---------------------------------------------------------------- the scan

int StdNand::BadBlockMemUpdate(u8* info)
{
    // The mark position and the byte order hold for the whole scan.
    ScanMarkSetup setup;
    setup.markOffset = m_BadBlkmarkOffset;
    setup.byteOrder = m_flash_api->ParamValueGet(kJobByteOrder);
    // Scan mode 0 holds until the closing ScanModeSet(1). The function has a single return, so
    // failures also pass through that restore; keep it so when adding exits.
    m_flash_api->ScanModeSet(0);
    busy_loop(kScanStartLoops);
    int result = 0;
    // Stays true in three cases: detection is off, the style is BBMARK_DEFAULT, or the scheme's
    // own style gave no result, m_BBDetection is 2 or more and the reset before the fallback
    // worked.
    bool defaultScan = true;
    // Set when the operation goes straight to its finish, leaving out the closing reset.
    bool finish = false;
    if (ResetDevice() != 0) {
        result = 1;
        defaultScan = false;
        finish = true;
    }
    if (result == 0) {
        (void)m_bb_mgr_p->BB_InitialHandleBBMark();
        if (m_BBDetection != 0) {
            m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
            if (m_BBMarkStyle == BBMARK_TABLE)
                TableScan();
            else if (m_BBMarkStyle == BBMARK_PAGECHECK)
                PageCheckScan();
        }
        if (m_BBDetection != 0 && m_BBMarkStyle != BBMARK_DEFAULT) {
            // The scheme's scan may have lost sockets, so the mask is taken afresh before its
            // result is used. A successful result skips the default scan but still gets the
            // closing reset.
            const u16 active = ActiveDUTMaskGet();
            if (active == 0) {
                dbgprintf("No active sockets left!\n");
                result = 1;
                defaultScan = false;
                finish = true;
            } else if (m_bb_mgr_p->BB_GetBadBlockInfo(info) != 0) {
                dbgprintf("m_bb_mgr_p->BB_GetBadBlockInfo(BadBlockInfo_p) return TRUE\n");
                defaultScan = false;
            } else if (m_BBDetection < 2) {
                m_flash_api->EvtLogWrite("BB mark style As error met\n");
                MisCompare(BADBLOCK, static_cast<u8>(active), 0, 0);
                result = 1;
                defaultScan = false;
                finish = true;
            } else {
                m_flash_api->EvtLogWrite("Use BBMARK_DEFAULT BB mark style As error met\n");
                if (ResetDevice() != 0) {
                    result = 1;
                    defaultScan = false;
                    finish = true;
                }
            }
        }
    }
    if (defaultScan) {
        const int r = DefaultScan(info, setup);
        // Both failure codes of DefaultScan become 1 for the caller; the difference between them
        // survives only in finish.
        result = r == 0 ? 0 : 1;
        finish = r == kScanFinish;
    }
    if (!finish && ResetDevice() != 0)
        result = 1;

    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
    m_flash_api->ScanModeSet(1);
    return result;
}

// ---------------------------------------------------------------- one page on one socket

void StdNand::PageProgramGang(u8* data, u32 words)
{
    // The words argument counts data cycles, not bytes: 1056 sends 2112 bytes on a 16-bit device
    // and 1056 bytes on an 8-bit one.
    if (m_DataWidth == 16) {
        m_nand_hw_p->DataWriteBuff16(reinterpret_cast<u16*>(data), words);
        return;
    }
    if (m_dev_parms->AccessFlags & ACCESS_TWO_CYCLE_READ_EXT) {
        // Interrupts are held off so that none can stretch the data burst. The saved state is put
        // back rather than interrupts simply being enabled, so a caller that already had them off
        // keeps them off.
        const u32 saved = irq_save_disable();
        m_nand_hw_p->DataWriteBuff8(data, words);
        irq_restore(saved);
    } else {
        m_nand_hw_p->DataWriteBuff8(data, words);
    }
}

// Programs one page on a single socket by taking the others out, since the command and data cycles
// otherwise reach all of them. Returns 2 when the address set-up failed and 1 when a host event
// stopped it before any data was sent. 0 says that the sequence ran to its end, not that the page
// verified, as BusyWait's answer is dropped.
int StdNand::PageProgramDut(int socket, u32 blk, u32* dieBlocks, u32 page, u8* data, u32 words)
{
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    bool takenOut[4];
    DisableAllDutsExcept(socket, takenOut);
    CePulse();
    int result = 0;
    const u32 timeout = m_dev_parms->ProgTimeout;
    if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) != 0) {
        result = 2;
    } else if (m_flash_api->SysEventPoll() != 0) {
        result = 1;
    } else {
        PageProgramGang(data, words);
        // The device starts programming on this command. The event poll sits ahead of it, so an
        // abort leaves the page unprogrammed.
        CommandCycle(CMD_PROGRAM_CONFIRM);
        busy_loop(kProgramSettleLoops);
        (void)BusyWait(static_cast<int>(timeout), PROGRAM, static_cast<int>(DeviceAddrCompute(blk, page)), false);
    }
    // Runs after failures too, and puts back just the sockets this call took out; those that were
    // already out stay out.
    for (int s = 0; s < 4; ++s)
        if (s != socket && takenOut[s])
            m_flash_api->SocketStateSet(kSocketPutBack, GetSocketEnumFromWord(SocketNumber(s)));
    CePulse();
    return result;
}
