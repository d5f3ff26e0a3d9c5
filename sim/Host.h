// The programmer firmware's side of the host interface: the object the load module calls for
// supplies, pins, sockets, block selection, settings, memory, the event log, errors and image
// data. Everything the module does through it is recorded for the run driver and the tests.
//
// Calls arrive one at a time (from the run driver's thread, or from the module process while the
// driver waits for it); the host does no locking of its own.
//
// Call trace: the supply, pin, driver, I/O set-up, bus timing, scan mode and delay calls append
// one line each to trace(), in call order, formatted as
//     Supply1Set(190,0)      Supply2Set(level,apply)    Supply3Set(level,apply)   (decimal)
//     PinLevelSet(0x0C,1)    pin as 0x%02X, level decimal; when arg3 or arg4 is nonzero they
//                            follow as PinLevelSet(0x0C,1,arg3,arg4)
//     PinModeSet(0xBC,1,0)   pin as 0x%02X, mode and flag decimal
//     DriversEnable(1)       IOSetup(16)   BusTimingSet(0)   ScanModeSet(1)
//     DelayUs(50000)         DelayMs(5)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "include/FlashProgAPI.h"

namespace sim {

// One socket named in a failure report.
struct FailReport {
    AlgorithmTypes::DEV_OP_E op;
    int socket;  // socket index 0-3
    u32 address;
    u16 data;
};

// One ErrorRaise (or one AlgErrorRaised caught by the call wrapper).
struct RaisedError {
    u32 code = 0;
    u16 line = 0;
    std::string file;
    std::string text;
    bool hasText = false;
};

// One DUTFailReport call as the module made it, with the host's answer.
struct FailCall {
    AlgorithmTypes::DEV_OP_E op;
    u8 socketMask;
    u32 address;
    u16 data;
    bool answer;  // true: sockets are left in the run
};

// One SetBlockFlag call.
struct BlockFlagSet {
    int kind;  // 0 erase, 1 program
    u32 block;
    int on;
};

// A range of whole image sectors presented to the module: bufStart points at the sector's first
// image byte, bufLast at the window's last byte (inclusive).
struct ImageWindow {
    u8* bufStart;
    u8* bufLast;
    u32 bufImageOffset;
    u32 firstSector;
    u32 numSectors;
};

// Outcome of one host-driven operation run through Host::call.
template <class R>
struct CallResult {
    bool ok = false;
    R result{};
    std::optional<RaisedError> error;
};
template <>
struct CallResult<void> {
    bool ok = false;
    std::optional<RaisedError> error;
};

class Host : public FlashProgAPI {
public:
    static constexpr int NUM_SOCKETS = 4;
    static constexpr u32 DEFAULT_BLOCK_COUNT = 1024;
    // The staging buffer's size until setStagingBytes; the programmer sizes it to hold at least
    // one block of its device.
    static constexpr u32 STAGING_BYTES = 256 * 1024;
    static constexpr uintptr_t HOST_ADDR_A = 0xFA600000;
    // Larger MemAlloc requests answer NULL, as a programmer's heap would.
    static constexpr u32 DEFAULT_MEM_LIMIT = 64u * 1024 * 1024;
    // Register-6 bits holding the active-socket mask (bit 12 + socket index).
    static constexpr u16 REG6_SOCKET_SHIFT = 12;
    static constexpr u16 REG6_SOCKET_BITS = 0xF000;

    // SocketStateGet answers.
    enum SocketState : int {
        SOCKET_NOT_IN_RUN = 0,
        SOCKET_ACTIVE = 1,
        SOCKET_FAILED = 2,
        SOCKET_TAKEN_OUT = 4,
    };

    using PinObserver = std::function<void(PIN_NAME_E pin, PIN_LEVEL_E level)>;
    using DriversObserver = std::function<void(int on)>;
    using SupplyObserver = std::function<void(const std::array<u16, 3>& applied)>;
    // Hears every GetBlockFlag question (kind, block) before it is answered.
    using BlockObserver = std::function<void(int kind, u32 block)>;
    // Hears every socket a DUTFailReport fails, as it is recorded.
    using FailObserver = std::function<void(const FailReport& report)>;

