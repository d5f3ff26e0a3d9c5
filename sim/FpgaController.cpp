#include "sim/FpgaController.h"

#include <algorithm>
#include <stdexcept>

#include "platform/cpu.h"
#include "sim/ItemOps.h"

namespace sim {
namespace {

constexpr u32 cellAt(u32 offset) { return offset >> 2; }

// Port and register cells, by window offset.
constexpr u32 C_GANG = cellAt(0x40);
constexpr u32 C_COMPARE = cellAt(0x44);
constexpr u32 C_MASK = cellAt(0x48);
constexpr u32 C_SINGLE = cellAt(0x4C);
constexpr u32 C_CONTROL = cellAt(FpgaController::SM_CONTROL);
constexpr u32 C_MODE = cellAt(FpgaController::SM_MODE);
constexpr u32 C_COUNT = cellAt(FpgaController::SM_COUNT);
constexpr u32 C_COMP_Q = cellAt(FpgaController::SM_COMP_Q);
constexpr u32 C_SWITCH1 = cellAt(FpgaController::SM_SWITCH_MASK1);
constexpr u32 C_BIT_ERRORS = cellAt(FpgaController::SM_BIT_ERRORS);
constexpr u32 C_BUSY_DELAY = cellAt(FpgaController::SM_BUSY_DELAY);
constexpr u32 C_REG0 = cellAt(0x100);
constexpr u32 C_REG4 = C_REG0 + 4;
constexpr u32 C_REG5 = C_REG0 + 5;
constexpr u32 C_REG6 = C_REG0 + 6;
constexpr u32 C_REG7 = C_REG0 + 7;
constexpr u32 C_REG8 = C_REG0 + 8;
constexpr u32 C_VERSION = C_REG0 + 12;
constexpr u32 C_LATCH = C_REG0 + 13;  // registers 13-16
constexpr u32 C_REG26 = C_REG0 + 26;
constexpr u32 C_RAM1 = cellAt(FpgaController::RAM1);
constexpr u32 C_ADDR_RAM = cellAt(FpgaController::ADDR_RAM);
constexpr u32 C_RAM2 = cellAt(FpgaController::RAM2);

static_assert(C_REG0 + busmap::NUM_REGS <= cellAt(busmap::FPGA_SIZE), "registers inside the window");
static_assert(C_RAM2 + FpgaController::RAM_WORDS <= cellAt(busmap::FPGA_SIZE), "RAM 2 inside the window");

// NAND commands the state machine issues.
constexpr u16 CMD_READ = 0x00;
constexpr u16 CMD_READ_CONFIRM = 0x30;
constexpr u16 CMD_PROGRAM = 0x80;
constexpr u16 CMD_PROGRAM_CONFIRM = 0x10;
constexpr u16 CMD_STATUS = 0x70;
// NAND status bits: ready, not write-protected, fail.
constexpr u16 ST_READY = 0x40;
constexpr u16 ST_PASS_MASK = 0xC1;
constexpr u16 ST_PASS = 0xC0;

constexpr u32 COUNT_SECOND_BUFFER = 1u << 29;

// Calls f(s) for every set bit s of mask, lowest first.
template <class F>
inline void forEachSocket(u8 mask, F&& f)
{
    unsigned m = mask;
    while (m) {
        const int s = __builtin_ctz(m);
        m &= m - 1;
        f(s);
    }
}

}  // namespace

FpgaController::FpgaController() : m_cells(busmap::FPGA_SIZE / 4, 0)
{
    setVersion(DEFAULT_VERSION, DEFAULT_REVISION);
}

FpgaController::~FpgaController()
{
    endHold();
    endWindow();
}

void FpgaController::setDriversEnabled(bool on)
{
    endHold();
    endWindow();
    m_drivers = on;
}

void FpgaController::setTiming(const Timing& t)
{
    endHold();
    m_timing = t;
}

void FpgaController::attachSocket(int s, SocketDevice* device)
{
    if (s < 0 || s >= NUM_SOCKETS)
        throw std::out_of_range("FpgaController::attachSocket: socket index out of range");
    endHold();
    endWindow();
    m_devices[static_cast<size_t>(s)] = device;
    if (device)
        m_present = static_cast<u8>(m_present | (1u << s));
    else
        m_present = static_cast<u8>(m_present & ~(1u << s));
}

void FpgaController::setVersion(u16 version, u8 revision)
{
    m_cells[C_VERSION] = version | (static_cast<u32>(revision) << 24);
    m_hasRam2 = revision >= 4;
}

void FpgaController::setControlLines(u32 cleBit, u32 aleBit)
{
    if (cleBit == 0 || aleBit == 0 || (cleBit & aleBit) != 0)
        throw std::invalid_argument("FpgaController::setControlLines: CLE and ALE need distinct nonzero bits");
    m_cle = cleBit;
    m_ale = aleBit;
}

// ---- Fault injection

void FpgaController::injectStuckBits(busaddr_t addr, u32 mask, u32 value)
{
    if (addr - busmap::FPGA_BASE >= busmap::FPGA_SIZE)
        throw std::out_of_range("FpgaController::injectStuckBits: address outside the window");
    const u32 c = cellOf(addr);
    bool merged = false;
    for (StuckBits& e : m_stuck) {
        if (e.cell == c) {
            e.value = (e.value & ~mask) | (value & mask);
            e.mask |= mask;
            merged = true;
        }
    }
    if (!merged)
        m_stuck.push_back(StuckBits{c, mask, value});
    applyStuck(c);
}

void FpgaController::forceSmResult(const SmForcedResult& forced)
{
    m_pendingForce = forced;
}

void FpgaController::clearFaults()
{
    m_stuck.clear();
    m_pendingForce.reset();
}

void FpgaController::applyStuck(u32 c)
{
    for (const StuckBits& e : m_stuck)
        if (e.cell == c)
            m_cells[c] = (m_cells[c] & ~e.mask) | (e.value & e.mask);
}

// ---- Bus access

inline void FpgaController::tick(u64 ns)
{
    cpu::advance_ns(ns);
}

const u16* FpgaController::pageItems()
{
    // Word by word, most significant item first: x16 bits 31-16 then 15-0, x8 bits 31-24 down.
    // Item addresses wrap inside the RAM.
    const u32 perWord = m_run.x16 ? 2 : 4;
    const u32 words = (m_run.items + perWord - 1) / perWord;
    m_pageItems.resize(static_cast<size_t>(words) * perWord);
    u16* out = m_pageItems.data();
    const u32* ram = m_cells.data() + m_run.bufferCell;
    for (u32 j = 0; j < words; ++j) {
        const u32 w = ram[(m_run.bufferOffset + j) & (RAM_WORDS - 1)];
        if (m_run.x16) {
            out[0] = static_cast<u16>(w >> 16);
            out[1] = static_cast<u16>(w);
            out += 2;
        } else {
            out[0] = static_cast<u16>(w >> 24);
            out[1] = static_cast<u16>((w >> 16) & 0xFF);
            out[2] = static_cast<u16>((w >> 8) & 0xFF);
            out[3] = static_cast<u16>(w & 0xFF);
            out += 4;
        }
    }
    return m_pageItems.data();
}

u16 FpgaController::rd16(busaddr_t addr)
{
    const u32 c = cellOf(addr);
    if (c == C_CONTROL && m_hold.sockets != 0 && heldStatusRead())
        return static_cast<u16>((addr & 2) ? m_smStatus >> 16 : m_smStatus);
    switch (c) {
    case C_GANG:
        return gangRead();
    case C_SINGLE:
        return singleRead();
    default:
        break;
    }
    const u32 v = load(c);
    return static_cast<u16>((addr & 2) ? v >> 16 : v);
}

u32 FpgaController::rd32(busaddr_t addr)
{
    const u32 c = cellOf(addr);
    if (c == C_CONTROL && m_hold.sockets != 0 && heldStatusRead())
        return m_smStatus;
    switch (c) {
    case C_GANG:
        return gangRead();
    case C_SINGLE:
        return singleRead();
    default:
        return load(c);
    }
}

void FpgaController::wr16(busaddr_t addr, u16 value)
{
    const u32 c = cellOf(addr);
    switch (c) {
    case C_GANG:
        gangWrite(value);
        return;
    case C_SINGLE:
        singleWrite(value);
        return;
    case C_CONTROL:
        // The control register is not storage: the other half of the write is 0.
        tick(m_timing.registerAccessNs);
        ++m_counters.registerAccesses;
        writeControl((addr & 2) ? static_cast<u32>(value) << 16 : value);
        return;
    default:
        break;
    }
    const u32 shift = (addr & 2) ? 16 : 0;
    store(c, (m_cells[c] & ~(0xFFFFu << shift)) | (static_cast<u32>(value) << shift));
}

void FpgaController::wr32(busaddr_t addr, u32 value)
{
    const u32 c = cellOf(addr);
    switch (c) {
    case C_GANG:
        gangWrite(static_cast<u16>(value));
        return;
    case C_SINGLE:
        singleWrite(static_cast<u16>(value));
        return;
    default:
        store(c, value);
        return;
    }
}

u32 FpgaController::load(u32 c)
{
    tick(m_timing.registerAccessNs);
    ++m_counters.registerAccesses;
    switch (c) {
    case C_CONTROL:
        return readStatus();
    case C_COMP_Q:
    case C_BIT_ERRORS:
        smCatchUp();
        break;
    default:
        if (c - C_RAM2 < RAM_WORDS && !m_hasRam2)
            return 0;
        break;
    }
    return m_cells[c];
}

void FpgaController::store(u32 c, u32 value)
{
    tick(m_timing.registerAccessNs);
    ++m_counters.registerAccesses;
    switch (c) {
    case C_CONTROL:
        writeControl(value);
        return;
    case C_VERSION:
    case C_LATCH:
    case C_LATCH + 1:
    case C_LATCH + 2:
    case C_LATCH + 3:
    case C_COMP_Q:
    case C_BIT_ERRORS:
        return;  // read-only
    default:
        if (c - C_RAM2 < RAM_WORDS && !m_hasRam2)
            return;
        if (m_run.phase != Phase::Idle && c >= C_RAM1)
            noteRamWriteWhileRunning(c);
        break;
    }
    m_cells[c] = value;
    if (!m_stuck.empty())
        applyStuck(c);
}

void FpgaController::noteRamWriteWhileRunning(u32 c)
{
    const bool data = c - C_RAM1 < RAM_WORDS || c - C_RAM2 < RAM_WORDS;
    const bool address = c - C_ADDR_RAM < ADDR_RAM_WORDS;
    if (!data && !address)
        return;
    ++m_counters.ramWritesWhileRunning;
    if (data) {
        // The words the running page's items come from (item addresses wrap inside the RAM).
        const u32 words = m_run.x16 ? (m_run.items + 1) / 2 : (m_run.items + 3) / 4;
        const u32 at = (c - m_run.bufferCell - m_run.bufferOffset) & (RAM_WORDS - 1);
        if (c - m_run.bufferCell < RAM_WORDS && at < words)
            ++m_counters.runningRamWrites;
    } else if (c - m_run.addressCell < 5) {
        ++m_counters.runningRamWrites;
    }
}

// ---- CPU-driven cycles

u8 FpgaController::reachable() const
{
    if (!m_drivers)
        return 0;
    u32 m = (m_cells[C_REG6] >> 12) & m_present;
    if (legacy())
        m &= ~m_cells[C_REG4];  // chip-enable bits 0-3: set = deselected
    return static_cast<u8>(m & 0xF);
}

bool FpgaController::directAccess() const
{
    return legacy() && (m_cells[C_REG4] & LEGACY_DATA_ACCESS_BIT) && (m_cells[C_REG8] & 0x40);
}

void FpgaController::deliver(Kind kind, u8 sockets, u16 value, u32 perSocket)
{
    // Sockets in perSocket take their own register 0-3 value instead of value.
    const u32 per = perSocket & sockets;
    auto valueFor = [&](int s) -> u16 {
        return ((per >> s) & 1) ? static_cast<u16>(m_cells[C_REG0 + static_cast<u32>(s)]) : value;
    };
    switch (kind) {
    case Kind::Command:
        forEachSocket(sockets, [&](int s) { m_devices[s]->commandCycle(valueFor(s)); });
        break;
    case Kind::Address:
        forEachSocket(sockets, [&](int s) { m_devices[s]->addressCycle(valueFor(s)); });
        break;
    case Kind::Data:
        forEachSocket(sockets, [&](int s) { m_devices[s]->dataWrite(valueFor(s)); });
        break;
    }
}

// One CPU bus cycle: its time, after a running compare has finished. Answers true when the
// direct-access latch takes the cycle. Kept inline: it starts every word the bus moves.
inline __attribute__((always_inline)) bool FpgaController::busCycle(u64 ns)
{
    tick(ns);
    if (m_run.phase != Phase::Idle) {
        ++m_counters.cpuCyclesWhileRunning;
        smFinishRunning();
    }
    if (!directAccess())
        return false;
    ++m_counters.directAccesses;
    return true;
}

// Common start of a CPU write cycle on a data port: time, a running page finished first, the
// cycle kind from the CLE and ALE lines. False for a direct data-line access (no NAND cycle).
bool FpgaController::beginWrite(u16 value, Kind* kind)
{
    endWindow();
    if (busCycle(m_timing.writeCycleNs)) {
        m_directLatch = value;
        return false;
    }
    const u32 ctl = m_cells[C_REG4];
    const bool leg = legacy();
    if (ctl & (leg ? LEGACY_CLE_BIT : m_cle)) {
        *kind = Kind::Command;
        ++m_counters.cpu.commands;
    } else if (ctl & (leg ? LEGACY_ALE_BIT : m_ale)) {
        *kind = Kind::Address;
        ++m_counters.cpu.addresses;
    } else {
        *kind = Kind::Data;
        ++m_counters.cpu.dataWrites;
    }
    return true;
}

void FpgaController::gangWrite(u16 value)
{
    Kind kind;
    if (!beginWrite(value, &kind))
        return;
    const u8 sockets = reachable();
    if (sockets)
        deliver(kind, sockets, value, m_cells[C_REG7]);
}

u16 FpgaController::gangRead()
{
    if (busCycle(m_timing.readCycleNs))
        return m_directLatch;
    ++m_counters.cpu.dataReads;
    // Active sockets that the bus does not reach (drivers off, no device) read the pulled-up
    // lines: 0xFFFF.
    u32 active = (m_cells[C_REG6] >> 12) & 0xF;
    if (legacy())
        active &= ~m_cells[C_REG4];
    const u8 sockets = reachable();
    if (!active)
        return 0;
    const u16 notMasked = static_cast<u16>(~m_cells[C_MASK]);
    const u16 compare = static_cast<u16>(m_cells[C_COMPARE]);
    const bool perSocket = (m_cells[C_REG26] & 0x0008) != 0;
    const bool stuck = !m_stuck.empty();
    u16 result = 0;
    // Socket s's word into its latch, compared with its expected value.
    const auto take = [&](int s, u16 w) {
        const u32 latch = C_LATCH + static_cast<u32>(s);
        m_cells[latch] = w;
        if (stuck)
            applyStuck(latch);
        const u16 expected = perSocket ? static_cast<u16>(m_cells[C_REG0 + static_cast<u32>(s)]) : compare;
        if ((w ^ expected) & notMasked)
            result = static_cast<u16>(result | (1u << s));
    };
    if (m_window.sockets != 0) {
        if (!m_window.single && m_window.active == active && m_window.sockets == sockets &&
            changeSum(m_window.changes) == m_window.changeSum) {
            // The sockets' page registers as the reads would give them out.
            const u64 k = m_heldReads++ - m_window.start;
            forEachSocket(static_cast<u8>(active), [&](int s) {
                const size_t i = static_cast<size_t>(s);
                u16 w = 0xFFFF;
                if (((sockets >> s) & 1) && k < m_window.count[i])
                    w = static_cast<u16>(m_window.items[i][k] | m_window.bits[i]);
                take(s, w);
            });
            return result;
        }
        endWindow();
    }
    forEachSocket(static_cast<u8>(active & 0xF), [&](int s) {
        take(s, (sockets & (1u << s)) ? m_devices[s]->dataRead() : static_cast<u16>(0xFFFF));
    });
    if (sockets != 0)
        openWindow(sockets, static_cast<u8>(active), false);
    return result;
}

// The reachable sockets' devices all give their page registers out whatever the time: the next
// reads are answered from them, counted in m_heldReads, which the devices count from.
void FpgaController::openWindow(u8 sockets, u8 active, bool single)
{
    Window w;
    w.changes.fill(&m_unchanging);
    bool open = true;
    forEachSocket(sockets, [&](int s) {
        SocketDevice::ReadWindow r;
        if (!open || !m_devices[s]->readWindow(&r)) {
            open = false;
            return;
        }
        const size_t i = static_cast<size_t>(s);
        w.items[i] = r.items;
        w.count[i] = r.count;
        w.bits[i] = r.bits;
        w.changes[i] = &m_devices[s]->changes();
    });
    if (!open)
        return;
    w.sockets = sockets;
    w.active = active;
    w.single = single;
    w.start = m_heldReads;
    w.changeSum = changeSum(w.changes);
    forEachSocket(sockets, [&](int s) { m_devices[s]->takeHold(SocketDevice::HoldKind::Data, &m_heldReads); });
    m_window = w;
}

void FpgaController::endWindow()
{
    if (m_window.sockets == 0)
        return;
    forEachSocket(m_window.sockets, [&](int s) { m_devices[s]->releaseHold(); });
    m_window.sockets = 0;
}

int FpgaController::singleSocket() const
{
    const u32 r6 = m_cells[C_REG6];
    if (m_cells[C_REG5] & 0x0200)
        return static_cast<int>((r6 >> 8) & 3);
    const u32 active = (r6 >> 12) & 0xF;
    return active ? __builtin_ctz(active) : -1;
}

void FpgaController::singleWrite(u16 value)
{
    Kind kind;
    if (!beginWrite(value, &kind))
        return;
    const int s = singleSocket();
    if (s >= 0 && ((reachable() >> s) & 1))
        deliver(kind, static_cast<u8>(1u << s), value, m_cells[C_REG7]);
}

u16 FpgaController::singleRead()
{
    if (busCycle(m_timing.readCycleNs))
        return m_directLatch;
    ++m_counters.cpu.dataReads;
    ++m_counters.singleReads;
    const int s = singleSocket();
    if (s < 0 || !((reachable() >> s) & 1))
        return 0xFFFF;  // nothing drives the bus
    const u8 bit = static_cast<u8>(1u << s);
    const size_t i = static_cast<size_t>(s);
    if (m_window.sockets != 0) {
        if (m_window.single && m_window.sockets == bit && changeSum(m_window.changes) == m_window.changeSum) {
            const u64 k = m_heldReads++ - m_window.start;
            return k < m_window.count[i] ? static_cast<u16>(m_window.items[i][k] | m_window.bits[i]) : 0xFFFF;
        }
        endWindow();
    }
    const u16 w = m_devices[s]->dataRead();
    openWindow(bit, bit, true);
    return w;
}

// ---- State machine

void FpgaController::writeControl(u32 value)
{
    if (value & CTL_RESET)
        smReset();
    else if (value & CTL_PROGRAM)
        smStart(CTL_PROGRAM);
    else if (value & CTL_INTERLEAVED_COMPARE)
        smStart(CTL_INTERLEAVED_COMPARE);
    else if (value & CTL_COMPARE)
        smStart(CTL_COMPARE);
    // 0: release from reset; nothing else to do.
}

u32 FpgaController::readStatus()
{
    ++m_counters.statusReads;
    if (m_run.phase != Phase::Idle)
        smPoll();
    return m_smStatus;
}

void FpgaController::smReset()
{
    endHold();
    m_run = Run();
    m_smStatus = 0;
    m_cells[C_COMP_Q] = 0;
    m_cells[C_BIT_ERRORS] = 0;
    if (!m_stuck.empty()) {
        applyStuck(C_COMP_Q);
        applyStuck(C_BIT_ERRORS);
    }
}

void FpgaController::smStart(u32 command)
{
    if (m_run.phase != Phase::Idle) {
        ++m_counters.smStartsWhileRunning;
        smFinishRunning();
    }
    endHold();
    endWindow();
    const u32 mode = m_cells[C_MODE];
    const u32 count = m_cells[C_COUNT];
    const bool second = (count & COUNT_SECOND_BUFFER) != 0;

    SmStart entry;
    entry.command = command;
    entry.countWord = count;
    entry.mode = mode;
    entry.items = count & 0xFFFF;
    entry.buffer = second ? 2 : 1;
    entry.addressSet = second ? 2 : 1;
    entry.sockets = reachable();
    for (size_t k = 0; k < 3; ++k)
        entry.switchMasks[k] = m_cells[C_SWITCH1 + k];
    entry.timeNs = cpu::now_ns();
    m_smLog.push_back(entry);
    if (m_smLog.size() > SM_LOG_LIMIT)
        m_smLog.pop_front();

    Run run;
    const u32 width = (mode >> 8) & 7;
    if (width != 3 && width != 4) {
        // No data width to work with: the machine gives up at once.
        ++m_counters.smRefusedStarts;
        m_run = Run();
        m_smStatus = STATUS_MACHINE_TIMEOUT;
        return;
    }
    run.x16 = width == 4;
    run.items = entry.items;
    if (!second) {
        run.bufferCell = C_RAM1;
        run.bufferOffset = 0;
    } else if (m_hasRam2) {
        run.bufferCell = C_RAM2;
        run.bufferOffset = 0;
    } else {
        run.bufferCell = C_RAM1;
        run.bufferOffset = RAM_WORDS / 2;  // upper 4096 bytes of RAM 1
    }
    run.addressCell = C_ADDR_RAM + (second ? 8 : 0);
    run.addressCycles = mode & 7;
    run.twoCycleRead = (mode & 0x10) != 0;
    run.verifyAfterProgram = (mode & 0x20) != 0;
    run.sockets = entry.sockets;
    if (m_pendingForce) {
        if (m_pendingForce->afterStarts == 0) {
            run.forced = true;
            run.force = *m_pendingForce;
            m_pendingForce.reset();
        } else {
            --m_pendingForce->afterStarts;
        }
    }
    m_run = run;
    m_smStatus = STATUS_RUNNING;

    if (command == CTL_PROGRAM) {
        ++m_counters.smPrograms;
        smCycles(Kind::Command, CMD_PROGRAM);
        smAddressCycles();
        const u8 live = m_drivers ? m_run.sockets : 0;
        const u32 items = m_run.items;
        const u16* page = pageItems();
        // Devices taking the page into their page registers do so whenever it comes: the page
        // goes to each at once, and the time of its write cycles passes in one.
        bool block = true;
        forEachSocket(live, [&](int s) { block = block && m_devices[s]->blockWritable(); });
        if (block) {
            forEachSocket(live, [&](int s) { m_devices[s]->dataWriteBlock(page, items); });
            tick(static_cast<u64>(m_timing.writeCycleNs) * items);
        } else {
            for (u32 i = 0; i < items; ++i) {
                tick(m_timing.writeCycleNs);
                forEachSocket(live, [&](int s) { m_devices[s]->dataWrite(page[i]); });
            }
        }
        m_counters.machine.dataWrites += items;
        smCycles(Kind::Command, CMD_PROGRAM_CONFIRM);
        smEnterWait(Phase::WaitProgram);
    } else {
        ++m_counters.smCompares;
        m_cells[C_COMP_Q] = 0;
        m_cells[C_BIT_ERRORS] = 0;
        if (!m_stuck.empty()) {
            applyStuck(C_COMP_Q);
            applyStuck(C_BIT_ERRORS);
        }
        smReadSetup();
        smEnterWait(Phase::WaitCompare);
    }
}

// One write cycle from the machine to its sockets (all taking the same value).
void FpgaController::smCycles(Kind kind, u16 value)
{
    tick(m_timing.writeCycleNs);
    if (kind == Kind::Command)
        ++m_counters.machine.commands;
    else if (kind == Kind::Address)
        ++m_counters.machine.addresses;
    else
        ++m_counters.machine.dataWrites;
    const u8 live = m_drivers ? m_run.sockets : 0;
    if (live)
        deliver(kind, live, value, 0);
}

// Address words of the set: word k is the k-th cycle, socket s's byte in bits 8s..8s+7.
void FpgaController::smAddressCycles()
{
    for (u32 k = 0; k < m_run.addressCycles; ++k) {
        const u32 word = m_cells[m_run.addressCell + k];
        tick(m_timing.writeCycleNs);
        ++m_counters.machine.addresses;
        const u8 live = m_drivers ? m_run.sockets : 0;
        forEachSocket(live, [&](int s) { m_devices[s]->addressCycle(static_cast<u16>((word >> (8 * s)) & 0xFF)); });
    }
}

void FpgaController::smReadSetup()
{
    smCycles(Kind::Command, CMD_READ);
    smAddressCycles();
    if (m_run.twoCycleRead)
        smCycles(Kind::Command, CMD_READ_CONFIRM);
}

void FpgaController::smEnterWait(Phase phase)
{
    endHold();
    m_run.phase = phase;
    m_run.waiting = m_run.sockets;
    m_run.polls = 0;
    m_run.statusCommandSent = false;
    if (m_run.waiting == 0) {
        smWaitDone();
        return;
    }
    // Busy-poll delay, in clocks of 48 MHz.
    const u64 delayNs = static_cast<u64>(m_cells[C_BUSY_DELAY]) * 1000u / 48u;
    if (delayNs)
        cpu::advance_ns(delayNs);
}

// One status poll of the sockets still busy: 70h once per wait, then one read cycle.
void FpgaController::smPoll()
{
    if (!m_run.statusCommandSent) {
        const u8 keep = m_run.sockets;
        m_run.sockets = m_run.waiting;
        smCycles(Kind::Command, CMD_STATUS);
        m_run.sockets = keep;
        m_run.statusCommandSent = true;
    }
    tick(m_timing.readCycleNs);
    ++m_counters.machine.dataReads;
    if (m_hold.sockets != 0) {
        if (holds(cpu::now_ns())) {
            --m_hold.left;
            ++m_heldReads;
            return;
        }
        endHold();
    }
    ++m_run.polls;
    const u8 live = m_drivers ? m_run.waiting : 0;
    const bool program = m_run.phase == Phase::WaitProgram;
    u8 ready = 0;
    u8 failed = 0;
    forEachSocket(m_run.waiting, [&](int s) {
        const u16 st = ((live >> s) & 1) ? m_devices[s]->dataRead() : 0xFFFF;
        if (st & ST_READY) {
            ready = static_cast<u8>(ready | (1u << s));
            if (program && (st & ST_PASS_MASK) != ST_PASS)
                failed = static_cast<u8>(failed | (1u << s));
        }
    });
    m_run.waiting = static_cast<u8>(m_run.waiting & ~ready);
    m_run.failed = static_cast<u8>(m_run.failed | failed);
    if (m_run.waiting && m_run.polls >= m_timing.smPollLimit) {
        // Time-out: the sockets still busy leave the page.
        m_run.failed = static_cast<u8>(m_run.failed | m_run.waiting);
        m_run.sockets = static_cast<u8>(m_run.sockets & ~m_run.waiting);
        m_run.waiting = 0;
    }
    if (m_run.waiting == 0)
        smWaitDone();
    else if (m_drivers)
        holdWaiting();
}

// The sockets still busy all hold their status for a while: the polls until the first of them
// can become ready read nothing new. They are answered from the hold, counted in m_heldReads,
// which the devices count from.
void FpgaController::holdWaiting()
{
    endWindow();
    const u32 limit = m_timing.smPollLimit;
    if (m_run.polls + 1 >= limit)
        return;
    Hold hold;
    hold.until = ~0ull;
    hold.left = limit - m_run.polls - 1;
    hold.changes.fill(&m_unchanging);
    bool held = true;
    forEachSocket(m_run.waiting, [&](int s) {
        SocketDevice::StatusHold h;
        if (!held || !m_devices[s]->holdStatus(&h) || (h.value & ST_READY) != 0) {
            held = false;
            return;
        }
        hold.until = std::min(hold.until, h.until);
        hold.changes[static_cast<size_t>(s)] = &m_devices[s]->changes();
    });
    if (!held)
        return;
    hold.sockets = m_run.waiting;
    hold.changeSum = changeSum(hold.changes);
    hold.takenAt = m_heldReads;
    forEachSocket(hold.sockets, [&](int s) { m_devices[s]->takeHold(SocketDevice::HoldKind::Status, &m_heldReads); });
    m_hold = hold;
}

// The polls answered from the hold become the wait's own, and the devices count theirs.
void FpgaController::endHold()
{
    if (m_hold.sockets == 0)
        return;
    m_run.polls += static_cast<u32>(m_heldReads - m_hold.takenAt);
    forEachSocket(m_hold.sockets, [&](int s) { m_devices[s]->releaseHold(); });
    m_hold.sockets = 0;
}

// Change counts only grow: their sum stays the same while each of them does.
inline u64 FpgaController::changeSum(const std::array<const u64*, NUM_SOCKETS>& c)
{
    return *c[0] + *c[1] + *c[2] + *c[3];
}

// Whether a poll whose read cycle ends at virtual time `at` is answered from the hold: before
// the first socket can be ready, within the poll limit, and no socket changed since the hold
// began. (The hold ends whenever the waiting sockets, the drivers or the timing change.)
inline bool FpgaController::holds(u64 at) const
{
    return at < m_hold.until && m_hold.left != 0 && changeSum(m_hold.changes) == m_hold.changeSum;
}

// A status read answered from the hold: the register access and one poll, without running the
// machine's poll; the same time, counters and answer.
inline bool FpgaController::heldStatusRead()
{
    const u64 ns = static_cast<u64>(m_timing.registerAccessNs) + m_timing.readCycleNs;
    if (!holds(cpu::now_ns() + ns))
        return false;
    --m_hold.left;
    cpu::advance_ns(ns);
    ++m_heldReads;
    ++m_heldStatusReads;
    return true;
}

void FpgaController::foldHeldCounters() const
{
    const u64 n = m_heldStatusReads;
    m_heldStatusReads = 0;
    m_counters.registerAccesses += n;
    m_counters.statusReads += n;
    m_counters.machine.dataReads += n;
}

void FpgaController::smWaitDone()
{
    switch (m_run.phase) {
    case Phase::WaitProgram:
        m_run.sockets = static_cast<u8>(m_run.sockets & ~m_run.failed);
        if (m_run.verifyAfterProgram && m_run.sockets) {
            smReadSetup();
            smEnterWait(Phase::WaitVerify);
            return;
        }
        smFinish();
        return;
    case Phase::WaitVerify:
        smCycles(Kind::Command, CMD_READ);  // back to data output
        smReadItems(false);
        smFinish();
        return;
    case Phase::WaitCompare:
        smCycles(Kind::Command, CMD_READ);
        smReadItems(true);
        smFinish();
        return;
    case Phase::Idle:
        return;
    }
}

// The page's read cycles, item by item against the buffer, outside the compare-mask word.
void FpgaController::smReadItems(bool compareResult)
{
    const u16 compared = static_cast<u16>((m_run.x16 ? 0xFFFFu : 0xFFu) & ~m_cells[C_MASK]);
    std::array<u32, NUM_SOCKETS> bits{};
    u8 miscompared = 0;
    const u8 sockets = m_run.sockets;
    const u32 items = m_run.items;
    const auto count = [&](int s, u16 w, u16 expected) {
        const u16 diff = static_cast<u16>((w ^ expected) & compared);
        if (diff) {
            miscompared = static_cast<u8>(miscompared | (1u << s));
            bits[static_cast<size_t>(s)] += static_cast<u32>(__builtin_popcount(diff));
        }
    };
    const u16* page = pageItems();
    // Devices reading out their page registers answer the same whenever they are read: the
    // whole page is taken from each at once, and the time of its read cycles passes in one.
    bool block = m_drivers && sockets != 0;
    forEachSocket(sockets, [&](int s) { block = block && m_devices[s]->blockReadable(); });
    if (block) {
        tick(static_cast<u64>(m_timing.readCycleNs) * items);
        forEachSocket(sockets, [&](int s) {
            std::vector<u16>& got = m_readBlock[static_cast<size_t>(s)];
            got.resize(items);
            m_devices[s]->dataReadBlock(got.data(), items);
            // Most pages compare equal: differing bits are counted only when there are any.
            const u16* w = got.data();
            if (itemops::differing(w, page, items, compared) != 0)
                for (u32 i = 0; i < items; ++i)
                    count(s, w[i], page[i]);
        });
    } else {
        for (u32 i = 0; i < items; ++i) {
            tick(m_timing.readCycleNs);
            const u16 expected = page[i];
            const u8 live = m_drivers ? sockets : 0;
            forEachSocket(sockets, [&](int s) {
                count(s, ((live >> s) & 1) ? m_devices[s]->dataRead() : static_cast<u16>(0xFFFF), expected);
            });
        }
    }
    m_counters.machine.dataReads += m_run.items;
    if (!compareResult) {
        m_run.failed = static_cast<u8>(m_run.failed | miscompared);
        return;
    }
    u32 q = miscompared;
    u32 nibbles = 0;
    for (u32 s = 0; s < NUM_SOCKETS; ++s) {
        if (bits[s] > 15)
            q |= 1u << (s + 4);
        nibbles |= (bits[s] > 15 ? 15u : bits[s]) << (4 * s);
    }
    m_cells[C_COMP_Q] = q;
    m_cells[C_BIT_ERRORS] = nibbles;
    if (!m_stuck.empty()) {
        applyStuck(C_COMP_Q);
        applyStuck(C_BIT_ERRORS);
    }
}

void FpgaController::smFinish()
{
    m_smStatus = static_cast<u32>(m_run.failed & 0xF) << STATUS_SOCKET_SHIFT;
    if (m_run.forced) {
        if (m_run.force.status)
            m_smStatus = *m_run.force.status;
        if (m_run.force.compQ)
            m_cells[C_COMP_Q] = *m_run.force.compQ;
        if (m_run.force.bitErrors)
            m_cells[C_BIT_ERRORS] = *m_run.force.bitErrors;
    }
    endHold();
    m_run = Run();
}

void FpgaController::smFinishRunning()
{
    while (m_run.phase != Phase::Idle)
        smPoll();
}

}  // namespace sim
