// A runner job in this process, run as nandprog runs it in a directory: the same exit status,
// standard output and error, and output files (JSON, log, read-out, dumps asked for), and beside
// them every device's contents after the job, read from the simulated devices instead of from a
// whole-device dump file.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/NandDevice.h"
#include "sim/Programmer.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Dump.h"
#include "tools/nandprog/Files.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/Summary.h"

namespace toolstest {

// A device's contents in the dump layout (pages of main then spare items, x16 words high byte
// first), erased blocks not stored.
class DeviceContents {
public:
    DeviceContents() = default;
    explicit DeviceContents(const sim::NandDevice& dev)
    {
        const sim::NandConfig& c = dev.config();
        const bool wide = c.dataWidth == 16;
        m_blockBytes = static_cast<size_t>(c.pagesPerBlock) * c.pageItems() * (wide ? 2 : 1);
        m_blocks.resize(c.blocks);
        for (u32 b = 0; b < c.blocks; ++b) {
            if (dev.isErased(b))
                continue;
            const std::vector<u16> items = dev.readBlock(b);
            std::vector<u8>& bytes = m_blocks[b];
            bytes.resize(m_blockBytes);
            u8* p = bytes.data();
            for (u16 w : items) {
                if (wide)
                    *p++ = static_cast<u8>(w >> 8);
                *p++ = static_cast<u8>(w);
            }
        }
    }

