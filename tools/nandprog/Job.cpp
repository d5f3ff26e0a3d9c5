#include "tools/nandprog/Job.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <tuple>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "frame/LmAlgMain.h"
#include "include/FlashAlg64.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"
#include "sim/DevicePresets.h"
#include "sim/NandConfig.h"
#include "sim/Programmer.h"
#include "tools/nandprog/Checksum.h"
#include "tools/nandprog/Dump.h"
#include "tools/nandprog/Files.h"
#include "tools/nandprog/SchemeCatalog.h"
#include "tools/nandprog/Summary.h"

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
    for (u32 first = 0; first < blocks; first += Job::kSectorsPerWindow) {
        const u32 n = std::min(Job::kSectorsPerWindow, blocks - first);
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

// The device file's records hold a preset's while a job's module is loaded: the module's
// factory creates its algorithm from them, and the algorithm keeps pointing at them. The
// device file's own come back at the end.
class HandedRecords {
public:
    explicit HandedRecords(const sim::DevicePreset& preset)
    {
        namespace dev = TOS_TY9A0A111300KA_TFBGA130;
        // The factory passes the package's pins and its own marking choice: every preset keeps both.
        if (preset.pins != dev::_pins.data() || preset.use8BitMarking)
            throw std::logic_error("device preset " + preset.name + " needs another device file");
        static_assert(dev::kNumSects == std::tuple_size<decltype(preset.sects)>::value, "sector records");
        m_parms = dev::_parms;
        m_params = dev::alg_params;
        std::copy(std::begin(dev::_sects), std::end(dev::_sects), m_sects.begin());
        dev::_parms = preset.parms;
        dev::alg_params = preset.params;
        std::copy(preset.sects.begin(), preset.sects.end(), std::begin(dev::_sects));
    }
    ~HandedRecords()
    {
        namespace dev = TOS_TY9A0A111300KA_TFBGA130;
        dev::_parms = m_parms;
        dev::alg_params = m_params;
        std::copy(m_sects.begin(), m_sects.end(), std::begin(dev::_sects));
    }
    HandedRecords(const HandedRecords&) = delete;
    HandedRecords& operator=(const HandedRecords&) = delete;

private:
    DEVPARMS m_parms;
    StdNandParamsPins m_params;
    std::array<DEVSECTORS, TOS_TY9A0A111300KA_TFBGA130::kNumSects> m_sects;
};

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
        m_host.setFailObserver([this](const sim::FailReport& f) { m_contexts.push_back(context(f.socket)); });
    }
    ~Driver()
    {
        m_host.setBlockObserver(nullptr);
        m_host.setFailObserver(nullptr);
    }

    // Where each socket's device stood at each failure report, in the host's order.
    const std::vector<ReportContext>& contexts() const { return m_contexts; }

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
    ReportContext context(int socket) const
    {
        ReportContext c;
        c.during = m_current;
        c.logAt = m_host.eventLog().size();
        const sim::NandDevice* dev = m_programmer.device(socket);
        if (dev != nullptr) {
            size_t die = 0;
            while (die + 1 < dev->dieCount() && !dev->selected(die))
                ++die;
            c.position = dev->position(dev->selected(die) ? die : 0);
        }
        return c;
    }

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
        const size_t logStart = m_host.eventLog().size();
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
                m_report.errorLog = errorLog(logStart, *r.error);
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

    // The last lines the raising call posted, but for the error's own text.
    std::vector<std::string> errorLog(size_t from, const sim::RaisedError& e) const
    {
        const auto& log = m_host.eventLog();
        const std::string own = e.hasText ? logLine(e.text) : std::string();
        std::vector<std::string> lines;
        for (size_t i = from; i < log.size(); ++i) {
            const std::string line = logLine(log[i]);
            if (!line.empty() && line != own)
                lines.push_back(translateSockets(line));
        }
        constexpr size_t kShown = 3;
        if (lines.size() > kShown)
            lines.erase(lines.begin(), lines.end() - kShown);
        return lines;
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

        m_report.readOutCrc = crc32(data.data(), data.size());
        try {
            OutputFile out(m_options.readOut);
            if (m_options.mainLayout)
                data = mainAreas(data, m_geometry);
            out.write(data.data(), data.size());
            out.commit();
        } catch (const std::runtime_error& e) {
            m_report.problems.push_back(e.what());
        }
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
    std::vector<ReportContext> m_contexts;
};

