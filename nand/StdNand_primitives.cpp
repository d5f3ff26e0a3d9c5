// Device command primitives of the NAND algorithm (command, address and status cycles on all
// active sockets at once, the single-socket read, resets, failure reports), socket control and
// device addresses. The data-port and compare-register accessors are inline in StdNand.h.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include "frame/LM_Phapi.h"
#include "include/ByteOrder.h"
#include "platform/bus.h"
#include "platform/cpu.h"

namespace {

using namespace stdnand;

// Smallest data-cache line of the processors the module runs on: flushing by it covers both.
constexpr uintptr_t kCacheLine = 16;

}  // namespace

// ---------------------------------------------------------------- bus cycles

void StdNand::CommandCycle(u8 cmd)
{
    m_nand_hw_p->SetCLE(true);
    DataPortWrite(cmd);
    m_nand_hw_p->SetCLE(false);
}

void StdNand::AddressCycleAll(u8 value)
{
    m_nand_hw_p->SetALE(true);
    DataPortWrite(value);
    m_nand_hw_p->SetALE(false);
}

void StdNand::AddressCycle(u16 bytes[kNumSockets])
{
    if (m_dev_parms->AccessFlags & ACCESS_ADDR_IRQ_OFF) {
        const u32 saved = irq_save_disable();
        m_nand_hw_p->AddrWriteSet(bytes);
        irq_restore(saved);
    } else {
        m_nand_hw_p->AddrWriteSet(bytes);
    }
}

void StdNand::CePulse()
{
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
}

void StdNand::SingleSocketRead(u8* dest, u32 words)
{
    const busaddr_t port = m_nand_hw_p->SingleSktAddr();
    if (m_DataWidth == 16) {
        for (u32 j = 0; j < words; ++j, dest += 2)
            StoreBE16(dest, bus::rd16(port));
    } else {
        for (u32 j = 0; j < words; ++j)
            *dest++ = static_cast<u8>(bus::rd16(port));
    }
}

// ---------------------------------------------------------------- addresses

u32 StdNand::AddressBytesGet(u32 style, u32 row, u8 bytes[5], u32* firstRow, u32 column)
{
    u32 columns = 0;
    u32 rows = 0;
    switch (style) {
    case 0: columns = 1; rows = 2; break;
    case 1: columns = 1; rows = 3; break;
    case 2:
    case 4: columns = 2; rows = 2; break;
    case 3:
    case 5:
    case 6:
    case 7: columns = 2; rows = 3; break;
    default:
        if (firstRow != nullptr)
            *firstRow = 0;
        return 0;
    }
    for (u32 i = 0; i < columns; ++i)
        bytes[i] = static_cast<u8>(column >> (8 * i));
    for (u32 i = 0; i < rows; ++i)
        bytes[columns + i] = static_cast<u8>(row >> (8 * i));
    if (firstRow != nullptr)
        *firstRow = columns;
    return columns + rows;
}

void StdNand::GenerateDevAddr(u32* dieBlocks, u32 page, u32* out)
{
    if (m_AleStyle > 7)
        return;
    const bool oneColumn = m_AleStyle <= 1;
    for (int k = 0; k < 5; ++k)
        out[k] = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        // A socket without a device block for this block gets no address bytes.
        if (dieBlocks[s] >= m_DevBlocks)
            continue;
        const u32 row = page + dieBlocks[s] * m_PagesPerBlock;
        const int first = oneColumn ? 1 : 2;
        for (int i = 0; i < 3; ++i)
            out[first + i] |= ((row >> (8 * i)) & 0xFFu) << (8 * s);
    }
}

void StdNand::GetDutsValue(u16 out[kNumSockets])
{
    for (int s = 0; s < kNumSockets; ++s)
        out[s] = DutValueGet(s);
}

