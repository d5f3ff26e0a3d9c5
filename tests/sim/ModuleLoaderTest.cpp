// Loading, destroying and unloading a load module through the start-up signals, against small
// module entries that do the module's side of the exchange with kernel calls.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "include/LmSignals.h"
#include "platform/kernel.h"
#include "sim/ModuleLoader.h"
#include "tests/support/SimFixture.h"

namespace {

// Stands in for the module's algorithm object.
struct DummyAlgorithm {
    int unused = 0;
} g_algorithm;

// Atomic because the module's process writes them while the test reads them. The -1 tells a module
// that did not start from one that started with no set-up run.
std::atomic<ProgAPI*> g_hostSeen{nullptr};
std::atomic<int> g_destructs{0};
std::atomic<int> g_staticInits{0};
std::atomic<int> g_staticInitsSeenAtStart{-1};

// These globals outlive a test, so SetUp() clears them before the next loader runs.
void resetModuleState()
{
    g_hostSeen = nullptr;
    g_destructs = 0;
    g_staticInits = 0;
    g_staticInitsSeenAtStart = -1;
}

void countStaticInit() { ++g_staticInits; }

// Answers every signal 4 with a 4-byte signal 4; drops anything else.
void serveDestruct()
{
    // The first entry counts the signal numbers that follow; 0 selects any signal.
    static const kernel::SIGSELECT any[] = {0};
    for (;;) {
        kernel::SIGNAL* s = kernel::receive(any);
        if (s->sig_no != LM_ALG_DESTRUCT_SIG) {
            kernel::free_buf(&s);
            continue;
        }
        // The sender has to be taken while the buffer still exists; free_buf() ends its life.
        const kernel::PROCESS from = kernel::sender(&s);
        kernel::free_buf(&s);
        // Counted before the answer goes out, so a test sees the new value once destroy() returns
        // true.
        ++g_destructs;
        kernel::SIGNAL* r = kernel::alloc(sizeof(LmAlgDestructSig), LM_ALG_DESTRUCT_SIG);
        kernel::send(&r, from);
    }
}

// Takes the host from signal 3, uses it, answers with its algorithm.
void workingModule()
{
    static const kernel::SIGSELECT sel[] = {1, LM_ALG_API_SIG};
    kernel::SIGNAL* s = kernel::receive(sel);
    ProgAPI* host = static_cast<ProgAPI*>(reinterpret_cast<LmAlgApiSig*>(s)->ptr);
    const kernel::PROCESS from = kernel::sender(&s);
    kernel::free_buf(&s);
    // Host pointer and log entry are in place before the answer is sent, so the test can check
    // both as soon as load() returns.
    g_hostSeen = host;
    host->EvtLogWrite("module started");
    kernel::SIGNAL* r = kernel::alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG);
    reinterpret_cast<LmAlgApiSig*>(r)->ptr = &g_algorithm;
    kernel::send(&r, from);
    serveDestruct();
}

// A working module that notes how often the static data was set up before it started.
void initCheckingModule()
{
    // Taken before the signal exchange, so a set-up that ran late would show as a smaller count.
    g_staticInitsSeenAtStart = g_staticInits.load();
    workingModule();
}

// Algorithm creation failed: signal 3 gets no answer, signal 4 still does.
void failingModule()
{
    static const kernel::SIGSELECT sel[] = {1, LM_ALG_API_SIG};
    kernel::SIGNAL* s = kernel::receive(sel);
    kernel::free_buf(&s);
    // Skipping the answer makes load() run into its time limit, yet the process lives on and can
    // still confirm a destroy().
    serveDestruct();
}

// Ends right after taking signal 3.
void vanishingModule()
{
    static const kernel::SIGSELECT sel[] = {1, LM_ALG_API_SIG};
    kernel::SIGNAL* s = kernel::receive(sel);
    kernel::free_buf(&s);
}

class SimModuleLoader : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        resetModuleState();
        // Baseline after the base set-up, so buffers the fixture itself holds are not counted;
        // TearDown() compares before the base tear-down for the same reason.
        m_buffers = kernel::live_buffers();
    }
    void TearDown() override
    {
        EXPECT_EQ(kernel::live_buffers(), m_buffers) << "signal buffers left behind";
        SimFixture::TearDown();
    }

private:
    u32 m_buffers = 0;
};

