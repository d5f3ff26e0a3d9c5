// Program: the host's page-window program operation, the first-call actions of a run, the
// CPU-driven block and page loops with their status checks, per-socket page data, one-page
// programs on one socket and the free-page bookkeeping.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"
#include "nand/StdNandWalks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "include/HostData.h"
#include "nand/DutsGuard.h"
#include "nand/HostBuffer.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;

// Bit 0 of m_FirstCallFlags: the first program call since power-up.
constexpr u8 kFirstProgramCall = 0x01;
// "Bad block handling type" whose first program call writes the large-page factory mark.
constexpr u32 kMarkBadBlockScheme = 88;
// Controller register that selects the per-socket data cycle.
constexpr int kSocketSelectReg = 7;

// The refusal of an image block with data beyond the blocks the scheme programs.
std::string RoomRefusalText(u64 blk, u64 room)
{
    return AlgFormat("Image block %llu holds data beyond the %llu blocks the bad block scheme can program",
                     static_cast<unsigned long long>(blk), static_cast<unsigned long long>(room));
}

// The refusal of an image block with data where the scheme writes its own.
std::string ReplacedRefusalText(u64 blk)
{
    return AlgFormat("Image block %llu holds data where the bad block scheme writes its own data",
                     static_cast<unsigned long long>(blk));
}

// The first byte of range r that holds data (not 0xFF) on a page whose first pageBytes bytes are
// at `data`, or pageBytes when there is none.
u32 ReplacedDataByte(const BadBlockMgr::ImagePages& r, const u8* data, u32 pageBytes)
{
    const u32 from = std::min(r.byteFirst, pageBytes);
    const u32 to = pageBytes - from < r.byteCount ? pageBytes : from + r.byteCount;
    const u8* at = std::find_if(data + from, data + to, [](u8 b) { return b != 0xFF; });
    return at == data + to ? pageBytes : static_cast<u32>(at - data);
}

// The refusal of an image page with data, at byte `at`, where the scheme writes its own.
std::string ReplacedPageRefusalText(const BadBlockMgr::ImagePages& r, u32 page, u32 at, u32 pageBytes)
{
    if (r.wholePage())
        return AlgFormat("Image block %u page %u holds data; the bad block scheme writes a page of its own there",
                         r.block, page);
    const u32 end = pageBytes - std::min(r.byteFirst, pageBytes) < r.byteCount ? pageBytes : r.byteFirst + r.byteCount;
    return AlgFormat("Image block %u page %u holds data at byte %u; the bad block scheme writes its own data over "
                     "bytes %u to %u of that page",
                     r.block, page, at, r.byteFirst, end - 1);
}

}  // namespace

u32 StdNand::s_FreePagesLastBlock = 0;

bool StdNand::UseCpuForms() const
{
    return (m_dev_parms->AlgFlags & ALGF_FORCE_CPU_MODE) != 0 || !m_nand_hw_p->SpeedUpInstalled();
}

// ---------------------------------------------------------------- Program

int StdNand::Program(ImagePageInfo& info)
{
    const bool first = (m_FirstCallFlags & kFirstProgramCall) != 0;
    // Before the first-call actions write marks, fills or pre-programmed blocks: a refused image
    // leaves the devices untouched.
    ImageRoomCheck(info, first);
    SwitchToDie(0, nullptr);
    if (first && m_MarkBadResult == 0)
        WriteNewBadBlocks();
    // The first-call actions run again at the next call when this reset fails.
    if (ResetDevice() != 0)
        return ALG_RESULT_PROGRAM_FAIL;
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);

    if (first) {
        u32 fill = 0;
        m_flash_api->SFValueGet("Fill bad block with zero", &fill);
        if (m_bb_mgr_p->FillBadBlocksWithZeros() == 1)
            fill = 1;
        if (fill == 1)
            FillBadBlock();
        u32 type = 0;
        if (m_flash_api->SFValueGet("Bad block handling type", &type) && type == kMarkBadBlockScheme)
            MarkBadBlock();
        const int pre = PreProgVeriBlocks();
        if (pre != 0)
            return pre;
    }

    return ImagePassRun(info, &StdNand::Program_Std, &StdNand::Program_SM, &StdNand::ProgramOTP,
                        ALG_RESULT_PROGRAM_FAIL, kFirstProgramCall);
}

