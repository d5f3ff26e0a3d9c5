// The job driver with a scripted algorithm in place of the load module: the order of the host
// calls, the image windows, operation codes, results, failure reports, errors, the read's master
// socket, simulated time, the devices the options describe, and the exit status.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "include/FlashAlg64.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"
#include "sim/DevicePresets.h"
#include "sim/Programmer.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Dump.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Summary.h"

namespace {

using namespace toolstest;
using namespace nandprog;
namespace dev = TOS_TY9A0A111300KA_TFBGA130;

// Drives nandprog command lines through parseCommandLine and Job, then checks the JobReport, its
// text and JSON forms and the exit status. In the fixture tests a ScriptedSource hands Job the
// ScriptedAlg, whose operations pass through one recorder that notes the call and then asks the
// test's script for a result. Scripts act on the host from inside a call, to post log lines, drop
// sockets or raise errors, while JobHooks reach the simulated programmer and its devices. The
// algorithm and its recorded calls belong to the fixture, so they carry over when one test runs
// several jobs. The later plain tests feed hand-built data straight to the report functions.
constexpr u32 kBlockBytes = 64 * 2112;

// An algorithm whose every operation is recorded and answers what the test scripts.
class ScriptedAlg : public FlashAlg64 {
public:
    // One recorded operation. The info is a copy taken at the time of the call, so it can be
    // compared after the job has ended.
    struct Call {
        std::string op;
        int opCode;
        // Stays false for operations that are handed no image window; info is then all zero and
        // says nothing.
        bool window = false;
        ImagePageInfo info{};
    };
    // Called for every operation; answers its result (IDCheck: 0 = passed).
    std::function<int(const std::string& op, ImagePageInfo* info)> script;

    ScriptedAlg() : FlashAlg64(&dev::_parms, dev::_pins.data(), dev::_sects) {}

    using FlashAlg64::Program;
    using FlashAlg64::Read;
    using FlashAlg64::Verify;

    // Initialize, PowerUp and PowerDown return nothing, so whatever the script answers for them is
    // dropped. A script can influence the job from here only through what it does to the host.
    void Initialize() override { call("initialize"); }
    void PowerUp() override { call("power-up"); }
    void PowerDown() override { call("power-down"); }
    // Turns the script's 0 into true. That way a test without a script passes every operation, the
    // ID check included, and a script that wants the check to fail answers nonzero.
    bool IDCheck() override { return call("id") == 0; }
    int Erase() override { return call("erase"); }
    int BlankCheck() override { return call("blank"); }
    int Program(ImagePageInfo& i) override { return call("program", &i); }
    int Verify(ImagePageInfo& i) override { return call("verify", &i); }
    int Read(ImagePageInfo& i) override { return call("read", &i); }

    // Set by ScriptedSource::load. It must be set before the first operation, because call reads
    // the current operation code through it and the scripts use it too.
    sim::Host* host = nullptr;
    // Grows over all jobs of one test. A test that checks the calls of a second job has to clear
    // it first.
    std::vector<Call> calls;

    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const Call& c : calls)
            n.push_back(c.op);
        return n;
    }
    // Returns the windows in the order of the calls. Asked for an operation without windows, it
    // would return one zeroed entry per call, so tests use it for program, verify and read.
    std::vector<ImagePageInfo> windows(const std::string& op) const
    {
        std::vector<ImagePageInfo> w;
        for (const Call& c : calls)
            if (c.op == op)
                w.push_back(c.info);
        return w;
    }

private:
    // Records first and runs the script afterwards, so an operation whose script raises an error
    // still shows up in the list. Without a script the result is 0.
    int call(const std::string& op, ImagePageInfo* info = nullptr)
    {
        // The operation code is read from the host at this moment, since the host's current
        // operation changes from call to call.
        Call c{op, *host->CurrentOpGet()};
        if (info) {
            c.window = true;
            // Copied before the script gets the pointer, so changes a script makes to the window
            // do not reach the record.
            c.info = *info;
        }
        calls.push_back(c);
        return script ? script(op, info) : 0;
    }
};

// Stands in for the loading of a module and counts loads and unloads, so the fixture can check
// that they pair up. It keeps only a reference: the algorithm must outlive it.
class ScriptedSource : public ModuleSource {
public:
    explicit ScriptedSource(ScriptedAlg& alg) : m_alg(alg) {}
    KvAlgorithm* load(sim::Host& host) override
    {
        // Has to happen here, because load is the one point where the job's host is made known to
        // the algorithm.
        m_alg.host = &host;
        ++loads;
        return m_alg.AsKv();
    }
    bool unload() override
    {
        ++unloads;
        return true;
    }
    int loads = 0;
    int unloads = 0;

private:
    ScriptedAlg& m_alg;
};

class NandprogJob : public ::testing::Test {
protected:
    // Parses the arguments as a real command line, runs one job and checks that the module was
    // loaded and unloaded exactly once. A UsageError passes through to the caller, in which case
    // those checks are not reached. It uses EXPECT and not ASSERT because gtest's ASSERT macros
    // work only in functions that return void.
    JobReport run(std::vector<std::string> args, const JobHooks& hooks = JobHooks())
    {
        // Must come before the pointers are collected: inserting moves the strings, and pointers
        // taken earlier would no longer be valid.
        args.insert(args.begin(), "nandprog");
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        ParseOutcome p = parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(p.run);
        Job job(p.options);
        ScriptedSource source(alg);
        JobReport r = job.run(source, hooks);
        EXPECT_EQ(source.loads, 1);
        EXPECT_EQ(source.unloads, 1);
        return r;
    }
    // Finds the first record of that name; when an operation is given twice, the later one is not
    // reachable this way. The reference points into the report, so the report must stay alive
    // while it is used.
    static const OperationRecord& op(const JobReport& r, const std::string& name)
    {
        for (const OperationRecord& o : r.operations)
            if (o.name == name)
                return o;
        // Static, so the reference returned for a missing operation stays valid. The test is
        // marked as failed but can go on to its other checks.
        static OperationRecord none;
        ADD_FAILURE() << "no operation " << name;
        return none;
    }

    ScriptedAlg alg;
    TempDir dir;
};

