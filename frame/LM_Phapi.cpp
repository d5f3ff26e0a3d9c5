/*
 * Gives algorithms their access to the programmer's controller registers, a buffer pool, a list of
 * tracked allocations and the routes for errors and log text. Initialize asks the registered host
 * for register addresses and works out the board type; the register methods then work on those
 * addresses, so it has to run first. The lazy entries see to that by calling it on first use
 * through LM_PhapiInitialized. The pool and the allocation list are static and need no host.
 * Errors go to the host when one is registered and otherwise to the debug printer.
 */
#include "frame/LM_Phapi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/AlgError.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

// Controller register indexes (as the host's RegAddrGet takes them) and their bits.
enum : int { REG_5 = 5, REG_6 = 6, REG_8 = 8, REG_12 = 12, REG_21 = 21, REG_26 = 26 };
enum : u16 {
    R5_GNGWS = 0x0080,
    R5_SINGLE_SOCKET = 0x0200,
    R5_OSC_OUT = 0x1000,
    R6_DUT_MASK = 0xF000,
    R6_DUT_SHIFT = 12,
    R6_READ_INDEX = 0x0300,
    R6_READ_SHIFT = 8,
    R6_HW_BYTE_SWAP = 0x0800,
    R26_ADDR_SHIFT = 0x0002,
    R26_LEGACY = 0x0010,
    R26_ADDR_SHIFT_32 = 0x0400,
    SCOPE_PIN = 0x0080,
};
constexpr u32 R8_OSC_OFF = 0x80000000u;
constexpr u32 R21_FREQ_MASK = 0x00FF0000u;
constexpr u32 R21_FREQ_SHIFT = 16;

// Processor memory controller, inside the internal register block that the
// internal-memory-map register locates: base register n at +0x100 + 8n, option register at +0x104 + 8n.
constexpr u32 FPGA_CS_BASE = 0xFA400000u;
constexpr u32 BR_BASE_FIELD = 0xFFF00000u;
constexpr u32 OR_WS_MASK = 0x000000F0u;
constexpr u32 OR_WS_SHIFT = 4;
busaddr_t memctlBase() { return immr_read() & 0xFFFF0000u; }
busaddr_t memctlBR(int n) { return memctlBase() + 0x100 + 8u * static_cast<u32>(n); }
busaddr_t memctlOR(int n) { return memctlBase() + 0x104 + 8u * static_cast<u32>(n); }

constexpr u32 kEvtLogPiece = 85;

// The mask works only while BUF_POOL_ALIGN is a power of two.
uintptr_t alignUp(uintptr_t v) { return (v + (LM_Phapi::BUF_POOL_ALIGN - 1)) & ~uintptr_t(LM_Phapi::BUF_POOL_ALIGN - 1); }

u16 rd16(busaddr_t a) { return bus::rd16(a); }
void setBits16(busaddr_t a, u16 bits, bool on)
{
    const u16 v = bus::rd16(a);
    bus::wr16(a, static_cast<u16>(on ? (v | bits) : (v & ~bits)));
}

// Pointer and count are reset as well, so a second call, as at static termination after
// StaticInit, finds nothing to free.
void clearMallocInfo()
{
    LM_Phapi::MallocInfo& mi = LM_Phapi::m_malloc_info;
    for (u16 i = 0; i < mi.count; ++i)
        delete mi.records[i];
    delete[] mi.records;
    mi.records = nullptr;
    mi.count = 0;
}

// Frees the memory-tracking list at static termination.
struct MallocInfoCleanup {
    ~MallocInfoCleanup() { clearMallocInfo(); }
} s_malloc_info_cleanup;

}  // namespace

LM_Phapi theLM_Phapi;

bool LM_Phapi::m_initialized = false;
FlashProgAPI* LM_Phapi::m_flashapi_p = nullptr;
alignas(16) u8 LM_Phapi::BufPoolMem[LM_Phapi::BUF_POOL_SIZE];
uintptr_t LM_Phapi::BufPoolEntries[LM_Phapi::BUF_POOL_ENTRIES];
u32 LM_Phapi::BufPoolCount = 0;
LM_Phapi::MallocInfo LM_Phapi::m_malloc_info = {nullptr, 0};