int StdNand::ImagePassRun(ImagePageInfo& info, ImagePass cpuPass, ImagePass smPass, ImagePass otpPass,
                          int failResult, u8 firstCallFlag)
{
    int r = UseCpuForms() ? (this->*cpuPass)(info) : (this->*smPass)(info);
    if (r == 0 && m_pOtpInfo != nullptr)
        r = (this->*otpPass)(info);
    if (r == 0 && ResetDevice() != 0)
        r = failResult;
    m_FirstCallFlags = static_cast<u8>(m_FirstCallFlags & ~firstCallFlag);
    return r;
}

bool StdNand::ProgramSelectionGet(std::vector<u8>& before)
{
    try {
        before.assign(m_ImgBlocks, 0);
        if (m_SchemeDeselected.size() != m_ImgBlocks)
            m_SchemeDeselected.assign(m_ImgBlocks, 0);
    } catch (const std::bad_alloc&) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return false;
    }
    for (u32 blk = 0; blk < m_ImgBlocks; ++blk)
        before[blk] = m_flash_api->GetBlockFlag(kBlockFlagProgram, blk + m_StartBlock) != 0 ? 1 : 0;
    return true;
}

void StdNand::SchemeDeselectionsAdd(const std::vector<u8>& before)
{
    for (u32 blk = 0; blk < before.size() && blk < m_SchemeDeselected.size(); ++blk)
        if (before[blk] != 0 && m_flash_api->GetBlockFlag(kBlockFlagProgram, blk + m_StartBlock) == 0)
            m_SchemeDeselected[blk] = 1;
}

bool StdNand::PreProgWrites(u32 blk)
{
    // The pre-program step writes the image blocks of its list (entries past the image write
    // all ones); the device blocks they go to are the scheme's.
    for (u32 i = 0; i < m_bb_mgr_p->GetNumBlocksPreProg(); ++i) {
        u32 scratch[kNumSockets] = {NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK};
        if (static_cast<u32>(m_bb_mgr_p->GetPreProgBlock(i, scratch)) == blk)
            return true;
    }
    return false;
}

void StdNand::ImageRoomCheck(ImagePageInfo& info, bool preProgToRun)
{
    // The window holds main and spare area of every page, page after page, block after block,
    // from image byte BufImageOffset on; pages outside it are not this request's data.
    const u64 room = m_bb_mgr_p->NumBlocksProgGet();
    const u64 end = std::min<u64>(static_cast<u64>(info.FirstSector) + info.NumSectors, m_ImgBlocks);
    if (info.BufStart == nullptr || info.BufLast < info.BufStart || m_PageBytes == 0)
        return;
    const u64 windowBytes = static_cast<u64>(info.BufLast - info.BufStart) + 1;
    // An image page wholly inside the window, or NULL.
    const auto windowPage = [&](u64 blk, u32 page) -> const u8* {
        const u64 offset = (blk * m_PagesPerBlock + page) * m_PageBytes;
        if (offset < info.BufImageOffset || offset - info.BufImageOffset > windowBytes ||
            m_PageBytes > windowBytes - (offset - info.BufImageOffset))
            return nullptr;
        return info.BufStart + (offset - info.BufImageOffset);
    };
    const auto holdsData = [&](u64 blk) {
        if (m_flash_api->GetBlockFlag(kBlockFlagProgram, static_cast<u32>(blk + m_StartBlock)) == 0)
            return false;
        if (preProgToRun && PreProgWrites(static_cast<u32>(blk)))
            return false;
        for (u32 page = 0; page < m_PagesPerBlock; ++page) {
            if (m_bb_mgr_p->ReadsImagePageOutside(static_cast<u32>(blk), page))
                continue;
            const u8* data = windowPage(blk, page);
            if (data != nullptr && !std::all_of(data, data + m_PageBytes, [](u8 b) { return b == 0xFF; }))
                return true;
        }
        return false;
    };
    for (u64 blk = std::max<u64>(info.FirstSector, room); blk < end; ++blk) {
        if (holdsData(blk)) {
            m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE, RoomRefusalText(blk, room).c_str());
            return;
        }
    }
    // Blocks inside the room that the scheme programs nowhere.
    for (u64 blk = info.FirstSector; blk < std::min(end, room); ++blk) {
        if (m_bb_mgr_p->LeavesImageBlockOut(static_cast<u32>(blk)) && holdsData(blk)) {
            m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE,
                                    AlgFormat("Image block %llu holds data the bad block scheme places on no device block",
                                              static_cast<unsigned long long>(blk))
                                        .c_str());
            return;
        }
    }
    // Blocks inside the room whose place the scheme's own data takes.
    const BadBlockMgr::ImageBlockSpan replaced = m_bb_mgr_p->ReplacedImageBlocks();
    const u64 replacedEnd = std::min<u64>(std::min<u64>(end, room), u64{replaced.last} + 1);
    for (u64 blk = std::max<u64>(info.FirstSector, replaced.first); !replaced.empty() && blk < replacedEnd; ++blk) {
        if (holdsData(blk)) {
            m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE, ReplacedRefusalText(blk).c_str());
            return;
        }
    }
    // Bytes of image pages inside the room that the scheme writes with its own data.
    for (u32 i = 0; i < m_bb_mgr_p->ReplacedImagePagesCount(); ++i) {
        const BadBlockMgr::ImagePages r = m_bb_mgr_p->ReplacedImagePages(i);
        if (r.block < info.FirstSector || r.block >= std::min(end, room) ||
            m_flash_api->GetBlockFlag(kBlockFlagProgram, r.block + m_StartBlock) == 0)
            continue;
        for (u32 p = r.first; p - r.first < r.count && p < m_PagesPerBlock; ++p) {
            const u8* data = windowPage(r.block, p);
            const u32 at = data != nullptr ? ReplacedDataByte(r, data, m_PageBytes) : m_PageBytes;
            if (at == m_PageBytes)
                continue;
            m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE, ReplacedPageRefusalText(r, p, at, m_PageBytes).c_str());
            return;
        }
    }
}