// Erase is given twice to show that the operations keep the order and the repeats of the command
// line. Three blocks fit into one window, so program, verify and read are each called once.
TEST_F(NandprogJob, OperationsRunBetweenPowerUpAndPowerDownWithTheirOperationCodes)
{
    const JobReport r = run({"--image-blocks", "3", "--read-out", dir.path("r.bin"), "id", "erase", "blank", "program",
                             "verify", "read", "erase"});
    const std::vector<std::string> expected = {"initialize", "power-up", "id",   "erase",      "blank",
                                               "program",    "verify",   "read", "erase", "power-down"};
    EXPECT_EQ(alg.names(), expected);
    std::vector<std::string> recorded;
    for (const OperationRecord& o : r.operations)
        recorded.push_back(o.name);
    EXPECT_EQ(recorded, expected);

    // Initialize, power-up and power-down run under code 0, the same code as the ID check, so the
    // code alone does not tell these four apart.
    const std::map<std::string, int> codes = {{"id", 0},      {"blank", 1},  {"erase", 2},     {"program", 3},
                                              {"verify", 5},  {"read", 6},   {"initialize", 0}, {"power-up", 0},
                                              {"power-down", 0}};
    for (const ScriptedAlg::Call& c : alg.calls)
        EXPECT_EQ(c.opCode, codes.at(c.op)) << c.op;

    for (const OperationRecord& o : r.operations)
        EXPECT_TRUE(o.ok) << o.name;
    // The ID check reports a bool, so 1 means passed here, while for erase 0 is the good result.
    EXPECT_EQ(op(r, "id").result, 1);
    EXPECT_EQ(op(r, "id").resultName, "passed");
    EXPECT_EQ(op(r, "erase").result, 0);
    EXPECT_EQ(op(r, "erase").resultName, "ok");
    EXPECT_EQ(op(r, "power-up").resultName, "done");
    for (const SocketRecord& s : r.sockets)
        EXPECT_TRUE(s.passed) << s.socket;
    EXPECT_FALSE(r.error);
    EXPECT_EQ(exitStatus(r), 0);
    // No --scheme is given, so this is the default scheme.
    EXPECT_EQ(r.schemeNumber, 1u);
    EXPECT_EQ(r.schemeName, std::optional<std::string>("Skip Bad Blocks"));
}

TEST_F(NandprogJob, ImageWindowsCoverTheImageInAscendingBlocksOfTheHostsImage)
{
    std::vector<const u8*> imageStart;
    // The start of the image is noted while the job runs. After the job the pointers serve for
    // address comparisons only; nothing is read through them.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "initialize")
            imageStart.push_back(alg.host->image().data());
        return 0;
    };
    // Windows hold at most 8 blocks, so 20 blocks make windows of 8, 8 and 4. The third starts at
    // byte 16 * 135168 = 2162688 of the image.
    run({"--image-blocks", "20", "program", "verify"});
    ASSERT_EQ(imageStart.size(), 1u);
    for (const char* name : {"program", "verify"}) {
        const std::vector<ImagePageInfo> w = alg.windows(name);
        const u32 first[] = {0, 8, 16}, count[] = {8, 8, 4};
        ASSERT_EQ(w.size(), 3u) << name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(w[i].FirstSector, first[i]) << name << i;
            EXPECT_EQ(w[i].NumSectors, count[i]) << name << i;
            EXPECT_EQ(w[i].BufImageOffset, first[i] * kBlockBytes) << name << i;
            EXPECT_EQ(w[i].BufStart, imageStart[0] + first[i] * kBlockBytes) << name << i;
            // BufLast is the last byte itself and not one past it, hence the - 1. Code that walks
            // a window has to include it.
            EXPECT_EQ(w[i].BufLast, w[i].BufStart + count[i] * kBlockBytes - 1) << name << i;
        }
    }
}

TEST_F(NandprogJob, SettingsAndTheImageSizeReachTheHost)
{
    std::map<std::string, u32> seen;
    std::string text, param18, param19;
    // Looks only during initialize, which shows that the settings are in place before the
    // algorithm's first call.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op != "initialize")
            return 0;
        for (const char* key : {"Bad block handling type", "Verify Level", "BB: max allowed"}) {
            // A marker value. A key the host does not know is left out of seen, so the comparison
            // of the whole map fails for it too.
            u32 v = 0xDEAD;
            if (alg.host->SFValueGet(key, &v))
                seen[key] = v;
        }
        char buf[257] = {};
        char* p = buf;
        if (alg.host->SFStringGet("EPIAInf1", &p))
            text = p;
        param18 = alg.host->ParamTextGet(18);
        param19 = alg.host->ParamTextGet(19);
        return 0;
    };
    // The text value itself holds an equals sign, so only the first one may split key from value.
    // 0x14 must arrive as 20, which shows that hexadecimal is accepted.
    run({"--image-blocks", "2", "--set", "Verify Level=50", "--set", "BB: max allowed=0x14", "--set-text", "EPIAInf1=x=y",
         "--param", "19=nineteen", "id"});
    const std::map<std::string, u32> expected = {{"Bad block handling type", 1}, {"Verify Level", 50}, {"BB: max allowed", 20}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(text, "x=y");
    // Parameter 18 was not given, so the job fills in the image size in bytes: 2 * 135168 =
    // 270336. The second run shows that an explicit --param 18 takes its place.
    EXPECT_EQ(param18, std::to_string(2 * kBlockBytes));
    EXPECT_EQ(param19, "nineteen");

    // Without this, values left over from the first job could satisfy the check on the second.
    seen.clear();
    run({"--scheme", "0", "--param", "18=123", "id"});
    EXPECT_EQ(seen.at("Bad block handling type"), 0u);
    EXPECT_EQ(param18, "123");
}