void StdNand::_FLUSH_CACHE(const void* address, u32 length)
{
    if (length == 0)
        return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(kCacheLine - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    for (uintptr_t line = first; line < end; line += kCacheLine)
        flush_cache(reinterpret_cast<const void*>(line));
}

// ---------------------------------------------------------------- page command and address

int StdNand::BlkAddSet(u8 cmd, bool waitAndRepeat, u32 block, u32 page, u32 timeout, bool rowOnly)
{
    u32 dieBlocks[kNumSockets];
    BlockNumTranslate(block, nullptr, dieBlocks, nullptr);
    return BlkAddSet(cmd, waitAndRepeat, block, dieBlocks, page, timeout, rowOnly);
}

int StdNand::BlkAddSet(u8 cmd, bool waitAndRepeat, u32 block, u32* dieBlocks, u32 page, u32 timeout, bool rowOnly)
{
    const u32 address = static_cast<u32>(DeviceAddrCompute(block, page));

    // A socket whose block has no device block (NO_DEVICE_BLOCK, or past the device) is passed
    // over: it leaves the run as a temporarily disabled socket before any cycle, so it receives
    // neither this command and address nor the data cycles that follow. The next die switch or
    // SetDutsState(kAllSocketsMask) puts it back.
    u32 passOver = 0;
    for (int s = 0; s < kNumSockets; ++s)
        if (dieBlocks[s] >= m_DevBlocks)
            passOver |= 1u << s;
    if (passOver != 0) {
        const u32 active = ActiveDUTMaskGet();
        if (active & passOver)
            SetDutsState(active & ~passOver);
    }

    if (BusyWait(static_cast<int>(timeout), READ, static_cast<int>(address), true) != 0)
        return 1;

    if ((m_bResetBeforeProg && cmd == CMD_PROGRAM_SETUP) ||
        (m_bResetBeforeRead && (cmd == READ_MAIN_ARRAY || cmd == CMD_READ_CONFIRM))) {
        CePulse();
        CommandCycle(CMD_RESET);
        if (BusyWait(static_cast<int>(m_reset_timeout), READ, 0, true) != 0)
            return 1;
    }

    u8 bytes[kNumSockets][5] = {};
    u32 count = 0;
    u32 firstRow = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 dieBlock = (passOver & (1u << s)) ? 0 : dieBlocks[s];
        const u32 row = dieBlock * m_PagesPerBlock + (page & 0xFFFF);
        count = AddressBytesGet(m_AleStyle, row, bytes[s], &firstRow);
    }

    if (m_AleStyle <= 7) {
        CommandCycle(cmd);
        if (m_dev_parms->AccessFlags & ACCESS_CE_PULSE_AFTER_CMD)
            CePulse();
        for (u32 k = rowOnly ? firstRow : 0; k < count; ++k) {
            u16 cycle[kNumSockets];
            for (int s = 0; s < kNumSockets; ++s)
                cycle[s] = bytes[s][k];
            AddressCycle(cycle);
        }
    }

    if (waitAndRepeat) {
        if (BusyWait(static_cast<int>(timeout), READ, static_cast<int>(address), true) != 0)
            return 1;
        CommandCycle(cmd);
    }
    return 0;
}

// ---------------------------------------------------------------- status, failures, resets

int StdNand::BusyWait(int polls, DEV_OP_E op, int address, bool report)
{
    // Each read of the data port compares every active socket's status with the ready bit alone:
    // the answer is the mask of sockets still busy.
    CompareSet(m_ReadyBitMask, static_cast<u16>(~m_ReadyBitMask));
    CommandCycle(CMD_READ_STATUS);
    // No poll at all reads as ready.
    const u16 busy = StatusPoll(polls);
    if (busy == 0)
        return 0;
    if (report && MisCompare(op, static_cast<u8>(busy & 0xFF), static_cast<u32>(address), 0) == 0)
        return 1;
    return 0;
}

u16 StdNand::StatusPoll(int polls)
{
    u16 reading = 0;
    for (int i = 0; i < polls; ++i) {
        reading = DataPortRead();
        if (reading == 0)
            return 0;
        if (m_dev_parms->AlgFlags & ALGF_STATUS_BEFORE_POLL)
            CommandCycle(CMD_READ_STATUS);
        busy_loop(kPollLoopPasses);
    }
    return reading;
}

