// One-time-programmable (OTP) areas: for each area the host selected, the entry sequence,
// command, address and confirm of its page on every die that holds its block, with the data
// phase of program, verify, read or blank check; and the lookup of the host sector that carries
// an area's data in the image.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <cstdio>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/bus.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;


constexpr u8 CMD_READ_SETUP = 0x00;

// Pause before the first OTP read of a call, and after every OTP command sequence.
constexpr u32 kFirstReadDelayUs = 50000;
constexpr u32 kAccessDelayMs = 5;

constexpr size_t kErrorTextSize = 96;

}  // namespace

// ---------------------------------------------------------------- host operations

int StdNand::BlankCheckOTP()
{
    dbgprintf("StdNand::BlankCheckOTP()\n");
    const int r = OtpAreasWalk(OtpOp::BlankCheck, nullptr);
    if (r == 0)
        dbgprintf("StdNand::BlankCheck()  BlankCheck OTP pages finished\n");
    return r;
}

int StdNand::ProgramOTP(ImagePageInfo& info)
{
    return OtpAreasWalk(OtpOp::Program, &info);
}

int StdNand::VerifyOTP(ImagePageInfo& info)
{
    return OtpAreasWalk(OtpOp::Verify, &info);
}

int StdNand::ReadOTP(ImagePageInfo& info)
{
    return OtpAreasWalk(OtpOp::Read, &info);
}

// ---------------------------------------------------------------- sectors

bool StdNand::SectorGroupFind(const DEVSECTORGROUPS* groups, u32 sector, u64* wordAddr, u32* words, u32 maxGroups)
{
    if (groups == nullptr)
        return false;
    u64 before = 0;  // sectors of the groups walked so far
    for (u32 i = 0; i < maxGroups; ++i) {
        const DEVSECTORGROUPS& g = groups[i];
        if (g.NumSectors == 0 || g.SectorSize == 0)
            return false;
        if (sector < before + g.NumSectors) {
            const u64 base = (static_cast<u64>(g.BaseAddrHi) << 32) | g.BaseAddrLo;
            *wordAddr = base + (sector - before) * static_cast<u64>(g.SectorSize);
            *words = g.SectorSize;
            return true;
        }
        before += g.NumSectors;
    }
    return false;
}

bool StdNand::HostSectorFind(u32 sector, u64* wordAddr, u32* words)
{
    *wordAddr = 0;
    *words = 0;
    if (const DEVSECTORGROUPS* groups = GetDevSectorGroups(); groups != nullptr)
        return SectorGroupFind(groups, sector, wordAddr, words);
    // A device's sector list need not hold an entry per sector (it may list only the first and
    // the last): the host sectors are the device blocks and the OTP sectors after them, one
    // block of main and spare words each.
    const u64 blockWords = static_cast<u64>(m_PagesPerBlock) * m_PageWords;
    if (sector >= m_dev_parms->NumSectors || blockWords == 0 || blockWords > 0xFFFFFFFFu)
        return false;
    *wordAddr = sector * blockWords;
    *words = static_cast<u32>(blockWords);
    return true;
}

void StdNand::OtpSectorGet(u32 sector, u64* wordAddr, u32* words)
{
    if (!HostSectorFind(sector, wordAddr, words)) {
        char text[kErrorTextSize];
        std::snprintf(text, sizeof text, "OTP sector #%u not found", static_cast<unsigned>(sector));
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, text);
        *words = 0;  // should the host return: nothing to transfer
    }
}

// ---------------------------------------------------------------- the walk over the areas