TEST_F(NandprogJob, ADroppedSocketIsReportedWithBlockAndPageAndFailsTheJob)
{
    // Answers 0 throughout: the socket is lost through the failure report alone and not through a
    // failing result. That is why verify still runs afterwards.
    alg.script = [&](const std::string& op, ImagePageInfo* info) {
        if (op == "power-up")  // socket 2 is "Skt3"
            alg.host->EvtLogWrite("Skt3 bad blocks= < 2> 4, 1000,");
        // The mask has one bit per socket, lowest first, so 0x2 is socket 2. The address packs
        // block 9 above bit 12 and page 17 below it, giving 0x9011.
        if (op == "program" && info->FirstSector == 8)
            alg.host->DUTFailReport(AlgorithmTypes::PROGRAM, 0x2, 9u << 12 | 17, 0x00C1);
        return 0;
    };
    const JobReport r = run({"--image-blocks", "16", "--bad", "2:4,1000", "program", "verify"});
    EXPECT_EQ(alg.windows("verify").size(), 2u);  // the others go on
    const SocketRecord& s2 = r.sockets[1];
    EXPECT_FALSE(s2.passed);
    EXPECT_EQ(s2.state, "failed");
    EXPECT_EQ(s2.badBlocks, (std::vector<u32>{4, 1000}));
    ASSERT_EQ(s2.failures.size(), 1u);
    for (int s : {0, 2, 3})
        EXPECT_TRUE(r.sockets[static_cast<size_t>(s)].passed) << s;
    EXPECT_EQ(exitStatus(r), 1);

    const nlohmann::ordered_json j = summaryJson(r);
    // Image block 9 lies in device block 10 on socket 2, past its bad block 4.
    const nlohmann::ordered_json expected = {{"op", 3},           {"op_name", "program"}, {"address", 9 << 12 | 17},
                                             {"block", 9},        {"page", 17},           {"data", 0xC1},
                                             {"word", nullptr},   {"image_block", 9},     {"device_block", 10},
                                             {"during", "program"}};
    EXPECT_EQ(j["sockets"][1]["failures"][0], expected);
    EXPECT_EQ(j["sockets"][1]["bad_blocks"], nlohmann::ordered_json({4, 1000}));
    // bad_blocks is what the simulated device carries, and found_bad_blocks is what the algorithm
    // posted in the event log. They are kept apart so that a difference between the two can be
    // seen.
    EXPECT_EQ(j["sockets"][1]["found_bad_blocks"], nlohmann::ordered_json({{"count", 2}, {"listed", {4, 1000}}}));
    EXPECT_EQ(j["sockets"][0]["found_bad_blocks"], nullptr);  // no list posted for socket 1
    EXPECT_EQ(j["sockets"][1]["socket"], 2);
    EXPECT_EQ(j["sockets"][1]["passed"], false);
    EXPECT_EQ(j["sockets"][0]["passed"], true);
    const std::string text = summaryText(r);
    EXPECT_NE(text.find("socket 2  failed      bad blocks 2: 4 1000\n"
                        "                        found by the algorithm 2: 4 1000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("program   image block 9 (device block 10) page 17  data 0x00C1  (address 0x00009011)\n"),
              std::string::npos)
        << text;
}

TEST_F(NandprogJob, AFailingResultEndsTheOperationAndTheJobButPowerDownRuns)
{
    // Fails on the second of three windows. The list of calls must therefore show program twice:
    // the third window is no longer attempted.
    alg.script = [&](const std::string& op, ImagePageInfo* info) {
        return op == "program" && info->FirstSector == 8 ? ALG_RESULT_PROGRAM_FAIL : 0;
    };
    const JobReport r = run({"--image-blocks", "24", "erase", "program", "verify", "read"});
    const std::vector<std::string> expected = {"initialize", "power-up", "erase", "program", "program", "power-down"};
    EXPECT_EQ(alg.names(), expected);
    EXPECT_EQ(op(r, "program").result, 6);
    EXPECT_EQ(op(r, "program").resultName, "program failed");
    EXPECT_EQ(op(r, "verify").outcome, OperationRecord::Outcome::NotRun);
    EXPECT_EQ(op(r, "read").outcome, OperationRecord::Outcome::NotRun);
    EXPECT_TRUE(op(r, "power-down").ok);
    // The failing result came without a report naming sockets, so it counts against all of them.
    for (const SocketRecord& s : r.sockets)
        EXPECT_FALSE(s.passed);
    EXPECT_EQ(exitStatus(r), 1);

    alg.calls.clear();
    // Nonzero makes IDCheck return false, which the report records as result 0 with the name
    // "failed".
    alg.script = [&](const std::string& op, ImagePageInfo*) { return op == "id" ? 1 : 0; };
    const JobReport f = run({"id", "erase"});
    EXPECT_EQ(op(f, "id").result, 0);
    EXPECT_EQ(op(f, "id").resultName, "failed");
    EXPECT_EQ(op(f, "erase").outcome, OperationRecord::Outcome::NotRun);
    EXPECT_EQ(exitStatus(f), 1);
}

TEST_F(NandprogJob, WhenNoSocketIsLeftTheRestIsNotRun)
{
    // Mask 0x5 is bits 0 and 2, sockets 1 and 3, exactly the two in the run. Erase itself answers
    // 0, so what ends the job is that no socket remains.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "erase")
            alg.host->DUTFailReport(AlgorithmTypes::ERASE, 0x5, 3u << 12, 0);
        return 0;
    };
    const JobReport r = run({"--sockets", "1,3", "erase", "blank", "program"});
    EXPECT_EQ(alg.names(), (std::vector<std::string>{"initialize", "power-up", "erase", "power-down"}));
    EXPECT_EQ(op(r, "blank").note, "no socket left");
    // Socket 2 never took part, and its state must say so, distinct from the sockets that failed.
    EXPECT_FALSE(r.sockets[1].inRun);
    EXPECT_EQ(r.sockets[1].state, "not in run");
    EXPECT_EQ(exitStatus(r), 1);
}

TEST_F(NandprogJob, AnErrorRaisedStopsTheJobAndIsTheJobsError)
{
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "verify")
            alg.host->ErrorRaise(553, 321, "nand\\StdNand", "Something broke");
        return 0;
    };
    // No image size is given here; the default image takes eight program windows. Verify raises on
    // its first window, so it appears only once in the calls.
    const JobReport r = run({"program", "verify", "read"});
    EXPECT_EQ(alg.names(),
              (std::vector<std::string>{"initialize", "power-up", "program", "program", "program", "program",
                                        "program", "program", "program", "program", "verify", "power-down"}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.errorOperation, "verify");
    EXPECT_EQ(op(r, "verify").outcome, OperationRecord::Outcome::Raised);
    EXPECT_EQ(op(r, "read").outcome, OperationRecord::Outcome::NotRun);
    // An error ends with status 2, while sockets or operations that merely fail end with 1.
    EXPECT_EQ(exitStatus(r), 2);
    const nlohmann::ordered_json e = summaryJson(r)["error"];
    EXPECT_EQ(e, nlohmann::ordered_json({{"code", 553}, {"line", 321}, {"file", "nand\\StdNand"}, {"text", "Something broke"}}));
    EXPECT_EQ(errorLine(*r.error, r.errorOperation),
              "the algorithm raised error 553 in verify (nand\\StdNand line 321): Something broke");

    // Raised in Initialize: nothing was powered, so nothing is powered down.
    alg.calls.clear();
    // The error text is a null pointer this time, which must come out as a JSON null and not as an
    // empty string.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "initialize")
            alg.host->ErrorRaise(33, 27, "include\\FlashAlg64", nullptr);
        return 0;
    };
    const JobReport i = run({"erase"});
    EXPECT_EQ(alg.names(), (std::vector<std::string>{"initialize"}));
    EXPECT_EQ(summaryJson(i)["error"]["text"], nullptr);
    EXPECT_EQ(exitStatus(i), 2);
}

