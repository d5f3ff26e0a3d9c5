/*
 * Simulates a NAND flash chip at the level of single bus cycles, with one state machine per die.
 * Command, address and data cycles go to the selected dies, where a command opens a set-up,
 * address cycles fill it and a confirm, or the last address cycle, runs the operation on the
 * stored pages. An operation takes its effect at once, and only its busy time is played out
 * against the simulated clock. Pages live in sparse storage where a missing page means an erased
 * one, and the direct access methods work on that same storage without bus cycles. Block
 * transfers, holds and read windows are shortcuts that must leave the same column and counters as
 * single cycles would.
 */
#include "sim/NandDevice.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/cpu.h"
#include "sim/ItemOps.h"

namespace sim {

namespace {

constexpr u8 CMD_READ = 0x00;
constexpr u8 CMD_READ_SPARE = 0x50;  // one-cycle-read devices: a read whose column counts from the spare area
constexpr u8 CMD_READ_CONFIRM = 0x30;
constexpr u8 CMD_PROGRAM = 0x80;
constexpr u8 CMD_PROGRAM_CONFIRM = 0x10;
constexpr u8 CMD_ERASE = 0x60;
constexpr u8 CMD_ERASE_CONFIRM = 0xD0;
constexpr u8 CMD_STATUS = 0x70;
constexpr u8 CMD_ID = 0x90;
constexpr u8 CMD_RESET = 0xFF;

// A ready, unprotected die reads 0x80 | 0x40 | 0x20 = 0xE0, or 0xE1 after a failed operation;
// while busy it reads 0x80, or 0x00 when write-protected.
constexpr u16 STATUS_FAIL = 0x01;
constexpr u16 STATUS_READY = 0x40;
constexpr u16 STATUS_READY_MIRROR = 0x20;
constexpr u16 STATUS_NOT_PROTECTED = 0x80;

// As a ready time this lies ahead of any clock value, so the die stays busy until a later
// startBusy or a power-on reset replaces it.
constexpr u64 NEVER = std::numeric_limits<u64>::max();

[[noreturn]] void badConfig(const std::string& what)
{
    throw std::invalid_argument("NandDevice: " + what);
}

}  // namespace

NandDevice::NandDevice(NandConfig config) : m_config(std::move(config))
{
    // The parameter has been moved from, so the checks read the member.
    const NandConfig& c = m_config;
    if (c.dataWidth != 8 && c.dataWidth != 16)
        badConfig("data width must be 8 or 16");
    if (c.addressStyle > 7)
        badConfig("address style must be 0..7");
    if (c.blocks == 0 || c.pagesPerBlock == 0 || c.mainItems == 0)
        badConfig("empty geometry");

    m_pageItems = c.pageItems();
    // Items are 16-bit words on both widths. The mask is also the value of an erased item: 0x00FF
    // on x8, 0xFFFF on x16.
    m_itemMask = c.dataWidth == 8 ? 0x00FF : 0xFFFF;
    // Bits ORed into the items an x8 device puts out. With a high byte of 0xFF this is 0xFF00, so
    // a stored 0x12 reads as 0xFF12; storage itself keeps the upper byte zero.
    m_outOr = c.dataWidth == 8 ? static_cast<u16>(c.x8HighByte << 8) : 0;
    m_colCycles = c.columnCycles();
    m_rowCycles = c.rowCycles();

    // A configuration without dies gets one die that spans all blocks, so the rest of the code can
    // count on at least one.
    std::vector<NandDie> dies = c.dies;
    if (dies.empty()) {
        NandDie d;
        d.devCode = c.devCode;
        d.cePin = PIN_CE;
        d.firstBlock = 0;
        d.lastBlock = c.blocks - 1;
        dies.push_back(d);
    }
    // Number of rows the address can express: two row cycles give 65536, enough for 1024 blocks of
    // 64 pages.
    const u64 rowLimit = 1ull << (8 * m_rowCycles);
    for (size_t i = 0; i < dies.size(); ++i) {
        const NandDie& d = dies[i];
        if (d.firstBlock > d.lastBlock || d.lastBlock >= c.blocks)
            badConfig("die " + std::to_string(i) + " block range outside the device");
        // Ranges include both ends, so 0..1023 and 1023..2047 clash on block 1023. Each block must
        // belong to one die, because the dies share one block array.
        for (size_t k = 0; k < i; ++k)
            if (d.firstBlock <= dies[k].lastBlock && dies[k].firstBlock <= d.lastBlock)
                badConfig("dies " + std::to_string(k) + " and " + std::to_string(i) + " share blocks");
        // Highest block number the bus must address on this die: a die of blocks 2048..4095 needs
        // 2047 when numbered relative to itself, 4095 otherwise. 64 bits keep the product below
        // from wrapping.
        const u64 lastBlock = c.dieRelativeBlocks ? d.lastBlock - d.firstBlock : d.lastBlock;
        if ((lastBlock + 1) * c.pagesPerBlock > rowLimit)
            badConfig("rows of die " + std::to_string(i) + " do not fit the row cycles of the address style");
    }

    // Areas with the same entry commands form a group, named by the lowest index in it: if areas 0
    // and 2 share a sequence, the groups are 0, 1, 0. matchEntry relies on the first area of a
    // group carrying its own index.
    m_otpGroup.resize(c.otp.size());
    for (size_t a = 0; a < c.otp.size(); ++a) {
        if (c.otp[a].entryCmds.empty() || c.otp[a].pages == 0)
            badConfig("OTP area " + std::to_string(a) + " needs entry commands and pages");
        m_otpGroup[a] = static_cast<int>(a);
        for (size_t b = 0; b < a; ++b)
            if (c.otp[b].entryCmds == c.otp[a].entryCmds) {
                m_otpGroup[a] = static_cast<int>(b);
                break;
            }
    }

    // The vector must keep its size from here on: m_single points into it, and a die's index is
    // computed from its address.
    m_dies.resize(dies.size());
    m_otp.resize(dies.size());
    for (size_t i = 0; i < dies.size(); ++i) {
        m_dies[i].cfg = dies[i];
        m_dies[i].reg.assign(m_pageItems, m_itemMask);
        m_dies[i].entryProgress.assign(c.otp.size(), 0);
        // Each die owns a separate, initially erased copy of each OTP area.
        for (const NandOtpArea& a : c.otp)
            m_otp[i].emplace_back(static_cast<size_t>(a.pages) * m_pageItems, m_itemMask);
    }
    m_blocks.resize(c.blocks);
    m_eraseCounts.assign(c.blocks, 0);
    // A capacity of 0 leaves the ring empty, and record() then drops each cycle.
    m_ring.resize(c.traceCapacity);
}

// --- Power and lines

void NandDevice::setPowered(bool on)
{
    // Comes before the selection changes, because advanceHeldColumn applies pending reads to
    // whichever die m_single names.
    touch();
    // Only the change from off to on resets the dies; switching on a powered device leaves their
    // state alone.
    if (on && !m_powered)
        for (Die& d : m_dies)
            powerOnReset(d);
    m_powered = on;
    updateSelection();
}

// Puts the die's bus state back to idle data output over an erased page register. Unlike the reset
// command it costs no busy time, and it also frees a die that is stuck busy. Array, OTP contents
// and erase counts stay.
void NandDevice::powerOnReset(Die& d)
{
    d.mode = Mode::Idle;
    d.out = Out::Data;
    d.addrCount = 0;
    itemops::fill(d.reg.data(), m_pageItems, m_itemMask);
    d.col = 0;
    d.busyPending = false;
    d.readyAt = 0;
    d.fail = false;
    d.direct = nullptr;
    d.idValid = false;
    d.otpGroup = -1;
    std::fill(d.entryProgress.begin(), d.entryProgress.end(), 0);
}

void NandDevice::setPin(PIN_NAME_E pin, PIN_LEVEL_E level)
{
    // Any other level is ignored and leaves the earlier state of the line in force.
    if (level != PIN_LOW && level != PIN_HIGH)
        return;
    touch();
    if (pin == PIN_WP)
        m_wpHigh = level == PIN_HIGH;
    bool ce = false;
    // No break here: several dies may share one enable pin. The pin is active low.
    for (Die& d : m_dies)
        if (d.cfg.cePin == pin) {
            d.selected = level == PIN_LOW;
            ce = true;
        }
    if (ce)
        updateSelection();
}

// Recomputes the cached selection that each bus cycle branches on. It must run after any change of
// power, absence or a die's enable. At most one of m_single and m_multi is set, and neither is
// without power or with the device absent.
void NandDevice::updateSelection()
{
    size_t n = 0;
    Die* one = nullptr;
    for (Die& d : m_dies)
        if (d.selected) {
            ++n;
            one = &d;
        }
    const bool live = m_powered && !m_absent;
    m_single = live && n == 1 ? one : nullptr;
    m_multi = live && n > 1;
}

bool NandDevice::ready(size_t die) const
{
    // Looks at the time without clearing busyPending, so asking has no effect on the die. An index
    // out of range throws through at().
    const Die& d = m_dies.at(die);
    return !d.busyPending || cpu::now_ns() >= d.readyAt;
}

// --- Bus cycles

inline void NandDevice::dieWrite(Die& d, u16 value)
{
    // No busy check is needed: each path to startBusy sets the mode to Idle first, so a die taking
    // page data is not busy.
    if (d.mode == Mode::ProgData) {
        if (d.col < m_pageItems)
            d.reg[d.col] = static_cast<u16>(value & m_itemMask);
        // The column counts on past the page end, where items are dropped instead of wrapping to
        // the start.
        ++d.col;
        return;
    }
    dieWriteSlow(d, value);
}

inline u16 NandDevice::dieRead(Die& d)
{
    // Tests the flag, not the clock. The first read after the busy time has run out goes the slow
    // way, where busy() clears the flag, and later reads are served here.
    if (d.out == Out::Data && !d.busyPending) {
        if (d.col < m_pageItems)
            return static_cast<u16>(d.reg[d.col++] | m_outOr);
        // Past the page end the column stands still, unlike in dieWrite.
        return 0xFFFF;
    }
    return dieReadSlow(d);
}

// A write cycle reaches the selected die (or dies); an absent device only counts it.
template <class F>
inline void NandDevice::toSelectedDies(CycleKind kind, u16 value, u64& counter, F&& f)
{
    // Comes first so that reads answered from a hold are settled before this cycle changes any
    // die.
    touch();
    if (m_trace)
        record(kind, value);
    if (Die* d = m_single) {
        ++counter;
        f(*d);
    } else if (m_multi) {
        // One bus cycle counts once, however many dies take it.
        ++counter;
        for (Die& d : m_dies)
            if (d.selected)
                f(d);
    } else if (m_powered && m_absent) {
        ++m_faults.absentCycles;
    }
}

void NandDevice::dataWrite(u16 value)
{
    toSelectedDies(CycleKind::DataIn, value, m_stats.dataIn, [&](Die& d) { dieWrite(d, value); });
}

u16 NandDevice::dataRead()
{
    touch();
    // A bus that no die drives reads as all ones.
    u16 v = 0xFFFF;
    if (Die* d = m_single) {
        ++m_stats.dataOut;
        v = dieRead(*d);
    } else if (m_multi) {
        // Dies sharing the bus drive it together: a 0 from either wins. One cycle is one
        // status read however many dies answered it.
        ++m_stats.dataOut;
        const u64 statusBefore = m_stats.statusReads;
        // A busy die's 0x80 and a ready die's 0xE0 combine to 0x80, so the ready bits show only
        // when all selected dies are ready.
        for (Die& d : m_dies)
            if (d.selected)
                v &= dieRead(d);
        if (m_stats.statusReads > statusBefore)
            m_stats.statusReads = statusBefore + 1;
    } else if (m_powered && m_absent) {
        ++m_faults.absentCycles;
    }
    if (m_trace)
        record(CycleKind::DataOut, v);
    return v;
}

// One die reading out its page register, untraced: the reads do not depend on the time.
bool NandDevice::blockReadable() const
{
    return m_single != nullptr && !m_trace && m_single->out == Out::Data && !m_single->busyPending;
}

void NandDevice::dataReadBlock(u16* out, u32 n)
{
    // Status, ID, busy time, tracing and several selected dies need handling cycle by cycle, so
    // the base class takes those transfers.
    if (!blockReadable()) {
        SocketDevice::dataReadBlock(out, n);
        return;
    }
    touch();
    Die& d = *m_single;
    m_stats.dataOut += n;
    // The column may already lie at or past the page end, which leaves nothing to copy. With 2112
    // items, column 2100 and n = 20, 12 items are copied, 8 read as 0xFFFF and the column ends at
    // 2112.
    const u32 avail = d.col < m_pageItems ? std::min<u32>(n, m_pageItems - d.col) : 0;
    itemops::copyOr(out, d.reg.data() + d.col, avail, m_outOr);
    itemops::fill(out + avail, n - avail, 0xFFFF);
    d.col += avail;
}

// One die taking page data into its page register, untraced: the writes do not depend on the time.
bool NandDevice::blockWritable() const
{
    return m_single != nullptr && !m_trace && m_single->mode == Mode::ProgData;
}

void NandDevice::dataWriteBlock(const u16* items, u32 n)
{
    if (!blockWritable()) {
        SocketDevice::dataWriteBlock(items, n);
        return;
    }
    touch();
    Die& d = *m_single;
    m_stats.dataIn += n;
    const u32 avail = d.col < m_pageItems ? std::min<u32>(n, m_pageItems - d.col) : 0;
    itemops::copyAnd(d.reg.data() + d.col, items, avail, m_itemMask);
    // Moves by n, not by avail, because single writes also count past the page end.
    d.col += n;
}

// One die, untraced, answering the status register while busy: until it becomes ready every
// read cycle gives the same busy status and only counts.
bool NandDevice::holdStatus(StatusHold* hold)
{
    // Settles the cycles of an earlier hold before the state is judged, so the answer rests on the
    // current column and counters.
    settleHeld();
    if (m_single == nullptr || m_trace)
        return false;
    const Die& d = *m_single;
    if (d.out != Out::Status || !d.busyPending || cpu::now_ns() >= d.readyAt)
        return false;
    hold->until = d.readyAt;
    // The same value status() gives for a busy die: neither ready bits nor the fail bit. It must
    // be kept in step with that method.
    hold->value = static_cast<u16>((m_wpHigh ? STATUS_NOT_PROTECTED : 0) | m_outOr);
    return true;
}

// One die reading out its page register, untraced: the items from the column on, whatever the time.
bool NandDevice::readWindow(ReadWindow* window)
{
    settleHeld();
    if (!blockReadable())
        return false;
    const Die& d = *m_single;
    // The clamp keeps the pointer no further than the register's end when the column has run past
    // it; the count is then 0. The window points into the die's own register and is not a copy, so
    // the die's next load or program set-up changes its items.
    window->items = d.reg.data() + std::min(d.col, m_pageItems);
    window->count = d.col < m_pageItems ? m_pageItems - d.col : 0;
    window->bits = m_outOr;
    return true;
}

// The die whose page register a poller read out: its column moves on as with each read (never
// past the page end). Every change of the die selection touches the device first, so it is the
// die that gave the window.
void NandDevice::advanceHeldColumn()
{
    const u64 n = m_heldAdvance;
    // Cleared before the early return, so one batch of held reads is never applied twice.
    m_heldAdvance = 0;
    Die* d = m_single;
    // A column past the end must stay there. Overlong program data can leave it at 2115 in a page
    // of 2112 items, and the clamp below would pull it back.
    if (d == nullptr || d->col >= m_pageItems)
        return;
    d->col = static_cast<u32>(std::min<u64>(d->col + n, m_pageItems));
}

void NandDevice::releaseHold()
{
    settleHeld();
    SocketDevice::releaseHold();
}

void NandDevice::commandCycle(u16 value)
{
    // Only the low eight lines carry a command; the trace still keeps the full value.
    const u8 cmd = static_cast<u8>(value);
    toSelectedDies(CycleKind::Command, value, m_stats.commands, [&](Die& d) { dieCommand(d, cmd); });
}

void NandDevice::addressCycle(u16 value)
{
    const u8 byte = static_cast<u8>(value);
    toSelectedDies(CycleKind::Address, value, m_stats.addresses, [&](Die& d) { dieAddress(d, byte); });
}

void NandDevice::dieWriteSlow(Die& d, u16 value)
{
    // Programs straight into the OTP page. Programming can only clear bits, so 0xF0 written with
    // 0x3C becomes 0x30. A null pointer marks a refused program: the items are dropped but the
    // column still moves.
    if (d.mode == Mode::ProgDirect) {
        if (d.direct && d.col < m_pageItems)
            d.direct[d.col] &= static_cast<u16>(value & m_itemMask);
        ++d.col;
        return;
    }
    if (busy(d))
        ++m_stats.ignoredWhileBusy;
    else
        ++m_stats.protocolErrors;
}

u16 NandDevice::dieReadSlow(Die& d)
{
    switch (d.out) {
    case Out::Data:
        // Besides testing, this clears an expired busy flag, so the reads that follow take the
        // quick path in dieRead.
        if (busy(d))
            return 0xFFFF;
        return d.col < m_pageItems ? static_cast<u16>(d.reg[d.col++] | m_outOr) : 0xFFFF;
    case Out::Status:
        ++m_stats.statusReads;
        return status(d);
    case Out::Id:
        return idValue(d);
    case Out::None:
        break;
    }
    return 0xFFFF;
}

// Busy time ends lazily: nothing fires when it runs out, and the flag falls at the first call
// after readyAt. A set busyPending alone therefore does not prove that the die is busy.
bool NandDevice::busy(Die& d)
{
    if (!d.busyPending)
        return false;
    if (cpu::now_ns() < d.readyAt)
        return true;
    d.busyPending = false;
    return false;
}

void NandDevice::startBusy(Die& d, u64 ns)
{
    // Adds the nominal time, even for an operation that gets stuck below.
    m_stats.busyNs += ns;
    // m_busyOps counts the operations of all dies, resets included. While the fault is armed, a
    // reset therefore ends in a stuck busy state too.
    if (m_stuckArmed && m_busyOps >= m_stuckFrom) {
        d.readyAt = NEVER;
        ++m_faults.stuckBusy;
    } else {
        d.readyAt = cpu::now_ns() + ns;
    }
    ++m_busyOps;
    d.busyPending = true;
}

u16 NandDevice::status(Die& d)
{
    u16 s = m_wpHigh ? STATUS_NOT_PROTECTED : 0;
    // The result of a program or erase is already in d.fail when its busy time starts, so it must
    // stay hidden until the die is ready.
    if (!busy(d)) {
        s |= STATUS_READY | STATUS_READY_MIRROR;
        if (d.fail)
            s |= STATUS_FAIL;
    }
    return static_cast<u16>(s | m_outOr);
}

u16 NandDevice::idValue(Die& d)
{
    if (!d.idValid)
        return 0xFFFF;
    // Index 0 is the maker code, 1 the device code, and higher ones the extra bytes. With three
    // extra bytes, reads 0 to 4 give codes and later reads give 0 in the data bits.
    const u32 i = d.idIndex;
    u16 v = 0;
    if (i == 0)
        v = d.idWrong ? m_wrongMfr : m_config.mfrCode;
    else if (i == 1)
        v = d.idWrong ? m_wrongDev : d.cfg.devCode;
    else if (i - 2 < m_config.extraIdBytes.size())
        v = m_config.extraIdBytes[i - 2];
    // The index stops behind the last byte, so endless reading cannot wrap it back to the maker
    // code.
    if (i < 2 + m_config.extraIdBytes.size())
        ++d.idIndex;
    if (m_config.dataWidth == 8)
        v = static_cast<u16>((v & 0xFF) | m_outOr);
    return v;
}

// --- Command decoding

void NandDevice::dieCommand(Die& d, u8 cmd)
{
    // Reset is tested before the busy check because it must also work on a busy die. It is one of
    // two ways out of OTP mode, the other being power-on.
    if (cmd == CMD_RESET) {
        // Aborts whatever runs; an operation already started has taken its effect.
        ++m_stats.resets;
        d.mode = Mode::Idle;
        d.out = Out::Status;
        d.addrCount = 0;
        d.fail = false;
        d.direct = nullptr;
        d.idValid = false;
        d.otpGroup = -1;
        std::fill(d.entryProgress.begin(), d.entryProgress.end(), 0);
        startBusy(d, m_config.timing.tRST);
        return;
    }
    // While busy only the status command gets through. It switches the output and leaves the rest
    // of the die's state alone.
    if (busy(d)) {
        if (cmd == CMD_STATUS)
            d.out = Out::Status;
        else
            ++m_stats.ignoredWhileBusy;
        return;
    }

    // Runs for each command accepted here, before any branch can return, because an entry byte may
    // also be an ordinary command. The result matters only in the default case below.
    const bool entryByte = matchEntry(d, cmd);

    // The confirm of the set-up in progress, once its address is complete.
    switch (d.mode) {
    case Mode::ReadAddr:
        if (d.addrCount == 0 && cmd == CMD_READ_CONFIRM) {
            // 00h 30h with no address: data output goes on at the current column, no new load.
            d.mode = Mode::Idle;
            return;
        }
        // readConfirm was set when the address became complete. It depends on the device and on
        // the OTP area, so it is not a fixed 30h.
        if (d.addrCount == m_colCycles + m_rowCycles && cmd == d.readConfirm) {
            startRead(d);
            return;
        }
        break;
    case Mode::ProgData:
        // Any number of items may have arrived, none included: items not sent stay erased in the
        // register.
        if (cmd == d.progConfirm) {
            confirmProgram(d);
            return;
        }
        break;
    case Mode::EraseAddr:
        if (d.addrCount == m_rowCycles && cmd == CMD_ERASE_CONFIRM) {
            confirmErase(d);
            return;
        }
        break;
    default:
        break;
    }

    // Any other command abandons the set-up in progress.
    switch (cmd) {
    case CMD_READ:
        // Data output resumes at once at the current column (read mode return); an address that
        // follows starts a new read set-up.
        d.mode = Mode::ReadAddr;
        d.addrCount = 0;
        d.out = Out::Data;
        d.spareRead = false;
        return;
    case CMD_PROGRAM:
        d.mode = Mode::ProgAddr;
        d.addrCount = 0;
        d.out = Out::None;
        // Erased items change nothing when ANDed into the page, so a partial program leaves the
        // cells it did not send as they were.
        itemops::fill(d.reg.data(), m_pageItems, m_itemMask);
        d.col = 0;
        return;
    case CMD_ERASE:
        d.mode = Mode::EraseAddr;
        d.addrCount = 0;
        d.out = Out::None;
        return;
    case CMD_ID:
        d.mode = Mode::IdAddr;
        d.addrCount = 0;
        d.out = Out::None;
        return;
    case CMD_STATUS:
        d.mode = Mode::Idle;
        d.out = Out::Status;
        return;
    // A confirm that gets this far did not match a complete set-up of its own kind.
    case CMD_READ_CONFIRM:
    case CMD_PROGRAM_CONFIRM:
    case CMD_ERASE_CONFIRM:
        ++m_stats.protocolErrors;
        d.mode = Mode::Idle;
        return;
    default:
        if (cmd == CMD_READ_SPARE && !m_config.twoCycleRead) {
            // As 00h, with the column of the address inside the spare area.
            d.mode = Mode::ReadAddr;
            d.addrCount = 0;
            d.out = Out::Data;
            d.spareRead = true;
            return;
        }
        // Unknown commands are ignored; OTP entry bytes are expected ones.
        if (!entryByte)
            ++m_stats.protocolErrors;
        return;
    }
}

bool NandDevice::matchEntry(Die& d, u8 cmd)
{
    // Follows all entry sequences in parallel, one progress count per group. Returns whether the
    // byte was part of any of them, and sets d.otpGroup once a sequence is complete.
    if (m_config.otp.empty())
        return false;
    // Entry bytes must come as consecutive command cycles: any address or data cycle since the
    // previous command restarts every match.
    const u64 stamp = m_stats.addresses + m_stats.dataIn + m_stats.dataOut;
    if (stamp != d.entryStamp)
        std::fill(d.entryProgress.begin(), d.entryProgress.end(), 0);
    d.entryStamp = stamp;
    bool expected = false;
    for (size_t a = 0; a < m_config.otp.size(); ++a) {
        if (m_otpGroup[a] != static_cast<int>(a))
            continue;
        const std::vector<u8>& e = m_config.otp[a].entryCmds;
        u8& p = d.entryProgress[a];
        if (e[p] == cmd)
            ++p;
        else
            p = e[0] == cmd ? 1 : 0;
        if (p > 0)
            expected = true;
        if (p == e.size()) {
            d.otpGroup = static_cast<int>(a);
            // Needed for the finished sequence too: its count equals the length, and e[p] would
            // read past the end at the next command.
            std::fill(d.entryProgress.begin(), d.entryProgress.end(), 0);
            break;
        }
    }
    return expected;
}

void NandDevice::dieAddress(Die& d, u8 value)
{
    if (busy(d)) {
        ++m_stats.ignoredWhileBusy;
        return;
    }
    // Stays 0 in modes that take no address, so any address cycle there is a protocol error.
    u32 need = 0;
    switch (d.mode) {
    case Mode::ReadAddr:
    case Mode::ProgAddr:
        need = m_colCycles + m_rowCycles;
        break;
    case Mode::EraseAddr:
        need = m_rowCycles;
        break;
    case Mode::IdAddr:
        need = 1;
        break;
    default:
        break;
    }
    // Also catches surplus cycles. With three row cycles, a fourth one after an erase set-up is
    // counted and dropped, and the erase can still be confirmed.
    if (d.addrCount >= need) {
        ++m_stats.protocolErrors;
        return;
    }
    if (d.mode == Mode::ReadAddr && d.addrCount == 0)
        d.out = Out::None;  // a new read set-up: no output until the page is loaded
    d.addr[d.addrCount++] = value;
    if (d.addrCount == need)
        addressComplete(d);
}

NandDevice::Position NandDevice::position(size_t die) const
{
    const Die& d = m_dies.at(die);
    Position p;
    // The target is that of the last decoded address. For an OTP page, block holds the area index
    // instead of a block number, and array is false.
    p.array = d.target.kind == Kind::Array;
    p.block = d.target.block;
    p.page = d.target.page;
    p.column = d.col;
    // Page-register reads a poller answered from a hold have moved the column on, though the
    // die is told only at its next cycle.
    foldHeld();
    if (&d == m_single && m_heldAdvance != 0 && d.col < m_pageItems)
        p.column = static_cast<u32>(std::min<u64>(d.col + m_heldAdvance, m_pageItems));
    return p;
}

NandDevice::Target NandDevice::decode(const Die& d, bool withColumn) const
{
    // Low bytes come first. With two column and three row cycles, 10h 08h 41h 01h 00h gives column
    // 0x0810 = 2064 and row 0x141 = 321, which at 64 pages per block is block 5, page 1.
    Target t;
    u32 i = 0;
    if (withColumn) {
        t.column = d.addr[0];
        if (m_colCycles == 2)
            t.column |= static_cast<u32>(d.addr[1]) << 8;
        i = m_colCycles;
    }
    u32 row = 0;
    for (u32 k = 0; k < m_rowCycles; ++k)
        row |= static_cast<u32>(d.addr[i + k]) << (8 * k);
    const u32 ppb = m_config.pagesPerBlock;

    // In OTP mode the main array is out of reach. An area at block 0, page 2 with 10 pages takes
    // rows 2 to 11, so row 5 is its page 3. The first area of the group that holds the row wins.
    if (d.otpGroup >= 0) {
        for (size_t a = 0; a < m_config.otp.size(); ++a) {
            if (m_otpGroup[a] != d.otpGroup)
                continue;
            const NandOtpArea& area = m_config.otp[a];
            const u64 first = static_cast<u64>(area.block) * ppb + area.page;
            if (row >= first && row < first + area.pages) {
                t.kind = Kind::Otp;
                t.block = static_cast<u32>(a);
                t.page = static_cast<u32>(row - first);
                return t;
            }
        }
        return t;
    }

    // With relative numbering a die that starts at block 2048 maps its block 3 to 2051. The range
    // check below keeps a die from reaching blocks of another one.
    const u64 block = (m_config.dieRelativeBlocks ? d.cfg.firstBlock : 0u) + static_cast<u64>(row / ppb);
    if (block < d.cfg.firstBlock || block > d.cfg.lastBlock)
        return t;
    t.kind = Kind::Array;
    t.block = static_cast<u32>(block);
    t.page = row % ppb;
    return t;
}

void NandDevice::addressComplete(Die& d)
{
    switch (d.mode) {
    case Mode::IdAddr:
        d.mode = Mode::Idle;
        d.out = Out::Id;
        d.idIndex = 0;
        // Only address 00h yields the codes; after any other address the reads give 0xFFFF.
        d.idValid = d.addr[0] == 0x00;
        d.idWrong = false;
        if (d.idValid && m_wrongId) {
            // Decided once per ID read, so one read never mixes true and wrong codes. With a count
            // of 2, two valid ID reads are true and the third is wrong.
            if (m_wrongIdAfter > 0) {
                --m_wrongIdAfter;
            } else {
                d.idWrong = true;
                ++m_faults.wrongIds;
            }
        }
        return;
    case Mode::ReadAddr:
        d.target = decode(d, true);
        // With 512 main items, column 3 of a spare read becomes 515.
        if (d.spareRead)
            d.target.column += m_config.mainItems;
        if (d.otpGroup >= 0)
            d.readConfirm = otpArea(d).readConfirm;
        else
            d.readConfirm = m_config.twoCycleRead ? CMD_READ_CONFIRM : -1;
        // A negative confirm means none is expected, and the load starts with the last address
        // cycle.
        if (d.readConfirm < 0)
            startRead(d);
        return;
    case Mode::ProgAddr:
        d.target = decode(d, true);
        // The first data item lands at the addressed column.
        d.col = d.target.column;
        d.progConfirm = CMD_PROGRAM_CONFIRM;
        d.mode = Mode::ProgData;
        if (d.otpGroup < 0)
            return;
        if (otpArea(d).progConfirm >= 0) {
            d.progConfirm = otpArea(d).progConfirm;
            return;
        }
        // OTP without a program confirm: the items go into the area as they arrive. Refused
        // (fail, items dropped) when protected or when the row is no OTP page.
        ++m_stats.programs;
        d.mode = Mode::ProgDirect;
        d.direct = nullptr;
        d.fail = false;
        if (!m_wpHigh) {
            d.fail = true;
            ++m_stats.protectRefusals;
        } else if (d.target.kind != Kind::Otp) {
            d.fail = true;
            ++m_stats.addressErrors;
        } else {
            d.direct = otpPage(static_cast<size_t>(&d - m_dies.data()), d.target.block, d.target.page);
        }
        return;
    case Mode::EraseAddr:
        d.target = decode(d, false);
        return;
    default:
        return;
    }
}

// --- Operations

void NandDevice::startRead(Die& d)
{
    ++m_stats.pageReads;
    d.mode = Mode::Idle;
    d.out = Out::Data;
    d.col = d.target.column;
    u16* reg = d.reg.data();
    switch (d.target.kind) {
    case Kind::Array: {
        // The register holds the new page before the busy time has passed; dieRead and dieReadSlow
        // keep it from the bus until then.
        loadPage(d.target.block, d.target.page, reg);
        // Flips go into the register only. The stored page stays intact, and readPage does not
        // show them. The counter rises by one per affected item, even if several of its bits flip.
        const auto f = m_flips.find(pageKey(d.target.block, d.target.page));
        if (f != m_flips.end())
            for (const Mark& m : f->second) {
                reg[m.item] ^= m.value;
                ++m_faults.bitFlips;
            }
        break;
    }
    case Kind::Otp: {
        const u16* src = otpPage(static_cast<size_t>(&d - m_dies.data()), d.target.block, d.target.page);
        std::copy(src, src + m_pageItems, reg);
        break;
    }
    case Kind::None:
        // A row outside the die reads as erased but still takes the full read time.
        itemops::fill(d.reg.data(), m_pageItems, m_itemMask);
        ++m_stats.addressErrors;
        break;
    }
    startBusy(d, m_config.timing.tR);
}

// The start of a program or erase confirm, counted in `confirms`: the die goes idle with no output.
// A write-protected device refuses it (failed, no busy time): answers false then.
bool NandDevice::beginChange(Die& d, u64& confirms)
{
    ++confirms;
    d.mode = Mode::Idle;
    d.out = Out::None;
    d.fail = !m_wpHigh;
    if (d.fail)
        ++m_stats.protectRefusals;
    return !d.fail;
}

// Whether a program or erase of the block fails: worn out, or injected (counted in `injectedFails`).
bool NandDevice::changeFails(u32 block, bool injected, u64& injectedFails)
{
    // Wear takes precedence, so a failure is counted under one cause only.
    const bool worn = wornOut(block);
    if (worn)
        ++m_faults.wornOutFails;
    else if (injected)
        ++injectedFails;
    return worn || injected;
}

void NandDevice::confirmProgram(Die& d)
{
    if (!beginChange(d, m_stats.programs))
        return;
    switch (d.target.kind) {
    case Kind::None:
        d.fail = true;
        ++m_stats.addressErrors;
        // An address error leaves without busy time, as a write-protect refusal does.
        return;
    case Kind::Otp: {
        u16* dst = otpPage(static_cast<size_t>(&d - m_dies.data()), d.target.block, d.target.page);
        for (u32 i = 0; i < m_pageItems; ++i)
            dst[i] &= d.reg[i];
        break;
    }
    case Kind::Array: {
        // The injected entry is not used up: the page fails on each program until clearFaults.
        d.fail = changeFails(d.target.block, m_failPrograms.count(pageKey(d.target.block, d.target.page)) != 0,
                             m_faults.programFails);
        programArray(d.target.block, d.target.page, d.reg, d.fail, true);
        break;
    }
    }
    startBusy(d, m_config.timing.tPROG);
}

void NandDevice::confirmErase(Die& d)
{
    if (!beginChange(d, m_stats.erases))
        return;
    if (d.target.kind != Kind::Array) {
        // Outside the die, and every erase in OTP mode.
        d.fail = true;
        ++m_stats.addressErrors;
        return;
    }
    const u32 block = d.target.block;
    d.fail = changeFails(block, m_failErases.count(block) != 0, m_faults.eraseFails);
    eraseArray(block, d.fail);
    // Failed erases do not count, so a worn-out block keeps the count at which it began to fail.
    if (!d.fail)
        ++m_eraseCounts[block];
    startBusy(d, m_config.timing.tBERS);
}

void NandDevice::programArray(u32 block, u32 page, const std::vector<u16>& data, bool failing, bool counted)
{
    // ANDs the data into the stored page. The caller checks the range, and data may be shorter
    // than a page.
    u32* programs = nullptr;
    u16* items = pageForWrite(block, page, &programs);
    const size_t n = std::min<size_t>(data.size(), m_pageItems);
    size_t end = n;
    if (failing) {
        // The program stops short: the last item it would change keeps its old value.
        end = 0;
        // Searches backwards for the last item that would lose a bit. With FF FF FF FF stored and
        // 12 34 56 FF to program, that is item 2: items 0 and 1 are written and item 2 stays FF.
        // If nothing would change, end stays 0.
        for (size_t i = n; i-- > 0;)
            if ((items[i] & data[i]) != items[i]) {
                end = i;
                break;
            }
    }
    itemops::andInto(items, data.data(), static_cast<u32>(end), m_itemMask);
    if (counted)
        ++*programs;
}

void NandDevice::eraseArray(u32 block, bool failing)
{
    const u32 ppb = m_config.pagesPerBlock;
    if (!failing) {
        // An erased page is one that is not stored, so dropping the pages is the whole erase.
        dropPages(block, 0, ppb);
        return;
    }
    // A failed erase reaches only the first half of the block and leaves a cell programmed in
    // the first page it misses, so the block never reads blank.
    const u32 half = ppb / 2;
    dropPages(block, 0, half);
    u32* programs = nullptr;
    pageForWrite(block, half, &programs)[0] = 0x0000;
}

u16* NandDevice::pageForWrite(u32 block, u32 page, u32** programs)
{
    // Creates the block and page storage on first use. The returned pointers belong to the block's
    // store and are valid until dropPages removes the page.
    std::unique_ptr<BlockStore>& b = m_blocks[block];
    if (!b) {
        b = std::make_unique<BlockStore>();
        b->pages.resize(m_config.pagesPerBlock);
        b->programs.assign(m_config.pagesPerBlock, 0);
        ++m_storedBlocks;
    }
    std::unique_ptr<u16[]>& items = b->pages[page];
    if (!items) {
        items.reset(new u16[m_pageItems]);
        // The new array is uninitialised, so it must be filled before it can stand for an erased
        // page.
        itemops::fill(items.get(), m_pageItems, m_itemMask);
        ++b->stored;
        ++m_storedPages;
    }
    *programs = &b->programs[page];
    return items.get();
}

void NandDevice::dropPages(u32 block, u32 first, u32 count)
{
    std::unique_ptr<BlockStore>& b = m_blocks[block];
    if (!b)
        return;
    for (u32 p = first; p < first + count; ++p) {
        // A page that is not stored has a program count of 0 already, because counting goes
        // through pageForWrite, which stores the page.
        if (!b->pages[p])
            continue;
        b->pages[p].reset();
        b->programs[p] = 0;
        --b->stored;
        --m_storedPages;
    }
    // Frees the block's store with its last page, which keeps a mostly blank device small.
    if (b->stored == 0) {
        b.reset();
        --m_storedBlocks;
    }
}

void NandDevice::loadPage(u32 block, u32 page, u16* out) const
{
    const u16* items = storedPage(block, page);
    if (items != nullptr)
        std::copy(items, items + m_pageItems, out);
    else
        itemops::fill(out, m_pageItems, m_itemMask);
    // Applied on each load and not stored, so factory marks survive every erase and program.
    applyMarks(pageKey(block, page), out);
}

bool NandDevice::wornOut(u32 block) const
{
    const auto it = m_wearLimit.find(block);
    return it != m_wearLimit.end() && m_eraseCounts[block] >= it->second;
}

const NandOtpArea& NandDevice::otpArea(const Die& d) const
{
    // A row outside every area of the entry sequence takes the confirms of its first area.
    return m_config.otp[d.target.kind == Kind::Otp ? d.target.block : static_cast<u32>(d.otpGroup)];
}

u16* NandDevice::otpPage(size_t die, size_t area, u32 page)
{
    return m_otp[die][area].data() + static_cast<size_t>(page) * m_pageItems;
}

void NandDevice::applyMarks(u32 key, u16* items) const
{
    const auto it = m_marks.find(key);
    if (it == m_marks.end())
        return;
    for (const Mark& m : it->second)
        items[m.item] &= m.value;
}

// --- Direct storage access

void NandDevice::checkPage(u32 block, u32 page) const
{
    if (block >= m_config.blocks || page >= m_config.pagesPerBlock)
        throw std::out_of_range("NandDevice: block " + std::to_string(block) + " page " + std::to_string(page) +
                                " outside the device");
}

std::vector<u16> NandDevice::readPage(u32 block, u32 page) const
{
    checkPage(block, page);
    std::vector<u16> items(m_pageItems);
    loadPage(block, page, items.data());
    return items;
}

void NandDevice::setPage(u32 block, u32 page, const std::vector<u16>& items)
{
    checkPage(block, page);
    if (items.size() > m_pageItems)
        throw std::invalid_argument("NandDevice: more items than a page holds");
    u32* programs = nullptr;
    // Replaces the page outright, so bits can go from 0 back to 1, unlike in writePage. Items
    // beyond the given ones become erased, and the program count does not change.
    u16* stored = pageForWrite(block, page, &programs);
    for (u32 i = 0; i < m_pageItems; ++i)
        stored[i] = i < items.size() ? static_cast<u16>(items[i] & m_itemMask) : m_itemMask;
}

void NandDevice::writePage(u32 block, u32 page, const std::vector<u16>& items)
{
    checkPage(block, page);
    if (items.size() > m_pageItems)
        throw std::invalid_argument("NandDevice: more items than a page holds");
    // Programs like the bus does, by clearing bits, but without write protection, injected faults,
    // busy time or counting.
    programArray(block, page, items, false, false);
}

std::vector<u16> NandDevice::readBlock(u32 block) const
{
    checkPage(block, 0);
    std::vector<u16> out(static_cast<size_t>(m_config.pagesPerBlock) * m_pageItems);
    for (u32 p = 0; p < m_config.pagesPerBlock; ++p)
        loadPage(block, p, out.data() + static_cast<size_t>(p) * m_pageItems);
    return out;
}

bool NandDevice::isErased(u32 block) const
{
    checkPage(block, 0);
    std::vector<u16> page(m_pageItems);
    for (u32 p = 0; p < m_config.pagesPerBlock; ++p) {
        // A page not stored and without marks reads erased: no need to load it.
        if (storedPage(block, p) == nullptr && m_marks.find(pageKey(block, p)) == m_marks.end())
            continue;
        // A stored page may still hold nothing but erased items, so its contents decide.
        loadPage(block, p, page.data());
        if (std::any_of(page.begin(), page.end(), [this](u16 v) { return v != m_itemMask; }))
            return false;
    }
    return true;
}

void NandDevice::eraseBlock(u32 block)
{
    checkPage(block, 0);
    eraseArray(block, false);
}

u32 NandDevice::programCount(u32 block, u32 page) const
{
    checkPage(block, page);
    const BlockStore* b = m_blocks[block].get();
    // Counts bus programs since the page was last dropped by an erase, failed programs included. A
    // block without a store has none.
    return b != nullptr ? b->programs[page] : 0;
}

u32 NandDevice::eraseCount(u32 block) const
{
    checkPage(block, 0);
    return m_eraseCounts[block];
}

std::vector<u16> NandDevice::readOtpPage(size_t die, size_t area, u32 page) const
{
    if (die >= m_dies.size() || area >= m_config.otp.size() || page >= m_config.otp[area].pages)
        throw std::out_of_range("NandDevice: no such OTP page");
    const u16* src = m_otp[die][area].data() + static_cast<size_t>(page) * m_pageItems;
    return std::vector<u16>(src, src + m_pageItems);
}

void NandDevice::setOtpPage(size_t die, size_t area, u32 page, const std::vector<u16>& items)
{
    if (die >= m_dies.size() || area >= m_config.otp.size() || page >= m_config.otp[area].pages)
        throw std::out_of_range("NandDevice: no such OTP page");
    if (items.size() > m_pageItems)
        throw std::invalid_argument("NandDevice: more items than a page holds");
    u16* dst = otpPage(die, area, page);
    for (u32 i = 0; i < m_pageItems; ++i)
        dst[i] = i < items.size() ? static_cast<u16>(items[i] & m_itemMask) : m_itemMask;
}

// --- Factory bad blocks

void NandDevice::setFactoryBad(u32 block, u16 value, const std::vector<u32>& pages, u32 spareItem)
{
    if (spareItem >= m_config.spareItems)
        throw std::out_of_range("NandDevice: mark item outside the spare area");
    // All pages are checked before the first mark is set, so a bad page number throws without
    // leaving half the marks behind.
    for (u32 page : pages)
        checkPage(block, page);
    const u32 item = m_config.mainItems + spareItem;
    for (u32 page : pages) {
        std::vector<Mark>& marks = m_marks[pageKey(block, page)];
        const auto same = std::find_if(marks.begin(), marks.end(), [item](const Mark& m) { return m.item == item; });
        const u16 v = static_cast<u16>(value & m_itemMask);
        // A second mark on the same item replaces the first, whereas addReadFlip merges its bits.
        if (same != marks.end())
            same->value = v;
        else
            marks.push_back({item, v});
    }
}

void NandDevice::clearFactoryBad(u32 block)
{
    checkPage(block, 0);
    // The keys of a block's pages form one run: with 64 pages, block 5 owns keys 320 to 383.
    const u32 first = block * m_config.pagesPerBlock;
    m_marks.erase(m_marks.lower_bound(first), m_marks.lower_bound(first + m_config.pagesPerBlock));
}

bool NandDevice::isFactoryBad(u32 block) const
{
    checkPage(block, 0);
    const u32 first = block * m_config.pagesPerBlock;
    const auto it = m_marks.lower_bound(first);
    return it != m_marks.end() && it->first < first + m_config.pagesPerBlock;
}

std::vector<u32> NandDevice::factoryBadBlocks() const
{
    std::vector<u32> blocks;
    for (const auto& [key, marks] : m_marks) {
        const u32 block = key / m_config.pagesPerBlock;
        // The map yields its keys in ascending order, so comparing with the last entry is enough
        // to list each block once.
        if (blocks.empty() || blocks.back() != block)
            blocks.push_back(block);
    }
    return blocks;
}

// --- Injected faults

void NandDevice::failProgram(u32 block, u32 page)
{
    checkPage(block, page);
    m_failPrograms.insert(pageKey(block, page));
}

void NandDevice::failErase(u32 block)
{
    checkPage(block, 0);
    m_failErases.insert(block);
}

void NandDevice::wearOut(u32 block, u32 goodErases)
{
    checkPage(block, 0);
    // Relative to the present count: at 10 erases with goodErases = 3 the limit is 13, so three
    // more erases succeed. After that both erases and programs of the block fail.
    m_wearLimit[block] = m_eraseCounts[block] + goodErases;
}

void NandDevice::setStuckBusy(u32 afterOperations)
{
    touch();
    m_stuckArmed = true;
    // With 5 operations behind it and a value of 2, the limit is 7: two more operations finish
    // normally and the next one stays busy.
    m_stuckFrom = m_busyOps + afterOperations;
}

void NandDevice::setWrongId(u16 mfrCode, u16 devCode, u32 afterIdReads)
{
    touch();
    m_wrongId = true;
    m_wrongIdAfter = afterIdReads;
    m_wrongMfr = mfrCode;
    m_wrongDev = devCode;
}

void NandDevice::setAbsent(bool absent)
{
    touch();
    m_absent = absent;
    updateSelection();
}

void NandDevice::addReadFlip(u32 block, u32 page, u32 item, u32 bit)
{
    checkPage(block, page);
    if (item >= m_pageItems || bit >= m_config.dataWidth)
        throw std::out_of_range("NandDevice: flip outside the page");
    std::vector<Mark>& flips = m_flips[pageKey(block, page)];
    const u16 mask = static_cast<u16>(1u << bit);
    const auto same = std::find_if(flips.begin(), flips.end(), [item](const Mark& m) { return m.item == item; });
    // The mask is XORed into the item on reads. OR keeps a bit that is added twice flipped, where
    // XOR would cancel it.
    if (same != flips.end())
        same->value |= mask;
    else
        flips.push_back({item, mask});
}

void NandDevice::clearFaults()
{
    m_failPrograms.clear();
    m_failErases.clear();
    m_wearLimit.clear();
    m_flips.clear();
    // Disarms the fault for later operations. A die already stuck keeps its ready time until a
    // reset or power-on.
    m_stuckArmed = false;
    m_wrongId = false;
    m_wrongIdAfter = 0;
    for (Die& d : m_dies)
        d.idWrong = false;
    // Goes through the setter so that the cached selection is recomputed. Factory bad marks are
    // not faults and stay.
    setAbsent(false);
}

// --- Trace

void NandDevice::record(CycleKind kind, u16 value)
{
    if (m_ring.empty())
        return;
    m_ring[m_ringNext] = {kind, value};
    // m_ringNext is the next slot to write and, once the ring is full, also the oldest entry.
    if (++m_ringNext == m_ring.size()) {
        m_ringNext = 0;
        m_ringFull = true;
    }
}

std::vector<NandDevice::Cycle> NandDevice::traceLog() const
{
    std::vector<Cycle> out;
    // Oldest first: with capacity 4 and cycles 1 to 6 the ring holds 5 6 3 4 and the next slot is
    // 2, so this adds 3 4 and the line below adds 5 6.
    if (m_ringFull)
        out.insert(out.end(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ringNext), m_ring.end());
    out.insert(out.end(), m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ringNext));
    return out;
}

void NandDevice::clearTrace()
{
    // Old entries may stay in the ring, since traceLog reads nothing at or beyond m_ringNext until
    // the ring is full again.
    m_ringNext = 0;
    m_ringFull = false;
}

}  // namespace sim
