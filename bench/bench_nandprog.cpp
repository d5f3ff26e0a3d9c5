// Whole jobs of the runner, run as the nandprog process: wall time, the process's peak memory
// against its budget (the image, the data the four devices hold, 64 MiB), and the job's
// simulated time against the devices' physical limit (from its JSON summary).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/NandTypes.h"

namespace {

struct JobRun {
    int status = -1;
    long peakKiB = 0;
    double simUs = 0;
    double limitUs = 0;
    std::string message;  // the first line on standard error
};

JobRun runJob(const std::vector<std::string>& args, const std::string& dir)
{
    JobRun r;
    const std::string json = dir + "/job.json";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || freopen("stderr.txt", "w", stderr) == nullptr)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(NANDPROG_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        for (const char* a : {"-q", "--json", "job.json"})
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(NANDPROG_PATH, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid && WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
        r.peakKiB = usage.ru_maxrss;
    }
    std::ifstream err(dir + "/stderr.txt");
    std::getline(err, r.message);
    std::ifstream in(json);
    if (in) {
        const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
        if (j.is_object()) {
            r.simUs = j.value("sim_time_us", 0.0);
            r.limitUs = j.value("physical_limit_us", 0.0);
        }
    }
    return r;
}

// Bytes of one block of this module's device (64 pages of 1056 words).
constexpr double kBlockBytes = 64.0 * 1056 * 2;

// heldBlocks: the blocks the devices hold at the end, over all four sockets; with the image's
// blocks they give the job's memory budget.
void BM_Job(benchmark::State& state, std::vector<std::string> args, u32 imageBlocks, u32 heldBlocks)
{
    std::string dir = (std::filesystem::temp_directory_path() / "nandbench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    JobRun r;
    for (auto _ : state)
        r = runJob(args, dir);
    std::filesystem::remove_all(dir);
    state.counters["exit"] = r.status;
    state.counters["peak_MiB"] = static_cast<double>(r.peakKiB) / 1024.0;
    state.counters["budget_MiB"] = (imageBlocks + heldBlocks) * kBlockBytes / (1024.0 * 1024.0) + 64.0;
    state.counters["sim_ms"] = r.simUs / 1000.0;
    state.counters["limit_ms"] = r.limitUs / 1000.0;
    state.counters["sim_over_limit"] = r.limitUs > 0 ? r.simUs / r.limitUs : 0.0;
    if (r.status != 0)
        state.SetLabel("exit " + std::to_string(r.status) + ": " + r.message);
}

// The default job of scripts/run (64 image blocks; the read takes a buffer of the image's size).
BENCHMARK_CAPTURE(BM_Job, default_job,
                  std::vector<std::string>{"--bad", "1:5,300", "--bad", "2:17", "--bad", "3:2,3,1000", "--bad", "4:1,700",
                                           "erase", "blank", "program", "verify", "read"},
                  2 * 64, 4 * 64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Every block of the device on four sockets (scheme None maps image block n to device block n).
BENCHMARK_CAPTURE(BM_Job, whole_device,
                  std::vector<std::string>{"--scheme", "0", "--image-blocks", "1024", "erase", "blank", "program",
                                           "verify", "read"},
                  2 * 1024, 4 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The whole-device job on four sockets as the scheme leaves room for it: Skip Bad Blocks, 1000
// image blocks, erase blank program verify, the accelerated controller.
BENCHMARK_CAPTURE(BM_Job, whole_device_skip,
                  std::vector<std::string>{"--scheme", "1", "--controller", "accelerated", "--image-blocks", "1000",
                                           "erase", "blank", "program", "verify"},
                  1000, 4 * 1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