TEST_F(NandprogJob, ReadTakesTheMastersDataIntoTheReadOutFile)
{
    const busaddr_t r5 = sim::busmap::reg(5), r6 = sim::busmap::reg(6);
    sim::Programmer* programmer = nullptr;
    JobHooks hooks;
    // Runs before the algorithm's first call, so the bits set here are in the registers when the
    // read begins. Register 6 is combined with its present content to leave its other bits as they
    // were.
    hooks.prepared = [&](sim::Programmer& p) {
        programmer = &p;
        p.fpga().setCell(r5, 0x0081);  // other bits of both registers survive the read
        p.fpga().setCell(r6, p.fpga().cell(r6) | 0x0805);
    };
    std::vector<u32> singleSocket;
    u32 reg5After = 0, reg6After = 0;
    alg.script = [&](const std::string& op, ImagePageInfo* info) {
        // Power-down is the first call after the read, so this sees whether the job has put both
        // registers back. The top four bits of register 6 are left out of the comparison.
        if (op == "power-down") {
            reg5After = programmer->fpga().cell(r5);
            reg6After = programmer->fpga().cell(r6) & 0x0FFF;
        }
        if (op == "read") {
            // An entry is added only when bit 0x0200 of register 5 is set, so two entries show
            // that both windows were read with a single socket selected. Bits 8 and 9 of register
            // 6 hold that socket's index.
            if (programmer->fpga().cell(r5) & 0x0200)
                singleSocket.push_back((programmer->fpga().cell(r6) >> 8) & 3);
            // Each byte is its offset in the window plus the window's first block, cut to 8 bits.
            // Equal offsets in the two windows thus differ by 8, and swapped or repeated windows
            // in the file would be noticed.
            for (u8* p = info->BufStart; p <= info->BufLast; ++p)
                *p = static_cast<u8>((p - info->BufStart) + info->FirstSector);
        }
        return 0;
    };
    const std::string out = dir.path("read.bin");
    const JobReport r = run({"--image-blocks", "10", "--sockets", "2,3,4", "--master", "3", "--read-out", out, "read"},
                            hooks);
    EXPECT_EQ(exitStatus(r), 0);
    EXPECT_EQ(singleSocket, (std::vector<u32>{2, 2}));  // socket 3 is index 2, for both windows
    EXPECT_EQ(reg5After, 0x0081u);                      // put back after the read
    EXPECT_EQ(reg6After, 0x0805u);

    const std::vector<u8> data = readBytes(out);
    ASSERT_EQ(data.size(), 10u * kBlockBytes);
    // Samples the file in odd steps instead of comparing over a million bytes one by one. The
    // divisions round down to the window's first block. For i = 1082136 the block is 8, the offset
    // in the window 792, and the expected byte (792 + 8) mod 256 = 32.
    for (size_t i = 0; i < data.size(); i += 4099) {
        const size_t first = i / kBlockBytes / 8 * 8;
        EXPECT_EQ(data[i], static_cast<u8>(i - first * kBlockBytes + first)) << i;
    }
}

TEST_F(NandprogJob, ReadIsNotMadeWhenTheMasterHasLeftTheRun)
{
    // Drops socket 1, the master when no --master is given. The other sockets stay in the run, so
    // read is recorded as skipped and not as left over from a stopped job.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "verify")
            alg.host->DUTFailReport(AlgorithmTypes::VERIFY, 0x1, 0, 0);
        return 0;
    };
    const std::string out = dir.path("read.bin");
    const JobReport r = run({"--image-blocks", "2", "--read-out", out, "verify", "read"});
    EXPECT_TRUE(alg.windows("read").empty());
    EXPECT_EQ(op(r, "read").outcome, OperationRecord::Outcome::Skipped);
    EXPECT_NE(op(r, "read").note.find("socket 1"), std::string::npos);
    // A read that was not made must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(exitStatus(r), 1);
}

