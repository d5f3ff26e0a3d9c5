// The FPGA NAND controller on the controller board: numbered registers, the four host data and
// compare ports, the page state machine with its block RAMs, and the bus cycles they make on
// the four sockets' devices. Attached over [FPGA_BASE, FPGA_BASE + FPGA_SIZE).
//
// Window layout (offsets from FPGA_BASE; one 32-bit cell per 4-byte-aligned address):
//   0x40 gang data port   0x44 compare word   0x48 compare-mask word   0x4C single-socket port
//   0x80 state-machine control/status   0x84 mode   0x88 count   0x8C SM_COMP_Q_REG
//   0x90/0x94/0x98 switch masks 1-3   0xA0 pin-function   0xA4 bit-error result
//   0xA8 external-pin register   0xAC busy-poll delay
//   0x100 + 4n numbered register n (n = 0..31)
//   0x10000 data RAM 1 (2048 words)   0x12000 address RAM (16 words)   0x14000 data RAM 2 (2048 words)
// Every cell without behaviour is plain storage. A 32-bit access reaches the whole cell; a 16-bit
// access at the cell's address reaches its low half, at address + 2 its high half. The data
// ports are 16 bits wide: any access inside their cell is a port access, and 32-bit reads
// answer the port's word zero-extended.
//
// Virtual time: every access costs Timing::registerAccessNs, except data-port accesses, which
// cost one write or read cycle. The state machine charges its own cycles.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "platform/bus.h"
#include "sim/BusMap.h"
#include "sim/SocketDevice.h"

namespace sim {

class FpgaController : public bus::Target {
public:
    static constexpr int NUM_SOCKETS = 4;
    static constexpr u16 DEFAULT_VERSION = 0x0008;
    static constexpr u8 DEFAULT_REVISION = 0;
    // Control-line register bits of the latch lines in programmable mode (address lines A29, A28).
    static constexpr u32 DEFAULT_CLE_BIT = 0x20000000;
    static constexpr u32 DEFAULT_ALE_BIT = 0x10000000;
    // Legacy mode (register 26 bit 0x0010): fixed control-line bits.
    static constexpr u32 LEGACY_CLE_BIT = 0x10;
    static constexpr u32 LEGACY_ALE_BIT = 0x20;
    static constexpr u32 LEGACY_DATA_ACCESS_BIT = 0x40;

    // Offsets of the state-machine block and block RAMs from FPGA_BASE.
    static constexpr u32 SM_CONTROL = 0x80;
    static constexpr u32 SM_MODE = 0x84;
    static constexpr u32 SM_COUNT = 0x88;
    static constexpr u32 SM_COMP_Q = 0x8C;
    static constexpr u32 SM_SWITCH_MASK1 = 0x90;
    static constexpr u32 SM_SWITCH_MASK2 = 0x94;
    static constexpr u32 SM_SWITCH_MASK3 = 0x98;
    static constexpr u32 SM_PIN_FUNCTION = 0xA0;
    static constexpr u32 SM_BIT_ERRORS = 0xA4;
    static constexpr u32 SM_EXT_PIN = 0xA8;
    static constexpr u32 SM_BUSY_DELAY = 0xAC;
    static constexpr u32 RAM1 = 0x10000;
    static constexpr u32 ADDR_RAM = 0x12000;
    static constexpr u32 RAM2 = 0x14000;
    static constexpr u32 RAM_WORDS = 2048;
    static constexpr u32 ADDR_RAM_WORDS = 16;

    // Control register writes.
    static constexpr u32 CTL_RESET = 0x00010000;
    static constexpr u32 CTL_PROGRAM = 0x100;
    static constexpr u32 CTL_INTERLEAVED_COMPARE = 0x200;
    static constexpr u32 CTL_COMPARE = 0x400;
    // Status bits (control register read).
    static constexpr u32 STATUS_MACHINE_TIMEOUT = 0x01;
    static constexpr u32 STATUS_RUNNING = 0x02;
    static constexpr u32 STATUS_SOCKET_SHIFT = 4;  // bits 4-7: sockets timed out or failed

    struct Timing {
        u32 registerAccessNs = 10;  // any window access that is not a data-port cycle
        u32 writeCycleNs = 30;      // one write cycle on the sockets (command, address, data)
        u32 readCycleNs = 40;       // one read cycle on the sockets
        // Status polls the state machine makes in one busy wait before it gives up on the
        // sockets still busy. Well below the driver's own status-read limits.
        u32 smPollLimit = 50000;
    };