    // False for a socket outside the run.
    bool present() const { return !m_blocks.empty(); }
    size_t blocks() const { return m_blocks.size(); }
    size_t blockBytes() const { return m_blockBytes; }
    bool erased(size_t b) const { return m_blocks.at(b).empty(); }
    // Block b as a dump holds it.
    std::vector<u8> block(size_t b) const
    {
        return erased(b) ? std::vector<u8>(m_blockBytes, 0xFF) : m_blocks[b];
    }
    // Blocks first to last (inclusive) as a dump holds them.
    std::vector<u8> bytes(size_t first, size_t last) const
    {
        std::vector<u8> out;
        out.reserve((last - first + 1) * m_blockBytes);
        for (size_t b = first; b <= last; ++b) {
            const std::vector<u8> one = block(b);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }
    // The whole device as a dump holds it.
    std::vector<u8> bytes() const { return bytes(0, m_blocks.size() - 1); }
    // Byte `at` of block b, to change before the contents are loaded again.
    u8& at(size_t b, size_t at)
    {
        if (erased(b))
            m_blocks[b].assign(m_blockBytes, 0xFF);
        return m_blocks[b].at(at);
    }

    // Into and out of a flat record: the block count and size, then each block's erased flag and
    // the bytes of the others. put answers false when the room ran out.
    bool put(u8*& at, const u8* end) const
    {
        const u64 head[2] = {m_blocks.size(), m_blockBytes};
        if (static_cast<size_t>(end - at) < sizeof head)
            return false;
        std::memcpy(at, head, sizeof head);
        at += sizeof head;
        for (const std::vector<u8>& b : m_blocks) {
            if (static_cast<size_t>(end - at) < 1 + b.size())
                return false;
            *at++ = b.empty() ? 1 : 0;
            if (!b.empty())
                std::memcpy(at, b.data(), b.size());
            at += b.size();
        }
        return true;
    }
    static DeviceContents take(const u8*& at)
    {
        u64 head[2];
        std::memcpy(head, at, sizeof head);
        at += sizeof head;
        DeviceContents d;
        d.m_blocks.resize(head[0]);
        d.m_blockBytes = head[1];
        for (std::vector<u8>& b : d.m_blocks)
            if (*at++ == 0) {
                b.assign(at, at + d.m_blockBytes);
                at += d.m_blockBytes;
            }
        return d;
    }

    // Gives the device these contents as --load gives it a dump's, the marks read in that form.
    void loadInto(sim::NandDevice& dev, const nandprog::MarkForm& form) const
    {
        for (u32 b = 0; b < m_blocks.size(); ++b) {
            if (!erased(b)) {
                nandprog::loadBlock(dev, b, m_blocks[b].data(), form);
                continue;
            }
            // What a load makes of an erased block.
            dev.clearFactoryBad(b);
            dev.eraseBlock(b);
        }
    }

private:
    std::vector<std::vector<u8>> m_blocks;
    size_t m_blockBytes = 0;
};

struct InProcessResult : ProcessResult {
    std::array<DeviceContents, 4> devices;  // by socket index; the sockets in the run
};

// Device contents in the dump layout by socket index, given to a job as --load gives a dump's;
// empty: none.
using LoadedContents = std::array<std::vector<u8>, 4>;

// Runs the job the arguments describe as nandprog does in the directory cwd (relative paths
// are taken from there), in this process; `prepared` sees the programmer before the algorithm
// comes (the contents of --load, `loads` and --bad in place).
inline InProcessResult runInProcess(const std::vector<std::string>& args, const std::string& cwd,
                                    const std::function<void(sim::Programmer&)>& prepared = {},
                                    const LoadedContents& loads = {})
{
    // Relative paths of the arguments name files in cwd, as for the program started there.
    struct InDirectory {
        explicit InDirectory(const std::string& dir)
        {
            char buf[4096];
            if (getcwd(buf, sizeof buf) != nullptr)
                back = buf;
            if (chdir(dir.c_str()) != 0)
                ADD_FAILURE() << "cannot enter " << dir;
        }
        ~InDirectory()
        {
            if (!back.empty() && chdir(back.c_str()) != 0)
                ADD_FAILURE() << "cannot return to " << back;
        }
        std::string back;
    } inDirectory(cwd);

    InProcessResult r;
    const auto complain = [&r](const std::string& what) { r.err += "nandprog: " + what + "\n"; };
    std::vector<const char*> argv = {"nandprog"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    try {
        const nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        if (!parsed.run) {
            r.out = parsed.output;
            r.status = parsed.exitCode;
            return r;
        }
        const nandprog::Options& o = parsed.options;
        sim::Programmer* programmer = nullptr;
        nandprog::JobHooks hooks;
        hooks.prepared = [&](sim::Programmer& p) {
            programmer = &p;
            // As a load does: the contents, then the --bad marks.
            const nandprog::MarkForm form = o.markForm(nandprog::geometryNamed(o.geometry));
            for (int s = 0; s < 4; ++s) {
                const std::vector<u8>& bytes = loads[static_cast<size_t>(s)];
                if (bytes.empty())
                    continue;
                sim::NandDevice& dev = *p.device(s);
                const size_t blockBytes = bytes.size() / dev.config().blocks;
                for (u32 b = 0; b < dev.config().blocks; ++b)
                    nandprog::loadBlock(dev, b, bytes.data() + b * blockBytes, form);
                for (u32 b : o.badBlocks[static_cast<size_t>(s)])
                    nandprog::markFactoryBad(dev, b, form);
            }
            if (prepared)
                prepared(p);
        };
        if (!o.quiet && !o.listSettings)
            hooks.eventLine = [&r](const std::string& line) { r.out += nandprog::logLine(line) + "\n"; };
        // The last operation's end (power-down) leaves what the job left. Only programs and
        // erases change the contents: a device is taken again only after some.
        std::array<std::optional<std::pair<u64, u64>>, 4> taken;
        hooks.operationEnd = [&] {
            for (int s = 0; s < 4; ++s) {
                if (!(o.runSockets & (1u << s)))
                    continue;
                const sim::NandDevice& dev = *programmer->device(s);
                const std::pair<u64, u64> work{dev.stats().programs, dev.stats().erases};
                if (taken[static_cast<size_t>(s)] == work)
                    continue;
                taken[static_cast<size_t>(s)] = work;
                r.devices[static_cast<size_t>(s)] = DeviceContents(dev);
            }
        };
        nandprog::Job job(o);
        nandprog::JobReport report = job.run(hooks);
        r.out += nandprog::closingOutput(o, report);
        nandprog::writeReportFiles(o, report);
        for (const std::string& line : nandprog::closingComplaints(report))
            complain(line);
        r.status = nandprog::exitStatus(report);
    } catch (const nandprog::UsageError& e) {
        complain(e.what());
        r.status = 2;
    } catch (const nandprog::JobError& e) {
        complain(e.what());
        r.status = 2;
    } catch (const std::exception& e) {
        complain(std::string("the simulation failed: ") + e.what());
        r.status = 2;
    }
    return r;
}

// The job run both ways: as the program, dumping the whole device of one socket (index) into
// cwd/DUMPDIR, and in this process, whose result is answered. The program's exit status and dump
// must be the in-process job's: what a test judges in process is what the program leaves.
inline InProcessResult runBothWays(const std::vector<std::string>& args, const std::string& cwd, int socket,
                                   const std::string& dumpDir = "process-dump")
{
    // Side by side: the program's summary files and read-out go into the dump directory.
    std::vector<std::string> withDump = {"--dump", dumpDir, "--dump-sockets", std::to_string(socket + 1),
                                         "--read-out", dumpDir + "/read.bin"};
    for (size_t i = 0; i < args.size(); ++i) {
        withDump.push_back(args[i]);
        if ((args[i] == "--json" || args[i] == "--log") && i + 1 < args.size())
            withDump.push_back(dumpDir + "/" + args[++i]);
    }
    const pid_t pid = startNandprog(withDump, cwd);
    InProcessResult r = runInProcess(args, cwd);
    const ProcessResult p = waitNandprog(pid, cwd);
    EXPECT_EQ(p.status, r.status) << p.out << p.err;
    EXPECT_EQ(p.err, r.err);
    const std::string file = cwd + "/" + dumpDir + "/socket" + std::to_string(socket + 1) + ".bin";
    const DeviceContents& dev = r.devices[static_cast<size_t>(socket)];
    EXPECT_EQ(std::filesystem::file_size(file), dev.blocks() * dev.blockBytes()) << "the whole device";
    EXPECT_TRUE(readBytes(file) == dev.bytes()) << file << " is not the device the job left";
    for (int s = 0; s < 4; ++s) {
        if (s != socket) {
            EXPECT_FALSE(std::filesystem::exists(cwd + "/" + dumpDir + "/socket" + std::to_string(s + 1) + ".bin"))
                << "socket " << s + 1 << " dumped";
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(cwd + "/" + dumpDir, ec);
    return r;
}

// Jobs of this process run side by side, each in a child process of its own (the jobs share the
// simulator's global state, so they cannot run in threads); each result comes back through
// memory shared with the child, not through a file.
class SideBySide {
public:
    SideBySide() = default;
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;
    ~SideBySide()
    {
        for (size_t i = 0; i < m_jobs.size(); ++i)
            if (m_jobs[i].pid > 0)
                take(i);
    }

    // Starts the job (a runInProcess call); its number for take.
    size_t start(const std::function<InProcessResult()>& job)
    {
        Child c;
        c.room = kRoom;
        void* mem = mmap(nullptr, c.room, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mem == MAP_FAILED) {
            ADD_FAILURE() << "no shared memory for a job";
            mem = nullptr;
        }
        c.mem = static_cast<u8*>(mem);
        std::fflush(nullptr);
        c.pid = c.mem != nullptr ? fork() : -1;
        if (c.pid == 0) {
            const InProcessResult r = job();
            u8* at = c.mem;
            const u8* end = c.mem + c.room;
            bool ok = putText(at, end, r.out) && putText(at, end, r.err) && putValue(at, end, r.status);
            for (const DeviceContents& d : r.devices)
                ok = ok && d.put(at, end);
            _exit(ok ? 0 : 3);  // 3: the result did not fit
        }
        m_jobs.push_back(c);
        return m_jobs.size() - 1;
    }

    // Waits for job i and answers its result.
    InProcessResult take(size_t i)
    {
        Child& c = m_jobs.at(i);
        InProcessResult r;
        int wstatus = 0;
        if (c.pid <= 0 || waitpid(c.pid, &wstatus, 0) != c.pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
            ADD_FAILURE() << "job " << i << " did not end normally (status " << wstatus << ")";
        } else {
            const u8* at = c.mem;
            r.out = takeText(at);
            r.err = takeText(at);
            std::memcpy(&r.status, at, sizeof r.status);
            at += sizeof r.status;
            for (DeviceContents& d : r.devices)
                d = DeviceContents::take(at);
        }
        c.pid = -1;
        if (c.mem != nullptr)
            munmap(c.mem, c.room);
        c.mem = nullptr;
        return r;
    }

private:
    static constexpr size_t kRoom = size_t(4) << 30;  // reserved address space, taken as written
    struct Child {
        pid_t pid = -1;
        u8* mem = nullptr;
        size_t room = 0;
    };
    template <typename T>
    static bool putValue(u8*& at, const u8* end, const T& v)
    {
        if (static_cast<size_t>(end - at) < sizeof v)
            return false;
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
        return true;
    }
    static bool putText(u8*& at, const u8* end, const std::string& text)
    {
        if (!putValue(at, end, static_cast<u64>(text.size())) || static_cast<size_t>(end - at) < text.size())
            return false;
        std::memcpy(at, text.data(), text.size());
        at += text.size();
        return true;
    }
    static std::string takeText(const u8*& at)
    {
        u64 n = 0;
        std::memcpy(&n, at, sizeof n);
        at += sizeof n;
        std::string text(reinterpret_cast<const char*>(at), n);
        at += n;
        return text;
    }
    std::vector<Child> m_jobs;
};

namespace x16 {

// Every block of a socket's device holds what `holds` says (an image block, kErased or
// kFactoryMark); the blocks that differ are listed.
inline void expectDump(const DeviceContents& device, const std::vector<u8>& image, const std::vector<long>& holds,
                       const std::string& what)
{
    ASSERT_EQ(device.blocks() * device.blockBytes(), kBlocks * kBlockBytes) << what;
    std::string wrong;
    for (size_t b = 0; b < kBlocks; ++b) {
        const long h = holds[b];
        bool right = false;
        if (h == kErased) {
            right = device.erased(b);
        } else {
            const std::vector<u8> data = device.block(b);
            right = h >= 0 ? blockIs(data, 0, image, static_cast<size_t>(h)) : blockMarked(data, 0);
        }
        if (!right)
            wrong += " " + std::to_string(b) +
                     (h >= 0 ? " (image block " + std::to_string(h) + ")" : h == kErased ? " (erased)" : " (mark)");
    }
    EXPECT_EQ(wrong, "") << what << ": device blocks not holding what they should";
}

// One byte of the image file set in place.
inline void pokeByte(const std::string& path, size_t at, u8 value)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(value));
}

// A byte of data (0x5A) in an otherwise erased image: either refused at power-up with `refusal`
// (error 41, exit status 2) before erase touches a device, or programmed to the device block of
// the same number on every socket (a job without bad blocks).
struct ByteCase {
    u32 block;
    u32 page;
    u32 byte;
    std::string refusal;  // empty: the job passes and the devices hold the byte
};

// The shared check's words for data in an image page the scheme writes whole.
inline std::string wholePageRefusal(u32 block, u32 page)
{
    return "Image block " + std::to_string(block) + " page " + std::to_string(page) +
           " holds data; the bad block scheme writes a page of its own there";
}

// Runs `job` (erase, program, verify, the summary in job.json) on an image of imageBlocks blocks
// in dir's img.bin for each case.
inline void expectByteCases(const std::vector<ByteCase>& cases, const TempDir& dir, size_t imageBlocks,
                            const std::function<std::vector<std::string>(std::vector<std::string>)>& job)
{
    writeBytes(dir.path("img.bin"), std::vector<u8>(imageBlocks * kBlockBytes, 0xFF));
    for (const ByteCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.byte));
        const size_t at = c.page * kPageBytes + c.byte;
        pokeByte(dir.path("img.bin"), c.block * kBlockBytes + at, 0x5A);
        const InProcessResult r = runInProcess(job({"--json", "job.json", "erase", "program", "verify"}), dir.path());
        pokeByte(dir.path("img.bin"), c.block * kBlockBytes + at, 0xFF);
        const nlohmann::json j = nlohmann::json::parse(readText(dir.path("job.json")));
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(c.block)[at], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], c.refusal);
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            EXPECT_TRUE(r.devices[s].erased(c.block)) << s;
    }
}

}  // namespace x16

}  // namespace toolstest
