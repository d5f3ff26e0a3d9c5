// Kernel stand-in: processes are threads, each with a FIFO signal queue.
//
// One global mutex guards the process table and every queue; each process waits on its own
// condition variable. A signal buffer carries a hidden header in front of the SIGNAL* the
// caller sees. Unload (kill) makes the process's blocking calls throw a private exception
// that only the thread wrapper of create_process catches.
#include "platform/kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/dbg.h"

namespace kernel {
namespace {

// ---------------------------------------------------------------- signal buffers

constexpr u32 kMagicLive = 0x5167A11Cu;
constexpr u32 kMagicFreed = 0xDEADF5EEu;

// Sits in front of the payload. Its size is a multiple of the strictest fundamental
// alignment, so the payload keeps malloc's alignment (16 bytes on the 64-bit host).
struct alignas(alignof(std::max_align_t)) BufHeader {
    u32 size;        // payload bytes
    PROCESS sender;  // process that sent it last (0: never sent, or sent by a non-process)
    PROCESS owner;   // process holding it: the allocator, then the addressee
    u32 magic;
};
static_assert(sizeof(BufHeader) % alignof(std::max_align_t) == 0, "payload alignment");

std::atomic<u32> g_live{0};

BufHeader* header(const SIGNAL* sig)
{
    return reinterpret_cast<BufHeader*>(const_cast<char*>(reinterpret_cast<const char*>(sig)) - sizeof(BufHeader));
}

SIGNAL* payload(BufHeader* h)
{
    return reinterpret_cast<SIGNAL*>(reinterpret_cast<char*>(h) + sizeof(BufHeader));
}

// A pointer that did not come from alloc (or was freed already) is a fault in the caller.
BufHeader* checkedHeader(const SIGNAL* sig, const char* what)
{
    BufHeader* h = header(sig);
    if (h->magic != kMagicLive) {
        std::fprintf(stderr, "kernel: %s: %p is not a live signal buffer\n", what, static_cast<const void*>(sig));
        std::abort();
    }
    return h;
}

void releaseBuffer(SIGNAL* sig)
{
    BufHeader* h = checkedHeader(sig, "free_buf");
    h->magic = kMagicFreed;
    std::free(h);
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- processes

// Thrown out of a killed process's blocking call; caught only by the thread wrapper.
struct ProcessKilled {};

struct Process {
    PROCESS id = 0;
    std::string name;
    std::deque<SIGNAL*> queue;
    std::condition_variable cv;
    bool killed = false;
    bool stopped = false;
    bool finished = false;  // entry() has returned (or left by an exception)
    bool ownThread = false; // started by create_process (else an attached host thread)
    std::thread thread;
    CallSite site{nullptr, 0};
};

struct Table {
    std::mutex mutex;
    std::map<PROCESS, std::shared_ptr<Process>> procs;
    PROCESS nextId = 1;
};

// Never destroyed: threads still running at exit may touch it until the reaper joins them.
Table& table()
{
    static Table* t = new Table;
    return *t;
}

thread_local PROCESS t_self = 0;

std::shared_ptr<Process> find(PROCESS pid)
{
    auto& procs = table().procs;
    auto it = procs.find(pid);
    return it == procs.end() ? nullptr : it->second;
}

std::shared_ptr<Process> self()
{
    return t_self ? find(t_self) : nullptr;
}

void freeQueue(Process& p)
{
    for (SIGNAL* s : p.queue) releaseBuffer(s);
    p.queue.clear();
}

void record(Process* p, const char* file, int line)
{
    if (p) p->site = CallSite{file, line};
}

// Entry of a blocking call, made by the process itself with the table mutex held: a killed
// process leaves at once; a stopped one waits here until it is killed.
void gate(std::unique_lock<std::mutex>& lk, Process& p)
{
    p.cv.wait(lk, [&] { return p.killed || !p.stopped; });
    if (p.killed) throw ProcessKilled{};
}

// Entry of a non-blocking call: only a stopped process is held (until it is killed); a killed
// one that is not stopped runs on to its next blocking call.
void holdIfStopped(std::unique_lock<std::mutex>& lk, Process& p)
{
    if (p.stopped) gate(lk, p);
}

bool selected(const SIGSELECT* sel, SIGSELECT no)
{
    if (sel[0] == 0) return true;
    for (u32 i = 1; i <= sel[0]; ++i)
        if (sel[i] == no) return true;
    return false;
}

SIGNAL* takeSelected(Process& p, const SIGSELECT* sel)
{
    for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
        if (selected(sel, (*it)->sig_no)) {
            SIGNAL* s = *it;
            p.queue.erase(it);
            header(s)->owner = p.id;
            return s;
        }
    }
    return nullptr;
}

// Shared body of receive and receive_w_tmo; a negative timeout waits for ever. Only the
// module-facing receive passes a call site to record.
SIGNAL* receiveImpl(const SIGSELECT* sel, long long timeoutMs, const CallSite* site)
{
    if (!sel) throw std::logic_error("kernel::receive: null selection");
    std::unique_lock<std::mutex> lk(table().mutex);
    std::shared_ptr<Process> p = self();
    if (!p) throw std::logic_error("kernel::receive: the calling thread is not a process");
    if (site) record(p.get(), site->file, site->line);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        gate(lk, *p);
        if (SIGNAL* s = takeSelected(*p, sel)) return s;
        if (timeoutMs < 0) {
            p->cv.wait(lk);
        } else if (p->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            gate(lk, *p);
            return takeSelected(*p, sel);
        }
    }
}

PROCESS registerProcess(const char* name, bool ownThread)
{
    auto p = std::make_shared<Process>();
    p->name = name ? name : "";
    p->ownThread = ownThread;
    Table& t = table();
    p->id = t.nextId++;
    t.procs.emplace(p->id, p);
    return p->id;
}

void runProcess(PROCESS id, std::string name, void (*entry)())
{
    t_self = id;
    try {
        entry();
    } catch (const ProcessKilled&) {
        // Unloaded: nothing left to do but end the thread.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kernel: process %u (%s) ended by an uncaught exception: %s\n", id, name.c_str(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "kernel: process %u (%s) ended by an uncaught exception\n", id, name.c_str());
    }
    std::lock_guard<std::mutex> lk(table().mutex);
    if (auto p = find(id)) p->finished = true;
    t_self = 0;
}

// Joins the threads of processes still registered when the program ends, so none is left
// unjoined; they leave at their next blocking kernel call.
struct Reaper {
    ~Reaper()
    {
        std::vector<PROCESS> ids;
        {
            std::lock_guard<std::mutex> lk(table().mutex);
            for (auto& kv : table().procs)
                if (kv.second->ownThread) ids.push_back(kv.first);
        }
        for (PROCESS id : ids) kill(id);
    }
};

void armReaper()
{
    static Reaper reaper;
}

}  // namespace

