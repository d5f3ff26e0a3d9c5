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

struct SocketRecord {
    int socket = 0;  // index 0-3; shown as socket + 1
    bool inRun = false;
    bool passed = false;  // in the run, went through every operation of the job without a report
    std::string state;  // "active", "failed", "taken out", "not in run"
    std::vector<u32> badBlocks;
    std::vector<sim::FailReport> failures;
};

struct JobReport {
    std::string device;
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

// Names of result codes and of the operations in failure reports.
std::string resultName(int result);
std::string failOpName(u32 op);

// 0 every operation succeeded on every socket in the run; 1 an operation failed or a socket was
// dropped; 2 the job could not run (an error raised by the algorithm, outputs not written).
int exitStatus(const JobReport& report);

class Job {
public:
    // Image windows presented per call.
    static constexpr u32 SECTORS_PER_WINDOW = 8;

    // Reads or generates the image; throws UsageError.
    explicit Job(Options options, Geometry geometry = deviceGeometry());

    const Options& options() const { return m_options; }

    // Runs the job once: the image's bytes go to the host. Throws UsageError for inputs that turn
    // out unusable (device files to load) and JobError when no algorithm came; every other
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