// Puts the shared state back to what it was before first use. Pool blocks still taken are
// forgotten without a destructor call, so algorithms in the pool must be destroyed before.
void LM_Phapi::StaticInit()
{
    clearMallocInfo();
    theLM_Phapi = LM_Phapi();
    m_initialized = false;
    m_flashapi_p = nullptr;
    BufPoolCount = 0;
    for (uintptr_t& e : BufPoolEntries)
        e = 0;
}

void LM_Phapi::Initialize()
{
    FlashProgAPI* api = m_flashapi_p;
    if (api == nullptr) {
        dbgprintf("Error at %s line %d: %s\n", AlgSourceName(__FILE__), __LINE__, "no host interface registered");
        return;
    }
    m_reg6 = api->RegAddrGet(REG_6);
    m_reg5 = api->RegAddrGet(REG_5);
    m_reg26 = api->RegAddrGet(REG_26);
    m_reg12 = api->RegAddrGet(REG_12);
    // The scope register shares the upper half of register 6's address: 0xFA401234 would give
    // 0xFA40000C.
    m_scope_reg = (m_reg6 & 0xFFFF0000u) | 0x000Cu;
    m_single_skt_addr = api->SingleSktAddrGet();
    m_gang_skt_addr = api->GangSktAddrGet();
    m_compare_addr = api->CompareAddrGet();
    m_bbmark_comp_addr = api->BBMarkCompRegGet();
    m_reg8 = api->RegAddrGet(REG_8);
    m_reg21 = api->RegAddrGet(REG_21);

    // The board is told apart by the chip select that maps the FPGA.
    if ((bus::rd32(memctlBR(3)) & BR_BASE_FIELD) == FPGA_CS_BASE) {
        m_board_type = 1;
        // Kept so that SetFPGAAccessWS(-1) can restore it; an option register ending in 0x70 gives
        // 7.
        m_saved_ws = static_cast<i32>((bus::rd32(memctlOR(3)) & OR_WS_MASK) >> OR_WS_SHIFT);
    } else if ((bus::rd32(memctlBR(0)) & BR_BASE_FIELD) == FPGA_CS_BASE) {
        m_board_type = 2;
        m_saved_ws = static_cast<i32>((bus::rd32(memctlOR(0)) & OR_WS_MASK) >> OR_WS_SHIFT);
    } else {
        m_board_type = 0;
        ExceptionThrow(ALG_ERR_BOARD, ALG_HERE, "unable to determine Controller Board type");
    }

    u32 value = 0;
    if (api->SFValueGet("Debug Messages in Eventlog", &value))
        m_debug_flag = value != 0;
    m_initialized = true;
}

u16 LM_Phapi::ActiveDUTMaskGet()
{
    return static_cast<u16>((rd16(m_reg6) & R6_DUT_MASK) >> R6_DUT_SHIFT);
}

// DUT and socket numbers run in opposite directions, so the four bits are mirrored: DUT mask 0011
// gives socket mask 1100.
u16 LM_Phapi::ActiveSocketMaskGet()
{
    const u16 dut = ActiveDUTMaskGet();
    u16 sockets = 0;
    for (int n = 0; n < 4; ++n)
        if (dut & (1u << n))
            sockets |= static_cast<u16>(1u << (3 - n));
    return sockets;
}

bool LM_Phapi::ActiveReadDUTGet(u16* index)
{
    *index = static_cast<u16>(((rd16(m_reg6) & R6_READ_INDEX) >> R6_READ_SHIFT) + 1);
    return (rd16(m_reg5) & R5_SINGLE_SOCKET) != 0;
}

// DUT 1 is socket 4 and DUT 4 is socket 1, hence the subtraction from 5.
bool LM_Phapi::ActiveReadSocketGet(u16* socket)
{
    u16 index = 0;
    const bool single = ActiveReadDUTGet(&index);
    *socket = static_cast<u16>(5 - index);
    return single;
}