// ---------------------------------------------------------------- module-facing calls

SIGNAL* alloc(u32 size, SIGSELECT signo, const char* file, int line)
{
    {
        std::unique_lock<std::mutex> lk(table().mutex);
        if (std::shared_ptr<Process> p = self()) {
            record(p.get(), file, line);
            holdIfStopped(lk, *p);
        }
    }
    const u32 bytes = size < sizeof(SIGSELECT) ? static_cast<u32>(sizeof(SIGSELECT)) : size;
    void* raw = std::calloc(1, sizeof(BufHeader) + bytes);
    if (!raw) throw std::bad_alloc();
    g_live.fetch_add(1, std::memory_order_relaxed);
    auto* h = static_cast<BufHeader*>(raw);
    h->size = bytes;
    h->sender = 0;
    h->owner = t_self;
    h->magic = kMagicLive;
    SIGNAL* s = payload(h);
    s->sig_no = signo;
    return s;
}

SIGNAL* receive(const SIGSELECT* sel, const char* file, int line)
{
    const CallSite site{file, line};
    return receiveImpl(sel, -1, &site);
}

SIGNAL* receive_w_tmo(u32 real_ms, const SIGSELECT* sel)
{
    return receiveImpl(sel, real_ms, nullptr);
}

PROCESS sender(SIGNAL** sig, const char* file, int line)
{
    std::unique_lock<std::mutex> lk(table().mutex);
    if (std::shared_ptr<Process> p = self()) {
        record(p.get(), file, line);
        holdIfStopped(lk, *p);
    }
    if (!sig || !*sig) return 0;
    return checkedHeader(*sig, "sender")->sender;
}

u32 sigsize(SIGNAL** sig, const char* file, int line)
{
    std::unique_lock<std::mutex> lk(table().mutex);
    if (std::shared_ptr<Process> p = self()) {
        record(p.get(), file, line);
        holdIfStopped(lk, *p);
    }
    if (!sig || !*sig) return 0;
    return checkedHeader(*sig, "sigsize")->size;
}

void send(SIGNAL** sig, PROCESS to, const char* file, int line)
{
    if (!sig || !*sig) {
        dbgprintf("kernel: send to %u from %s:%d with no signal\n", to, file ? file : "?", line);
        return;
    }
    SIGNAL* s = *sig;
    BufHeader* h = checkedHeader(s, "send");
    *sig = nullptr;
    std::unique_lock<std::mutex> lk(table().mutex);
    if (std::shared_ptr<Process> p = self()) {
        record(p.get(), file, line);
        try {
            holdIfStopped(lk, *p);
        } catch (const ProcessKilled&) {
            releaseBuffer(s);  // the process ends here; the signal would be lost with it
            throw;
        }
    }
    std::shared_ptr<Process> dest = find(to);
    if (!dest || dest->finished || dest->killed) {
        lk.unlock();
        dbgprintf("kernel: send of signal %u to unknown process %u; signal freed\n", s->sig_no, to);
        releaseBuffer(s);
        return;
    }
    h->sender = t_self;
    h->owner = to;
    dest->queue.push_back(s);
    dest->cv.notify_all();
}