int StdNand::OtpAreasWalk(OtpOp op, ImagePageInfo* info)
{
    const NAND_OTP_Info* otp = m_pOtpInfo;
    if (otp == nullptr || otp->NumAreas <= 0)
        return 0;

    int failCode = ALG_RESULT_RESET_FAIL;
    const char* debugLine = nullptr;
    switch (op) {
    case OtpOp::Read:
        debugLine = "StdNand::ReadOTP() sector #%d\n";
        break;
    case OtpOp::Verify:
        debugLine = "StdNand_MT29FOTP::VerifyOTP() sector #%d\n";
        failCode = ALG_RESULT_VERIFY_FAIL;
        break;
    case OtpOp::Program:
        debugLine = "StdNand::ProgramOTP() sector #%d\n";
        failCode = ALG_RESULT_PROGRAM_FAIL;
        break;
    case OtpOp::BlankCheck:
        failCode = ALG_RESULT_BLANK_FAIL;
        break;
    }

    char text[kErrorTextSize];
    if (otp->NumEntryCmds > sizeof otp->EntryCmds || otp->Areas == nullptr) {
        if (otp->Areas == nullptr)
            std::snprintf(text, sizeof text, "OTP info lists %d areas but holds none", static_cast<int>(otp->NumAreas));
        else
            std::snprintf(text, sizeof text, "OTP info: %u entry commands, at most %u fit",
                          static_cast<unsigned>(otp->NumEntryCmds), static_cast<unsigned>(sizeof otp->EntryCmds));
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, text);
        return failCode;
    }

    // Every area is planned before the first is touched: an area programmed before a later one
    // turned out not to fit could never be programmed again.
    OtpAreaPlan plan;
    for (i32 i = 0; i < otp->NumAreas; ++i)
        if (!OtpAreaPlanGet(i, info, &plan))
            return failCode;

    bool firstAccess = true;
    for (i32 i = 0; i < otp->NumAreas; ++i) {
        if (!OtpAreaPlanGet(i, info, &plan))
            return failCode;
        if (!plan.takesPart)
            continue;
        if (debugLine != nullptr)
            dbgprintf(debugLine, static_cast<int>(i));
        const NAND_OTP_Area& area = otp->Areas[i];
        u32 dieBlocks[4];
        u32 dieOfSocket[4];
        BlockNumTranslate(area.Block, nullptr, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber(); ++die) {
            if (CheckDieExist(die, dieOfSocket) == 0 || SwitchToDie(die, dieOfSocket) == 0)
                continue;
            const int r = OtpAreaAccess(op, area, dieBlocks, plan.pos, plan.count, firstAccess);
            firstAccess = false;
            if (r != 0)
                return r;
        }
    }
    return 0;
}

