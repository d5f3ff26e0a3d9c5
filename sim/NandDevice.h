// The NAND device in one socket: commands, address and data cycles as the controller delivers
// them, busy times on the virtual clock, sparse page storage, chip enables per die, write
// protect, power, factory bad blocks, OTP areas, injected faults, statistics and a cycle trace.
//
// Cycles reach the dies whose chip enable is low, and only while the device is powered and
// present. Page data transfer is the hot path: a data cycle touches the selected die's page
// register only; storage is looked up once per page operation.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/NandConfig.h"
#include "sim/SocketDevice.h"

namespace sim {

// Per-device totals for the runner.
struct NandStats {
    u64 busyNs = 0;      // sum of the tR, tPROG, tBERS and tRST started
    u64 pageReads = 0;   // reads started (array and OTP)
    u64 programs = 0;    // programs confirmed (array and OTP), refused ones included
    u64 erases = 0;      // erases confirmed, refused ones included
    u64 resets = 0;
    u64 commands = 0;    // cycles that reached a selected die
    u64 addresses = 0;
    u64 dataIn = 0;
    u64 dataOut = 0;
    u64 statusReads = 0;       // read cycles (within dataOut) that answered the status register
    u64 ignoredWhileBusy = 0;  // commands, address and data cycles dropped because the die was busy
    u64 protocolErrors = 0;    // cycles that fit no sequence: stray confirms, extra or missing address bytes, ...
    u64 addressErrors = 0;     // operations addressing a block outside the die or a row outside OTP
    u64 protectRefusals = 0;   // programs and erases refused because WP was low
};

// How often each injected fault took effect.
struct NandFaultCounts {
    u64 programFails = 0;  // programs failed by failProgram
    u64 eraseFails = 0;    // erases failed by failErase
    u64 wornOutFails = 0;  // programs and erases failed because the block wore out
    u64 stuckBusy = 0;     // operations that never became ready
    u64 wrongIds = 0;      // ID outputs started while setWrongId was active
    u64 absentCycles = 0;  // cycles dropped while powered but absent
    u64 bitFlips = 0;      // flipped items loaded into the page register
    u64 total() const
    {
        return programFails + eraseFails + wornOutFails + stuckBusy + wrongIds + absentCycles + bitFlips;
    }
};

class NandDevice : public SocketDevice {
public:
    enum class CycleKind : u8 { Command, Address, DataIn, DataOut };
    struct Cycle {
        CycleKind kind;
        u16 value;  // as received, or as answered for DataOut
        bool operator==(const Cycle& o) const { return kind == o.kind && value == o.value; }
    };

    // Throws std::invalid_argument for a configuration the device cannot be built from.
    explicit NandDevice(NandConfig config = NandConfig());
    // The device keeps pointers into its own dies and OTP pages: it stays where it was built.
    NandDevice(const NandDevice&) = delete;
    NandDevice& operator=(const NandDevice&) = delete;

    const NandConfig& config() const { return m_config; }
    u32 pageItems() const { return m_pageItems; }
    size_t dieCount() const { return m_dies.size(); }

    // --- Power and lines
    // Unpowered, the device ignores every cycle and reads 0xFFFF. Power-on leaves each die idle:
    // ready, not in OTP mode, no fail, page register erased, data output at column 0.
    void setPowered(bool on);
    bool powered() const { return m_powered; }
    // A die is selected while its CE pin is low; PIN_WP low protects against program and erase.
    // Other pins and levels other than PIN_LOW/PIN_HIGH are ignored. Until the host drives them,
    // every CE is high (no die selected) and WP is low (protected).
    void setPin(PIN_NAME_E pin, PIN_LEVEL_E level);
    bool writeProtected() const { return !m_wpHigh; }
    bool selected(size_t die) const { return m_dies.at(die).selected; }
    bool ready(size_t die = 0) const;
    bool inOtpMode(size_t die = 0) const { return m_dies.at(die).otpGroup >= 0; }
    // Where a die stands: the array page its last address named (array false when that was no
    // array page, or none came yet) and the page-register item its data output gives next.
    struct Position {
        bool array = false;
        u32 block = 0;
        u32 page = 0;
        u32 column = 0;
    };
    Position position(size_t die = 0) const;