    Host();
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- Special features and job parameters
    void setFeature(const std::string& key, u32 value);
    // Every special-feature key the algorithm asked for (numeric or text), set or not.
    const std::set<std::string>& askedKeys() const { return m_askedKeys; }
    // Each key and the form it was asked in (false: a number, SFValueGet; true: text,
    // SFStringGet), in the order first asked.
    const std::vector<std::pair<std::string, bool>>& askedSettings() const { return m_askedSettings; }
    void setTextFeature(const std::string& key, const std::string& text);
    // Removes the key's numeric and text values.
    void clearFeature(const std::string& key);
    void setParamText(int n, const std::string& text);
    void setParamValue(int n, int value);
    // true: SFStringGet points *text at the host's own copy even when the caller preset a
    // buffer (a host may answer either way).
    void setTextFeaturePointsToOwnCopy(bool on) { m_textPointsToOwnCopy = on; }

    // ---- Log and call trace
    const std::vector<std::string>& eventLog() const { return m_eventLog; }
    const std::vector<std::string>& trace() const { return m_trace; }
    void clearTrace() { m_trace.clear(); }

    // ---- Supplies, pins, drivers
    // n = 1..3 as in Supply1Set..Supply3Set; 0 for other n.
    u16 stagedSupply(int n) const;
    u16 appliedSupply(int n) const;
    // Last level set for the pin, -1 if it was never set.
    int pinLevel(PIN_NAME_E pin) const;
    bool driversEnabled() const { return m_drivers != 0; }
    void setPinAvailable(PIN_NAME_E pin, bool available);
    // Observers are called after the host's own state has changed.
    void addPinObserver(PinObserver f) { m_pinObservers.push_back(std::move(f)); }
    void addDriversObserver(DriversObserver f) { m_driversObservers.push_back(std::move(f)); }
    void addSupplyObserver(SupplyObserver f) { m_supplyObservers.push_back(std::move(f)); }

    // ---- Sockets (bit s = socket index s)
    // Sockets taking part in the run; applies them as prepareRun does.
    void setRunSockets(u8 mask);
    // Clears failed and taken-out states and writes the run mask to register 6 bits 12-15,
    // keeping its other bits. The run driver calls it before Initialize and every PowerUp.
    void prepareRun();
    u8 runSockets() const { return m_run; }
    u8 failedSockets() const { return m_failed; }
    u8 takenOutSockets() const { return m_out; }
    // In the run, not failed, not taken out.
    u8 activeSockets() const { return static_cast<u8>(m_run & ~m_failed & ~m_out); }
    const std::vector<FailReport>& failReports() const { return m_failReports; }
    // DUTFailReport calls that failed no socket (every socket named was already failed or
    // not in the run).
    u32 emptyFailReports() const { return m_emptyFailReports; }
    // An empty function removes it.
    void setFailObserver(FailObserver f) { m_failObserver = std::move(f); }
    // Every DUTFailReport call in order, with what it answered.
    const std::vector<FailCall>& failCalls() const { return m_failCalls; }
    // The next calls answer these values in order (sockets are failed as usual); afterwards
    // the answer is again whether any socket is left.
    void scriptFailAnswers(std::vector<bool> answers);

    // ---- Block flags (kind 0 erase, 1 program)
    // Sizes both flag arrays and sets every flag to 1.
    void setBlockCount(u32 n);
    u32 blockCount() const { return static_cast<u32>(m_blockFlags[0].size()); }
    void setAllBlockFlags(int kind, int on);
    u32 commitCount() const { return m_commits; }
    // Every SetBlockFlag call in order (the flags apply at once; a commit only flushes), and
    // for each BlockFlagsCommit the number of calls logged before it.
    const std::vector<BlockFlagSet>& flagLog() const { return m_flagLog; }
    const std::vector<size_t>& commitPositions() const { return m_commitPositions; }
    void clearFlagLog();
    // The run driver follows an operation's progress through it; an empty function removes it.
    void setBlockObserver(BlockObserver f) { m_blockObserver = std::move(f); }