u32 StdNand::ImagePageCopy(u32 blk, u32 page, u8* buf)
{
    const u64 offset = (static_cast<u64>(blk) * m_PagesPerBlock + page) * m_PageBytes;
    if (offset > 0xFFFFFFFFull)
        return 0;
    return ImageBufCopy(m_flash_api, static_cast<u32>(offset), buf, m_PageBytes);
}

bool StdNand::ImagePageHoldsData(u32 blk, u32 page, u8* buf)
{
    const u32 got = ImagePageCopy(blk, page, buf);
    return !std::all_of(buf, buf + got, [](u8 b) { return b == 0xFF; });
}

void StdNand::ImageLayoutCheck()
{
    u32 imageBytes = 0;
    if (m_bb_mgr_p == nullptr || m_bb_mgr_p->ImageIsReadOut() || m_PageBytes == 0 || m_PagesPerBlock == 0 ||
        !BadBlockMgr::ImageSizeGet(m_flash_api, &imageBytes))
        return;
    const u8 inRun = static_cast<u8>(ActiveDUTMaskGet() & kAllSocketsMask);
    if (inRun == 0)
        return;
    const u64 blockBytes = static_cast<u64>(m_PagesPerBlock) * m_PageBytes;
    const u64 imageBlocks = std::min<u64>((imageBytes + blockBytes - 1) / blockBytes, m_ImgBlocks);

    const BadBlockMgr::ImageBlockSpan layout = m_bb_mgr_p->LayoutImageBlocks();
    if (!layout.empty() && layout.last >= imageBlocks) {
        m_flash_api->ErrorRaise(
            ALG_ERR_IMAGE_SIZE, ALG_HERE,
            AlgFormat("Image blocks %u to %u hold the bad block scheme's own data, beyond the %llu blocks of the image",
                      layout.first, layout.last, static_cast<unsigned long long>(imageBlocks))
                .c_str());
        return;
    }

    HostBuffer page(m_flash_api, m_PageBytes);
    if (page.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return;
    }
    // Pages, or bytes of pages, the scheme writes with its own data instead of the image's.
    for (u32 i = 0; i < m_bb_mgr_p->ReplacedImagePagesCount(); ++i) {
        const BadBlockMgr::ImagePages r = m_bb_mgr_p->ReplacedImagePages(i);
        if (r.block >= imageBlocks || m_flash_api->GetBlockFlag(kBlockFlagProgram, r.block + m_StartBlock) == 0)
            continue;
        for (u32 p = r.first; p - r.first < r.count && p < m_PagesPerBlock; ++p) {
            const u32 got = ImagePageCopy(r.block, p, page.get());
            const u32 at = ReplacedDataByte(r, page.get(), got);
            if (at == got)
                continue;
            m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE,
                                    ReplacedPageRefusalText(r, p, at, m_PageBytes).c_str());
            return;
        }
    }
    const u64 room = m_bb_mgr_p->NumBlocksProgGet();
    // The pre-program step of the run's first program call writes its blocks where the scheme says.
    // Pages the scheme reads from outside its room are its data.
    const auto pagesHoldData = [&](u32 blk) {
        for (u32 p = 0; p < m_PagesPerBlock; ++p)
            if (!m_bb_mgr_p->ReadsImagePageOutside(blk, p) && ImagePageHoldsData(blk, p, page.get()))
                return true;
        return false;
    };
    const auto heldData = [&](u32 blk) {
        return m_flash_api->GetBlockFlag(kBlockFlagProgram, blk + m_StartBlock) != 0 && !PreProgWrites(blk) &&
               pagesHoldData(blk);
    };
    for (u64 blk = room; blk < imageBlocks; ++blk) {
        if (!heldData(static_cast<u32>(blk)))
            continue;
        m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE, RoomRefusalText(blk, room).c_str());
        return;
    }
    const BadBlockMgr::ImageBlockSpan replaced = m_bb_mgr_p->ReplacedImageBlocks();
    const u64 replacedEnd = std::min<u64>(std::min<u64>(imageBlocks, room), u64{replaced.last} + 1);
    for (u64 blk = replaced.first; !replaced.empty() && blk < replacedEnd; ++blk) {
        if (!heldData(static_cast<u32>(blk)))
            continue;
        m_flash_api->ErrorRaise(ALG_ERR_IMAGE_SIZE, ALG_HERE, ReplacedRefusalText(blk).c_str());
        return;
    }
    // Blocks the host selected and the scheme deselected: the host programs them nowhere (the
    // pre-program step's blocks are written by it; blocks the scheme reads as its own input are
    // its data).
    const u64 kept = std::min<u64>(imageBlocks, m_SchemeDeselected.size());
    for (u32 blk = 0; blk < kept; ++blk) {
        if (m_SchemeDeselected[blk] == 0 || m_flash_api->GetBlockFlag(kBlockFlagProgram, blk + m_StartBlock) != 0 ||
            PreProgWrites(blk) || m_bb_mgr_p->ReadsImageBlockAsInput(blk) || !pagesHoldData(blk))
            continue;
        m_flash_api->ErrorRaise(
            ALG_ERR_IMAGE_SIZE, ALG_HERE,
            AlgFormat("Image block %u holds data but the bad block scheme does not program it", blk).c_str());
        return;
    }
    // Only the sockets still in the run count: a block that lands on a device block of one of
    // them is written there.
    const u64 placed = std::min<u64>(room, imageBlocks);
    for (u32 blk = 0; blk < placed; ++blk) {
        if (m_flash_api->GetBlockFlag(kBlockFlagProgram, blk + m_StartBlock) == 0)
            continue;
        u32 devBlocks[kNumSockets], dieBlocks[kNumSockets];
        BlockNumTranslate(blk, devBlocks, dieBlocks, nullptr);
        bool somewhere = false;
        for (int s = 0; s < kNumSockets; ++s)
            somewhere = somewhere || (((inRun >> s) & 1u) != 0 && devBlocks[s] < m_DevBlocks);
        if (somewhere || !heldData(blk))
            continue;
        m_flash_api->ErrorRaise(
            ALG_ERR_IMAGE_SIZE, ALG_HERE,
            AlgFormat("Image block %u holds data the bad block scheme places on no device block", blk).c_str());
        return;
    }
}