    // --- Bus cycles
    void commandCycle(u16 value) override;
    void addressCycle(u16 value) override;
    void dataWrite(u16 value) override;
    u16 dataRead() override;
    bool blockReadable() const override;
    void dataReadBlock(u16* out, u32 n) override;
    bool blockWritable() const override;
    void dataWriteBlock(const u16* items, u32 n) override;
    bool holdStatus(StatusHold* hold) override;
    bool readWindow(ReadWindow* window) override;
    void releaseHold() override;

    // --- Direct storage access (device block numbers; throw std::out_of_range when outside)
    // The items a page read would load: stored data with factory marks applied, no read flips.
    std::vector<u16> readPage(u32 block, u32 page) const;
    // Replaces the page's items; items not given are erased. More than pageItems() throws.
    void setPage(u32 block, u32 page, const std::vector<u16>& items);
    // Programs the page as 80h/10h would (old AND new), without busy time, faults or statistics.
    void writePage(u32 block, u32 page, const std::vector<u16>& items);
    std::vector<u16> readBlock(u32 block) const;  // pagesPerBlock × pageItems items
    bool isErased(u32 block) const;               // every item reads all ones, marks included
    // The block has pages stored (programmed since its last erase); false: it reads erased but for
    // its factory marks.
    bool holdsPages(u32 block) const { return block < m_blocks.size() && m_blocks[block] != nullptr; }
    void eraseBlock(u32 block);                   // without busy time, faults or statistics
    u32 programCount(u32 block, u32 page) const;  // programs since the page was last erased
    u32 eraseCount(u32 block) const;              // successful erases, direct ones excluded
    size_t storedPages() const { return m_storedPages; }
    // Blocks holding stored pages: only they take memory (an erase gives it back).
    size_t storedBlocks() const { return m_storedBlocks; }

    // --- OTP storage, per die and area (throw std::out_of_range when outside)
    std::vector<u16> readOtpPage(size_t die, size_t area, u32 page) const;
    void setOtpPage(size_t die, size_t area, u32 page, const std::vector<u16>& items);

    // --- Factory bad blocks: item mainItems + spareItem of each listed page reads stored AND
    // value, whatever is programmed or erased.
    void setFactoryBad(u32 block, u16 value = 0x0000, const std::vector<u32>& pages = {0}, u32 spareItem = 0);
    void clearFactoryBad(u32 block);
    bool isFactoryBad(u32 block) const;
    std::vector<u32> factoryBadBlocks() const;

    // --- Injected faults (deterministic; see NandFaultCounts)
    // Every program of the page reports fail and leaves the page partly programmed: the items up
    // to the last one the new data would change are programmed, that one keeps its old value.
    void failProgram(u32 block, u32 page);
    // Every erase of the block reports fail: its first half of pages is erased, the second half
    // keeps its data and item 0 of page pagesPerBlock/2 reads 0x0000.
    void failErase(u32 block);
    // The block takes `goodErases` more successful erases; from then on its programs and erases
    // fail as above.
    void wearOut(u32 block, u32 goodErases);
    // The next `afterOperations` busy operations (reset, read, program, erase) end normally; the
    // one after and every later one never becomes ready.
    void setStuckBusy(u32 afterOperations = 0);
    // Every die answers these codes instead of its own, after `afterIdReads` more ID outputs
    // with its own codes (a contact that fails only after a while).
    void setWrongId(u16 mfrCode, u16 devCode, u32 afterIdReads = 0);
    // Absent: every cycle is ignored and every read gives 0xFFFF, so an ID check must fail.
    void setAbsent(bool absent);
    // Every load of the page into the page register flips the bit of the item; storage is unchanged.
    void addReadFlip(u32 block, u32 page, u32 item, u32 bit);
    void clearFaults();  // all of the above, counters kept
    const NandFaultCounts& faultCounts() const { return m_faults; }
    u64 faultCount() const { return m_faults.total(); }