// "12," -> 12; the position after the comma in `at`.
std::optional<u32> listedNumber(const std::string& s, size_t& at)
{
    size_t i = at;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const size_t digits = i;
    u64 v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - digits < 10)
        v = v * 10 + static_cast<u64>(s[i++] - '0');
    if (i == digits || i >= s.size() || s[i] != ',' || v > 0xFFFFFFFFull)
        return std::nullopt;
    at = i + 1;
    return static_cast<u32>(v);
}

// The " a, b," after a list's head or on a line of its own; false when something else follows.
bool listedNumbers(const std::string& s, size_t at, std::vector<u32>& out)
{
    while (at < s.size()) {
        const std::optional<u32> n = listedNumber(s, at);
        if (!n)
            return s.find_first_not_of(' ', at) == std::string::npos;
        out.push_back(*n);
    }
    return true;
}

// Replaces every match of `re` by what `with` makes of it.
template <class F>
std::string replaceEach(const std::string& text, const std::regex& re, F&& with)
{
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), re), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        out += with(*it);
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
}

// A line of a bad-block list: its head or a continuation of numbers.
bool isListLine(const std::string& line)
{
    if (line.find(" bad blocks= ") != std::string::npos)
        return true;
    std::vector<u32> numbers;
    return line.find_first_not_of(' ') != std::string::npos && listedNumbers(line, 0, numbers);
}

bool hasFault(const Options& o, int socket, FaultKind kind)
{
    return std::any_of(o.faults.begin(), o.faults.end(),
                       [&](const Fault& f) { return f.socket == socket && f.kind == kind; });
}

// Why socket `s` was dropped by a report made before the operations, `logAt` the event-log
// entries posted before it.
std::string dropReasonOf(const sim::FailReport& r, size_t logAt, const std::vector<std::string>& log,
                         const sim::NandDevice& dev, const Options& options, int s)
{
    const std::string socket = "socket " + std::to_string(s + 1);
    if (r.op == AlgorithmTypes::IDCHECK) {
        std::string why = "ID mismatch";
        char text[128];
        if (hasFault(options, s, FaultKind::Absent)) {
            why += ": no device in the socket answered";
        } else if (hasFault(options, s, FaultKind::WrongId)) {
            std::snprintf(text, sizeof text, ": the device answered 0x%02X 0x%02X, its records name 0x%02X 0x%02X",
                          dev.config().mfrCode, (dev.config().devCode ^ 0xFF) & 0xFF, dev.config().mfrCode,
                          dev.config().devCode);
            why += text;
        }
        // The module names the sockets right after it reported them.
        for (size_t i = logAt; i < log.size() && i < logAt + 4; ++i) {
            const std::string line = logLine(log[i]);
            if (line.find("failed on socket(s)") != std::string::npos)
                return why + " (\"" + translateSockets(line, s) + "\")";
        }
        return why;
    }
    if (r.op == AlgorithmTypes::READ && r.data == 0)
        return std::string("the device did not become ready after its reset") +
               (hasFault(options, s, FaultKind::StuckBusy) ? " (stuck busy)" : "");
    // A rejection posts its line just before the report.
    for (size_t i = logAt, seen = 0; i-- > 0 && seen < 4; ++seen) {
        const std::string line = logLine(log[i]);
        if (line.empty() || isListLine(line))
            continue;
        const std::string shown = translateSockets(line, s);
        const size_t at = shown.find(socket);
        if (at != std::string::npos && (at + socket.size() == shown.size() || !std::isdigit(static_cast<unsigned char>(shown[at + socket.size()]))))
            return shown;
    }
    return "";
}

