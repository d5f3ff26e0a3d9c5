// nandprog: runs a programming job of the load module on a simulated programmer and shows what
// a production programmer's operator and algorithm engineer would see. See README.md.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/cpu.h"
#include "platform/dbg.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/Summary.h"

namespace {

using namespace nandprog;

void complain(const std::string& what) { std::fprintf(stderr, "nandprog: %s\n", what.c_str()); }

// One progress line on the terminal while an operation runs, at most ten times a second.
class Progress {
public:
    void update(const std::string& operation, u32 block)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        std::fprintf(stderr, "\r%-10s block %4u   simulated %10.3f ms\033[K", operation.c_str(), block,
                     static_cast<double>(cpu::now_ns()) / 1e6);
        std::fflush(stderr);
    }
    void clear()
    {
        if (!m_shown)
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }

private:
    std::chrono::steady_clock::time_point m_last;
    bool m_shown = false;
};

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return !out.fail();
}

}  // namespace

int main(int argc, char** argv)
{
    ParseOutcome parsed;
    try {
        parsed = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        complain(e.what());
        return 2;
    }
    if (!parsed.run) {
        std::fputs(parsed.output.c_str(), stdout);
        return parsed.exitCode;
    }
    const Options& o = parsed.options;
    if (o.verbose)
        dbg::to_stderr();

    Progress progress;
    JobHooks hooks;
    if (!o.quiet)
        hooks.eventLine = [](const std::string& line) {
            std::printf("%s\n", logLine(line).c_str());
            std::fflush(stdout);
        };
    // The debug printer writes to the terminal too: no progress line then.
    if (!o.quiet && !o.verbose && isatty(STDERR_FILENO)) {
        hooks.progress = [&progress](const std::string& op, u32 block) { progress.update(op, block); };
        hooks.operationEnd = [&progress] { progress.clear(); };
    }

    try {
        Job job(o);
        JobReport report = job.run(hooks);
        if (!o.quiet)
            std::printf("\n%s", summaryText(report).c_str());
        std::fflush(stdout);

        if (!o.jsonPath.empty() && !writeFile(o.jsonPath, summaryJson(report).dump(2) + "\n"))
            report.problems.push_back("cannot write " + o.jsonPath + ": " + std::strerror(errno));
        if (!o.logPath.empty()) {
            std::string log;
            for (const std::string& line : report.eventLog)
                log += logLine(line) + "\n";
            if (!writeFile(o.logPath, log))
                report.problems.push_back("cannot write " + o.logPath + ": " + std::strerror(errno));
        }
        if (report.error)
            complain(errorLine(*report.error, report.errorOperation));
        for (const std::string& p : report.problems)
            complain(p);
        for (const std::string& w : report.warnings)
            complain("warning: " + w);
        return exitStatus(report);
    } catch (const UsageError& e) {
        complain(e.what());
    } catch (const JobError& e) {
        complain(e.what());
    } catch (const std::exception& e) {
        complain(std::string("the simulation failed: ") + e.what());
    }
    return 2;
}