    // --- Statistics and trace
    const NandStats& stats() const
    {
        foldHeld();
        return m_stats;
    }
    void resetStats()
    {
        foldHeld();  // read cycles answered from a hold before the reset are not counted
        m_stats = NandStats();
    }
    // Records every cycle call (ignored ones included) in a ring of config().traceCapacity.
    void setTrace(bool on)
    {
        m_trace = on;
        touch();
    }
    std::vector<Cycle> traceLog() const;  // oldest first
    void clearTrace();

private:
    enum class Mode : u8 { Idle, ReadAddr, ProgAddr, ProgData, ProgDirect, EraseAddr, IdAddr };
    enum class Out : u8 { None, Data, Status, Id };
    enum class Kind : u8 { None, Array, Otp };
    struct Target {
        Kind kind = Kind::None;
        u32 block = 0;  // device block (array) or area index (OTP)
        u32 page = 0;   // page in the block or in the area
        u32 column = 0;
    };
    struct Die {
        NandDie cfg;
        bool selected = false;
        Mode mode = Mode::Idle;
        Out out = Out::Data;
        u32 addrCount = 0;
        u8 addr[5] = {};
        std::vector<u16> reg;  // page register
        u32 col = 0;
        bool busyPending = false;  // readyAt not yet seen passed
        u64 readyAt = 0;
        bool fail = false;
        Target target;
        int readConfirm = 0x30;  // of the set-up in progress
        bool spareRead = false;  // the read set-up began with 50h
        int progConfirm = 0x10;
        u16* direct = nullptr;   // OTP page programmed item by item
        u32 idIndex = 0;
        bool idValid = false;
        bool idWrong = false;    // this ID output answers the injected codes
        int otpGroup = -1;       // entry sequence in effect, -1: array
        std::vector<u8> entryProgress;
        u64 entryStamp = 0;
    };
    // The stored pages of a block that holds data; a block without any has no entry at all.
    struct BlockStore {
        std::vector<std::unique_ptr<u16[]>> pages;  // pagesPerBlock; NULL: erased, not stored
        std::vector<u32> programs;                  // per page, since its last erase
        u32 stored = 0;                             // pages not NULL
    };
    struct Mark {
        u32 item;
        u16 value;
    };

    // Every cycle and every change from outside: read cycles a poller answered from a hold are
    // counted first, in the order they came.
    void touch()
    {
        changed();
        settleHeld();
    }
    void settleHeld()
    {
        foldHeld();
        if (m_heldAdvance != 0)
            advanceHeldColumn();
    }
    // Each read cycle answered from a hold was a read of the status register, or of the page
    // register that moved the column on (done at the next touch: observing the statistics
    // changes no die).
    void foldHeld() const
    {
        if (!held())
            return;
        const u64 n = heldReads();
        m_stats.dataOut += n;
        if (heldKind() == HoldKind::Status)
            m_stats.statusReads += n;
        else
            m_heldAdvance += n;
    }
    void advanceHeldColumn();

    // Data cycles: the page-register cases inline, everything else out of line.
    template <class F>
    inline void toSelectedDies(CycleKind kind, u16 value, u64& counter, F&& f);
    inline void dieWrite(Die& d, u16 value);
    inline u16 dieRead(Die& d);
    void dieWriteSlow(Die& d, u16 value);
    u16 dieReadSlow(Die& d);