    // ---- Host memory
    // After the next `after` successful allocations, `count` allocations answer NULL.
    void failAllocs(u32 after, u32 count = 1);
    void clearAllocFailures() { m_allocFailAfter = 0; m_allocFailCount = 0; }
    void setMemLimit(u32 bytes) { m_memLimit = bytes; }
    size_t outstandingAllocs() const { return m_allocs.size(); }
    u64 outstandingBytes() const;
    u32 failedAllocs() const { return m_failedAllocs; }
    // MemFree calls with NULL: harmless here, but a call for memory never taken.
    u32 nullFrees() const { return m_nullFrees; }
    // Frees of unknown or already freed pointers.
    const std::vector<std::string>& memErrors() const { return m_memErrors; }
    void clearMemErrors() { m_memErrors.clear(); }

    // ---- User abort
    // The k-th poll from now (k >= 1) and every later one answer nonzero until clearAbort.
    void abortAtPoll(u32 k);
    void clearAbort() { m_abortAt = 0; }
    u64 pollCount() const { return m_polls; }

    // ---- Operation code
    void setCurrentOp(int op) { m_currentOp = op; }
    int currentOp() const { return m_currentOp; }

    // ---- Errors
    const std::vector<RaisedError>& errors() const { return m_errors; }
    void clearErrors() { m_errors.clear(); }
    // true: ErrorRaise records and returns instead of throwing.
    void setErrorRaiseReturns(bool returns) { m_errorRaiseReturns = returns; }
    // Errors that ended an operation run through call().
    const std::vector<RaisedError>& callErrors() const { return m_callErrors; }

    // Runs f(); an AlgErrorRaised leaving it ends the operation: it is recorded in callErrors()
    // and answered in the result. Other exceptions pass through.
    template <class F>
    auto call(F&& f) -> CallResult<std::invoke_result_t<F&>>
    {
        using R = std::invoke_result_t<F&>;
        CallResult<R> r;
        try {
            if constexpr (std::is_void_v<R>)
                f();
            else
                r.result = f();
            r.ok = true;
        } catch (const AlgErrorRaised& e) {
            r.error = RaisedError{e.code(), e.line(), e.file(), e.text(), e.hasText()};
            m_callErrors.push_back(*r.error);
        }
        return r;
    }

    // ---- Image
    void setImage(std::vector<u8> image) { m_image = std::move(image); }
    std::vector<u8>& image() { return m_image; }
    const std::vector<u8>& image() const { return m_image; }
    u8* stagingBuffer() { return m_staging.data(); }
    u32 stagingBytes() const { return static_cast<u32>(m_staging.size()); }
    // A new staging buffer of that many bytes (zeroed); pointers into the old one go stale.
    void setStagingBytes(u32 bytes) { m_staging.assign(bytes, 0); }
    // true: ImageBufGet points *buf into the image even when the caller preset a destination
    // (a host may answer either way).
    void setImageBufPointsToOwnCopy(bool on) { m_imageBufPointsToOwnCopy = on; }
    // Sectors firstSector .. firstSector + numSectors - 1 of the image in ascending windows of at
    // most sectorsPerWindow sectors (0: one window). Throws std::out_of_range when the range
    // leaves the image.
    std::vector<ImageWindow> windows(u32 firstSector, u32 numSectors, u32 sectorBytes, u32 sectorsPerWindow);