// The mask is in DUT order, as ActiveDUTMaskGet returns it, not in socket order: 5 puts 0x5000 in
// register 6. A mask above 15 leaves the registers alone.
void LM_Phapi::SetGangSktMode(u16 mask)
{
    if (mask > 15) {
        ExceptionThrow(ALG_ERR_RANGE, ALG_HERE, nullptr);
        return;
    }
    setBits16(m_reg5, R5_SINGLE_SOCKET, false);
    const u16 r6 = rd16(m_reg6);
    bus::wr16(m_reg6, static_cast<u16>((r6 & ~R6_DUT_MASK) | (mask << R6_DUT_SHIFT)));
}

void LM_Phapi::SetSingleSktMode(u16 n)
{
    if (n > 4) {
        ExceptionThrow(ALG_ERR_RANGE, ALG_HERE, nullptr);
        return;
    }
    setBits16(m_reg5, R5_SINGLE_SOCKET, true);
    // 0x0CFF clears the DUT mask and the read index and keeps the rest. n = 3 then adds 0x4200,
    // which is DUT bit 14 and read index 2; n = 0 leaves no DUT selected.
    u16 r6 = static_cast<u16>(rd16(m_reg6) & 0x0CFF);
    if (n >= 1)
        r6 = static_cast<u16>(r6 | ((n - 1) << R6_READ_SHIFT) | (1u << (R6_DUT_SHIFT + n - 1)));
    bus::wr16(m_reg6, r6);
}

void LM_Phapi::SetGNGWSBit(bool on) { setBits16(m_reg5, R5_GNGWS, on); }
void LM_Phapi::EnableHWByteSwap(bool on) { setBits16(m_reg6, R6_HW_BYTE_SWAP, on); }
void LM_Phapi::SetNandLegacyMode(bool on) { setBits16(m_reg26, R26_LEGACY, on); }
void LM_Phapi::ScopePinSet(bool on) { setBits16(m_scope_reg, SCOPE_PIN, on); }

void LM_Phapi::EnableAddressShift(bool on)
{
    // With the hardware byte swap the shift bit follows the request, without it the opposite.
    const bool swap = (rd16(m_reg6) & R6_HW_BYTE_SWAP) != 0;
    // The swap bit is read at this moment only, so EnableHWByteSwap has to be called first; a
    // later change of the swap does not adjust the shift.
    setBits16(m_reg26, R26_ADDR_SHIFT, swap ? on : !on);
}

// Both shift bits are cleared first so that they are never set together here: mode 1 sets the
// 32-bit one, mode 0 the plain one, and other modes leave both clear.
void LM_Phapi::Set32BitAddressShift(int mode)
{
    u16 r26 = static_cast<u16>(rd16(m_reg26) & ~(R26_ADDR_SHIFT_32 | R26_ADDR_SHIFT));
    if (mode == 1)
        r26 |= R26_ADDR_SHIFT_32;
    else if (mode == 0)
        r26 |= R26_ADDR_SHIFT;
    bus::wr16(m_reg26, r26);
}

void LM_Phapi::OSC_Control_A31(bool on, AlgorithmTypes::OSC_FREQ_E freq)
{
    // The output is enabled last and disabled first, so it is on only while the oscillator is
    // enabled and its frequency set.
    if (on) {
        bus::wr32(m_reg8, bus::rd32(m_reg8) & ~R8_OSC_OFF);
        bus::wr32(m_reg21, (bus::rd32(m_reg21) & ~R21_FREQ_MASK) | ((freq << R21_FREQ_SHIFT) & R21_FREQ_MASK));
        setBits16(m_reg5, R5_OSC_OUT, true);
    } else {
        setBits16(m_reg5, R5_OSC_OUT, false);
        bus::wr32(m_reg8, bus::rd32(m_reg8) | R8_OSC_OFF);
    }
}

u16 LM_Phapi::FPGAVerGet()
{
    return static_cast<u16>(bus::rd32(m_reg12) & 0xFFFF);
}

