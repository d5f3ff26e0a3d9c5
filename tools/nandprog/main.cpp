// nandprog: runs a programming job of the load module on a simulated programmer and shows what
// a production programmer's operator and algorithm engineer would see. See README.md.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cpu.h"
#include "platform/dbg.h"
#include "tools/nandprog/Files.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/Summary.h"

namespace {

using namespace nandprog;

void complain(const std::string& what) { std::fprintf(stderr, "nandprog: %s\n", what.c_str()); }

// One progress line on the terminal while an operation runs, at most ten times a second.
class Progress {
public:
    void update(const std::string& operation, u32 block, u32 total)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        std::fprintf(stderr, "\r%s   simulated %10.3f ms\033[K", progressText(operation, block, total).c_str(),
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

// Standard output as far as it can be written. A reader that went away (`| head`) ends the
// output, not the job; any other failure is said at the end.
class StandardOutput {
public:
    void print(const std::string& text)
    {
        if (m_closed || m_error != 0)
            return;
        if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) == EOF)
            failed();
    }
    void finish()
    {
        if (!m_closed && m_error == 0 && std::fflush(stdout) == EOF)
            failed();
    }
    int error() const { return m_error; }

private:
    void failed()
    {
        if (errno == EPIPE)
            m_closed = true;
        else
            m_error = errno != 0 ? errno : EIO;
    }
    bool m_closed = false;
    int m_error = 0;
};

// A signal that ends the program takes the outputs being written with it: their temporaries are
// removed, and the targets keep what they held.
extern "C" void endBySignal(int sig)
{
    removeTemporaryOutputs();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void handleSignals()
{
    // A closed standard output must not end the job half way: its writes fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor must a file-size limit: the write that passes it fails with EFBIG, and that output is
    // removed and said while the others are still written.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)  // as nohup leaves it
            continue;
        struct sigaction sa {};
        sa.sa_handler = endBySignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    handleSignals();
    StandardOutput stdOut;
    ParseOutcome parsed;
    try {
        parsed = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        complain(e.what());
        return 2;
    }
    if (!parsed.run) {
        stdOut.print(parsed.output);
        return parsed.exitCode;
    }
    const Options& o = parsed.options;
    if (o.verbose)
        dbg::to_stderr();

    Progress progress;
    JobHooks hooks;
    if (!o.quiet && !o.listSettings)
        hooks.eventLine = [&stdOut](const std::string& line) { stdOut.print(logLine(line) + "\n"); };

    try {
        Job job(o);
        // The debug printer writes to the terminal too: no progress line then. Erase walks the
        // device's blocks, the others the image's.
        if (!o.quiet && !o.verbose && isatty(STDERR_FILENO)) {
            const u32 deviceBlocks = geometryNamed(o.geometry).blocks, imageBlocks = job.imageBlocks();
            hooks.progress = [&progress, deviceBlocks, imageBlocks](const std::string& op, u32 block) {
                progress.update(op, block, op == "erase" ? deviceBlocks : imageBlocks);
            };
            hooks.operationEnd = [&progress] { progress.clear(); };
        }
        JobReport report = job.run(hooks);
        const std::string closing = closingOutput(o, report);
        if (!closing.empty())
            stdOut.print(closing);
        stdOut.finish();
        if (stdOut.error() != 0)
            report.problems.push_back(std::string("cannot write standard output: ") + std::strerror(stdOut.error()));

        writeReportFiles(o, report);
        for (const std::string& line : closingComplaints(report))
            complain(line);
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
