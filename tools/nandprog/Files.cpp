#include "tools/nandprog/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "tools/nandprog/Dump.h"

namespace nandprog {

namespace fs = std::filesystem;

namespace {

// The temporaries being written, where a signal handler can reach them: fixed storage, a flag
// set only once the name is complete.
struct TemporarySlot {
    volatile std::sig_atomic_t used = 0;
    char path[4096] = {};
};
TemporarySlot g_temporaries[16];

int registerTemporary(const std::string& path)
{
    if (path.size() >= sizeof g_temporaries[0].path)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_temporaries)); ++i) {
        TemporarySlot& slot = g_temporaries[i];
        if (slot.used)
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0)
        g_temporaries[slot].used = 0;
}

// The signals that end the program with the temporaries removed, blocked while one is made and
// registered.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

std::runtime_error cannotWrite(const std::string& path, const std::string& why)
{
    return std::runtime_error("cannot write " + path + ": " + why);
}

// A file output exists as something other than a regular file or a directory.
bool isSpecial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// The descriptor a name of an open descriptor of this process stands for: /dev/stdout,
// /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N. Opening such a name anew would reach the
// file behind the descriptor, not the descriptor: a redirection's append or offset would be lost.
std::optional<int> descriptorNamed(const std::string& path)
{
    std::error_code ec;
    const std::string name = fs::absolute(path, ec).lexically_normal().string();
    if (ec)
        return std::nullopt;
    if (name == "/dev/stdin")
        return 0;
    if (name == "/dev/stdout")
        return 1;
    if (name == "/dev/stderr")
        return 2;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& dir : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self}) {
        if (name.compare(0, dir.size(), dir) != 0 || name.size() == dir.size() || name.size() - dir.size() > 9)
            continue;
        const std::string n = name.substr(dir.size());
        if (n.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(n);
    }
    return std::nullopt;
}

// Where an output at path ends up: every symbolic link followed, one that points at nothing to
// the name it gives (the output is made there); an error number when the links go round.
fs::path outputTarget(const std::string& path, int& error)
{
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(p, ec);
        if (ec) {
            error = ec.value();
            return {};
        }
        struct stat st;
        if (resolved.empty() || ::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return resolved.empty() ? p : resolved;
        // Only a link whose target does not exist is left unresolved.
        const fs::path to = fs::read_symlink(resolved, ec);
        if (ec) {
            error = ec.value();
            return {};
        }
        p = to.is_absolute() ? to : resolved.parent_path() / to;
    }
    error = ELOOP;
    return {};
}

