#include "tools/nandprog/Job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "frame/LmAlgMain.h"
#include "include/FlashAlg64.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"
#include "sim/NandConfig.h"
#include "sim/Programmer.h"
#include "tools/nandprog/Dump.h"

namespace nandprog {

namespace {

const char* const kSchemeKey = "Bad block handling type";
constexpr int kImageSizeParam = 18;

// Register 5 bit that makes the single-socket port answer the socket in register 6 bits 8-9.
constexpr u32 kSingleSocketMode = 0x0200;
constexpr u32 kSingleSocketField = 0x0300;
constexpr u32 kSingleSocketShift = 8;

// Operation codes the host shows the algorithm (CurrentOpGet) while an operation runs: the
// operation numbers of the failure reports.
int opCode(Operation op)
{
    switch (op) {
    case Operation::Id: return AlgorithmTypes::IDCHECK;
    case Operation::Blank: return AlgorithmTypes::BLANKCHECK;
    case Operation::Erase: return AlgorithmTypes::ERASE;
    case Operation::Program: return AlgorithmTypes::PROGRAM;
    case Operation::Verify: return AlgorithmTypes::VERIFY;
    case Operation::Read: return AlgorithmTypes::READ;
    }
    return 0;
}

std::vector<ImagePageInfo> windowsOver(u8* base, u32 blocks, u32 blockBytes)
{
    std::vector<ImagePageInfo> list;
    for (u32 first = 0; first < blocks; first += Job::SECTORS_PER_WINDOW) {
        const u32 n = std::min(Job::SECTORS_PER_WINDOW, blocks - first);
        u8* start = base + static_cast<size_t>(first) * blockBytes;
        list.push_back(ImagePageInfo{start, start + static_cast<size_t>(n) * blockBytes - 1, first * blockBytes, first, n,
                                     {0, 0, 0, 0}});
    }
    return list;
}

std::string stateName(const sim::Host& host, int s)
{
    const u8 bit = static_cast<u8>(1u << s);
    if (!(host.runSockets() & bit))
        return "not in run";
    if (host.failedSockets() & bit)
        return "failed";
    if (host.takenOutSockets() & bit)
        return "taken out";
    return "active";
}

void applyFault(sim::NandDevice& dev, const Fault& f)
{
    const std::vector<u32>& a = f.args;
    switch (f.kind) {
    case FaultKind::ProgramFail: dev.failProgram(a[0], a[1]); break;
    case FaultKind::EraseFail: dev.failErase(a[0]); break;
    case FaultKind::BitFlip: dev.addReadFlip(a[0], a[1], a[2], a[3]); break;
    case FaultKind::StuckBusy: dev.setStuckBusy(0); break;
    case FaultKind::WrongId:
        // The maker's code with a device code that is not this device's.
        dev.setWrongId(dev.config().mfrCode, static_cast<u16>(dev.config().devCode ^ 0xFF));
        break;
    case FaultKind::Absent: dev.setAbsent(true); break;
    case FaultKind::Wear: dev.wearOut(a[0], a[1]); break;
    }
}

// Drives one job on a built programmer: the host calls, their records and the event log.
class Driver {
public:
    Driver(const Options& options, const Geometry& geometry, sim::Programmer& programmer, JobReport& report,
           const JobHooks& hooks)
        : m_options(options), m_geometry(geometry), m_programmer(programmer), m_host(programmer.host()),
          m_report(report), m_hooks(hooks)
    {
        if (m_hooks.progress)
            m_host.setBlockObserver([this](int, u32 block) { m_hooks.progress(m_current, block); });
    }
    ~Driver() { m_host.setBlockObserver(nullptr); }

    void drive(KvAlgorithm* kv)
    {
        FlashAlg64* alg = FlashAlg64::FromKv(kv);
        const std::vector<Operation>& ops = m_options.operations;

        m_host.prepareRun();
        bool go = voidCall("initialize", [&] { kv->Initialize(); });
        bool powered = false;
        if (go) {
            m_host.prepareRun();
            powered = true;
            go = voidCall("power-up", [&] { kv->PowerUp(); });
        }
        size_t next = 0;
        for (; go && next < ops.size(); ++next) {
            if (m_host.activeSockets() == 0)
                break;
            go = operation(ops[next], alg);
        }
        for (; next < ops.size(); ++next) {
            OperationRecord& rec = add(operationName(ops[next]));
            rec.resultName = "not run";
            rec.note = m_host.activeSockets() == 0 && !m_report.error ? "no socket left" : "the job had stopped";
        }
        if (powered)
            voidCall("power-down", [&] { kv->PowerDown(); });
        m_host.setCurrentOp(0);
    }

private:
    OperationRecord& add(const std::string& name)
    {
        m_report.operations.emplace_back();
        m_report.operations.back().name = name;
        return m_report.operations.back();
    }