int StdNand::Program_Std(ImagePageInfo& info)
{
    dbgprintf("StdNand::Program() blk %d to %d\n", static_cast<int>(info.FirstSector),
              static_cast<int>(info.FirstSector + info.NumSectors - 1));
    const u32 end = WindowEnd(info, m_bb_mgr_p->NumBlocksProgGet());
    int r = ResetDevice() != 0 ? ALG_RESULT_PROGRAM_FAIL : 0;
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_bImageMarksChecked = false;
    m_ProgCheckPending = false;

    if (r == 0)
        r = HostBlockWalk(
            kBlockFlagProgram, info.FirstSector, end, ALG_RESULT_PROGRAM_FAIL,
            // The page still programming is checked while its die and sockets are selected: once
            // a switch has taken them out, the next status read would miss them or be another die's.
            [&](u32* dieBlocks) {
                return !m_ProgCheckPending || GetProgResult(m_ProgCheckBlock, dieBlocks, m_ProgCheckPage) == 0;
            },
            [&](u32 blk, u32* dieBlocks, u32*) { return ProgramBlock_Std(info, blk, dieBlocks); });
    if (r == 0)
        r = ProgStatusCheck();
    if (ResetDevice() != 0)
        r = ALG_RESULT_PROGRAM_FAIL;
    if (r == 0)
        m_bImageMarksChecked = true;
    return r;
}