// The longest file name the directory takes.
size_t nameMax(const fs::path& dir)
{
    const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

struct Named {
    std::string what;  // the option and value, for messages
    std::string path;
};

struct Identity {
    bool exists = false;
    bool special = false;  // written directly: not a regular file, or an open descriptor
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // absolute, symbolic links of the existing part resolved
};

Identity identify(const std::string& path)
{
    Identity id;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.special = isSpecial(st) || descriptorNamed(path).has_value();
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    std::error_code ec;
    int error = 0;
    fs::path p = outputTarget(fs::absolute(path, ec).string(), error);
    if (error != 0 || p.empty())
        p = fs::absolute(path, ec);
    id.name = p.lexically_normal().string();
    return id;
}

bool sameFile(const Identity& a, const Identity& b)
{
    return (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) || a.name == b.name;
}

bool reads(const Options& o) { return std::count(o.operations.begin(), o.operations.end(), Operation::Read) > 0; }

std::vector<Named> inputsOf(const Options& o)
{
    std::vector<Named> in;
    if (!o.imagePath.empty())
        in.push_back({"--image " + o.imagePath, o.imagePath});
    if (!o.settingsPath.empty())
        in.push_back({"--settings " + o.settingsPath, o.settingsPath});
    if (!o.loadDir.empty())
        for (int s = 0; s < 4; ++s)
            if (o.runSockets & (1u << s)) {
                const std::string file = socketFile(o.loadDir, s);
                in.push_back({"--load " + o.loadDir + " (" + file + ")", file});
            }
    return in;
}

std::vector<Named> outputsOf(const Options& o)
{
    std::vector<Named> out;
    if (reads(o))
        out.push_back({"--read-out " + o.readOut, o.readOut});
    for (int s = 0; s < 4; ++s)
        if (o.dumps(s)) {
            const std::string file = socketFile(o.dumpDir, s);
            out.push_back({"--dump " + o.dumpDir + " (" + file + ")", file});
        }
    if (!o.jsonPath.empty())
        out.push_back({"--json " + o.jsonPath, o.jsonPath});
    if (!o.logPath.empty())
        out.push_back({"--log " + o.logPath, o.logPath});
    if (!o.saveImage.empty())
        out.push_back({"--save-image " + o.saveImage, o.saveImage});
    return out;
}

void checkFileWritable(const std::string& path)
{
    struct stat st;
    if (!descriptorNamed(path) && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw UsageError("cannot write " + path + ": is a directory");
        if (::access(path.c_str(), W_OK) != 0)
            throw UsageError("cannot write " + path + ": " + std::strerror(errno));
        if (isSpecial(st))
            return;
    }
    // A temporary beside it, made and removed again, shows that the output can be made there.
    try {
        OutputFile probe(path);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : m_path(path)
{
    // An open descriptor is written where it stands, through a copy of it.
    if (const std::optional<int> d = descriptorNamed(path)) {
        const int fd = ::fcntl(*d, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            throw cannotWrite(path, std::strerror(errno));
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
            ::close(fd);
            throw cannotWrite(path, std::strerror(EBADF));
        }
        m_file = ::fdopen(fd, "wb");
        if (m_file == nullptr) {
            const int e = errno;
            ::close(fd);
            throw cannotWrite(path, std::strerror(e));
        }
        return;
    }

    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw cannotWrite(path, "is a directory");
    if (exists && isSpecial(st)) {
        m_file = std::fopen(path.c_str(), "wb");
        if (m_file == nullptr)
            throw cannotWrite(path, std::strerror(errno));
        return;
    }

    int linkError = 0;
    const fs::path target = outputTarget(path, linkError);
    if (linkError != 0)
        throw cannotWrite(path, std::strerror(linkError));
    m_target = target.string();
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // ".NAME.PID-N", NAME cut where the whole would be too long for a name in the directory.
    const size_t maxName = nameMax(dir);
    const std::string fileName = target.filename().string();

    // A name of its own beside the target, made with the mode a new file gets (the umask
    // applies); a target that exists passes its mode on.
    static unsigned serial = 0;
    SignalsHeld held;
    int fd = -1;
    std::string name;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        const size_t room = maxName > suffix.size() + 1 ? maxName - suffix.size() - 1 : 0;
        name = (dir / ("." + fileName.substr(0, room) + suffix)).string();
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw cannotWrite(path, std::strerror(errno));
    m_temp = name;
    m_slot = registerTemporary(m_temp);
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr) {
        const int e = errno;
        ::close(fd);
        fail(e);
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    unregisterTemporary(m_slot);
    m_slot = -1;
}

void OutputFile::fail(int error)
{
    discard();
    throw cannotWrite(m_path, std::strerror(error));
}

void OutputFile::write(const void* data, size_t bytes)
{
    if (m_file == nullptr)
        throw cannotWrite(m_path, "already closed");
    if (bytes != 0 && std::fwrite(data, 1, bytes, m_file) != bytes)
        fail(errno);
}

void OutputFile::commit()
{
    if (m_file == nullptr)
        throw cannotWrite(m_path, "already closed");
    std::FILE* f = m_file;
    m_file = nullptr;
    int error = 0;
    if (std::fflush(f) != 0)
        error = errno;
    if (std::fclose(f) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail(error);
    if (m_temp.empty())
        return;
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail(errno);
    m_temp.clear();
    unregisterTemporary(m_slot);
    m_slot = -1;
}

void writeOutput(const std::string& path, const std::string& text)
{
    OutputFile out(path);
    out.write(text.data(), text.size());
    out.commit();
}

void removeTemporaryOutputs() noexcept
{
    for (TemporarySlot& slot : g_temporaries)
        if (slot.used) {
            ::unlink(slot.path);
            slot.used = 0;
        }
}

void checkSameFiles(const Options& o)
{
    const std::vector<Named> inputs = inputsOf(o), outputs = outputsOf(o);
    std::vector<Identity> in, out;
    for (const Named& n : inputs)
        in.push_back(identify(n.path));
    for (const Named& n : outputs)
        out.push_back(identify(n.path));
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t k = 0; k < inputs.size(); ++k)
            if (sameFile(out[i], in[k]))
                throw UsageError(outputs[i].what + " is the same file as " + inputs[k].what +
                                 ": it would be overwritten");
    // Terminals, pipes, /dev/null and open descriptors take several outputs without harm.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (!(out[i].special && out[k].special) && sameFile(out[i], out[k]))
                throw UsageError(outputs[i].what + " is the same file as " + outputs[k].what);
}

void checkOutputsWritable(const Options& o)
{
    if (!o.dumpDir.empty()) {
        std::error_code ec;
        if (fs::exists(o.dumpDir, ec) && !fs::is_directory(o.dumpDir, ec))
            throw UsageError("cannot create " + o.dumpDir + ": it exists and is not a directory");
        fs::create_directories(o.dumpDir, ec);
        if (ec)
            throw UsageError("cannot create " + o.dumpDir + ": " + ec.message());
    }
    for (const Named& n : outputsOf(o))
        checkFileWritable(n.path);
}

std::string unreadableReason(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return "";
}

}  // namespace nandprog
