/*
 * Answers the calls an algorithm makes to its host from in-memory tables: settings, supplies,
 * pins, memory, block flags, image data and errors. Setter methods preset the answers, and many
 * calls leave a trace line, log entry or counter, or notify observers, so that a run can be
 * inspected afterwards. Socket state also reaches the bus: changes to m_run, m_failed and m_out
 * are followed by a write of the active sockets to register 6. A run begins with setRunSockets or
 * prepareRun, which clear the failed and taken-out sockets of the run before. Delays advance the
 * clock kept by the cpu module.
 */
#include "sim/Host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"

namespace sim {

namespace {

// The aligned operator new in MemAlloc and the deletes in MemFree and the destructor must all use
// this same value, since mismatched alignment is undefined behaviour.
constexpr std::align_val_t kAllocAlign{16};
// Fresh host memory is filled with this byte, so code that reads memory it never wrote sees
// garbage rather than convenient zeros.
constexpr u8 kAllocFill = 0xCD;
// SFStringGet copies at most this many characters (the caller's buffer holds one more, the NUL).
constexpr size_t kTextFeatureMax = 256;

std::string pointerText(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

Host::Host() : m_staging(STAGING_BYTES, 0)
{
    setBlockCount(DEFAULT_BLOCK_COUNT);
}

// Releases the blocks the algorithm never freed; MemFree removes its entries from m_allocs, so
// nothing is deleted twice.
Host::~Host()
{
    for (auto& a : m_allocs)
        ::operator delete(a.first, kAllocAlign);
}

// ---- Special features and job parameters

void Host::setFeature(const std::string& key, u32 value)
{
    m_features[key] = value;
}

void Host::setTextFeature(const std::string& key, const std::string& text)
{
    m_textFeatures[key] = text;
}

void Host::clearFeature(const std::string& key)
{
    m_features.erase(key);
    m_textFeatures.erase(key);
}

void Host::setParamText(int n, const std::string& text)
{
    m_paramTexts[n] = text;
}

void Host::setParamValue(int n, int value)
{
    m_paramValues[n] = value;
}

// Runs before the lookup, so keys that are not set are recorded too. m_askedSettings keeps the
// order of first asking without repeats; one key asked both as a value and as text gives two
// entries.
void Host::noteAsked(const char* key, bool text)
{
    m_askedKeys.insert(key);
    const std::pair<std::string, bool> asked(key, text);
    if (std::find(m_askedSettings.begin(), m_askedSettings.end(), asked) == m_askedSettings.end())
        m_askedSettings.push_back(asked);
}

bool Host::SFValueGet(const char* name, u32* value)
{
    if (!name)
        return false;
    noteAsked(name, false);
    const auto it = m_features.find(name);
    if (it == m_features.end())
        return false;
    // A null value pointer turns the call into a plain test for presence.
    if (value)
        *value = it->second;
    return true;
}

bool Host::SFStringGet(const char* key, char** text)
{
    if (!key)
        return false;
    noteAsked(key, true);
    const auto it = m_textFeatures.find(key);
    if (it == m_textFeatures.end())
        return false;
    if (!text)
        return true;
    // What *text holds on entry chooses the path, so the caller must set it to null or to a buffer
    // of 257 bytes. A 300-character text is cut to 256 characters, with the NUL at index 256.
    if (*text && !m_textPointsToOwnCopy) {
        const size_t n = std::min(it->second.size(), kTextFeatureMax);
        std::memcpy(*text, it->second.data(), n);
        (*text)[n] = '\0';
    } else {
        // No buffer given (or pointing chosen): the caller is pointed at the host's copy, valid
        // until the next call.
        m_textFeatureOut = it->second.substr(0, kTextFeatureMax);
        *text = m_textFeatureOut.data();
    }
    return true;
}

// The returned pointer leads into m_paramTextOut, which the next call replaces, so a caller that
// needs the text longer must copy it. An unset parameter reads as an empty string.
const char* Host::ParamTextGet(int n)
{
    const auto it = m_paramTexts.find(n);
    m_paramTextOut = it == m_paramTexts.end() ? std::string() : it->second;
    return m_paramTextOut.c_str();
}

int Host::ParamValueGet(int n)
{
    const auto it = m_paramValues.find(n);
    if (it != m_paramValues.end())
        return it->second;
    // Parameter 8 defaults to 1 when unset; the others default to 0.
    return n == 8 ? 1 : 0;
}

// ---- Log and trace

void Host::EvtLogWrite(const char* text)
{
    m_eventLog.emplace_back(text ? text : "");
}

void Host::addTrace(const char* fmt, ...)
{
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts an entry to 95 characters plus the NUL, so long arguments shorten the trace
    // line rather than overrun buf.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    m_trace.emplace_back(buf);
}

// ---- Supplies, pins, drivers, timing

int Host::supplySet(int n, u16 level, int apply)
{
    addTrace("Supply%dSet(%u,%d)", n, static_cast<unsigned>(level), apply);
    m_staged[static_cast<size_t>(n - 1)] = level;
    // Levels are only staged until a call with apply set, which then applies all three supplies
    // together. Supply1Set(500, 0) followed by Supply2Set(300, 1) puts both levels into m_applied
    // and calls the observers once.
    if (apply) {
        m_applied = m_staged;
        for (auto& f : m_supplyObservers)
            f(m_applied);
    }
    return 0;
}

int Host::Supply1Set(u16 level, int apply) { return supplySet(1, level, apply); }
int Host::Supply2Set(u16 level, int apply) { return supplySet(2, level, apply); }
int Host::Supply3Set(u16 level, int apply) { return supplySet(3, level, apply); }

u16 Host::stagedSupply(int n) const
{
    return n >= 1 && n <= 3 ? m_staged[static_cast<size_t>(n - 1)] : 0;
}

u16 Host::appliedSupply(int n) const
{
    return n >= 1 && n <= 3 ? m_applied[static_cast<size_t>(n - 1)] : 0;
}

void Host::PinLevelSet(PIN_NAME_E pin, PIN_LEVEL_E level, int arg3, int arg4)
{
    if (arg3 || arg4)
        addTrace("PinLevelSet(0x%02X,%u,%d,%d)", static_cast<unsigned>(pin), static_cast<unsigned>(level), arg3, arg4);
    else
        addTrace("PinLevelSet(0x%02X,%u)", static_cast<unsigned>(pin), static_cast<unsigned>(level));
    // Stored before the observers run, so an observer that calls pinLevel already sees the new
    // level.
    m_pinLevels[pin] = static_cast<int>(level);
    for (auto& f : m_pinObservers)
        f(pin, level);
}

// Returns -1 for a pin whose level has not been set, which keeps it distinct from a real level of
// 0.
int Host::pinLevel(PIN_NAME_E pin) const
{
    const auto it = m_pinLevels.find(pin);
    return it == m_pinLevels.end() ? -1 : it->second;
}

void Host::PinModeSet(PIN_NAME_E pin, int mode, int flag)
{
    addTrace("PinModeSet(0x%02X,%d,%d)", static_cast<unsigned>(pin), mode, flag);
}

void Host::DriversEnable(int on)
{
    addTrace("DriversEnable(%d)", on);
    m_drivers = on;
    for (auto& f : m_driversObservers)
        f(on);
}

void Host::IOSetup(int mode) { addTrace("IOSetup(%d)", mode); }
void Host::BusTimingSet(int timing) { addTrace("BusTimingSet(%d)", timing); }
void Host::ScanModeSet(int mode) { addTrace("ScanModeSet(%d)", mode); }

void Host::DelayUs(u32 us)
{
    addTrace("DelayUs(%u)", us);
    // Widened before multiplying: 5,000,000 us is 5,000,000,000 ns, more than 32 bits hold.
    cpu::advance_ns(static_cast<u64>(us) * 1000u);
}

void Host::DelayMs(u32 ms)
{
    addTrace("DelayMs(%u)", ms);
    cpu::advance_ns(static_cast<u64>(ms) * 1000000u);
}

void Host::setPinAvailable(PIN_NAME_E pin, bool available)
{
    if (available)
        m_unavailablePins.erase(pin);
    else
        m_unavailablePins.insert(pin);
}

int Host::IsPinAvailable(PIN_NAME_E pin)
{
    return m_unavailablePins.count(pin) ? 0 : 1;
}

// ---- Addresses

uintptr_t Host::HostAddrAGet() { return HOST_ADDR_A; }
busaddr_t Host::GangSktAddrGet() { return busmap::GANG_DATA_PORT; }
busaddr_t Host::CompareAddrGet() { return busmap::COMPARE_WORD; }
busaddr_t Host::BBMarkCompRegGet() { return busmap::COMPARE_MASK_WORD; }
busaddr_t Host::SingleSktAddrGet() { return busmap::SINGLE_DATA_PORT; }

// Answers 0 for an index that busmap does not know, so callers can test the result before using it
// as an address.
busaddr_t Host::RegAddrGet(int index)
{
    return busmap::regKnown(index) ? busmap::reg(index) : 0;
}

// ---- Sockets

int Host::socketIndex(int displayed)
{
    // Displayed numbers run opposite to the internal indexes: with four sockets, displayed 1 is
    // index 3 and displayed 4 is index 0. Anything out of range gives -1, which callers must check
    // before shifting by it.
    return displayed >= 1 && displayed <= NUM_SOCKETS ? NUM_SOCKETS - displayed : -1;
}

// Replaces only the socket field of register 6 and writes the other bits back as read. Call it
// after changing m_run, m_failed or m_out, or the register keeps showing the old set of active
// sockets.
void Host::writeSocketRegister()
{
    const busaddr_t r6 = busmap::reg(6);
    const u16 old = bus::rd16(r6);
    bus::wr16(r6, static_cast<u16>((old & ~REG6_SOCKET_BITS) | (activeSockets() << REG6_SOCKET_SHIFT)));
}

void Host::setRunSockets(u8 mask)
{
    m_run = mask & 0xF;
    prepareRun();
}

void Host::prepareRun()
{
    m_failed = 0;
    m_out = 0;
    writeSocketRegister();
}

// Records a failure for the sockets that are in the run and have not failed before, then tells the
// caller whether to go on. With m_run 0xF and m_failed 0x1, a mask of 0x13 leaves hit at 0x2, so
// only socket 1 gets a report. m_out is not consulted, so a socket that was taken out can still be
// reported as failed.
bool Host::DUTFailReport(AlgorithmTypes::DEV_OP_E op, u8 socketMask, u32 address, u16 data)
{
    // Masks may carry state-machine bits 4-7 or name sockets that are out of the run already.
    const u8 hit = static_cast<u8>(socketMask & 0xF & m_run & ~m_failed);
    if (hit == 0) {
        ++m_emptyFailReports;
    } else {
        for (int s = 0; s < NUM_SOCKETS; ++s) {
            if (!(hit & (1u << s)))
                continue;
            m_failReports.push_back(FailReport{op, s, address, data});
            // The observer runs before m_failed is updated, so SocketStateGet called from it does
            // not yet show this failure.
            if (m_failObserver)
                m_failObserver(m_failReports.back());
        }
        m_failed |= hit;
        writeSocketRegister();
    }
    // Worked out after the new failures are entered, so it turns false when the last active socket
    // fails. Scripted answers override it one per call, and once they are used up the computed
    // answer applies again.
    bool answer = activeSockets() != 0;
    if (m_failAnswersUsed < m_failAnswers.size())
        answer = m_failAnswers[m_failAnswersUsed++];
    // Logs the mask as passed in, not the filtered hit, and does so for calls that hit nothing as
    // well.
    m_failCalls.push_back(FailCall{op, socketMask, address, data, answer});
    return answer;
}

void Host::scriptFailAnswers(std::vector<bool> answers)
{
    m_failAnswers = std::move(answers);
    m_failAnswersUsed = 0;
}

// Handles only the two states that move a socket out of the run or back in; other states return
// without touching the register. It leaves m_failed alone, so setting a failed socket active does
// not undo the failure.
void Host::SocketStateSet(int state, int socket)
{
    const int s = socketIndex(socket);
    if (s < 0)
        return;
    const u8 bit = static_cast<u8>(1u << s);
    if (state == SOCKET_TAKEN_OUT)
        m_out |= bit;
    else if (state == SOCKET_ACTIVE)
        m_out &= static_cast<u8>(~bit);
    else
        return;
    writeSocketRegister();
}

int Host::SocketStateGet(u16 socket)
{
    const int s = socketIndex(socket);
    if (s < 0)
        return SOCKET_NOT_IN_RUN;
    const u8 bit = static_cast<u8>(1u << s);
    // The tests go by precedence: not in the run, then failed, then taken out. A socket that was
    // taken out and has also failed reads as failed.
    if (!(m_run & bit))
        return SOCKET_NOT_IN_RUN;
    if (m_failed & bit)
        return SOCKET_FAILED;
    if (m_out & bit)
        return SOCKET_TAKEN_OUT;
    return SOCKET_ACTIVE;
}

// ---- Block flags

void Host::setBlockCount(u32 n)
{
    // Resizing also sets every flag of both kinds back to 1, so earlier SetBlockFlag changes are
    // lost.
    for (auto& flags : m_blockFlags)
        flags.assign(n, 1);
}

void Host::setAllBlockFlags(int kind, int on)
{
    if (kind == 0 || kind == 1)
        m_blockFlags[static_cast<size_t>(kind)].assign(blockCount(), on);
}

int Host::GetBlockFlag(int kind, u32 block)
{
    // The observer sees each query, including those with an unknown kind or a block past the end.
    // Both of these answer 0, the same as a cleared flag.
    if (m_blockObserver)
        m_blockObserver(kind, block);
    if (kind != 0 && kind != 1)
        return 0;
    const auto& flags = m_blockFlags[static_cast<size_t>(kind)];
    return block < flags.size() ? flags[block] : 0;
}

void Host::SetBlockFlag(int kind, u32 block, int on)
{
    // Logged before the range checks, so the log also shows calls that change no flag.
    m_flagLog.push_back(BlockFlagSet{kind, block, on});
    if (kind != 0 && kind != 1)
        return;
    auto& flags = m_blockFlags[static_cast<size_t>(kind)];
    if (block < flags.size())
        flags[block] = on;
}

void Host::BlockFlagsCommit()
{
    ++m_commits;
    // Stores the log length at the commit: a value of 3 means that entries 0 to 2 came before it.
    m_commitPositions.push_back(m_flagLog.size());
}

void Host::clearFlagLog()
{
    m_flagLog.clear();
    // The positions index m_flagLog, so they must be cleared with it; the m_commits total is kept.
    m_commitPositions.clear();
}

// ---- Memory

void Host::failAllocs(u32 after, u32 count)
{
    m_allocFailAfter = after;
    m_allocFailCount = count;
}

u64 Host::outstandingBytes() const
{
    u64 n = 0;
    for (const auto& a : m_allocs)
        n += a.second;
    return n;
}

void* Host::MemAlloc(u32 size)
{
    // The countdown runs only while failures are pending. After failAllocs(2, 1) two requests pass
    // through here, the third returns null, and later ones go on as usual.
    if (m_allocFailCount) {
        if (m_allocFailAfter) {
            --m_allocFailAfter;
        } else {
            --m_allocFailCount;
            ++m_failedAllocs;
            return nullptr;
        }
    }
    // The limit applies to a single request, not to the total outstanding; a request of exactly
    // m_memLimit bytes is allowed.
    if (size > m_memLimit) {
        ++m_failedAllocs;
        return nullptr;
    }
    // A zero-byte request still gets a distinct block, so it can be freed like any other.
    const size_t bytes = size ? size : 1;
    void* p = ::operator new(bytes, kAllocAlign, std::nothrow);
    if (!p) {
        ++m_failedAllocs;
        return nullptr;
    }
    std::memset(p, kAllocFill, bytes);
    // Keeps the requested size, so a zero-byte block adds nothing to outstandingBytes although one
    // byte was allocated.
    m_allocs[p] = size;
    // The allocator may hand out an address that was freed earlier; it is live again and must
    // leave the freed set.
    m_freed.erase(p);
    return p;
}

void Host::MemFree(void* p)
{
    if (!p) {
        ++m_nullFrees;
        return;
    }
    const auto it = m_allocs.find(p);
    if (it == m_allocs.end()) {
        // A pointer that is not a live block is recorded as an error and not passed to operator
        // delete. m_freed serves only to tell a repeated free from a pointer that never came from
        // MemAlloc.
        m_memErrors.push_back((m_freed.count(p) ? "MemFree of freed pointer " : "MemFree of unknown pointer ") +
                              pointerText(p));
        return;
    }
    m_allocs.erase(it);
    m_freed.insert(p);
    ::operator delete(p, kAllocAlign);
}

// ---- Abort, operation code, errors

void Host::abortAtPoll(u32 k)
{
    // Counts from the polls already made: with m_polls at 10 and k = 3 the target is 13, so the
    // third poll from now reports the abort. A k of 0 is treated as 1.
    m_abortAt = m_polls + (k ? k : 1);
}

int Host::SysEventPoll()
{
    ++m_polls;
    // Once the target is reached, later polls keep returning 1; m_abortAt of 0 means no abort is
    // set.
    return m_abortAt && m_polls >= m_abortAt ? 1 : 0;
}

// Hands out the member itself, so a caller can change the operation code through the pointer as
// well as read it.
int* Host::CurrentOpGet()
{
    return &m_currentOp;
}

void Host::ErrorRaise(u32 code, u16 line, const char* file, const char* text)
{
    // Recorded before any throw, so the error stays in the list even if the exception is caught
    // elsewhere. The last field tells a null text from an empty one.
    m_errors.push_back(RaisedError{code, line, file ? file : "", text ? text : "", text != nullptr});
    if (m_errorRaiseReturns)
        return;
    // Control does not come back to the caller from here, unless m_errorRaiseReturns was set and
    // the method has already returned.
    throw AlgErrorRaised(code, line, file, text);
}

// ---- Image

void Host::ImageBufPtrGet(u8** buffer)
{
    if (buffer)
        *buffer = m_staging.data();
}

// Returns length on success and 0 when the request is refused; there are no partial reads.
u32 Host::ImageBufGet(u32 offset, u8** buffer, u32 length)
{
    if (!buffer || length == 0)
        return 0;
    // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 plus length 0x20 would
    // become 0x10 and pass the check.
    if (static_cast<u64>(offset) + length > m_image.size())
        return 0;
    // A destination inside the staging buffer gets no more than the buffer holds from there.
    const uintptr_t at = reinterpret_cast<uintptr_t>(*buffer);
    const uintptr_t staging = reinterpret_cast<uintptr_t>(m_staging.data());
    if (*buffer && at >= staging && at < staging + m_staging.size() && length > staging + m_staging.size() - at)
        return 0;
    // With a null *buffer, or with pointing chosen, nothing is copied and the caller gets a
    // pointer into m_image, so writes through it change the image.
    if (*buffer && !m_imageBufPointsToOwnCopy)
        std::memcpy(*buffer, m_image.data() + offset, length);
    else
        *buffer = m_image.data() + offset;
    return length;
}

// Splits a sector range into consecutive windows, the last one possibly shorter. Ten sectors from
// sector 4 with four per window give windows starting at sectors 4, 8 and 12 that hold 4, 4 and 2
// sectors.
std::vector<ImageWindow> Host::windows(u32 firstSector, u32 numSectors, u32 sectorBytes, u32 sectorsPerWindow)
{
    std::vector<ImageWindow> out;
    if (numSectors == 0 || sectorBytes == 0)
        return out;
    const u64 end = (static_cast<u64>(firstSector) + numSectors) * sectorBytes;
    // Keeping the end within 4 GiB also ensures that the 32-bit product first * sectorBytes below
    // cannot overflow.
    if (end > m_image.size() || end > 0xFFFFFFFFull + 1)
        throw std::out_of_range("image windows leave the image");
    // Zero sectors per window means one window for the whole range; it would otherwise leave the
    // loop without progress.
    const u32 step = sectorsPerWindow ? sectorsPerWindow : numSectors;
    for (u32 done = 0; done < numSectors; done += step) {
        const u32 first = firstSector + done;
        const u32 n = std::min(step, numSectors - done);
        const u32 offset = first * sectorBytes;
        u8* start = m_image.data() + offset;
        // The second pointer is the window's last byte, not one past it: two 2048-byte sectors end
        // at start + 4095.
        out.push_back(ImageWindow{start, start + static_cast<size_t>(n) * sectorBytes - 1, offset, first, n});
    }
    return out;
}

}  // namespace sim