std::string lower(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Keys that differ in case, blanks or punctuation, or by a few letters.
bool similarKeys(const std::string& a, const std::string& b)
{
    const auto bare = [](const std::string& k) {
        std::string out;
        for (char c : lower(k))
            if (std::isalnum(static_cast<unsigned char>(c)))
                out += c;
        return out;
    };
    if (bare(a) == bare(b))
        return true;
    return editDistance(lower(a), lower(b)) <= std::max<size_t>(2, std::min(a.size(), b.size()) / 5);
}

// "sockets 2-4" / "sockets 1, 3" / "socket 2" for socket indexes in ascending order.
std::string socketSet(const std::vector<int>& sockets)
{
    std::string out = sockets.size() == 1 ? "socket " : "sockets ";
    bool range = sockets.size() > 2;
    for (size_t i = 1; i < sockets.size(); ++i)
        range &= sockets[i] == sockets[i - 1] + 1;
    if (range)
        return out + std::to_string(sockets.front() + 1) + "-" + std::to_string(sockets.back() + 1);
    for (size_t i = 0; i < sockets.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::to_string(sockets[i] + 1);
    return out;
}

}  // namespace

std::string translateSockets(const std::string& line, int socket)
{
    const auto shown = [](long n) { return "socket " + std::to_string(n); };
    static const std::regex countDown(R"(Skt([1-4])\b)");
    static const std::regex countDownList(R"(failed on socket\(s\): ((?:[1-4], ?)+))");
    static const std::regex index(R"((?:skt[:=]|Dut#)([0-3])\b)");
    static const std::regex either(R"((?:DUT ?|SKT |skt )([0-9]+)\b)");
    std::string out = replaceEach(line, countDown, [&](const std::smatch& m) { return shown(5 - std::stol(m[1])); });
    out = replaceEach(out, countDownList, [](const std::smatch& m) {
        std::string list;
        const std::string digits = m[1];
        for (char c : digits)
            if (c >= '1' && c <= '4')
                list += (list.empty() ? "" : ", ") + std::to_string(5 - (c - '0'));
        return "failed on socket(s): " + list;
    });
    out = replaceEach(out, index, [&](const std::smatch& m) { return shown(std::stol(m[1]) + 1); });
    if (socket >= 0)
        out = replaceEach(out, either, [&](const std::smatch& m) {
            const long n = std::stol(m[1]);
            return n == 4 - socket || n == socket + 1 ? shown(socket + 1) : m[0].str();
        });
    return out;
}

std::string verdict(const JobReport& r)
{
    // Sockets grouped by what became of them, in the order of their first socket.
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    u32 inRun = 0, passed = 0;
    for (const SocketRecord& s : r.sockets) {
        if (!s.inRun)
            continue;
        ++inRun;
        std::string what;
        if (s.passed) {
            ++passed;
            what = "passed";
        } else if (s.state == "failed") {
            what = "failed";
            if (!s.failures.empty() && !s.failures.front().during.empty())
                what += " in " + s.failures.front().during;
        } else if (s.state == "taken out") {
            what = "taken out";
        } else {
            what = "not finished";
        }
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == what; });
        if (g == groups.end())
            groups.push_back({what, {s.socket}});
        else
            g->second.push_back(s.socket);
    }
    // The sockets that passed come last.
    std::stable_partition(groups.begin(), groups.end(), [](const auto& g) { return g.first != "passed"; });
    std::string sockets;
    for (const auto& g : groups)
        sockets += (sockets.empty() ? "" : ", ") + socketSet(g.second) + " " + g.first;
    const int status = exitStatus(r);
    if (status == 0)
        return "job passed: " + std::to_string(passed) + " of " + std::to_string(inRun) + " sockets";
    if (r.error)
        return "job stopped by an error: error " + std::to_string(r.error->code) + " in " + r.errorOperation +
               (sockets.empty() ? "" : "; " + sockets);
    if (status == 2)
        return "job ran, but an output could not be written" + (sockets.empty() ? "" : "; " + sockets);
    // An operation that failed without failing a socket says so itself.
    std::string op;
    if (passed == inRun)
        for (const OperationRecord& o : r.operations)
            if (!o.ok) {
                op = o.name + " " + (o.note.empty() ? o.resultName : o.resultName + " (" + o.note + ")");
                break;
            }
    return "job failed: " + (op.empty() ? sockets : op + (sockets.empty() ? "" : ", " + sockets));
}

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

