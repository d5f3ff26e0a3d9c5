// One programming job on the simulated programmer: builds the programmer the options describe
// (controller, sockets, bad blocks, faults, loaded contents), loads the module, drives
// Initialize, PowerUp, the operations and PowerDown through the host's real calls, and collects
// what the operator and the algorithm engineer look at afterwards.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/FpgaController.h"
#include "sim/Host.h"
#include "sim/ModuleLoader.h"
#include "sim/NandDevice.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"

class KvAlgorithm;
namespace sim {
class Programmer;
}

namespace nandprog {

// Where the algorithm comes from.
class ModuleSource {
public:
    virtual ~ModuleSource() = default;
    // Hands the host over and answers the algorithm's KvAlgorithm part (a FlashAlg64); NULL when
    // no algorithm came.
    virtual KvAlgorithm* load(sim::Host& host) = 0;
    // Destroys the algorithm and unloads; false when the destruction was not answered.
    virtual bool unload() = 0;
};

// The load module, through the start-up exchange (signal 3 in and out, signal 4 to destroy).
class LoadModule : public ModuleSource {
public:
    KvAlgorithm* load(sim::Host& host) override;
    bool unload() override;

private:
    sim::ModuleLoader m_loader;
    bool m_loaded = false;
};

struct OperationRecord {
    enum class Outcome {
        Done,     // a call without a result returned
        Result,   // a call with a result returned it
        Raised,   // the algorithm raised an error
        Skipped,  // the runner could not make the call (see note)
        NotRun,   // the job had stopped before
    };
    std::string name;  // "initialize", "power-up", "id", "erase", ..., "power-down"
    Outcome outcome = Outcome::NotRun;
    std::optional<int> result;
    std::string resultName;
    bool ok = false;
    u64 simNs = 0;
    std::string note;
};

// A socket's bad blocks as the algorithm posted them in the event log ("SktN bad blocks= <n> a, b,").
struct FoundBadBlocks {
    u32 count = 0;             // the number it found
    std::vector<u32> listed;   // the blocks it listed (fewer than count when its table was full)
};

// One failure report, read the way the algorithm made its address: block << 12 | page, plus the
// word's index within the page for the reports of one word (CPU-driven blank check, per-socket
// verify). The block is an image block in the reports of program, verify, blank check and
// read, a device block in the others.
struct Failure {
    sim::FailReport report;
    std::string during;              // the job step it came in: "power-up", "program", ...
    u32 block = 0;                   // address bits 31-12
    std::optional<u32> page;         // none when page and word could not be told apart
    std::optional<u32> word;         // the word, for a report of one word
    bool imageBlock = false;         // block numbers an image block
    std::optional<u32> deviceBlock;  // the socket's device block of an image block, when known
};

// Where the socket's device stood when a report came: the page its output came from and the
// next item it gives out.
struct ReportContext {
    std::string during;
    std::optional<sim::NandDevice::Position> position;
    size_t logAt = 0;  // event-log entries posted before the report
};

struct SocketRecord {
    int socket = 0;  // index 0-3; shown as socket + 1
    bool inRun = false;
    bool passed = false;  // in the run, went through every operation of the job without a report
    std::string state;  // "active", "failed", "taken out", "not in run"
    std::vector<u32> badBlocks;                // factory marks of the device (--bad, --load)
    std::optional<FoundBadBlocks> foundBadBlocks;  // the algorithm's last list; none when it posted none
    std::vector<Failure> failures;
    // Why the socket was dropped before the operations (power-up or initialize), in the event
    // log's words with its socket numbers translated; empty when it was not, or nothing says why.
    std::string dropReason;
    std::optional<u32> deviceCrc;  // CRC-32 of the whole device after the job (sockets in the run)
};

// A setting the algorithm read, in the form it read it.
struct SettingRecord {
    std::string key;
    bool text = false;                 // read as text (SFStringGet), else as a number
    std::optional<std::string> value;  // the value it got; none: the host had none (its default)
};

struct JobReport {
    std::string device;
    Geometry geometry;  // of the devices and of the records the module was given
    u32 schemeNumber = 0;
    std::optional<std::string> schemeName;
    std::string controller;
    std::string image;
    std::vector<OperationRecord> operations;
    std::array<SocketRecord, 4> sockets;
    std::optional<sim::RaisedError> error;  // the first error the algorithm raised
    std::string errorOperation;
    u64 simNs = 0;
    u64 physicalLimitNs = 0;
    std::vector<std::string> eventLog;
    // The event-log lines the call that raised the error posted before it (at most the last
    // three, socket numbers translated), and hints on what the error means.
    std::vector<std::string> errorLog;
    std::vector<std::string> hints;
    // Every setting the algorithm read, in the order first read.
    std::vector<SettingRecord> settings;
    u32 imageCrc = 0;                // the image as the host holds it (whole blocks)
    std::optional<u32> readOutCrc;   // the data read received, when read ran
    // Things that went wrong around the algorithm (outputs not written, destruction not answered).
    std::vector<std::string> problems;
    // Things the user may have got wrong without stopping the job (settings never asked for).
    std::vector<std::string> warnings;
};

// Follows a job while it runs.
struct JobHooks {
    // The programmer is built with the job's devices (contents loaded, bad blocks and faults in
    // place); the algorithm has not come yet.
    std::function<void(sim::Programmer& programmer)> prepared;
    // Each event-log line, as soon as the call that posted it has returned.
    std::function<void(const std::string& line)> eventLine;
    // The algorithm asked about a block during the named operation.
    std::function<void(const std::string& operation, u32 block)> progress;
    // An operation has ended.
    std::function<void()> operationEnd;
};

// The least time a device needs for the work it did: its busy times plus one bus cycle for
// every command, address and data item it took (write cycles) or gave out (read cycles),
// status reads excepted.
u64 physicalLimitNs(const sim::NandStats& work, const sim::FpgaController::Timing& timing);

// The algorithm's last bad-block list of each socket (by index) in the event log; a list longer
// than a log line goes on in the lines after it.
std::array<std::optional<FoundBadBlocks>, 4> foundBadBlocks(const std::vector<std::string>& eventLog);

// The device block that holds image block `block` on a socket with the algorithm's list
// `found`: the same block under scheme 0 ("None"), the block-th block not in the list under
// scheme 1 ("Skip Bad Blocks"); none for other schemes, without a list, or past the device.
std::optional<u32> deviceBlockOf(u32 block, u32 scheme, const std::optional<FoundBadBlocks>& found,
                                 const Geometry& geometry);

// A report read with where the device stood when it came (see Failure).
Failure readFailure(const sim::FailReport& report, const ReportContext& context, u32 scheme,
                    const std::optional<FoundBadBlocks>& found, const Geometry& geometry);

// An event-log line with its socket numbers as the runner counts them (1-4): "SktN" and "failed
// on socket(s): N," count down from 4, "skt:N", "skt=N" and "Dut#N" count from 0. "DUTN", "DUT N",
// "SKT N" and "skt N" are counted either way by the module's messages: they are translated only
// for a line known to be about socket index `socket`, when N is one of its two numbers.
std::string translateSockets(const std::string& line, int socket = -1);

// The one-line outcome: "job passed: 4 of 4 sockets", "job failed: socket 1 failed in program,
// sockets 2-4 passed", "job stopped by an error: ...".
std::string verdict(const JobReport& report);

// Names of result codes and of the operations in failure reports.
std::string resultName(int result);
std::string failOpName(u32 op);

// 0 every operation succeeded on every socket in the run; 1 an operation failed or a socket was
// dropped; 2 the job could not run (an error raised by the algorithm, outputs not written).
int exitStatus(const JobReport& report);

class Job {
public:
    // Image windows presented per call.
    static constexpr u32 kSectorsPerWindow = 8;

    // Checks the job's files (see checkSameFiles, checkOutputsWritable), then reads or generates
    // the image for the geometry the options name; throws UsageError.
    explicit Job(Options options);

    const Options& options() const { return m_options; }
    // The image's blocks (known before and after the run).
    u32 imageBlocks() const { return m_image.blocks; }

    // Runs the job once: the image's bytes go to the host. The simulated devices are the
    // geometry's preset, and while the module is loaded its device file's records are the
    // preset's (the records its algorithm is created from). Throws UsageError for inputs that
    // turn out unusable (device files to load) and JobError when no algorithm came; every other
    // outcome is in the report.
    JobReport run(ModuleSource& source, const JobHooks& hooks = JobHooks());
    JobReport run(const JobHooks& hooks = JobHooks());

private:
    Options m_options;
    Geometry m_geometry;
    Image m_image;
};

class JobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace nandprog