    // Bus cycles, one per cycle whatever the number of sockets that take it.
    struct CycleCounts {
        u64 commands = 0;
        u64 addresses = 0;
        u64 dataWrites = 0;
        u64 dataReads = 0;
    };
    struct Counters {
        CycleCounts cpu;      // made by data-port accesses (gang and single-socket)
        CycleCounts machine;  // made by the state machine (its status polls included)
        u64 singleReads = 0;          // single-socket port reads (also in cpu.dataReads)
        u64 directAccesses = 0;       // legacy direct data-line accesses: no NAND cycle
        u64 registerAccesses = 0;     // accesses that are not data-port cycles
        u64 statusReads = 0;          // control/status register reads
        u64 smPrograms = 0;           // program starts
        u64 smCompares = 0;           // compare starts (plain and interleaved)
        u64 smRefusedStarts = 0;      // starts with an unknown width code
        u64 smStartsWhileRunning = 0; // starts that found the previous page still running
        u64 cpuCyclesWhileRunning = 0;// data-port accesses that found the machine running
        u64 ramWritesWhileRunning = 0;// block-RAM writes (data and address RAMs) while a page runs
        u64 runningRamWrites = 0;     // of those, writes into the running page's buffer or address set
    };

    // One state-machine start, as the machine saw it.
    struct SmStart {
        u32 command = 0;       // CTL_PROGRAM, CTL_INTERLEAVED_COMPARE or CTL_COMPARE
        u32 countWord = 0;     // count register at the start
        u32 mode = 0;          // mode register at the start
        u32 items = 0;         // count bits 0-15
        int buffer = 1;        // page buffer 1 or 2 (count bit 29)
        int addressSet = 1;    // address set 1 or 2 (count bit 29)
        u8 sockets = 0;        // sockets driven
        std::array<u32, 3> switchMasks{};
        u64 timeNs = 0;        // virtual time of the start
    };
    static constexpr size_t SM_LOG_LIMIT = 4096;  // most recent starts kept

    // A result that replaces the machine's own at the end of one start.
    struct SmForcedResult {
        std::optional<u32> status;     // control/status read value (all 32 bits)
        std::optional<u32> compQ;      // SM_COMP_Q_REG (all 32 bits)
        std::optional<u32> bitErrors;  // bit-error result register
        u32 afterStarts = 0;           // 0: the next start, n: the (n+1)-th start from now
    };

    FpgaController();
    // Attached devices must still exist (or have been detached) when the controller goes.
    ~FpgaController() override;
    FpgaController(const FpgaController&) = delete;
    FpgaController& operator=(const FpgaController&) = delete;

    // ---- Configuration
    // NULL: an empty socket.
    void attachSocket(int socket, SocketDevice* device);
    SocketDevice* socket(int s) const { return m_devices.at(static_cast<size_t>(s)); }
    // Register 12 answers version | revision << 24. Revision 4 and later have data RAM 2.
    void setVersion(u16 version, u8 revision);
    u32 versionWord() const { return m_cells[cellOf(busmap::reg(12))]; }
    // Cycles reach the devices only while the drivers are enabled (off at construction).
    void setDriversEnabled(bool on);
    bool driversEnabled() const { return m_drivers; }
    // Control-line register bits that raise CLE and ALE in programmable mode.
    void setControlLines(u32 cleBit, u32 aleBit);
    u32 cleBit() const { return m_cle; }
    u32 aleBit() const { return m_ale; }
    void setTiming(const Timing& t);
    const Timing& timing() const { return m_timing; }

    // ---- Observation (no bus cycles, no virtual time)
    // Cell at a window address, as stored (read-only registers and results included).
    u32 cell(busaddr_t addr) const { return m_cells.at(cellOf(addr)); }
    // Writes the cell's storage directly, bypassing read-only rules and side effects.
    void setCell(busaddr_t addr, u32 value) { m_cells.at(cellOf(addr)) = value; }
    u32 reg(int index) const { return cell(busmap::reg(index)); }
    // Status as a control read would answer it, without advancing the machine.
    u32 smStatus() const { return m_smStatus; }
    bool smRunning() const { return m_run.phase != Phase::Idle; }
    const Counters& counters() const
    {
        foldHeldCounters();
        return m_counters;
    }
    void resetCounters()
    {
        m_heldStatusReads = 0;
        m_counters = Counters();
    }
    const std::deque<SmStart>& smLog() const { return m_smLog; }
    void clearSmLog() { m_smLog.clear(); }
    // The last start, or NULL when none was logged.
    const SmStart* lastStart() const { return m_smLog.empty() ? nullptr : &m_smLog.back(); }

    // ---- Fault injection
    // The bits of mask in the cell at addr are stuck at value's bits: the stored value (what is
    // read back and what the controller itself uses) always has them, from now on.
    void injectStuckBits(busaddr_t addr, u32 mask, u32 value);
    // One start ends with these values instead of its own. A later call replaces a pending one.
    void forceSmResult(const SmForcedResult& forced);
    void clearFaults();

    // ---- bus::Target
    u16 rd16(busaddr_t addr) override;
    void wr16(busaddr_t addr, u16 value) override;
    u32 rd32(busaddr_t addr) override;
    void wr32(busaddr_t addr, u32 value) override;

private:
    enum class Phase { Idle, WaitProgram, WaitVerify, WaitCompare };
    enum class Kind { Command, Address, Data };