std::array<std::optional<FoundBadBlocks>, 4> foundBadBlocks(const std::vector<std::string>& eventLog)
{
    // The algorithm cuts a list at the last comma within its 85-character log lines: only a line
    // that long can go on in the next.
    constexpr size_t kCutLine = 85 - 12;
    std::array<std::optional<FoundBadBlocks>, 4> found;
    int open = -1;  // the socket whose list may go on in the next line
    for (const std::string& entry : eventLog) {
        const std::string line = logLine(entry);
        const std::string head = " bad blocks= ";
        unsigned n = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "Skt%1u%n", &n, &used) == 1 && n >= 1 && n <= 4 &&
            line.compare(static_cast<size_t>(used), head.size(), head) == 0) {
            // "SktN" is socket index 4 - N.
            const int s = 4 - static_cast<int>(n);
            open = -1;
            found[static_cast<size_t>(s)].reset();
            size_t at = static_cast<size_t>(used) + head.size();
            unsigned count = 0, listed = 0;
            int len = 0;
            if (std::sscanf(line.c_str() + at, "<%u>%n", &count, &len) != 1)
                continue;  // "<disabled>": no list
            at += static_cast<size_t>(len);
            if (std::sscanf(line.c_str() + at, " found(only %u listed)%n", &listed, &len) == 1)
                at += static_cast<size_t>(len);
            FoundBadBlocks f;
            f.count = count;
            if (listedNumbers(line, at, f.listed)) {
                found[static_cast<size_t>(s)] = f;
                open = line.size() >= kCutLine ? s : -1;
            }
            continue;
        }
        std::vector<u32> more;
        if (open >= 0 && line.find_first_not_of(' ') != std::string::npos && listedNumbers(line, 0, more)) {
            for (u32 b : more)
                found[static_cast<size_t>(open)]->listed.push_back(b);
            if (line.size() < kCutLine)
                open = -1;
        } else {
            open = -1;
        }
    }
    return found;
}

std::optional<u32> deviceBlockOf(u32 block, u32 scheme, const std::optional<FoundBadBlocks>& found,
                                 const Geometry& geometry)
{
    u64 device = block;
    if (scheme == 1) {
        if (!found)
            return std::nullopt;
        // Past every listed block up to it: each one found moves the image block one further.
        u64 low = 0;
        for (;;) {
            u64 k = 0;
            for (u32 b : found->listed)
                k += b >= low && b <= device;
            if (k == 0)
                break;
            low = device + 1;
            device += k;
        }
    } else if (scheme != 0) {
        return std::nullopt;
    }
    if (device >= geometry.blocks)
        return std::nullopt;
    return static_cast<u32>(device);
}

Failure readFailure(const sim::FailReport& r, const ReportContext& context, u32 scheme,
                    const std::optional<FoundBadBlocks>& found, const Geometry& geometry)
{
    Failure f;
    f.report = r;
    f.during = context.during;
    f.block = r.address >> 12;
    const u32 low = r.address & 0xFFF;
    // The operations that walk the image name its blocks in their own reports.
    const std::pair<AlgorithmTypes::DEV_OP_E, const char*> walks[] = {
        {AlgorithmTypes::PROGRAM, "program"}, {AlgorithmTypes::VERIFY, "verify"},
        {AlgorithmTypes::BLANKCHECK, "blank"}, {AlgorithmTypes::READ, "read"}};
    for (const auto& w : walks)
        f.imageBlock |= r.op == w.first && context.during == w.second;
    if (f.imageBlock)
        f.deviceBlock = deviceBlockOf(f.block, scheme, found, geometry);

    // A report of one word (blank check and verify only) comes right after the device gave out
    // that word: its page and the word before its output position add up to the low bits.
    const std::optional<sim::NandDevice::Position>& at = context.position;
    const bool oneWord = (r.op == AlgorithmTypes::BLANKCHECK || r.op == AlgorithmTypes::VERIFY) && at && at->array &&
                         at->column > 0 && at->page <= low && low - at->page == at->column - 1 &&
                         (!f.deviceBlock || *f.deviceBlock == at->block);
    if (oneWord) {
        f.page = at->page;
        f.word = at->column - 1;
        if (f.imageBlock && !f.deviceBlock)
            f.deviceBlock = at->block;
    } else if (low < geometry.pagesPerBlock) {
        f.page = low;
    }
    return f;
}