void free_buf(SIGNAL** sig, const char* file, int line)
{
    if (sig && *sig) {
        releaseBuffer(*sig);
        *sig = nullptr;
    }
    std::unique_lock<std::mutex> lk(table().mutex);
    if (std::shared_ptr<Process> p = self()) {
        record(p.get(), file, line);
        holdIfStopped(lk, *p);
    }
}

PROCESS current_process(const char* file, int line)
{
    std::unique_lock<std::mutex> lk(table().mutex);
    if (std::shared_ptr<Process> p = self()) {
        record(p.get(), file, line);
        holdIfStopped(lk, *p);
        return p->id;
    }
    return 0;
}

void stop(PROCESS pid, const char* file, int line)
{
    std::unique_lock<std::mutex> lk(table().mutex);
    std::shared_ptr<Process> me = self();
    if (me) {
        record(me.get(), file, line);
        holdIfStopped(lk, *me);
    }
    std::shared_ptr<Process> p = pid == t_self ? me : find(pid);
    if (p && !p->ownThread) {
        // Only kill ends a stopped process, and kill is for created processes only.
        lk.unlock();
        dbgprintf("kernel: stop of attached process %u ignored\n", pid);
        return;
    }
    if (me && pid == me->id) {
        me->stopped = true;
        gate(lk, *me);  // returns only by throwing, when killed
        return;
    }
    if (!p) {
        lk.unlock();
        dbgprintf("kernel: stop of unknown process %u\n", pid);
        return;
    }
    p->stopped = true;
}

void delay(OSTIME ms)
{
    if (t_self) {
        std::unique_lock<std::mutex> lk(table().mutex);
        if (std::shared_ptr<Process> p = self()) gate(lk, *p);
    }
    cpu::advance_ns(static_cast<u64>(ms) * 1000000u);
}

// ---------------------------------------------------------------- stand-in management

PROCESS create_process(const char* name, void (*entry)())
{
    if (!entry) throw std::logic_error("kernel::create_process: no entry function");
    armReaper();
    std::lock_guard<std::mutex> lk(table().mutex);
    const PROCESS id = registerProcess(name, true);
    try {
        // The new thread runs at once but takes the table mutex only after this returns.
        Process& p = *find(id);
        p.thread = std::thread(runProcess, id, p.name, entry);
    } catch (...) {
        table().procs.erase(id);
        throw;
    }
    return id;
}

PROCESS attach_current(const char* name)
{
    std::lock_guard<std::mutex> lk(table().mutex);
    if (t_self && find(t_self)) return t_self;
    t_self = registerProcess(name, false);
    return t_self;
}

void detach_current()
{
    std::lock_guard<std::mutex> lk(table().mutex);
    std::shared_ptr<Process> p = self();
    t_self = 0;
    if (!p) return;
    freeQueue(*p);
    table().procs.erase(p->id);
}

void kill(PROCESS pid)
{
    std::unique_lock<std::mutex> lk(table().mutex);
    if (pid != 0 && pid == t_self) {
        lk.unlock();
        dbgprintf("kernel: process %u cannot kill itself\n", pid);
        return;
    }
    std::shared_ptr<Process> p = find(pid);
    if (!p) {
        lk.unlock();
        dbgprintf("kernel: kill of unknown process %u\n", pid);
        return;
    }
    if (!p->ownThread) {
        lk.unlock();
        dbgprintf("kernel: process %u is an attached thread; it ends with detach_current\n", pid);
        return;
    }
    if (p->killed) return;  // another thread is killing it
    p->killed = true;
    p->cv.notify_all();
    std::thread th = std::move(p->thread);
    lk.unlock();
    if (th.joinable()) th.join();
    lk.lock();
    freeQueue(*p);
    table().procs.erase(pid);
}

u32 sigsize(const SIGNAL* sig)
{
    return sig ? checkedHeader(sig, "sigsize")->size : 0;
}

u32 live_buffers()
{
    return g_live.load(std::memory_order_relaxed);
}

CallSite last_call_site(PROCESS pid)
{
    std::lock_guard<std::mutex> lk(table().mutex);
    std::shared_ptr<Process> p = find(pid);
    return p ? p->site : CallSite{nullptr, 0};
}

}  // namespace kernel