int StdNand::MisCompare(DEV_OP_E op, u8 socketMask, u32 address, u16 data)
{
    if (socketMask == 0)
        return m_DisabledDutMask != 0 ? 1 : 0;
    const bool left = m_flash_api->DUTFailReport(op, socketMask, address, data);
    // Sockets this object took out for a while are still to come back: the run goes on.
    if (m_DisabledDutMask != 0)
        return 1;
    return left ? 1 : 0;
}

int StdNand::PageFailReport(DEV_OP_E op, u8 socketMask, u32 blk, u32 page, int failResult)
{
    const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
    return MisCompare(op, socketMask, address, CompareValueGet()) == 0 ? failResult : 0;
}

int StdNand::ResetDie()
{
    CePulse();
    CommandCycle(CMD_RESET);
    if (BusyWait(static_cast<int>(m_reset_timeout), READ, 0, true) != 0)
        return 1;
    // A read set-up of page 0 of block 0 on every socket leaves the devices in read mode.
    u32 zeros[kNumSockets] = {0, 0, 0, 0};
    const int r = BlkAddSet(READ_MAIN_ARRAY, true, 0, zeros, 0, m_read_timeout, false);
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    return r != 0 ? 1 : 0;
}

int StdNand::ResetDevice()
{
    int r = 0;
    for (u32 die = 0; die < DieNumber() && r == 0; ++die) {
        SwitchToDie(die, nullptr);
        r |= ResetDie();
    }
    SwitchToDie(0, nullptr);
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    return r;
}

// ---------------------------------------------------------------- socket control

int StdNand::SetDutsState(u32 wantedMask)
{
    if (m_dev_parms->ResetFlags & RESET_FF_BEFORE_DUT_STATE)
        DataPortWrite(0xFF);
    const u32 active = ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 b = 1u << s;
        if ((active & b) && !(wantedMask & b)) {
            SocketTakeOut(s);
            m_DisabledDutMask |= b;
        } else if (!(active & b) && (wantedMask & b) && (m_DisabledDutMask & b)) {
            SocketPutBack(s);
            m_DisabledDutMask &= ~b;
        }
    }
    return (ActiveDUTMaskGet() & wantedMask & kAllSocketsMask) != 0 ? 1 : 0;
}

u32 StdNand::DutsNarrow(u32 mask)
{
    const u32 outBefore = m_DisabledDutMask;
    SetDutsState(mask);
    return m_DisabledDutMask & ~outBefore;
}

void StdNand::DutsPutBack(u32 takenOut)
{
    // Every socket in the run stays in; of the others only those of takenOut come back.
    SetDutsState((ActiveDUTMaskGet() & kAllSocketsMask) | (takenOut & kAllSocketsMask));
}

bool StdNand::SwitchChangesDuts(u32 die, const u32* dieOfSocket)
{
    if (DieNumber() > 1)
        return true;
    if (dieOfSocket == nullptr)
        return false;
    u32 wanted = 0;
    for (int s = 0; s < kNumSockets; ++s)
        if (dieOfSocket[s] == die)
            wanted |= 1u << s;
    const u32 active = ActiveDUTMaskGet() & kAllSocketsMask;
    return (active & ~wanted) != 0 || (wanted & ~active & m_DisabledDutMask) != 0;
}

void StdNand::SocketTakeOut(int s)
{
    m_flash_api->SocketStateSet(kSocketTakeOut, GetSocketEnumFromWord(SocketNumber(s)));
}

void StdNand::SocketPutBack(int s)
{
    m_flash_api->SocketStateSet(kSocketPutBack, GetSocketEnumFromWord(SocketNumber(s)));
}

void StdNand::DisableAllDutsExcept(int keep, bool takenOut[kNumSockets])
{
    for (int s = 0; s < kNumSockets; ++s) {
        takenOut[s] = false;
        const int state = SocketState(s);
        if (s != keep && state == kSocketActive) {
            SocketTakeOut(s);
            takenOut[s] = true;
        }
    }
}

void StdNand::EnableDutsExcept(int keep, bool takenOut[kNumSockets])
{
    for (int s = 0; s < kNumSockets; ++s) {
        (void)SocketState(s);
        if (s != keep && takenOut[s])
            SocketPutBack(s);
    }
}