Job::Job(Options options) : m_options(std::move(options)), m_geometry(geometryNamed(m_options.geometry))
{
    // Nothing is read or made before the outputs are known not to overwrite an input or each
    // other, and to be writable.
    checkSameFiles(m_options);
    checkOutputsWritable(m_options);
    m_image = imageFor(m_options, m_geometry);
    if (!m_options.saveImage.empty()) {
        try {
            OutputFile out(m_options.saveImage);
            out.write(m_image.bytes.data(), m_image.bytes.size());
            out.commit();
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }
}

JobReport Job::run(const JobHooks& hooks)
{
    LoadModule module;
    return run(module, hooks);
}

JobReport Job::run(ModuleSource& source, const JobHooks& hooks)
{
    const ControllerKind& ck = controllerKind(m_options.controller);
    const sim::DevicePreset* preset = sim::findDevicePreset(m_geometry.name);
    if (preset == nullptr)
        throw UsageError("--geometry " + m_geometry.name + ": unknown geometry");

    sim::ProgrammerConfig config;
    config.runSockets = m_options.runSockets;
    config.fpgaVersion = ck.version;
    config.fpgaRevision = ck.revision;
    config.device = preset->device;
    sim::Programmer programmer(config);
    sim::Host& host = programmer.host();

    const MarkForm marks = m_options.markForm(m_geometry);
    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
        sim::NandDevice& dev = *programmer.device(s);
        if (!m_options.loadDir.empty() && (m_options.runSockets & (1u << s)))
            loadDevice(dev, socketFile(m_options.loadDir, s), marks);
        for (u32 b : m_options.badBlocks[static_cast<size_t>(s)])
            markFactoryBad(dev, b, marks);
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
    for (const auto& v : m_options.values)
        host.setParamValue(v.first, v.second);
    // The host keeps the job's only copy of the image.
    if (m_image.bytes.empty())
        throw JobError("a job runs once");
    JobReport report;
    report.imageCrc = crc32(m_image.bytes.data(), m_image.bytes.size());
    host.setImage(std::move(m_image.bytes));
    m_image.bytes.clear();

    report.device = deviceName();
    report.geometry = m_geometry;
    report.schemeNumber = m_options.schemeNumber();
    report.schemeName = schemeName(report.schemeNumber);
    char text[96];
    std::snprintf(text, sizeof text, "%s (version 0x%04X, revision %u)", ck.name, ck.version, ck.revision);
    report.controller = text;
    report.image = std::to_string(m_image.blocks) + " blocks, " + std::to_string(m_image.userBytes) + " bytes, " +
                   m_image.origin;

    if (hooks.prepared)
        hooks.prepared(programmer);
    std::optional<HandedRecords> records(std::in_place, *preset);
    KvAlgorithm* kv = source.load(host);
    if (kv == nullptr) {
        source.unload();
        throw JobError("the load module did not answer the start-up signal: no algorithm was created");
    }

    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s)
        programmer.device(s)->resetStats();
    const u64 t0 = cpu::now_ns();
    std::vector<ReportContext> contexts;
    {
        Driver driver(m_options, m_geometry, programmer, report, hooks);
        driver.drive(kv);
        contexts = driver.contexts();
    }
    report.simNs = cpu::now_ns() - t0;
    if (!source.unload())
        report.problems.push_back("the algorithm did not answer its destruction (signal 4)");
    records.reset();

    // A socket passed when it went through the whole job: every operation done, no report.
    const bool allOk = !report.error && std::all_of(report.operations.begin(), report.operations.end(),
                                                    [](const OperationRecord& op) { return op.ok; });
    const auto found = foundBadBlocks(host.eventLog());
    for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
        SocketRecord& rec = report.sockets[static_cast<size_t>(s)];
        const sim::NandDevice& dev = *programmer.device(s);
        rec.socket = s;
        rec.inRun = (host.runSockets() >> s) & 1;
        rec.state = stateName(host, s);
        rec.badBlocks = dev.factoryBadBlocks();
        rec.foundBadBlocks = found[static_cast<size_t>(s)];
        const std::vector<sim::FailReport>& reports = host.failReports();
        for (size_t i = 0; i < reports.size(); ++i)
            if (reports[i].socket == s)
                rec.failures.push_back(readFailure(reports[i], i < contexts.size() ? contexts[i] : ReportContext(),
                                                   report.schemeNumber, rec.foundBadBlocks, m_geometry));
        rec.passed = rec.inRun && rec.state == "active" && rec.failures.empty() && allOk;
        for (size_t i = 0; i < reports.size() && i < contexts.size(); ++i) {
            const std::string& during = contexts[i].during;
            if (reports[i].socket != s || (during != "power-up" && during != "initialize"))
                continue;
            rec.dropReason = dropReasonOf(reports[i], contexts[i].logAt, host.eventLog(), dev, m_options, s);
            break;
        }
        if (rec.inRun)
            rec.deviceCrc = deviceCrc32(dev);
        if (rec.inRun)
            report.physicalLimitNs =
                std::max(report.physicalLimitNs, physicalLimitNs(dev.stats(), programmer.fpga().timing()));
    }
    report.eventLog = host.eventLog();

    // What the algorithm read and what it got: the last value given of the form it asked for.
    std::map<std::string, u32> numbers;
    if (!schemeSet)
        numbers[kSchemeKey] = 1;
    for (const auto& f : m_options.features)
        numbers[f.first] = f.second;
    std::map<std::string, std::string> texts;
    for (const auto& t : m_options.textFeatures)
        texts[t.first] = t.second;
    std::set<std::string> readAsNumber, readAsText;
    for (const auto& asked : host.askedSettings()) {
        SettingRecord rec;
        rec.key = asked.first;
        rec.text = asked.second;
        (rec.text ? readAsText : readAsNumber).insert(rec.key);
        if (rec.text && texts.count(rec.key))
            rec.value = texts[rec.key];
        else if (!rec.text && numbers.count(rec.key))
            rec.value = std::to_string(numbers[rec.key]);
        report.settings.push_back(rec);
    }
    // A value given in the other form than the one read never reaches the algorithm.
    for (const auto& t : texts)
        if (readAsNumber.count(t.first) && !readAsText.count(t.first))
            report.warnings.push_back("setting \"" + printable(t.first) +
                                      "\" given as text, read as a number: the algorithm got its default (give it with --set)");
    for (const auto& n : numbers)
        if (readAsText.count(n.first) && !readAsNumber.count(n.first))
            report.warnings.push_back("setting \"" + printable(n.first) +
                                      "\" given as a number, read as text: the algorithm got its default (give it with --set-text)");

    // A key is matched exactly: one the algorithm never asked for is most likely misspelt.
    std::set<std::string> given;
    for (const auto& f : m_options.features)
        given.insert(f.first);
    for (const auto& f : m_options.textFeatures)
        given.insert(f.first);
    std::vector<std::string> unasked;
    for (const std::string& key : given)
        if (host.askedKeys().count(key) == 0)
            unasked.push_back(key);
    // A job stopped by an error leaves keys unread that it would have read: one line says so
    // instead of one per key, which would bury the error.
    if (report.error && !unasked.empty()) {
        report.warnings.push_back(std::to_string(unasked.size()) + " of the " + std::to_string(given.size()) +
                                  " settings given were not asked for before the job stopped");
    } else {
        for (const std::string& key : unasked) {
            std::string line = "setting \"" + printable(key) + "\" was not asked for by the algorithm in this job";
            // A setting read without a value, spelt much the same, is most likely the one meant.
            for (const SettingRecord& read : report.settings)
                if (!read.value && similarKeys(key, read.key)) {
                    line += " (did you mean \"" + printable(read.key) + "\"?)";
                    break;
                }
            report.warnings.push_back(line);
        }
    }

    // What the error may mean: a scheme not built, or one that does not run on this geometry.
    const std::string absence = schemeAbsence(report.schemeNumber);
    if (!absence.empty())
        report.hints.push_back(absence);
    else if (report.error)
        if (const SchemeRow* row = catalogRow(report.schemeNumber))
            if (!runsOn(*row, m_geometry.name))
                report.hints.push_back(geometryHint(*row) + " (not on " + m_geometry.name + ")");

    // A job stopped by an error before its first operation leaves a device it neither
    // programmed nor erased as it was: its dump would only replace what the directory held.
    const bool operationRan = std::any_of(report.operations.begin(), report.operations.end(), [](const OperationRecord& op) {
        return op.outcome != OperationRecord::Outcome::NotRun && op.name != "initialize" && op.name != "power-up" &&
               op.name != "power-down";
    });
    const auto untouched = [&](int s) {
        const sim::NandStats& work = programmer.device(s)->stats();
        return report.error && !operationRan && work.programs == 0 && work.erases == 0;
    };
    if (!m_options.dumpDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_options.dumpDir, ec);
        if (ec) {
            report.problems.push_back("cannot create " + m_options.dumpDir + ": " + ec.message());
        } else {
            for (int s = 0; s < sim::Programmer::NUM_SOCKETS; ++s) {
                if (!m_options.dumps(s) || untouched(s))
                    continue;
                try {
                    const sim::NandDevice& dev = *programmer.device(s);
                    const auto blocks = m_options.dumpBlocks.value_or(std::make_pair(0u, dev.config().blocks - 1));
                    dumpDevice(dev, socketFile(m_options.dumpDir, s), blocks.first, blocks.second);
                } catch (const std::runtime_error& e) {
                    report.problems.push_back(e.what());
                }
            }
        }
    }
    return report;
}

}  // namespace nandprog