// Outputs that cannot be made are refused before the job; one that can no longer be written
// when its turn comes makes the job fail, with nothing under its name.
TEST_F(NandprogJob, OutputsThatCannotBeWrittenMakeTheJobFail)
{
    writeBytes(dir.path("plain"), {1});  // a file where a directory is needed
    // Returns the message of the refusal, or an empty string when the job ran after all, which
    // then fails the comparison.
    const auto refusal = [&](const std::vector<std::string>& args) -> std::string {
        try {
            run(args);
        } catch (const UsageError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(refusal({"--image-blocks", "1", "--read-out", dir.path("plain/read.bin"), "read"}),
              "cannot write " + dir.path("plain/read.bin") + ": Not a directory");
    // rfind with position 0 tests for a prefix. The system's reason after the colon is left open.
    EXPECT_EQ(refusal({"--image-blocks", "1", "--dump", dir.path("plain/out"), "id"}).rfind(
                  "cannot create " + dir.path("plain/out") + ": ", 0),
              0u);
    EXPECT_TRUE(alg.calls.empty());  // no job ran

    std::filesystem::create_directories(dir.path("gone"));
    JobHooks hooks;
    // The directory exists when the outputs are checked up front and is gone by the time the file
    // is written. The prepared hook falls between those two moments.
    hooks.prepared = [&](sim::Programmer&) { std::filesystem::remove_all(dir.path("gone")); };
    const JobReport r = run({"--image-blocks", "1", "--read-out", dir.path("gone/read.bin"), "read"}, hooks);
    // The operation itself succeeded; the unwritten file is a problem of the job, and that alone
    // raises the exit status to 2.
    EXPECT_TRUE(op(r, "read").ok);
    EXPECT_EQ(r.problems, std::vector<std::string>{"cannot write " + dir.path("gone/read.bin") +
                                                   ": No such file or directory"});
    EXPECT_EQ(exitStatus(r), 2);
}

TEST_F(NandprogJob, OperationTimesAreTheSimulatedTimeTheCallsTook)
{
    // Moves the simulated clock by a known amount inside the call, so the times in the report can
    // be checked exactly.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "erase")
            cpu::advance_ns(2'000'000);
        if (op == "program")
            cpu::advance_ns(300'000);
        return 0;
    };
    const JobReport r = run({"--image-blocks", "12", "erase", "program"});
    EXPECT_EQ(op(r, "erase").simNs, 2'000'000u);
    EXPECT_EQ(op(r, "program").simNs, 2 * 300'000u);  // two windows
    u64 sum = 0;
    for (const OperationRecord& o : r.operations)
        sum += o.simNs;
    EXPECT_GE(r.simNs, sum);
    // The job's time may also include a little spent outside the operations, so the total is held
    // to less than 1 ms above their sum.
    EXPECT_LT(r.simNs, sum + 1'000'000);
    EXPECT_EQ(r.physicalLimitNs, 0u);  // the scripted algorithm never reached a device
    // Index 2 is erase, after initialize and power-up. The JSON gives microseconds: 2,000,000 ns
    // become 2000.0.
    EXPECT_DOUBLE_EQ(summaryJson(r)["operations"][2]["sim_time_us"].get<double>(), 2000.0);
}

TEST_F(NandprogJob, EventLogLinesArePassedOnAsEachCallReturns)
{
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        alg.host->EvtLogWrite((op + " says hello\n").c_str());
        return 0;
    };
    std::vector<std::string> heard;
    JobHooks hooks;
    // Appends the number of calls made so far. A line passed on late, after the next operation had
    // started, would carry a higher number.
    hooks.eventLine = [&](const std::string& line) { heard.push_back(line + "|" + std::to_string(alg.calls.size())); };
    const JobReport r = run({"id"}, hooks);
    EXPECT_EQ(heard, (std::vector<std::string>{"initialize says hello\n|1", "power-up says hello\n|2",
                                               "id says hello\n|3", "power-down says hello\n|4"}));
    EXPECT_EQ(r.eventLog.size(), 4u);
    // The log keeps the line's newline; logLine takes it off.
    EXPECT_EQ(logLine(r.eventLog[0]), "initialize says hello");
}

TEST_F(NandprogJob, ProgressHearsTheBlocksAnOperationAsksAbout)
{
    // Progress has no call of its own: the job learns where an operation stands from the block
    // flags the algorithm asks the host for.
    alg.script = [&](const std::string& op, ImagePageInfo*) {
        if (op == "erase")
            for (u32 b : {0u, 1u, 2u})
                alg.host->GetBlockFlag(0, b);
        return 0;
    };
    std::vector<std::string> heard;
    int ends = 0;
    JobHooks hooks;
    hooks.progress = [&](const std::string& op, u32 block) { heard.push_back(op + std::to_string(block)); };
    hooks.operationEnd = [&] { ++ends; };
    run({"erase"}, hooks);
    EXPECT_EQ(heard, (std::vector<std::string>{"erase0", "erase1", "erase2"}));
    EXPECT_EQ(ends, 4);  // initialize, power-up, erase, power-down
}

// The NAND cycles of a few probes, made on a device directly.
struct Probe {
    // Write protect is active low and must be high, or program and erase would be refused. Chip
    // enable is low so that the device takes the cycles.
    explicit Probe(sim::NandDevice& d) : dev(d)
    {
        dev.setPowered(true);
        dev.setPin(PIN_WP, PIN_HIGH);
        dev.setPin(PIN_CE, PIN_LOW);
    }
    // Sends the row low byte first: block 5, page 2 is row 322 = 0x142, sent as 0x42 and 0x01. Two
    // row cycles cover 1024 blocks of 64 pages. Erase leaves out the column, because its command
    // takes a row only.
    void address(u32 block, u32 page, bool column = true)
    {
        const u32 row = block * 64 + page;
        if (column) {
            dev.addressCycle(0);
            dev.addressCycle(0);
        }
        dev.addressCycle(row & 0xFF);
        dev.addressCycle(row >> 8);
    }
    // Gives the device 3 ms of simulated time and then asks for its status. Bit 0 is set when the
    // operation failed, and bit 6 (0x40) when the device is ready. The device is left giving out
    // status, not data.
    u16 waitStatus()
    {
        cpu::advance_ns(3'000'000);
        dev.commandCycle(0x70);
        return dev.dataRead();
    }
    // Writes a single zero word at column 0; the rest of the page is not loaded.
    u16 program(u32 block, u32 page)
    {
        dev.commandCycle(0x80);
        address(block, page);
        dev.dataWrite(0x0000);
        dev.commandCycle(0x10);
        return waitStatus();
    }
    u16 erase(u32 block)
    {
        dev.commandCycle(0x60);
        address(block, 0, false);
        dev.commandCycle(0xD0);
        return waitStatus();
    }
    std::vector<u16> read(u32 block, u32 page, size_t n)
    {
        dev.commandCycle(0x00);
        address(block, page);
        dev.commandCycle(0x30);
        waitStatus();
        // After a status read the device would go on giving status. This command, sent without an
        // address, turns its output back to the page just loaded.
        dev.commandCycle(0x00);
        std::vector<u16> v(n);
        for (u16& w : v)
            w = dev.dataRead();
        return v;
    }
    std::vector<u16> id()
    {
        dev.commandCycle(0x90);
        dev.addressCycle(0);
        // The order matters, maker code first and device code second. Braces guarantee that the
        // two reads happen from left to right.
        return {dev.dataRead(), dev.dataRead()};
    }
    sim::NandDevice& dev;
};

TEST_F(NandprogJob, FaultsAndBadBlocksLandOnTheirSocketsDevice)
{
    // Each check also looks beside the fault, where there is something to look at: page 2 of block
    // 5 must fail while page 3 works, and word 10 reads 0xFFFF ^ 0x10 = 0xFFEF while word 9 stays
    // erased. The wear case needs two erases of block 9, the first passing and the second failing,
    // so && must evaluate them in this order. The checks change the device and are meant to run
    // once on it.
    const struct {
        const char* fault;
        std::function<bool(Probe&)> shows;  // true when the device behaves as the fault says
    } cases[] = {
        {"program-fail:5:2", [](Probe& p) { return (p.program(5, 2) & 1) && !(p.program(5, 3) & 1); }},
        {"erase-fail:7", [](Probe& p) { return (p.erase(7) & 1) && !(p.erase(8) & 1); }},
        {"bitflip:3:1:10:4", [](Probe& p) { return p.read(3, 1, 11)[10] == (0xFFFF ^ 0x10) && p.read(3, 1, 11)[9] == 0xFFFF; }},
        {"stuck-busy", [](Probe& p) { p.dev.commandCycle(0xFF); return !(p.waitStatus() & 0x40); }},
        {"wrong-id", [](Probe& p) { return p.id() == std::vector<u16>{0x98, 0xB1 ^ 0xFF}; }},
        {"absent", [](Probe& p) { return p.id() == std::vector<u16>{0xFFFF, 0xFFFF}; }},
        {"wear:9:1", [](Probe& p) { return !(p.erase(9) & 1) && (p.erase(9) & 1); }},
    };
    for (const auto& c : cases) {
        std::vector<int> showing;
        JobHooks hooks;
        // All four devices are probed before the algorithm starts, so a fault that reached a wrong
        // socket would appear in the list as well.
        hooks.prepared = [&](sim::Programmer& programmer) {
            for (int s = 0; s < 4; ++s) {
                Probe probe(*programmer.device(s));
                if (c.shows(probe))
                    showing.push_back(s);
            }
        };
        alg.calls.clear();
        const JobReport r = run({"--fault", std::string("3:") + c.fault, "--bad", "1:2,3", "--bad", "4:1023", "id"}, hooks);
        // The command line counts sockets from 1 and the programmer from 0, so socket 3 is index
        // 2.
        EXPECT_EQ(showing, std::vector<int>{2}) << c.fault;
        EXPECT_EQ(r.sockets[0].badBlocks, (std::vector<u32>{2, 3})) << c.fault;
        EXPECT_EQ(r.sockets[3].badBlocks, (std::vector<u32>{1023})) << c.fault;
        EXPECT_TRUE(r.sockets[2].badBlocks.empty()) << c.fault;
    }
}

TEST_F(NandprogJob, LoadedContentsAreTheDevicesAndTheDumpHoldsTheRunSockets)
{
    // A dump of a device with one page written and one factory bad block.
    {
        sim::NandDevice d(sim::NandConfig::fromDeviceRecords(dev::_parms, dev::alg_params));
        // Only the 1024 main words are given. The 32 spare words stay erased, which is why word
        // 1024 reads 0xFFFF further down.
        d.setPage(12, 3, std::vector<u16>(1024, 0x1234));
        d.setFactoryBad(40);
        std::filesystem::create_directories(dir.path("in"));
        // socketFile counts from 0, so this is the file of socket 2, the only socket the first job
        // puts in the run.
        dumpDevice(d, socketFile(dir.path("in"), 1));
    }
    std::vector<u16> seen;
    std::vector<u32> bad;
    std::vector<std::vector<u16>> after;  // socket 2's blocks after the job
    sim::Programmer* programmer = nullptr;
    JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) {
        programmer = &p;
        seen = p.device(1)->readPage(12, 3);
        bad = p.device(1)->factoryBadBlocks();
    };
    // Rebuilt after every operation, so what remains is the device as power-down left it. The
    // blocks are copied while the job still runs.
    hooks.operationEnd = [&] {
        after.clear();
        for (u32 b = 0; b < 1024; ++b)
            after.push_back(programmer->device(1)->readBlock(b));
    };
    const JobReport r = run({"--sockets", "2", "--load", dir.path("in"), "--bad", "2:41", "--dump", dir.path("out"),
                             "--dump-blocks", "12-41", "id"},
                            hooks);
    ASSERT_EQ(seen.size(), 1056u);
    EXPECT_EQ(seen[0], 0x1234);
    EXPECT_EQ(seen[1024], 0xFFFF);
    // Block 40 comes from the loaded contents and 41 from --bad: the option adds to the factory
    // marks and does not replace them.
    EXPECT_EQ(bad, (std::vector<u32>{40, 41}));
    EXPECT_EQ(r.sockets[1].badBlocks, (std::vector<u32>{40, 41}));
    EXPECT_TRUE(r.problems.empty());

    // Only the socket in the run is dumped; its device is the loaded one plus the new mark: every
    // spare byte of the block's pages 0 and 1 reads 0x00. The dump holds blocks 12 to 41 of it.
    EXPECT_FALSE(std::filesystem::exists(socketFile(dir.path("out"), 0)));
    // Starts from the loaded file and changes only the new mark, so the comparison also catches
    // any other byte the job might have altered.
    std::vector<u8> expected = readBytes(socketFile(dir.path("in"), 1));
    for (size_t page = 0; page < 2; ++page)
        for (size_t i = 2048; i < 2112; ++i)
            expected[41ull * kBlockBytes + page * 2112 + i] = 0x00;
    std::vector<u8> device;
    for (const std::vector<u16>& items : after)
        for (u16 w : items) {
            // The files hold each word high byte first: 0x1234 becomes 0x12, 0x34.
            device.push_back(static_cast<u8>(w >> 8));
            device.push_back(static_cast<u8>(w));
        }
    EXPECT_TRUE(device == expected) << "the device after the job";
    // --dump-blocks includes both ends, so 12-41 is 30 blocks, while the iterator range ends one
    // past the last block, at 42.
    EXPECT_TRUE(readBytes(socketFile(dir.path("out"), 1)) ==
                std::vector<u8>(expected.begin() + 12 * static_cast<long>(kBlockBytes),
                                expected.begin() + 42 * static_cast<long>(kBlockBytes)))
        << "the dump of blocks 12 to 41";

    // A socket in the run without its file cannot run.
    EXPECT_THROW(run({"--sockets", "1,2", "--load", dir.path("in"), "id"}), UsageError);
}

// A source that keeps the device file's records as the module finds them when it is loaded.
class RecordsSeenSource : public ScriptedSource {
public:
    using ScriptedSource::ScriptedSource;
    KvAlgorithm* load(sim::Host& host) override
    {
        // Copies and not pointers: the job puts its own records in place only for its duration,
        // and by the time of the checks the globals hold the device file's values again.
        parms = dev::_parms;
        params = dev::alg_params;
        sects = {dev::_sects[0], dev::_sects[1]};
        return ScriptedSource::load(host);
    }
    DEVPARMS parms{};
    StdNandParamsPins params{};
    std::array<DEVSECTORS, 2> sects{};
};

// Each preset's job: the devices in the sockets are the preset's, the module is given the
// preset's records for the job and the device file's own afterwards, the image windows and
// the summary follow the geometry, and --bad marks every spare item of pages 0 and 1.
TEST_F(NandprogJob, TheGeometryIsTheDevicesAndTheRecordsTheModuleIsGiven)
{
    // Taken before the first preset, so each pass of the loop also shows that the previous jobs
    // left the records as they were.
    const DEVPARMS ownParms = dev::_parms;
    const StdNandParamsPins ownParams = dev::alg_params;
    for (const sim::DevicePreset& preset : sim::devicePresets()) {
        const std::string name = preset.name;
        // The command line is built here instead of through run, because this job needs the source
        // that remembers the records. The pointer to name stays valid for the whole pass.
        std::vector<const char*> argv = {"nandprog", "--geometry", name.c_str(), "--image-blocks", "9",
                                         "--bad",    "2:3",         "program"};
        ParseOutcome p = parseCommandLine(static_cast<int>(argv.size()), argv.data());
        Job job(p.options);
        std::optional<sim::NandConfig> device;
        std::vector<u16> marked, unmarked;
        JobHooks hooks;
        hooks.prepared = [&](sim::Programmer& programmer) {
            // The configuration and pages are copied out in the hook, since the programmer is only
            // at hand while the job is being run.
            device = programmer.device(3)->config();
            marked = programmer.device(1)->readPage(3, 1);
            unmarked = programmer.device(1)->readPage(3, 2);
        };
        alg.calls.clear();
        RecordsSeenSource source(alg);
        const JobReport r = job.run(source, hooks);

        ASSERT_TRUE(device) << name;
        EXPECT_EQ(device->blocks, preset.blocks()) << name;
        EXPECT_EQ(device->pagesPerBlock, preset.pagesPerBlock()) << name;
        EXPECT_EQ(device->mainItems, preset.mainItems()) << name;
        EXPECT_EQ(device->spareItems, preset.spareItems()) << name;
        EXPECT_EQ(device->dataWidth, preset.dataWidth()) << name;
        EXPECT_EQ(device->devCode, preset.parms.DevCode) << name;
        EXPECT_EQ(device->addressStyle, preset.params.AleStyle) << name;

        EXPECT_EQ(std::memcmp(&source.parms, &preset.parms, sizeof(DEVPARMS)), 0) << name;
        EXPECT_EQ(std::memcmp(&source.params, &preset.params, sizeof(StdNandParamsPins)), 0) << name;
        EXPECT_EQ(std::memcmp(source.sects.data(), preset.sects.data(), sizeof(DEVSECTORS) * 2), 0) << name;
        EXPECT_EQ(std::memcmp(&dev::_parms, &ownParms, sizeof(DEVPARMS)), 0) << name;
        EXPECT_EQ(std::memcmp(&dev::alg_params, &ownParams, sizeof(StdNandParamsPins)), 0) << name;

        const std::vector<ImagePageInfo> w = alg.windows("program");
        ASSERT_EQ(w.size(), 2u) << name;  // 8 blocks, then 1
        // Measured from the first byte of the first window to the last byte of the second, so a
        // gap between the windows would show as a wrong size.
        EXPECT_EQ(static_cast<u64>(w[1].BufLast - w[0].BufStart) + 1, 9ull * preset.blockBytes()) << name;
        EXPECT_EQ(w[1].BufImageOffset, 8 * preset.blockBytes()) << name;
        EXPECT_EQ(r.geometry.name, name);
        EXPECT_EQ(r.image, "9 blocks, " + std::to_string(9ull * preset.blockBytes()) + " bytes, generated, seed 1");
        EXPECT_NE(summaryText(r).find("\n  geometry    " + name + ": " + preset.description + "\n"), std::string::npos)
            << summaryText(r);
        EXPECT_EQ(summaryJson(r)["geometry"]["page_bytes"], preset.pageBytes()) << name;

        // An 8-bit device holds bytes, so its erased item is 0xFF and not 0xFFFF.
        const u16 erased = preset.dataWidth() == 8 ? 0xFF : 0xFFFF;
        std::vector<u16> expected(preset.pageItems(), erased);
        // A bad block mark covers the whole spare area and leaves the main items erased. Page 2
        // serves as the counterpart and must carry no mark.
        std::fill(expected.begin() + preset.mainItems(), expected.end(), 0x0000);
        EXPECT_EQ(marked, expected) << name;
        EXPECT_EQ(unmarked, std::vector<u16>(preset.pageItems(), erased)) << name;
        EXPECT_EQ(r.sockets[1].badBlocks, std::vector<u32>{3}) << name;
    }
}

TEST(NandprogPhysicalLimit, BusyTimesPlusEveryCycleButStatusReads)
{
    sim::FpgaController::Timing t;
    t.writeCycleNs = 30;
    t.readCycleNs = 40;
    const struct {
        // Commands, addresses and data written cost a write cycle each, and data read a read
        // cycle, with the status reads taken off dataOut first. The program case gives 200000 +
        // 1063 * 30 = 231890 ns. The read case drops its 50 polls and gives 25000 + 240 + 42240 =
        // 67480 ns.
        sim::NandStats work;
        u64 limit;
    } cases[] = {
        {{}, 0},
        // One page program: 80h 10h, 4 address bytes, 1056 words in, tPROG, 1 status read.
        {[] { sim::NandStats s; s.busyNs = 200'000; s.commands = 3; s.addresses = 4; s.dataIn = 1056; s.dataOut = 1;
              s.statusReads = 1; return s; }(), 200'000 + (3 + 4 + 1056) * 30},
        // One page read of 1056 words among 50 status polls.
        {[] { sim::NandStats s; s.busyNs = 25'000; s.commands = 4; s.addresses = 4; s.dataOut = 1056 + 50;
              s.statusReads = 50; return s; }(), 25'000 + 8 * 30 + 1056 * 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(physicalLimitNs(c.work, t), c.limit);
}

TEST(NandprogNames, ResultAndOperationNames)
{
    // 7 has no name of its own and shows the fallback, which keeps the number visible. Operation 4
    // does the same in the list below.
    const std::pair<int, const char*> results[] = {{0, "ok"}, {1, "aborted"}, {2, "not supported"},
                                                   {3, "blank check failed"}, {6, "program failed"},
                                                   {10, "erase failed"}, {11, "verify failed"},
                                                   {12, "device reset failed"}, {7, "result 7"}};
    for (const auto& r : results)
        EXPECT_EQ(resultName(r.first), r.second);
    const std::pair<u32, const char*> ops[] = {{0, "id"},     {1, "blank"}, {2, "erase"},     {3, "program"},
                                               {5, "verify"}, {6, "read"},  {7, "bad block"}, {4, "operation 4"}};
    for (const auto& o : ops)
        EXPECT_EQ(failOpName(o.first), o.second);
}

TEST(NandprogReports, TheAlgorithmsBadBlockListsAreReadFromTheEventLog)
{
    // The log's numbering runs against the sockets': Skt4 is index 0 and Skt1 is index 3. A line
    // starting with a space continues a list only when the line before it was full, so the lone 7
    // after the short Skt1 line belongs to no list.
    const std::vector<std::string> log = {
        "Bad blocking scheme = Skip Bad Blocks",
        "Skt4 bad blocks= < 1> 9,",  // an earlier listing, replaced by the last one
        "Skt4 bad blocks= < 2> 5, 300,",
        // A list longer than a log line goes on in the next ones.
        "Skt3 bad blocks= <41> found(only 21 listed) 100, 101, 102, 103, 104, 105, 106, 107,",
        " 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,",
        " 125,",
        "Skt2 bad blocks= <disabled> ",
        "Skt1 bad blocks= < 0>",
        " 7,",  // after a line of full length only
        "To many bad blocks on Skt3, need:22 blocks",
    };
    const auto found = foundBadBlocks(log);
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[0]->count, 2u);
    EXPECT_EQ(found[0]->listed, (std::vector<u32>{5, 300}));
    ASSERT_TRUE(found[1]);
    // The count is the number in angle brackets and may exceed the list: 41 were found, but only
    // the 26 blocks 100 to 125 are written out.
    EXPECT_EQ(found[1]->count, 41u);
    std::vector<u32> listed;
    for (u32 b = 100; b <= 125; ++b)
        listed.push_back(b);
    EXPECT_EQ(found[1]->listed, listed);
    EXPECT_FALSE(found[2]);  // disabled: no list
    ASSERT_TRUE(found[3]);
    EXPECT_EQ(found[3]->count, 0u);
    EXPECT_TRUE(found[3]->listed.empty());
    // Neither line yields a list: there is no Skt5, and the entry x is not a number.
    EXPECT_FALSE(foundBadBlocks({"Skt5 bad blocks= < 1> 3,", "Skt4 bad blocks= < 1> x,"})[0]);
}

TEST(NandprogReports, ImageBlocksLieInTheDeviceBlocksTheSchemePutsThemIn)
{
    const Geometry g = deviceGeometry();
    // With 2, 3 and 5 bad, the good device blocks run 0, 1, 4, 6, 7 and so on, so image block 2
    // lies in 4 and image block 3 in 6.
    const std::optional<FoundBadBlocks> bad = FoundBadBlocks{3, {2, 3, 5}};
    const struct {
        u32 block, scheme;
        std::optional<u32> device;
    } cases[] = {
        {0, 1, 0}, {1, 1, 1}, {2, 1, 4}, {3, 1, 6}, {10, 1, 13},  // past 2, 3 and 5
        {1020, 1, 1023}, {1021, 1, std::nullopt},                 // past the device
        {2, 0, 2},                                                // "None" keeps the block
        {2, 77, std::nullopt},                                    // a scheme the runner cannot follow
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceBlockOf(c.block, c.scheme, bad, g), c.device) << c.block << " scheme " << c.scheme;
    // Skipping cannot be followed without the algorithm's own list, so the answer is left empty
    // instead of assuming that no block is bad.
    EXPECT_EQ(deviceBlockOf(4, 1, std::nullopt, g), std::nullopt);  // no list posted
}

// The address of a report of one word is block << 12 | page plus the word: where the device's
// output stood tells page and word apart.
TEST(NandprogReports, AddressesAreReadAsImageOrDeviceBlockPageAndWord)
{
    using P = sim::NandDevice::Position;
    const Geometry g = deviceGeometry();
    // One bad block at 1 moves image blocks from 1 on up by one: image block 7 lies in device
    // block 8.
    const std::optional<FoundBadBlocks> bad = FoundBadBlocks{1, {1}};
    // The last number of a position counts the words given out from the page, one more than the
    // last word read. With page 5 and 4 words out, 5 + 3 = 8 matches the low address bits, so it
    // is page 5, word 3. With page 8 and all 1056 words out the sum does not match, so the 8 is a
    // page.
    const struct {
        AlgorithmTypes::DEV_OP_E op;
        u32 address;
        const char* during;
        std::optional<P> at;
        std::optional<u32> page, word, device;
        bool image;
    } cases[] = {
        // Blank check of one word: page 5, word 3 at image block 1, device block 2.
        {AlgorithmTypes::BLANKCHECK, 1u << 12 | 8, "blank", P{true, 2, 5, 4}, 5, 3, 2, true},
        {AlgorithmTypes::BLANKCHECK, 1u << 12 | 103, "blank", P{true, 2, 3, 101}, 3, 100, 2, true},
        {AlgorithmTypes::VERIFY, 7u << 12 | 1000, "verify", P{true, 8, 0, 1001}, 0, 1000, 8, true},
        // A page report: the device has given out the whole page, or gone on to the next one.
        {AlgorithmTypes::BLANKCHECK, 1u << 12 | 8, "blank", P{true, 2, 8, 1056}, 8, std::nullopt, 2, true},
        {AlgorithmTypes::VERIFY, 1u << 12 | 63, "verify", P{true, 3, 0, 64}, 63, std::nullopt, 2, true},
        {AlgorithmTypes::PROGRAM, 4u << 12 | 2, "program", P{true, 5, 2, 3}, 2, std::nullopt, 5, true},
        // Page and word together beyond a block, and nothing to tell them apart.
        {AlgorithmTypes::BLANKCHECK, 1u << 12 | 103, "blank", std::nullopt, std::nullopt, std::nullopt, 2, true},
        // Erase names device blocks; power-up's read reports name none.
        {AlgorithmTypes::ERASE, 9u << 12, "erase", P{true, 9, 0, 1}, 0, std::nullopt, std::nullopt, false},
        {AlgorithmTypes::READ, 0, "power-up", std::nullopt, 0, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const sim::FailReport r{c.op, 1, c.address, 0};
        // The 1 is the scheme number, Skip Bad Blocks, by which the image blocks are placed.
        const Failure f = readFailure(r, ReportContext{c.during, c.at}, 1, bad, g);
        const std::string what = std::string(c.during) + " " + std::to_string(c.address);
        EXPECT_EQ(f.block, c.address >> 12) << what;
        EXPECT_EQ(f.page, c.page) << what;
        EXPECT_EQ(f.word, c.word) << what;
        EXPECT_EQ(f.deviceBlock, c.device) << what;
        EXPECT_EQ(f.imageBlock, c.image) << what;
        EXPECT_EQ(f.during, c.during) << what;
    }
}

TEST(NandprogReports, TheSummaryShowsEveryBadBlockAndEveryReportInFull)
{
    JobReport r;
    SocketRecord& s = r.sockets[0];
    s.inRun = true;
    s.state = "failed";
    for (u32 b = 100; b < 200; ++b)
        s.badBlocks.push_back(b);
    // One more found than listed, so that the text has to show both numbers.
    s.foundBadBlocks = FoundBadBlocks{101, s.badBlocks};
    Failure f;
    // The low 12 bits are page 3 plus word 100 = 103, which makes the printed address 0x1067.
    f.report = sim::FailReport{AlgorithmTypes::BLANKCHECK, 0, 1u << 12 | 103, 0xFFFF};
    f.during = "blank";
    f.block = 1;
    f.page = 3;
    f.word = 100;
    f.imageBlock = true;
    f.deviceBlock = 2;
    s.failures.push_back(f);
    // The same object is used again, so the fields this report does not have, word and device
    // block, must be reset or they would carry over from the blank check.
    f.report = sim::FailReport{AlgorithmTypes::READ, 0, 0, 1};
    f.during = "power-up";
    f.block = 0;
    f.page = 0;
    f.word.reset();
    f.imageBlock = false;
    f.deviceBlock.reset();
    s.failures.push_back(f);
    // The index in the record counts from 0, while the summary prints it from 1.
    for (int i = 1; i < 4; ++i)
        r.sockets[static_cast<size_t>(i)] = SocketRecord{i, false, false, "not in run", {}, std::nullopt, {}, {}, std::nullopt};

    std::string all;
    for (u32 b = 100; b < 200; ++b)
        all += " " + std::to_string(b);
    const std::string text = summaryText(r);
    // Matched as one unbroken text, so a shortened list, a missing report or a changed column
    // would fail it. The operation is added after the address only where it differs from the one
    // reported: read during power-up.
    EXPECT_NE(text.find("  socket 1  failed      bad blocks 100:" + all + "\n"
                        "                        found by the algorithm 101 (100 listed):" + all + "\n"
                        "      blank     image block 1 (device block 2) page 3 word 100  data 0xFFFF  (address 0x00001067)\n"
                        "      read      block 0 page 0  data 0x0001  (address 0x00000000, in power-up)\n"
                        "  socket 2  not in run  bad blocks 0\n"),
              std::string::npos)
        << text;

    const nlohmann::ordered_json j = summaryJson(r)["sockets"][0];
    EXPECT_EQ(j["found_bad_blocks"]["count"], 101);
    EXPECT_EQ(j["found_bad_blocks"]["listed"].size(), 100u);
    EXPECT_EQ(j["failures"][0]["page"], 3);
    EXPECT_EQ(j["failures"][0]["word"], 100);
    EXPECT_EQ(j["failures"][0]["image_block"], 1);
    EXPECT_EQ(j["failures"][0]["device_block"], 2);
    // The block of this report is neither an image block nor placed in the device, so the JSON
    // holds null here and not 0, which would be a real block.
    EXPECT_EQ(j["failures"][1]["image_block"], nullptr);
    EXPECT_EQ(j["failures"][1]["during"], "power-up");
}

}  // namespace