int StdNand::ProgramBlock_Std(ImagePageInfo& info, u32 blk, u32* dieBlocks)
{
    SetChipECC(static_cast<u8>(m_bb_mgr_p->QueryExpOnChipECCState(static_cast<int>(blk))));
    CheckBlockFreePages(info, blk);
    const u32 timeout = m_dev_parms->ProgTimeout;

    for (u32 page = 0; page < m_PagesPerBlock; ++page) {
        if (SkipPageAsFree(blk, page))
            continue;
        PageData data;
        if (!PagePrepare(info, blk, page, true, &data))
            continue;

        // The page programmed before this one is checked while every socket that took it is
        // still in: a socket left out of this page would otherwise keep a failed page unseen.
        int r = m_ProgCheckPending ? GetProgResult(m_ProgCheckBlock, dieBlocks, m_ProgCheckPage)
                                   : GetProgResult(blk, dieBlocks, page);
        if (r != 0)
            return r;
        // Sockets without this page are out for it alone; those the die switch took out stay out.
        // They are back before the next page's status check.
        DutsNarrowGuard narrowed(*this, data.mask);

        if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) != 0)
            return 2;
        if (data.gang())
            PageProgramGang(data.bufs[0], data.words);
        else
            PageProgramSet(data.bufs, data.words);
        CommandCycle(CMD_PROGRAM_CONFIRM);
        busy_loop(kPollLoopPasses);
        ProgCheckNote(blk, page, false);

        if (m_dev_parms->AccessFlags & ACCESS_STATUS_EACH_PAGE) {
            r = GetProgResult(blk, dieBlocks, page);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

void StdNand::ImageMarkCheck(u32 words, u8** bufs, BadBlockMgr::DATA_MODE_E mode, u32 blk, u32 page)
{
    if (!m_bCheckBBMarkInDataFile || m_bImageMarksChecked)
        return;
    for (int j = 0; j < GetBBMarkPages(static_cast<int>(blk)); ++j) {
        if (static_cast<u32>(GetRealBBMarkPage(static_cast<int>(blk), j)) != page)
            continue;
        u16* descriptor = nullptr;
        if (m_bb_mgr_p->HasSpecialBBmark() != 0)
            descriptor = m_bb_mgr_p->GetSpecialBBmark();
        else if (m_DataWidth == 16 && words < kSmallPageMainWords)
            descriptor = DefaultMarkTableGet(m_bUse8BitBadBlockMarking ? m_flash_api->ParamValueGet(kJobByteOrder) : 0);
        CheckImageBadBlkmark(words, bufs, mode, blk, page, descriptor);
        return;
    }
}

int StdNand::GetProgResult(u32 blk, u32* /*dieBlocks*/, u32 page)
{
    // A page the state machine programmed has its result there; a page the processor wrote
    // (also one of per-socket data inside a state-machine pass) has its status in the devices.
    if (m_ProgCheckPending ? m_ProgCheckOnMachine : !UseCpuForms())
        return SmProgResult(blk, page);
    CompareSet(static_cast<u16>(m_ReadyBitMask | kStatusNotProtected),
               static_cast<u16>(~(m_ReadyBitMask | kStatusNotProtected | kStatusFail)));
    m_ProgCheckPending = false;
    if (m_uSdelayBusyPoll != 0)
        busy_loop(10 * m_uSdelayBusyPoll);
    CommandCycle(CMD_READ_STATUS);
    const u16 reading = ProgStatusPoll();
    if (reading == 0)
        return 0;
    dbgprintf("Program fail, log_blk %d, page %d\n", static_cast<int>(blk), static_cast<int>(page));
    return PageFailReport(PROGRAM, static_cast<u8>(reading & 0xFF), blk, page, ALG_RESULT_PROGRAM_FAIL);
}

int StdNand::ProgStatusCheck()
{
    // The last page of the pass is the one whose status this reads.
    const u32 address =
        m_ProgCheckPending ? static_cast<u32>(DeviceAddrCompute(m_ProgCheckBlock, m_ProgCheckPage)) : 0;
    m_ProgCheckPending = false;
    CommandCycle(CMD_READ_STATUS);
    CompareSet(static_cast<u16>(m_ReadyBitMask | kStatusNotProtected),
               static_cast<u16>(~(m_ReadyBitMask | kStatusNotProtected | kStatusFail)));
    const u16 reading = ProgStatusPoll();
    if (reading != 0 && MisCompare(PROGRAM, static_cast<u8>(reading & 0xFF), address, CompareValueGet()) == 0)
        return ALG_RESULT_PROGRAM_FAIL;
    return 0;
}

// ---------------------------------------------------------------- pre-programmed blocks

int StdNand::PreProgVeriBlocks()
{
    if (m_bb_mgr_p->GetNumBlocksPreProg() == 0)
        return 0;
    dbgprintf("STDNAND::PreProgVeriBlocks()\n");
    SwitchToDie(0, nullptr);
    m_ProgCheckPending = false;

    const u64 blockBytes64 = static_cast<u64>(m_PageBytes) * m_PagesPerBlock;
    HostBuffer buf = blockBytes64 != 0 && blockBytes64 <= 0xFFFFFFFFu
                         ? HostBuffer(m_flash_api, static_cast<u32>(blockBytes64))
                         : HostBuffer(m_flash_api);
    if (buf.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return ALG_RESULT_PROGRAM_FAIL;
    }
    const u32 blockBytes = static_cast<u32>(blockBytes64);
    ImagePageInfo req{};
    req.NumSectors = 1;
    req.HostFields[2] = 0xFFFFFFFFu;
    req.HostFields[3] = 0xFFFFFFFFu;

    int r = 0;
    // The scheme's count is asked again for every entry; an entry past the flags' memory is an
    // error rather than a block left unwritten.
    for (u32 i = 0; r == 0 && i < m_bb_mgr_p->GetNumBlocksPreProg(); ++i) {
        if (m_pPreProgBlocks == nullptr || i >= m_PreProgEntries) {
            m_flash_api->ErrorRaise(ALG_ERR_ASSERT, ALG_HERE,
                                    "assert failed: PreProgBlock index<m_PreProgEntries");
            return ALG_RESULT_PROGRAM_FAIL;
        }
        // A socket the scheme names no device block for is passed over.
        u32 devBlocks[kNumSockets] = {NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK, NO_DEVICE_BLOCK};
        u32 blk = static_cast<u32>(m_bb_mgr_p->GetPreProgBlock(i, devBlocks));
        // The window is the whole buffer, its last byte inclusive; the block's data are copied
        // into it from wherever the host has them.
        req.BufStart = buf.get();
        req.BufLast = buf.get() + blockBytes - 1;
        const bool imageBlock = blk < m_ImgBlocks;
        if (imageBlock) {
            if (m_flash_api->GetBlockFlag(kBlockFlagProgram, static_cast<u32>(blk + m_StartBlock)) == 0)
                continue;
            u64 wordAddr = 0;
            u32 sectorWords = 0;
            if (!HostSectorFind(blk, &wordAddr, &sectorWords)) {
                m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE,
                                        AlgFormat("PreProgVeriBlocks(): sector #%u not found", blk).c_str());
                return ALG_RESULT_PROGRAM_FAIL;
            }
            u64 offset = wordAddr * (m_DataWidth / 8);
            if (m_DataWidth % 8 != 0) {
                dbgprintf("STDNAND::PreProgVeriBlocks() (m_DataWidth %% 0x08) != 0x00, maybe cause problem\n");
                offset = static_cast<u64>(m_DataWidth) * (wordAddr / 8);
            }
            if (offset > 0xFFFFFFFFu) {
                m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "ImageBufGet Failed");
                return ALG_RESULT_PROGRAM_FAIL;
            }
            if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(offset), buf.get(), blockBytes))
                return ALG_RESULT_PROGRAM_FAIL;
        } else {
            std::memset(buf.get(), 0xFF, blockBytes);
            blk = m_DevBlocks - 1;
        }
        if (m_flash_api->SysEventPoll() != 0) {
            r = ALG_RESULT_ABORTED;
            break;
        }
        req.FirstSector = blk;
        req.BufImageOffset = static_cast<u32>(static_cast<u64>(blk) * blockBytes);

        // Out of the scheme's range: the device blocks it gave are kept and only their dies found.
        u32 dieBlocks[kNumSockets], dieOfSocket[kNumSockets];
        BlockNumTranslate(NO_DEVICE_BLOCK, devBlocks, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber(); ++die) {
            if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                continue;
            if (ProgramBlock_Std(req, blk, dieBlocks) != 0) {
                r = ALG_RESULT_PROGRAM_FAIL;
                break;
            }
            // The last page's status is read before the block is read back, which would hide it.
            if (m_ProgCheckPending && GetProgResult(m_ProgCheckBlock, dieBlocks, m_ProgCheckPage) != 0) {
                r = ALG_RESULT_PROGRAM_FAIL;
                break;
            }
            if (VerifyBlock_Std(req, blk, dieBlocks) != 0) {
                r = ALG_RESULT_VERIFY_FAIL;
                break;
            }
        }
        // Sockets passed over for this block are back for the next.
        SetDutsState(kAllSocketsMask);
        // Written and read back: the image pass does not program the block again, and the next
        // power-up gives the host its flag back. An abort or failure before this leaves the flag
        // on, so the block is not lost to a later call of the run.
        if (r == 0 && imageBlock) {
            m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(blk + m_StartBlock), 0);
            m_pPreProgBlocks[i] = 1;
        }
    }
    if (r != 0)
        return r;
    r = ProgStatusCheck();
    if (r != 0)
        return r;
    SwitchToDie(0, nullptr);
    if (ResetDevice() != 0)
        return ALG_RESULT_PROGRAM_FAIL;
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    return 0;
}

