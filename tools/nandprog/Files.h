// The runner's files: outputs written whole or not at all, the checks made on every input and
// output before a job touches a device, and the reasons given when a file cannot be used.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/nandprog/Options.h"

namespace nandprog {

// One output file. The data go to a temporary file beside the target (".NAME.PID-N", NAME cut
// to keep it a valid file name), which commit() renames onto it: the target holds what it held
// before or the whole new content, never a part of it. An output not committed (a write failed,
// the program was stopped) is removed. Symbolic links are followed, one to a name that does not
// exist to that name. A target that exists and is neither a regular file nor a directory (a
// terminal, a pipe, /dev/null), and a name of an open descriptor (/dev/stdout, /dev/fd/N), are
// written directly.
class OutputFile {
public:
    // Throws std::runtime_error "cannot write PATH: why".
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Throws std::runtime_error "cannot write PATH: why"; the output is removed then.
    void write(const void* data, size_t bytes);
    // Completes the output; throws std::runtime_error "cannot write PATH: why" (the target is
    // left as it was).
    void commit();

    const std::string& path() const { return m_path; }

private:
    [[noreturn]] void fail(int error);
    void discard();

    std::string m_path;    // as given, for messages
    std::string m_target;  // where the output goes in the end (symbolic links resolved)
    std::string m_temp;    // empty when written directly
    std::FILE* m_file = nullptr;
    int m_slot = -1;       // its entry among the temporaries a signal removes
};

// The whole of text to path through an OutputFile; throws std::runtime_error.
void writeOutput(const std::string& path, const std::string& text);

// Removes every temporary output file that is still being written. Async-signal-safe: for the
// handler of a signal that ends the program.
void removeTemporaryOutputs() noexcept;

// Before the job: no output (read-out when `read` runs, device dumps, JSON, log) is the same
// file as an input (image, settings, loaded devices) or as another output, and every output can
// be written; the dump directory is made when missing. Throws UsageError.
void checkSameFiles(const Options& options);
void checkOutputsWritable(const Options& options);

// Why a file cannot be read as a regular file ("is a directory", "No such file or directory",
// "not a regular file"), or "" when it can be opened.
std::string unreadableReason(const std::string& path);

}  // namespace nandprog