    void flushEventLog()
    {
        const auto& log = m_host.eventLog();
        for (; m_logShown < log.size(); ++m_logShown)
            if (m_hooks.eventLine)
                m_hooks.eventLine(log[m_logShown]);
    }

    // One host call; answers false when the algorithm raised an error.
    template <class F>
    bool timedCall(OperationRecord& rec, F&& f)
    {
        const u64 t0 = cpu::now_ns();
        auto r = m_host.call(std::forward<F>(f));
        rec.simNs += cpu::now_ns() - t0;
        flushEventLog();
        if (!r.ok) {
            rec.outcome = OperationRecord::Outcome::Raised;
            rec.result.reset();
            rec.resultName = "error";
            rec.ok = false;
            if (!m_report.error) {
                m_report.error = *r.error;
                m_report.errorOperation = rec.name;
            }
            return false;
        }
        return true;
    }

    template <class F>
    bool voidCall(const std::string& name, F&& f)
    {
        OperationRecord& rec = add(name);
        m_current = name;
        m_host.setCurrentOp(0);
        const bool ok = timedCall(rec, std::forward<F>(f));
        if (ok) {
            rec.outcome = OperationRecord::Outcome::Done;
            rec.resultName = "done";
            rec.ok = true;
        }
        end();
        return ok;
    }

    void end()
    {
        if (m_hooks.operationEnd)
            m_hooks.operationEnd();
    }

    void setResult(OperationRecord& rec, int result)
    {
        rec.outcome = OperationRecord::Outcome::Result;
        rec.result = result;
        rec.resultName = resultName(result);
        rec.ok = result == ALG_RESULT_OK;
    }

    // Runs a windowed operation over the windows in order, stopping at the first answer that is
    // not success; false when the algorithm raised an error.
    template <class F>
    bool windowed(OperationRecord& rec, std::vector<ImagePageInfo> windows, F&& f)
    {
        int result = ALG_RESULT_OK;
        for (ImagePageInfo& info : windows) {
            if (m_hooks.progress)
                m_hooks.progress(m_current, info.FirstSector);
            int r = ALG_RESULT_OK;
            if (!timedCall(rec, [&] { r = f(info); }))
                return false;
            result = r;
            if (r != ALG_RESULT_OK)
                break;
        }
        setResult(rec, result);
        return true;
    }

    // One operation of the job; false when the job stops after it.
    bool operation(Operation op, FlashAlg64* alg)
    {
        OperationRecord& rec = add(operationName(op));
        m_current = rec.name;
        m_host.setCurrentOp(opCode(op));
        const u32 blockBytes = m_geometry.blockBytes();
        const u32 blocks = static_cast<u32>(m_host.image().size() / blockBytes);
        bool raised = false;
        switch (op) {
        case Operation::Id: {
            bool passed = false;
            raised = !timedCall(rec, [&] { passed = alg->IDCheck(); });
            if (!raised) {
                rec.outcome = OperationRecord::Outcome::Result;
                rec.result = passed ? 1 : 0;
                rec.resultName = passed ? "passed" : "failed";
                rec.ok = passed;
            }
            break;
        }
        case Operation::Erase:
        case Operation::Blank: {
            int r = ALG_RESULT_OK;
            raised = !timedCall(rec, [&] { r = op == Operation::Erase ? alg->Erase() : alg->BlankCheck(); });
            if (!raised)
                setResult(rec, r);
            break;
        }
        case Operation::Program:
            raised = !windowed(rec, windowsOver(m_host.image().data(), blocks, blockBytes),
                               [&](ImagePageInfo& info) { return alg->Program(info); });
            break;
        case Operation::Verify:
            raised = !windowed(rec, windowsOver(m_host.image().data(), blocks, blockBytes),
                               [&](ImagePageInfo& info) { return alg->Verify(info); });
            break;
        case Operation::Read:
            raised = !read(rec, alg, blocks, blockBytes);
            break;
        }
        m_host.setCurrentOp(0);
        end();
        return !raised && rec.ok;
    }

