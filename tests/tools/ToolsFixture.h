// Shared pieces of the runner's tests: a temporary directory, file helpers, and running the
// nandprog program as a process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "include/NandTypes.h"

namespace toolstest {

// A directory of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nandprog-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            ADD_FAILURE() << "cannot make a temporary directory";
        m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::vector<u8> readBytes(const std::string& path)
{
    // In one read where the size is known: whole device dumps are large.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size < 0) {
        in.clear();
        in.seekg(0);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<u8> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// "NAME RESULT" of each operation of a JSON summary ("initialize done", "erase not run").
inline std::vector<std::string> operationResults(const nlohmann::json& summary)
{
    std::vector<std::string> ran;
    for (const nlohmann::json& op : summary["operations"])
        ran.push_back(op["name"].get<std::string>() + " " + op["result_name"].get<std::string>());
    return ran;
}

// A partition of a job's settings, in blocks.
struct Partition {
    u32 start;
    u32 end;     // inclusive
    u32 length;  // image blocks at the partition's start
};

// The image with every block outside the partitions' data erased (the blocks in no partition
// and each partition's reserve behind its data): the multiple-partition schemes program nothing
// there and refuse an image holding data in those blocks.
inline std::vector<u8> erasedOutside(std::vector<u8> image, const std::vector<Partition>& parts, size_t blockBytes)
{
    for (size_t b = 0; b * blockBytes < image.size(); ++b) {
        bool inside = false;
        for (const Partition& p : parts)
            inside = inside || (b >= p.start && b <= p.end && b - p.start < p.length);
        if (!inside)
            std::fill(image.begin() + static_cast<long>(b * blockBytes),
                      image.begin() + static_cast<long>(std::min(image.size(), (b + 1) * blockBytes)), 0xFF);
    }
    return image;
}

// Job args with the generated image ("--image-blocks B") replaced by `image`, written to path.
inline std::vector<std::string> withImage(std::vector<std::string> args, const std::string& path,
                                          const std::vector<u8>& image)
{
    writeBytes(path, image);
    const auto at = std::find(args.begin(), args.end(), "--image-blocks");
    *at = "--image";
    *(at + 1) = path;
    return args;
}

// "--bad S:B,B,..." for each socket's list (socket 1 first); a socket without bad blocks gets none.
template <typename Lists>
std::vector<std::string> badArgs(const Lists& bad)
{
    std::vector<std::string> args;
    for (size_t s = 0; s < bad.size(); ++s) {
        std::string list;
        for (const auto b : bad[s])
            list += (list.empty() ? "" : ",") + std::to_string(b);
        if (!list.empty())
            args.insert(args.end(), {"--bad", std::to_string(s + 1) + ":" + list});
    }
    return args;
}

// The x16 preset's dump and image layout: 1024 blocks of 64 pages, each page 2048 main bytes
// then 64 spare bytes.
namespace x16 {

constexpr size_t kPageBytes = 2112;
constexpr size_t kMainBytes = 2048;
constexpr size_t kBlockBytes = 64 * kPageBytes;
constexpr size_t kBlocks = 1024;

// Block `block` of data holds block expectedBlock of expected.
inline bool blockIs(const std::vector<u8>& data, size_t block, const std::vector<u8>& expected, size_t expectedBlock)
{
    return std::equal(data.begin() + static_cast<long>(block * kBlockBytes),
                      data.begin() + static_cast<long>((block + 1) * kBlockBytes),
                      expected.begin() + static_cast<long>(expectedBlock * kBlockBytes));
}

inline bool blockErased(const std::vector<u8>& data, size_t block)
{
    return std::all_of(data.begin() + static_cast<long>(block * kBlockBytes),
                       data.begin() + static_cast<long>((block + 1) * kBlockBytes), [](u8 b) { return b == 0xFF; });
}

// A factory bad block in the wide form: every spare byte of pages 0 and 1 is 0x00, the rest erased.
inline bool blockMarked(const std::vector<u8>& data, size_t block)
{
    const size_t at = block * kBlockBytes;
    for (size_t i = 0; i < kBlockBytes; ++i) {
        const bool mark = i < 2 * kPageBytes && i % kPageBytes >= kMainBytes;
        if (data[at + i] != (mark ? 0x00 : 0xFF))
            return false;
    }
    return true;
}

// What a device block holds after a job: an image block number, or one of these.
constexpr long kErased = -1;
constexpr long kFactoryMark = -2;

inline bool listed(const std::vector<size_t>& bad, size_t b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); }

// A socket's dump before anything is programmed: erased blocks, its factory bad blocks marked.
inline std::vector<long> unprogrammed(const std::vector<size_t>& bad)
{
    std::vector<long> holds(kBlocks, kErased);
    for (size_t b : bad)
        holds[b] = kFactoryMark;
    return holds;
}

// Every block of a socket's dump holds what `holds` says (an image block, kErased or
// kFactoryMark); the blocks that differ are listed.
inline void expectDump(const std::vector<u8>& dump, const std::vector<u8>& image, const std::vector<long>& holds,
                       const std::string& what)
{
    ASSERT_EQ(dump.size(), kBlocks * kBlockBytes) << what;
    std::string wrong;
    for (size_t b = 0; b < kBlocks; ++b) {
        const long h = holds[b];
        const bool right = h >= 0 ? blockIs(dump, b, image, static_cast<size_t>(h))
                                  : h == kErased ? blockErased(dump, b) : blockMarked(dump, b);
        if (!right)
            wrong += " " + std::to_string(b) +
                     (h >= 0 ? " (image block " + std::to_string(h) + ")" : h == kErased ? " (erased)" : " (mark)");
    }
    EXPECT_EQ(wrong, "") << what << ": device blocks not holding what they should";
}

inline void expectDump(const std::string& path, const std::vector<u8>& image, const std::vector<long>& holds,
                       const std::string& what)
{
    expectDump(readBytes(path), image, holds, what);
}

}  // namespace x16

#ifdef NANDPROG_PATH
struct ProcessResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Starts nandprog with the arguments in the directory cwd, standard output and error going to
// files there; childSetup runs in the new process just before the program starts.
inline pid_t startNandprog(const std::vector<std::string>& args, const std::string& cwd,
                           const std::function<void()>& childSetup = {})
{
    const std::string outFile = cwd + "/.stdout", errFile = cwd + "/.stderr";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        if (childSetup)
            childSetup();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(NANDPROG_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(NANDPROG_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a nandprog started in cwd and collects what it wrote.
inline ProcessResult waitNandprog(pid_t pid, const std::string& cwd)
{
    const std::string outFile = cwd + "/.stdout", errFile = cwd + "/.stderr";
    ProcessResult r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        if (WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus))
            r.signal = WTERMSIG(wstatus);
    }
    r.out = readText(outFile);
    r.err = readText(errFile);
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

// Runs nandprog with the arguments in the directory cwd, standard output and error captured.
inline ProcessResult runNandprog(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::function<void()>& childSetup = {})
{
    return waitNandprog(startNandprog(args, cwd, childSetup), cwd);
}
#endif

}  // namespace toolstest