    // The page the machine is working on.
    struct Run {
        Phase phase = Phase::Idle;
        u8 sockets = 0;      // sockets still taking part
        u8 waiting = 0;      // sockets not yet ready in the current busy wait
        u8 failed = 0;       // sockets timed out or failed (status bits 4-7)
        bool statusCommandSent = false;
        u32 polls = 0;
        u32 items = 0;
        bool x16 = true;
        u32 bufferCell = 0;  // first cell of the RAM holding the buffer
        u32 bufferOffset = 0;  // word offset of the buffer inside that RAM
        u32 addressCell = 0;
        u32 addressCycles = 0;
        bool twoCycleRead = false;
        bool verifyAfterProgram = false;
        bool forced = false;
        SmForcedResult force;
    };

    // The busy statuses the waiting sockets hold (sockets 0: none): until when, how many more
    // polls the limit leaves, the sum of the sockets' change counts when the hold began, and
    // m_heldReads then.
    struct Hold {
        u8 sockets = 0;
        u64 until = 0;
        u32 left = 0;
        u64 changeSum = 0;
        u64 takenAt = 0;
        std::array<const u64*, NUM_SOCKETS> changes{};
    };

    // The page registers CPU reads are answered from (sockets 0: none): the sockets' devices,
    // the active sockets of a gang read or the socket of a single read, m_heldReads and the sum
    // of the devices' change counts at the start, and each socket's items.
    struct Window {
        u8 sockets = 0;
        u8 active = 0;
        bool single = false;
        u64 start = 0;
        u64 changeSum = 0;
        std::array<const u64*, NUM_SOCKETS> changes{};
        std::array<const u16*, NUM_SOCKETS> items{};
        std::array<u32, NUM_SOCKETS> count{};
        std::array<u16, NUM_SOCKETS> bits{};
    };

    struct StuckBits {
        u32 cell;
        u32 mask;
        u32 value;
    };

    static constexpr u32 cellOf(busaddr_t addr) { return (addr - busmap::FPGA_BASE) >> 2; }
    static constexpr u32 regCell(int index) { return cellOf(busmap::reg(index)); }

    u32 load(u32 cell);
    void store(u32 cell, u32 value);
    // Counts a block-RAM write made while the machine runs a page.
    void noteRamWriteWhileRunning(u32 cell);
    void applyStuck(u32 cell);
    void tick(u64 ns);

    // Sockets a cycle reaches now: active in register 6, with a device, drivers on, and in
    // legacy mode with their chip-enable bit low.
    u8 reachable() const;
    bool legacy() const { return (m_cells[regCell(26)] & 0x0010) != 0; }
    bool directAccess() const;
    bool busCycle(u64 ns);
    bool beginWrite(u16 value, Kind* kind);
    void gangWrite(u16 value);
    u16 gangRead();
    int singleSocket() const;
    void singleWrite(u16 value);
    u16 singleRead();
    void deliver(Kind kind, u8 sockets, u16 value, u32 perSocket);

    // State machine
    void writeControl(u32 value);
    u32 readStatus();
    void smReset();
    void smStart(u32 command);
    void smCycles(Kind kind, u16 value);
    void smAddressCycles();
    void smReadSetup();
    void smEnterWait(Phase phase);
    void smPoll();
    void holdWaiting();
    void endHold();
    void openWindow(u8 sockets, u8 active, bool single);
    void endWindow();
    static u64 changeSum(const std::array<const u64*, NUM_SOCKETS>& changes);
    bool holds(u64 at) const;
    bool heldStatusRead();
    void foldHeldCounters() const;
    void smWaitDone();
    void smReadItems(bool compareResult);
    void smFinish();
    // Lets a running page run to its end (polling synchronously).
    void smFinishRunning();
    void smCatchUp()
    {
        if (m_run.phase != Phase::Idle)
            smFinishRunning();
    }
    // Items 0 .. count - 1 of the running page's buffer, as the machine sends and compares them.
    const u16* pageItems();

    std::vector<u32> m_cells;
    // Per-socket page read-outs of the machine's read pass, when the devices give them at once.
    std::array<std::vector<u16>, NUM_SOCKETS> m_readBlock;
    std::vector<u16> m_pageItems;
    std::array<SocketDevice*, NUM_SOCKETS> m_devices{};
    u8 m_present = 0;
    bool m_drivers = false;
    bool m_hasRam2 = false;
    u32 m_cle = DEFAULT_CLE_BIT;
    u32 m_ale = DEFAULT_ALE_BIT;
    u16 m_directLatch = 0xFFFF;
    Timing m_timing;
    mutable Counters m_counters;  // mutable: observing it counts the status reads answered from a hold

    u32 m_smStatus = 0;
    Run m_run;
    Hold m_hold;
    Window m_window;
    u64 m_heldReads = 0;                // every read answered from a hold or window; only grows
    mutable u64 m_heldStatusReads = 0;  // status reads answered from a hold, not yet in m_counters
    u64 m_unchanging = 0;               // the change count of sockets without a hold
    std::optional<SmForcedResult> m_pendingForce;
    std::deque<SmStart> m_smLog;

    std::vector<StuckBits> m_stuck;
};

}  // namespace sim