void LM_Phapi::SetFPGAAccessWS(int ws)
{
    if (m_board_type == 0) {
        ExceptionThrow(ALG_ERR_BOARD, ALG_HERE, "unknown Controller Board type");
        return;
    }
    if (ws == -1)
        ws = m_saved_ws;
    if (ws < 0 || ws > 15) {
        ExceptionThrow(ALG_ERR_RANGE, ALG_HERE, nullptr);
        return;
    }
    // This is the option register of the chip select on which Initialize found the FPGA. Its other
    // bits stay; ws = 7 goes in as 0x70.
    const busaddr_t orReg = (m_board_type == 1) ? memctlOR(3) : memctlOR(0);
    bus::wr32(orReg, (bus::rd32(orReg) & ~OR_WS_MASK) | (static_cast<u32>(ws) << OR_WS_SHIFT));
}

// Despite its name this can return to the caller, which is why the range checks return right after
// it.
void LM_Phapi::ExceptionThrow(u32 code, u16 line, const char* file, const char* text)
{
    if (m_flashapi_p != nullptr) {
        m_flashapi_p->ErrorRaise(code, line, file, text);
        return;
    }
    if (text != nullptr)
        dbgprintf("Error at %s line %d: %s\n", file, line, text);
    else
        dbgprintf("Error at %s line %d\n", file, line);
}

// The microsecond count wraps about every 71.6 minutes, and a reading below the last one is taken
// as one wrap, so calls must come at least once per wrap or time is lost. Readings of 4294967000
// and then 5000 give 4294967 and then 4294972.
u32 LM_Phapi::ClockMS()
{
    const u32 now = clock_us();
    if (now < m_last_us)
        m_wrap_ms += 4294967u;  // 2^32 microseconds
    m_last_us = now;
    return now / 1000u + m_wrap_ms;
}

// The pool works as a stack: BufPoolEntries[k] is the start of block k, and the entry at
// BufPoolCount is where the next block begins. When entries or bytes run out, an error is raised
// and the result is null.
void* LM_Phapi::AlignedBufGet(u32 size)
{
    const uintptr_t poolStart = alignUp(reinterpret_cast<uintptr_t>(BufPoolMem));
    const uintptr_t poolEnd = reinterpret_cast<uintptr_t>(BufPoolMem) + BUF_POOL_SIZE;
    if (BufPoolCount == 0)
        BufPoolEntries[0] = poolStart;
    if (BufPoolCount >= BUF_POOL_ENTRIES - 1) {
        theLM_Phapi.ExceptionThrow(ALG_ERR_BUFPOOL, ALG_HERE, "too many elements allocated");
        return nullptr;
    }
    if (size == 0)
        size = 1;
    const uintptr_t start = BufPoolEntries[BufPoolCount];
    // The size is compared with the room left before it is added to start, so a huge size cannot
    // wrap around. The second test keeps the next block's start from passing the pool's end.
    if (size > poolEnd - start || alignUp(start + size) > poolEnd) {
        char text[64];
        std::snprintf(text, sizeof text, "unable to alloc %d bytes", static_cast<int>(size));
        theLM_Phapi.ExceptionThrow(ALG_ERR_BUFPOOL, ALG_HERE, text);
        return nullptr;
    }
    ++BufPoolCount;
    BufPoolEntries[BufPoolCount] = alignUp(start + size);
    return reinterpret_cast<void*>(start);
}

// Only the count changes: no destructor runs, so AlgorithmDestruct destroys the object before
// calling this.
void LM_Phapi::AlignedBufFree(void*)
{
    // Always the newest block: releases must match takes in number.
    if (BufPoolCount > 0)
        --BufPoolCount;
}

void LM_Phapi::AddMallocInfo(void* p, u32 line, const char* file)
{
    MallocRecord* rec = new MallocRecord{p, line, {}};
    if (file != nullptr) {
        std::strncpy(rec->file, file, sizeof rec->file - 1);
        rec->file[sizeof rec->file - 1] = '\0';
    }
    MallocRecord** grown = new MallocRecord*[m_malloc_info.count + 1];
    for (u16 i = 0; i < m_malloc_info.count; ++i)
        grown[i] = m_malloc_info.records[i];
    grown[m_malloc_info.count] = rec;
    delete[] m_malloc_info.records;
    m_malloc_info.records = grown;
    ++m_malloc_info.count;
}