// ---------------------------------------------------------------- page data

u8 StdNand::CheckDutlife(BadBlockMgr::DATA_MODE_E mode, u8** bufs)
{
    if (mode == BadBlockMgr::DATA_MODE_GANG)
        return bufs[0] != nullptr ? 0xFF : 0;
    u32 present = 0;
    for (int s = 0; s < kNumSockets; ++s)
        if (bufs[s] != nullptr)
            present |= 1u << s;
    if (present == kAllSocketsMask)
        return 0xFF;
    if (present == 0)
        return 0;
    const u32 active = ActiveDUTMaskGet() & kAllSocketsMask;
    const u32 m = active & present;
    return m == active ? 0xFF : static_cast<u8>(m);
}

void StdNand::PageDataFetch(ImagePageInfo& info, u32 blk, u32 page, PageData* data)
{
    data->words = m_bb_mgr_p->NumWordsProgPerPageGet(blk, page);
    m_bb_mgr_p->PageDataGet(blk, page, data->mode, data->bufs, info);
}

bool StdNand::PagePrepare(ImagePageInfo& info, u32 blk, u32 page, bool checkMarks, PageData* data)
{
    PageDataFetch(info, blk, page, data);
    data->mask = static_cast<u8>(CheckDutlife(data->mode, data->bufs) & kAllSocketsMask);
    if (data->mask == 0)
        return false;
    if (checkMarks)
        ImageMarkCheck(data->words, data->bufs, data->mode, blk, page);
    return true;
}

