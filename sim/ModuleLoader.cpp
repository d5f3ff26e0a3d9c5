/*
 * Runs a module as a kernel process and talks to it by request and reply signals. load ends the
 * previous module, starts the new one and trades the host pointer for an algorithm pointer.
 * destroy has the module answer a second signal but leaves its process running until unload kills
 * it. Both wait in awaitReply, which matches a reply by signal number and sender.
 */
#include "sim/ModuleLoader.h"

#include <chrono>

#include "include/LmSignals.h"

namespace sim {

ModuleLoader::~ModuleLoader()
{
    unload();
    // A process made of the host thread by load ends with the loader, if this is that thread.
    if (m_attachedHost != 0 && kernel::current_process() == m_attachedHost)
        kernel::detach_current();
}

KvAlgorithm* ModuleLoader::load(void (*entry)(), FlashProgAPI* host, void (*staticInit)())
{
    unload();
    if (kernel::current_process() == 0)
        m_attachedHost = kernel::attach_current("host");
    if (staticInit != nullptr)
        staticInit();
    m_module = kernel::create_process("lm_alg_main", entry);

    kernel::SIGNAL* sig = kernel::alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG);
    reinterpret_cast<LmAlgApiSig*>(sig)->ptr = static_cast<ProgAPI*>(host);
    kernel::send(&sig, m_module);

    kernel::SIGNAL* reply = awaitReply(LM_ALG_API_SIG);
    // m_module stays set on a timeout, so unload still has a process to kill.
    if (!reply)
        return nullptr;
    m_algorithm = static_cast<KvAlgorithm*>(reinterpret_cast<LmAlgApiSig*>(reply)->ptr);
    kernel::free_buf(&reply);
    return m_algorithm;
}

bool ModuleLoader::destroy()
{
    if (!m_module)
        return false;
    kernel::SIGNAL* sig = kernel::alloc(sizeof(LmAlgDestructSig), LM_ALG_DESTRUCT_SIG);
    kernel::send(&sig, m_module);
    kernel::SIGNAL* reply = awaitReply(LM_ALG_DESTRUCT_SIG);
    if (!reply)
        return false;
    kernel::free_buf(&reply);
    m_algorithm = nullptr;
    return true;
}

void ModuleLoader::unload()
{
    if (!m_module)
        return;
    kernel::kill(m_module);
    m_module = 0;
    m_algorithm = nullptr;
}

kernel::SIGNAL* ModuleLoader::awaitReply(kernel::SIGSELECT signo)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so discarded signals don't lengthen the wait: of 5000 ms, one
    // arriving at 1200 ms leaves about 3800.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    const kernel::SIGSELECT sel[] = {1, signo};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Past the deadline the remainder is negative and would turn into a huge u32 without the
        // clamp to 0.
        kernel::SIGNAL* s = kernel::receive_w_tmo(left > 0 ? static_cast<u32>(left) : 0, sel);
        if (!s)
            return nullptr;
        // The caller takes over the returned signal and has to free it.
        if (kernel::sender(&s) == m_module)
            return s;
        kernel::free_buf(&s);
    }
}

}  // namespace sim