    void dieCommand(Die& d, u8 cmd);
    void dieAddress(Die& d, u8 value);
    bool busy(Die& d);
    void startBusy(Die& d, u64 ns);
    void powerOnReset(Die& d);
    bool matchEntry(Die& d, u8 cmd);
    void addressComplete(Die& d);
    Target decode(const Die& d, bool withColumn) const;
    void startRead(Die& d);
    bool beginChange(Die& d, u64& confirms);
    bool changeFails(u32 block, bool injected, u64& injectedFails);
    void confirmProgram(Die& d);
    void confirmErase(Die& d);
    void programArray(u32 block, u32 page, const std::vector<u16>& data, bool failing, bool counted);
    void eraseArray(u32 block, bool failing);
    u16 status(Die& d);
    u16 idValue(Die& d);
    void updateSelection();
    void record(CycleKind kind, u16 value);
    void checkPage(u32 block, u32 page) const;
    u32 pageKey(u32 block, u32 page) const { return block * m_config.pagesPerBlock + page; }
    void applyMarks(u32 key, u16* items) const;
    // The stored items of a page, NULL when it is erased (not stored).
    const u16* storedPage(u32 block, u32 page) const
    {
        const BlockStore* b = m_blocks[block].get();
        return b != nullptr ? b->pages[page].get() : nullptr;
    }
    // The page's items for writing, stored (all ones) first when it was not; its program count.
    u16* pageForWrite(u32 block, u32 page, u32** programs);
    // Drops pages first .. first + count - 1 of the block, and the block's entry with its last page.
    void dropPages(u32 block, u32 first, u32 count);
    // The items a page read loads, marks applied (no read flips).
    void loadPage(u32 block, u32 page, u16* out) const;
    bool wornOut(u32 block) const;
    const NandOtpArea& otpArea(const Die& d) const;  // of the row in d.target, in OTP mode
    u16* otpPage(size_t die, size_t area, u32 page);

    NandConfig m_config;
    u32 m_pageItems;
    u16 m_itemMask;  // 0xFF or 0xFFFF
    u16 m_outOr;     // D8-D15 on an x8 device
    u32 m_colCycles;
    u32 m_rowCycles;
    std::vector<int> m_otpGroup;  // per area: first area with the same entry commands

    std::vector<Die> m_dies;
    Die* m_single = nullptr;  // the one die cycles go to, when exactly one is selected and live
    bool m_multi = false;     // more than one die selected and live
    bool m_powered = false;
    bool m_absent = false;
    bool m_wpHigh = false;

    // Sparse storage: one entry per block, NULL for a block that holds no page; a page is held
    // only once programmed or set, and an erase gives its memory back.
    std::vector<std::unique_ptr<BlockStore>> m_blocks;
    size_t m_storedPages = 0;
    size_t m_storedBlocks = 0;
    std::vector<u32> m_eraseCounts;
    std::vector<std::vector<std::vector<u16>>> m_otp;  // [die][area]: pages × pageItems

    std::map<u32, std::vector<Mark>> m_marks;  // factory marks by page key
    std::set<u32> m_failPrograms;               // page keys
    std::set<u32> m_failErases;                 // blocks
    std::map<u32, u32> m_wearLimit;             // block → erase count at which it goes bad
    std::map<u32, std::vector<Mark>> m_flips;   // by page key; value = bit mask
    bool m_stuckArmed = false;
    u64 m_stuckFrom = 0;
    u64 m_busyOps = 0;
    bool m_wrongId = false;
    u32 m_wrongIdAfter = 0;  // ID outputs still answered with the own codes
    u16 m_wrongMfr = 0;
    u16 m_wrongDev = 0;

    mutable NandStats m_stats;  // mutable: observing it counts the read cycles answered from a hold
    mutable u64 m_heldAdvance = 0;  // page-register reads answered from a hold, column not yet moved
    NandFaultCounts m_faults;

    bool m_trace = false;
    std::vector<Cycle> m_ring;
    size_t m_ringNext = 0;
    bool m_ringFull = false;
};

}  // namespace sim