TEST_F(SimModuleLoader, StartUpExchangeHandsOverHostAndAlgorithm)
{
    sim::ModuleLoader loader;
    KvAlgorithm* alg = loader.load(workingModule, &host());
    EXPECT_EQ(static_cast<void*>(alg), &g_algorithm);
    EXPECT_EQ(loader.algorithm(), alg);
    EXPECT_TRUE(loader.loaded());
    EXPECT_NE(loader.modulePid(), 0u);
    EXPECT_NE(loader.modulePid(), kernel::current_process());
    // The pointer travels as void*, so it must be the address of the host's ProgAPI part, not
    // merely that of the host object.
    EXPECT_EQ(g_hostSeen.load(), static_cast<ProgAPI*>(&host()));
    EXPECT_EQ(host().eventLog(), (std::vector<std::string>{"module started"}));

    EXPECT_TRUE(loader.destroy());
    EXPECT_EQ(g_destructs, 1);
    EXPECT_EQ(loader.algorithm(), nullptr);
    loader.unload();
    EXPECT_FALSE(loader.loaded());
    EXPECT_FALSE(loader.destroy());
}

TEST_F(SimModuleLoader, FailedCreationTimesOutButStillDestroys)
{
    sim::ModuleLoader loader(200);
    EXPECT_EQ(loader.load(failingModule, &host()), nullptr);
    // A null result from load() does not mean unloaded: the process exists, so destroy() has
    // someone to ask.
    EXPECT_TRUE(loader.loaded());
    EXPECT_TRUE(loader.destroy());
    EXPECT_EQ(g_destructs, 1);
}

TEST_F(SimModuleLoader, DestroyFailsWhenTheModuleNoLongerAnswers)
{
    sim::ModuleLoader loader(200);
    EXPECT_EQ(loader.load(vanishingModule, &host()), nullptr);
    EXPECT_FALSE(loader.destroy());
}

TEST_F(SimModuleLoader, LoadingAgainReplacesTheModule)
{
    sim::ModuleLoader loader(200);
    loader.load(failingModule, &host());
    const kernel::PROCESS first = loader.modulePid();
    KvAlgorithm* alg = loader.load(workingModule, &host());
    EXPECT_EQ(static_cast<void*>(alg), &g_algorithm);
    EXPECT_NE(loader.modulePid(), first);
    EXPECT_TRUE(loader.destroy());
    // Both entries answer signal 4 and count it, so a total of 1 shows that replacing the first
    // module sent it none.
    EXPECT_EQ(g_destructs, 1) << "signal 4 reached the replaced module";
}

TEST_F(SimModuleLoader, StaticInitRunsAtEveryLoadBeforeTheModuleStarts)
{
    sim::ModuleLoader loader(200);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_NE(loader.load(initCheckingModule, &host(), countStaticInit), nullptr);
        // The counters are not reset between rounds: the second load must bring the total to 2.
        EXPECT_EQ(g_staticInits, k);
        EXPECT_EQ(g_staticInitsSeenAtStart, k) << "the module started before its data was set up";
        EXPECT_TRUE(loader.destroy());
    }
    // A load without one leaves the data alone.
    EXPECT_NE(loader.load(initCheckingModule, &host()), nullptr);
    EXPECT_EQ(g_staticInits, 2);
}

TEST_F(SimModuleLoader, HostThreadBecomesAProcessForTheLoadersLifetime)
{
    // A fresh thread is no kernel process until the loader makes it one.
    std::thread t([this] {
        EXPECT_EQ(kernel::current_process(), 0u);
        {
            sim::ModuleLoader loader;
            EXPECT_NE(loader.load(workingModule, &host()), nullptr);
            EXPECT_NE(kernel::current_process(), 0u);
            EXPECT_TRUE(loader.destroy());
        }
        // The inner scope has ended the loader, which must have detached the thread it attached.
        EXPECT_EQ(kernel::current_process(), 0u);
    });
    t.join();
}

TEST_F(SimModuleLoader, ProcessAttachedBeforeTheLoaderIsKept)
{
    std::thread t([this] {
        const kernel::PROCESS self = kernel::attach_current("runner");
        {
            sim::ModuleLoader loader;
            // No destroy() here: leaving the scope has to end the module without leaking signal
            // buffers, which TearDown() checks.
            EXPECT_NE(loader.load(workingModule, &host()), nullptr);
        }
        EXPECT_EQ(kernel::current_process(), self);
        kernel::detach_current();
    });
    t.join();
}

}  // namespace