    // ---- ProgAPI
    int Supply1Set(u16 level, int apply) override;
    int Supply2Set(u16 level, int apply) override;
    int Supply3Set(u16 level, int apply) override;
    void PinLevelSet(PIN_NAME_E pin, PIN_LEVEL_E level, int arg3, int arg4) override;
    int SysEventPoll() override;
    void PinModeSet(PIN_NAME_E pin, int mode, int flag) override;
    void DelayUs(u32 us) override;
    void DelayMs(u32 ms) override;
    uintptr_t HostAddrAGet() override;
    busaddr_t GangSktAddrGet() override;
    busaddr_t CompareAddrGet() override;
    busaddr_t BBMarkCompRegGet() override;
    const char* ParamTextGet(int n) override;
    int ParamValueGet(int n) override;
    busaddr_t SingleSktAddrGet() override;
    void IOSetup(int mode) override;
    bool DUTFailReport(AlgorithmTypes::DEV_OP_E op, u8 socketMask, u32 address, u16 data) override;
    int GetBlockFlag(int kind, u32 block) override;
    void SetBlockFlag(int kind, u32 block, int on) override;
    void BusTimingSet(int timing) override;
    void* MemAlloc(u32 size) override;
    void MemFree(void* p) override;
    bool SFValueGet(const char* name, u32* value) override;
    void EvtLogWrite(const char* text) override;
    int IsPinAvailable(PIN_NAME_E pin) override;
    void ErrorRaise(u32 code, u16 line, const char* file, const char* text) override;
    void SocketStateSet(int state, int socket) override;
    int* CurrentOpGet() override;
    int SocketStateGet(u16 socket) override;
    void ImageBufPtrGet(u8** buffer) override;
    u32 ImageBufGet(u32 offset, u8** buffer, u32 length) override;
    busaddr_t RegAddrGet(int index) override;
    void ScanModeSet(int mode) override;
    void DriversEnable(int on) override;
    void BlockFlagsCommit() override;

    // ---- FlashProgAPI
    bool SFStringGet(const char* key, char** text) override;

private:
    int supplySet(int n, u16 level, int apply);
    void addTrace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Writes the active mask to register 6 bits 12-15.
    void writeSocketRegister();
    static int socketIndex(int displayed);

    std::map<std::string, u32> m_features;
    std::set<std::string> m_askedKeys;
    std::vector<std::pair<std::string, bool>> m_askedSettings;
    void noteAsked(const char* key, bool text);
    std::map<std::string, std::string> m_textFeatures;
    std::string m_textFeatureOut;
    bool m_textPointsToOwnCopy = false;
    std::map<int, std::string> m_paramTexts;
    std::map<int, int> m_paramValues;
    std::string m_paramTextOut;

    std::vector<std::string> m_eventLog;
    std::vector<std::string> m_trace;

    std::array<u16, 3> m_staged{};
    std::array<u16, 3> m_applied{};
    std::map<u32, int> m_pinLevels;
    std::set<u32> m_unavailablePins{PIN_NONE};
    int m_drivers = 0;
    std::vector<PinObserver> m_pinObservers;
    std::vector<DriversObserver> m_driversObservers;
    std::vector<SupplyObserver> m_supplyObservers;

    u8 m_run = 0;
    u8 m_failed = 0;
    u8 m_out = 0;
    std::vector<FailReport> m_failReports;
    u32 m_emptyFailReports = 0;
    FailObserver m_failObserver;
    std::vector<FailCall> m_failCalls;
    std::vector<bool> m_failAnswers;
    size_t m_failAnswersUsed = 0;

    std::array<std::vector<int>, 2> m_blockFlags;
    BlockObserver m_blockObserver;
    u32 m_commits = 0;
    std::vector<BlockFlagSet> m_flagLog;
    std::vector<size_t> m_commitPositions;

    std::unordered_map<void*, u32> m_allocs;
    std::set<void*> m_freed;
    std::vector<std::string> m_memErrors;
    u32 m_allocFailAfter = 0;
    u32 m_allocFailCount = 0;
    u32 m_failedAllocs = 0;
    u32 m_nullFrees = 0;
    u32 m_memLimit = DEFAULT_MEM_LIMIT;

    u64 m_polls = 0;
    u64 m_abortAt = 0;  // poll number from which polls abort; 0 = none

    int m_currentOp = 0;

    std::vector<RaisedError> m_errors;
    std::vector<RaisedError> m_callErrors;
    bool m_errorRaiseReturns = false;

    std::vector<u8> m_image;
    bool m_imageBufPointsToOwnCopy = false;
    std::vector<u8> m_staging;
};

}  // namespace sim