void LM_Phapi::RemoveMallocInfo(void* p)
{
    // Only the first record of p goes, and a pointer not in the list is ignored. The later records
    // close up and keep their order.
    for (u16 i = 0; i < m_malloc_info.count; ++i) {
        if (m_malloc_info.records[i]->pointer != p)
            continue;
        delete m_malloc_info.records[i];
        for (u16 k = i; k + 1 < m_malloc_info.count; ++k)
            m_malloc_info.records[k] = m_malloc_info.records[k + 1];
        --m_malloc_info.count;
        return;
    }
}

void LM_Phapi::DumpMallocInfo()
{
    dbgprintf("DumpMallocInfo:\n");
    for (u16 i = 0; i < m_malloc_info.count; ++i) {
        const MallocRecord* r = m_malloc_info.records[i];
        dbgprintf("MALLOC: p=0x%llX, %s line %d\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(r->pointer)),
                  r->file, static_cast<int>(r->line));
    }
}

// ---------------------------------------------------------------- lazy entries

LM_Phapi& LM_PhapiInitialized()
{
    if (!LM_Phapi::m_initialized)
        theLM_Phapi.Initialize();
    return theLM_Phapi;
}

u16 ActiveDUTMaskGet() { return LM_PhapiInitialized().ActiveDUTMaskGet(); }
u16 ActiveSocketMaskGet() { return LM_PhapiInitialized().ActiveSocketMaskGet(); }
void ScopePinSet(bool on) { LM_PhapiInitialized().ScopePinSet(on); }
busaddr_t SingleSktBaseAddrGet() { return LM_PhapiInitialized().SingleSktBaseAddrGet(); }
busaddr_t GangSktBaseAddrGet() { return LM_PhapiInitialized().GangSktBaseAddrGet(); }

int SysEvtChk()
{
    // Initialize cannot supply a host, so one must be registered before this call.
    LM_PhapiInitialized();
    return LM_Phapi::m_flashapi_p->SysEventPoll();
}

void ExcErrorMsg(u32 code, u16 line, const char* file, const char* text)
{
    // Without a host there is nobody to raise to: the debug printer gets the report.
    if (LM_Phapi::m_flashapi_p == nullptr) {
        theLM_Phapi.ExceptionThrow(code, line, file, text);
        return;
    }
    LM_PhapiInitialized();
    LM_Phapi::m_flashapi_p->ErrorRaise(code, line, file, text);
}

void Post2EvtLog(const char* text)
{
    if (text == nullptr)
        return;
    if (LM_Phapi::m_flashapi_p == nullptr) {
        dbgprintf("%s\n", text);
        return;
    }
    LM_PhapiInitialized();
    FlashProgAPI* api = LM_Phapi::m_flashapi_p;
    std::string copy(text);
    char* p = &copy[0];
    char* const end = p + copy.size();
    while (p < end) {
        // A line ends at the first line feed or, when there is none, the first carriage return;
        // that character and the line breaks right after it are cut away.
        char* brk = std::strchr(p, '\n');
        if (brk == nullptr)
            brk = std::strchr(p, '\r');
        char* next = end;
        if (brk != nullptr) {
            next = brk;
            while (next < end && (*next == '\n' || *next == '\r'))
                *next++ = '\0';
        }
        size_t len = std::strlen(p);
        while (len > 0) {
            // 200 characters go out as pieces of 85, 85 and 30. The character behind a piece is
            // swapped for a terminator during the call and put back, as it starts the next piece.
            const size_t n = len > kEvtLogPiece ? kEvtLogPiece : len;
            const char saved = p[n];
            p[n] = '\0';
            api->EvtLogWrite(p);
            p[n] = saved;
            p += n;
            len -= n;
        }
        p = next;
    }
}

int fc_printf(const char* format, ...)
{
    // The buffer is shared by all calls, so calls must not overlap.
    static char buffer[1000];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // m_initialized is only tested, so printing does not itself set off Initialize.
    if (LM_Phapi::m_initialized && theLM_Phapi.DebugFlag())
        Post2EvtLog(buffer);
    else
        dbgprintf("%s", buffer);
    // vsnprintf returns the length before cutting; a text of 1500 characters reports 999, which is
    // what the buffer kept.
    return n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1;
}