    // Read from the master socket into a buffer the size of the image, then into --read-out.
    bool read(OperationRecord& rec, FlashAlg64* alg, u32 blocks, u32 blockBytes)
    {
        const int master = m_options.masterSocket();
        if (master < 0 || !(m_host.activeSockets() & (1u << master))) {
            rec.outcome = OperationRecord::Outcome::Skipped;
            rec.resultName = "not run";
            rec.note = "socket " + std::to_string(master + 1) + ", the read's master, has left the run";
            rec.ok = false;
            return true;
        }
        // The single-socket port answers the master while the read runs.
        sim::FpgaController& fpga = m_programmer.fpga();
        const busaddr_t r5 = sim::busmap::reg(5), r6 = sim::busmap::reg(6);
        const u32 saved5 = fpga.cell(r5), saved6 = fpga.cell(r6);
        fpga.setCell(r5, saved5 | kSingleSocketMode);
        fpga.setCell(r6, (saved6 & ~kSingleSocketField) | (static_cast<u32>(master) << kSingleSocketShift));

        std::vector<u8> data(static_cast<size_t>(blocks) * blockBytes, 0xFF);
        const bool returned = windowed(rec, windowsOver(data.data(), blocks, blockBytes),
                                       [&](ImagePageInfo& info) { return alg->Read(info); });

        fpga.setCell(r5, (fpga.cell(r5) & ~kSingleSocketMode) | (saved5 & kSingleSocketMode));
        fpga.setCell(r6, (fpga.cell(r6) & ~kSingleSocketField) | (saved6 & kSingleSocketField));

        std::FILE* f = std::fopen(m_options.readOut.c_str(), "wb");
        bool written = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
        if (f != nullptr && std::fclose(f) != 0)
            written = false;
        if (!written)
            m_report.problems.push_back("cannot write " + m_options.readOut + ": " + std::strerror(errno));
        return returned;
    }

    const Options& m_options;
    const Geometry& m_geometry;
    sim::Programmer& m_programmer;
    sim::Host& m_host;
    JobReport& m_report;
    const JobHooks& m_hooks;
    std::string m_current;
    size_t m_logShown = 0;
};

}  // namespace

KvAlgorithm* LoadModule::load(sim::Host& host)
{
    m_loaded = true;
    // Every job starts with the module's data as a load gives it, whatever ran before it in
    // this process.
    return m_loader.load(lm_alg_main, &host, LmModuleStaticInit);
}

bool LoadModule::unload()
{
    if (!m_loaded)
        return true;
    const bool destroyed = m_loader.destroy();
    m_loader.unload();
    m_loaded = false;
    return destroyed;
}

u64 physicalLimitNs(const sim::NandStats& work, const sim::FpgaController::Timing& timing)
{
    const u64 writes = work.commands + work.addresses + work.dataIn;
    const u64 reads = work.dataOut - std::min(work.dataOut, work.statusReads);
    return work.busyNs + writes * timing.writeCycleNs + reads * timing.readCycleNs;
}

std::string resultName(int result)
{
    switch (result) {
    case ALG_RESULT_OK: return "ok";
    case ALG_RESULT_ABORTED: return "aborted";
    case ALG_RESULT_NOT_SUPPORTED: return "not supported";
    case ALG_RESULT_BLANK_FAIL: return "blank check failed";
    case ALG_RESULT_PROGRAM_FAIL: return "program failed";
    case ALG_RESULT_ERASE_FAIL: return "erase failed";
    case ALG_RESULT_VERIFY_FAIL: return "verify failed";
    case ALG_RESULT_RESET_FAIL: return "device reset failed";
    }
    return "result " + std::to_string(result);
}

std::string failOpName(u32 op)
{
    switch (op) {
    case AlgorithmTypes::IDCHECK: return "id";
    case AlgorithmTypes::BLANKCHECK: return "blank";
    case AlgorithmTypes::ERASE: return "erase";
    case AlgorithmTypes::PROGRAM: return "program";
    case AlgorithmTypes::VERIFY: return "verify";
    case AlgorithmTypes::READ: return "read";
    case AlgorithmTypes::BADBLOCK: return "bad block";
    }
    return "operation " + std::to_string(op);
}

int exitStatus(const JobReport& report)
{
    if (report.error || !report.problems.empty())
        return 2;
    for (const OperationRecord& op : report.operations)
        if (!op.ok)
            return 1;
    for (const SocketRecord& s : report.sockets)
        if (s.inRun && !s.passed)
            return 1;
    return 0;
}

Job::Job(Options options, Geometry geometry)
    : m_options(std::move(options)), m_geometry(geometry), m_image(imageFor(m_options, m_geometry))
{
}

JobReport Job::run(const JobHooks& hooks)
{
    LoadModule module;
    return run(module, hooks);
}

JobReport Job::run(ModuleSource& source, const JobHooks& hooks)
{
    using namespace TOS_TY9A0A111300KA_TFBGA130;
    const ControllerKind& ck = controllerKind(m_options.controller);

    sim::ProgrammerConfig config;
    config.runSockets = m_options.runSockets;
    config.fpgaVersion = ck.version;
    config.fpgaRevision = ck.revision;
    config.device = sim::NandConfig::fromDeviceRecords(_parms, alg_params);
    sim::Programmer programmer(config);
    sim::Host& host = programmer.host();

    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
        sim::NandDevice& dev = *programmer.device(s);
        if (!m_options.loadDir.empty() && (m_options.runSockets & (1u << s)))
            loadDevice(dev, socketFile(m_options.loadDir, s));
        for (u32 b : m_options.badBlocks[static_cast<size_t>(s)])
            dev.setFactoryBad(b);
    }
    for (const Fault& f : m_options.faults)
        applyFault(*programmer.device(f.socket), f);