void StdNand::PageProgramSet(u8** bufs, u32 words)
{
    busaddr_t data[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s)
        data[s] = m_flash_api->RegAddrGet(kSocketDataReg0 + s);
    const busaddr_t select = m_flash_api->RegAddrGet(kSocketSelectReg);
    const bool x16 = m_DataWidth == 16;
    // While the select register is all ones each data cycle gives every socket the word of its
    // own data register; select and data registers are as before once the page is written.
    const u16 saved = bus::rd16(select);
    bus::wr16(select, 0xFFFF);
    for (u32 j = 0; j < words; ++j) {
        for (int s = 0; s < kNumSockets; ++s) {
            u16 v = 0;
            if (bufs[s] != nullptr)
                v = x16 ? LoadBE16(bufs[s] + 2 * j) : bufs[s][j];
            bus::wr16(data[s], v);
        }
        DataPortWrite(0);
    }
    bus::wr16(select, saved);
    for (int s = 0; s < kNumSockets; ++s)
        bus::wr16(data[s], 0);
}

// ---------------------------------------------------------------- one page on one socket

void StdNand::PageProgramGang(u8* data, u32 words)
{
    if (m_DataWidth == 16) {
        m_nand_hw_p->DataWriteBuff16(reinterpret_cast<u16*>(data), words);
        return;
    }
    if (m_dev_parms->AccessFlags & ACCESS_TWO_CYCLE_READ_EXT) {
        const u32 saved = irq_save_disable();
        m_nand_hw_p->DataWriteBuff8(data, words);
        irq_restore(saved);
    } else {
        m_nand_hw_p->DataWriteBuff8(data, words);
    }
}