bool StdNand::OtpAreaPlanGet(i32 index, ImagePageInfo* info, OtpAreaPlan* plan)
{
    const NAND_OTP_Area& area = m_pOtpInfo->Areas[index];
    *plan = OtpAreaPlan{};
    if (info == nullptr) {
        plan->takesPart = m_bForceOTPBlankCheck || m_flash_api->GetBlockFlag(1, area.Sector) != 0;
    } else {
        const u64 end = static_cast<u64>(info->FirstSector) + info->NumSectors;
        plan->takesPart = area.Sector >= info->FirstSector && area.Sector < end &&
                          m_flash_api->GetBlockFlag(1, area.Sector) != 0;
    }
    if (!plan->takesPart)
        return true;

    char text[kErrorTextSize];
    u64 areaAddr = 0;
    OtpSectorGet(area.Sector, &areaAddr, &plan->count);
    if (plan->count == 0)
        return false;

    // The area's data in the window: its sector's place relative to the window's first sector,
    // all count words inside [BufStart, BufLast].
    if (info != nullptr) {
        const u32 step = m_DataWidth == 16 ? 2 : 1;  // window bytes per bus word
        u64 firstAddr = 0;
        u32 firstWords = 0;
        OtpSectorGet(info->FirstSector, &firstAddr, &firstWords);
        if (firstWords == 0)
            return false;
        const u64 span =
            info->BufLast >= info->BufStart ? static_cast<u64>(info->BufLast - info->BufStart) + 1 : 0;
        const u64 bytes = static_cast<u64>(plan->count) * step;
        const u64 words = areaAddr - firstAddr;
        if (areaAddr < firstAddr || info->BufStart == nullptr || words > span / step ||
            bytes > span - words * step) {
            std::snprintf(text, sizeof text, "OTP sector #%u outside the image window",
                          static_cast<unsigned>(area.Sector));
            m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
            return false;
        }
        plan->pos = info->BufStart + words * step;
    }

    if (area.Block >= m_DevBlocks) {
        std::snprintf(text, sizeof text, "OTP area #%d: block %u outside the device", static_cast<int>(index),
                      static_cast<unsigned>(area.Block));
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, text);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- one area on one die

int StdNand::OtpAreaAccess(OtpOp op, const NAND_OTP_Area& area, const u32* dieBlocks, u8* pos, u32 count,
                           bool firstOfCall)
{
    const NAND_OTP_Info& otp = *m_pOtpInfo;
    const bool program = op == OtpOp::Program;

    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    if (ResetDie() != 0)
        return program ? ALG_RESULT_PROGRAM_FAIL : ALG_RESULT_RESET_FAIL;
    if (op == OtpOp::Read && firstOfCall)
        m_flash_api->DelayUs(kFirstReadDelayUs);

    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    for (u32 i = 0; i < otp.NumEntryCmds; ++i)
        CommandCycle(otp.EntryCmds[i]);
    CommandCycle(program ? CMD_PROGRAM_SETUP : CMD_READ_SETUP);
    if (m_dev_parms->AccessFlags & ACCESS_CE_PULSE_AFTER_CMD)
        CePulse();

    // Column and row of every socket: the same page, on each socket's die block.
    const u32 page = area.Page & 0xFFFFu;
    const u32 column = area.Column & 0xFFFFu;
    u8 bytes[4][5] = {};
    u32 cycles = 0;
    for (int s = 0; s < 4; ++s)
        cycles = AddressBytesGet(m_AleStyle, dieBlocks[s] * m_PagesPerBlock + page, bytes[s], nullptr, column);
    for (u32 k = 0; k < cycles; ++k) {
        u16 cycle[4];
        for (int s = 0; s < 4; ++s)
            cycle[s] = bytes[s][k];
        AddressCycle(cycle);
    }

    const bool x16 = m_DataWidth == 16;
    if (program) {
        // No status check follows: a failed OTP program shows in the next verify.
        if (x16)
            m_nand_hw_p->DataWriteBuff16(reinterpret_cast<u16*>(pos), count);
        else
            m_nand_hw_p->DataWriteBuff8(pos, count);
        if (otp.CmdFlags & OTP_PROG_CONFIRM)
            CommandCycle(otp.ProgConfirmCmd);
        m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
        m_flash_api->DelayMs(kAccessDelayMs);
        return 0;
    }

    if (otp.CmdFlags & OTP_READ_CONFIRM)
        CommandCycle(otp.ReadConfirmCmd);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    m_flash_api->DelayMs(kAccessDelayMs);

    const u32 report = ((dieBlocks[0] << 12) | page) + column;
    switch (op) {
    case OtpOp::Read: {
        const busaddr_t port = SingleSktBaseAddrGet();
        if (x16) {
            for (u32 k = 0; k < count; ++k, pos += 2)
                StoreBE16(pos, bus::rd16(port));
        } else {
            for (u32 k = 0; k < count; ++k)
                pos[k] = static_cast<u8>(bus::rd16(port));
        }
        return 0;
    }
    case OtpOp::Verify:
        // Each read of the data port answers the sockets whose word differs from the compare word.
        bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
        for (u32 k = 0; k < count; ++k) {
            const u16 expected = x16 ? LoadBE16(pos + 2 * static_cast<size_t>(k)) : pos[k];
            bus::wr16(m_compare_addr, expected);
            const u16 differ = DataPortRead();
            if (differ != 0 &&
                MisCompare(VERIFY, static_cast<u8>(differ & 0xFF), report + k, bus::rd16(m_compare_addr)) == 0)
                return ALG_RESULT_VERIFY_FAIL;
        }
        return 0;
    case OtpOp::BlankCheck:
        CompareSet(0xFFFF, m_BBMarkCompare);
        for (u32 k = 0; k < count; ++k) {
            const u16 notBlank = DataPortRead();
            if (notBlank != 0 && MisCompare(BLANKCHECK, static_cast<u8>(notBlank & 0xFF), report + k, 0xFFFF) == 0)
                return ALG_RESULT_BLANK_FAIL;
        }
        return 0;
    case OtpOp::Program:
        break;
    }
    return 0;
}