    bool schemeSet = false;
    for (const auto& f : m_options.features) {
        host.setFeature(f.first, f.second);
        schemeSet |= f.first == kSchemeKey;
    }
    if (!schemeSet)
        host.setFeature(kSchemeKey, 1);
    for (const auto& t : m_options.textFeatures)
        host.setTextFeature(t.first, t.second);
    host.setParamText(kImageSizeParam, std::to_string(m_image.userBytes));
    for (const auto& p : m_options.params)
        host.setParamText(p.first, p.second);
    // The host keeps the job's only copy of the image.
    if (m_image.bytes.empty())
        throw JobError("a job runs once");
    host.setImage(std::move(m_image.bytes));
    m_image.bytes.clear();

    JobReport report;
    report.device = deviceName();
    report.schemeNumber = m_options.schemeNumber();
    report.schemeName = schemeName(report.schemeNumber);
    char text[96];
    std::snprintf(text, sizeof text, "%s (version 0x%04X, revision %u)", ck.name, ck.version, ck.revision);
    report.controller = text;
    report.image = std::to_string(m_image.blocks) + " blocks, " + std::to_string(m_image.userBytes) + " bytes, " +
                   m_image.origin;

    if (hooks.prepared)
        hooks.prepared(programmer);
    KvAlgorithm* kv = source.load(host);
    if (kv == nullptr) {
        source.unload();
        throw JobError("the load module did not answer the start-up signal: no algorithm was created");
    }

    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s)
        programmer.device(s)->resetStats();
    const u64 t0 = cpu::now_ns();
    {
        Driver driver(m_options, m_geometry, programmer, report, hooks);
        driver.drive(kv);
    }
    report.simNs = cpu::now_ns() - t0;
    if (!source.unload())
        report.problems.push_back("the algorithm did not answer its destruction (signal 4)");

    // A socket passed when it went through the whole job: every operation done, no report.
    const bool allOk = !report.error && std::all_of(report.operations.begin(), report.operations.end(),
                                                    [](const OperationRecord& op) { return op.ok; });
    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
        SocketRecord& rec = report.sockets[static_cast<size_t>(s)];
        const sim::NandDevice& dev = *programmer.device(s);
        rec.socket = s;
        rec.inRun = (host.runSockets() >> s) & 1;
        rec.state = stateName(host, s);
        rec.badBlocks = dev.factoryBadBlocks();
        for (const sim::FailReport& f : host.failReports())
            if (f.socket == s)
                rec.failures.push_back(f);
        rec.passed = rec.inRun && rec.state == "active" && rec.failures.empty() && allOk;
        if (rec.inRun)
            report.physicalLimitNs =
                std::max(report.physicalLimitNs, physicalLimitNs(dev.stats(), programmer.fpga().timing()));
    }
    report.eventLog = host.eventLog();
    // A key is matched exactly: one the algorithm never asked for is most likely misspelt.
    std::set<std::string> given;
    for (const auto& f : m_options.features)
        given.insert(f.first);
    for (const auto& f : m_options.textFeatures)
        given.insert(f.first);
    for (const std::string& key : given)
        if (host.askedKeys().count(key) == 0)
            report.warnings.push_back("setting \"" + key + "\" was not asked for by the algorithm in this job");

    if (!m_options.dumpDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_options.dumpDir, ec);
        if (ec) {
            report.problems.push_back("cannot create " + m_options.dumpDir + ": " + ec.message());
        } else {
            for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
                if (!(m_options.runSockets & (1u << s)))
                    continue;
                try {
                    dumpDevice(*programmer.device(s), socketFile(m_options.dumpDir, s));
                } catch (const std::runtime_error& e) {
                    report.problems.push_back(e.what());
                }
            }
        }
    }
    return report;
}

}  // namespace nandprog
