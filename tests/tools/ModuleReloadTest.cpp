// Jobs one after the other in one process, each through the load module's start-up exchange:
// every load starts with the module's data as a fresh load gives it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/LM_Phapi.h"
#include "sim/Programmer.h"
#include "tools/nandprog/Job.h"

namespace {

using namespace nandprog;

constexpr int kFpgaChipSelect = 3;  // board type 1
const char* const kProbe = "probe line of the test";

// The load module, with the FPGA wait states read back right after its destruction.
class WatchedModule : public ModuleSource {
public:
    KvAlgorithm* load(sim::Host& host) override { return m_module.load(host); }
    bool unload() override
    {
        const bool destroyed = m_module.unload();
        if (programmer != nullptr)
            waitStatesAfter = static_cast<int>((programmer->memctl().optionReg(kFpgaChipSelect) >> 4) & 0xF);
        return destroyed;
    }

    sim::Programmer* programmer = nullptr;
    int waitStatesAfter = -1;

private:
    LoadModule m_module;
};

struct JobRun {
    JobReport report;
    int waitStatesAfter;
};

// One identification job on board type 1 with the given FPGA wait states. After every
// operation the test prints a line with the module's formatted print, which goes to the event
// log only while "Debug Messages in Eventlog" is on.
JobRun runJob(u8 waitStates, std::vector<std::string> args)
{
    args.insert(args.begin(), {"nandprog", "--controller", "standard", "--image-blocks", "1", "-q"});
    args.push_back("id");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    ParseOutcome p = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(p.run);

    WatchedModule module;
    JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& programmer) {
        programmer.memctl().configure(sim::MemoryController::Board::Type1, waitStates);
        module.programmer = &programmer;
    };
    hooks.operationEnd = [] { fc_printf("%s\n", kProbe); };
    Job job(p.options);
    JobReport report = job.run(module, hooks);
    EXPECT_FALSE(report.error.has_value()) << report.error->text;
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    return JobRun{report, module.waitStatesAfter};
}

bool logHas(const JobReport& r, const std::string& line)
{
    return std::find(r.eventLog.begin(), r.eventLog.end(), line) != r.eventLog.end();
}

TEST(NandprogModuleReload, ASecondJobStartsWithTheModulesDataOfAFreshLoad)
{
    const JobRun first = runJob(5, {"--set", "Debug Messages in Eventlog=1"});
    EXPECT_TRUE(logHas(first.report, kProbe)) << "the first job asked for debug lines in the event log";
    EXPECT_EQ(first.waitStatesAfter, 5);

    // Without the setting and on a board with other wait states.
    const JobRun second = runJob(3, {});
    EXPECT_FALSE(logHas(second.report, kProbe)) << "debug lines the second job never asked for";
    EXPECT_EQ(second.waitStatesAfter, 3) << "the destruction wrote back another job's wait states";
}

}  // namespace