int StdNand::PageProgramDut(int socket, u32 blk, u32* dieBlocks, u32 page, u8* data, u32 words)
{
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    SoleDutGuard alone(*this, socket);
    CePulse();
    int result = 0;
    const u32 timeout = m_dev_parms->ProgTimeout;
    if (BlkAddSet(CMD_PROGRAM_SETUP, false, blk, dieBlocks, page, timeout, false) != 0) {
        result = 2;
    } else if (m_flash_api->SysEventPoll() != 0) {
        result = 1;
    } else {
        PageProgramGang(data, words);
        CommandCycle(CMD_PROGRAM_CONFIRM);
        busy_loop(kPollLoopPasses);
        (void)BusyWait(static_cast<int>(timeout), PROGRAM, static_cast<int>(DeviceAddrCompute(blk, page)), false);
    }
    alone.release();
    CePulse();
    return result;
}

// ---------------------------------------------------------------- free pages

int StdNand::CheckBlockFreePages(ImagePageInfo& info, u32 blk)
{
    // In later passes the last-analysed block stays ahead, and the first pass's findings hold.
    if (blk < s_FreePagesLastBlock) {
        ++s_FreePagesLastBlock;
        return 1;
    }
    s_FreePagesLastBlock = blk;
    if ((!m_bSkipFreePages && !m_bSkipLastFreeSpace) || blk >= m_ImgBlocks)
        return 1;
    for (u32 page = 0; page < m_PagesPerBlock; ++page) {
        PageData data;
        PageDataFetch(info, blk, page, &data);
        if (data.gang() && data.bufs[0] != nullptr)
            CheckPageFree(data.bufs[0], blk, page, data.words);
    }
    if (m_bSkipLastFreeSpace) {
        for (u32 page = m_PagesPerBlock; page-- > 0;) {
            const u64 bit = static_cast<u64>(blk) * m_PagesPerBlock + page;
            if (!(m_pPageFreeStatus[bit / 8] & (1u << (bit % 8))))
                break;
            m_pBlockLastFreeSpaceBgnPage[blk] = static_cast<u16>(page);
        }
    }
    return 1;
}

int StdNand::SkipPageAsFree(u32 blk, u32 page)
{
    if (blk >= m_ImgBlocks || m_pPageFreeStatus == nullptr)
        return 0;
    if (m_bSkipFreePages) {
        const u64 bit = static_cast<u64>(blk) * m_PagesPerBlock + page;
        return (m_pPageFreeStatus[bit / 8] & (1u << (bit % 8))) ? 1 : 0;
    }
    if (m_bSkipLastFreeSpace && m_pBlockLastFreeSpaceBgnPage != nullptr)
        return page >= m_pBlockLastFreeSpaceBgnPage[blk] ? 1 : 0;
    return 0;
}

int StdNand::CheckPageFree(u8* data, u32 blk, u32 page, u32 words)
{
    if (!m_bSkipFreePages && !m_bSkipLastFreeSpace)
        return 1;
    const u64 bytes = static_cast<u64>(words) * (m_DataWidth / 8);
    for (u64 i = 0; i < bytes; ++i)
        if (data[i] != 0xFF)
            return 1;
    const u64 bit = static_cast<u64>(blk) * m_PagesPerBlock + page;
    m_pPageFreeStatus[bit / 8] = static_cast<u8>(m_pPageFreeStatus[bit / 8] | (1u << (bit % 8)));
    return 1;
}
