// Loads a load module as the programmer firmware does: starts the module's main process, hands
// it the host interface with start-up signal 3 and takes the algorithm from its reply; destroys
// the algorithm with signal 4; unloads by ending the module process.
#pragma once

#include "include/FlashProgAPI.h"
#include "platform/kernel.h"

class KvAlgorithm;

namespace sim {

class ModuleLoader {
public:
    static constexpr u32 DEFAULT_REPLY_TIMEOUT_MS = 5000;

    explicit ModuleLoader(u32 replyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS) : m_timeoutMs(replyTimeoutMs) {}
    // Unloads.
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Makes the calling thread a kernel process if it is not one yet, starts entry as the
    // module process (unloading a module loaded before), sends it signal 3 with host and waits
    // for the reply. Answers the module's algorithm, or NULL when no reply came in time (a
    // module whose algorithm creation failed never answers; it is still loaded then).
    // The simulated module stays in the host's memory from one load to the next: staticInit,
    // when given, brings its static data back to the state of a fresh load, after the module
    // loaded before has ended and before the new module process starts.
    KvAlgorithm* load(void (*entry)(), FlashProgAPI* host, void (*staticInit)() = nullptr);
    // Sends signal 4 and waits for the module's 4-byte reply. False without a module or reply.
    bool destroy();
    // Ends the module process. Harmless without a module.
    void unload();

    bool loaded() const { return m_module != 0; }
    kernel::PROCESS modulePid() const { return m_module; }
    KvAlgorithm* algorithm() const { return m_algorithm; }
    void setReplyTimeoutMs(u32 ms) { m_timeoutMs = ms; }

private:
    // Waits for signal signo from the module; other senders' signals of that number are stale
    // replies of modules unloaded before and are freed.
    kernel::SIGNAL* awaitReply(kernel::SIGSELECT signo);

    u32 m_timeoutMs;
    kernel::PROCESS m_module = 0;
    KvAlgorithm* m_algorithm = nullptr;
    // The calling thread's process id when load made it a process, else 0.
    kernel::PROCESS m_attachedHost = 0;
};

}  // namespace sim
