// Kernel stand-in: signal queues, selective receive, processes, stop and kill.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "include/LmSignals.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

using namespace kernel;

namespace {

// A signal with a tag, to tell apart signals of the same number.
struct TaggedSig {
    // The number has to come first, because this struct is laid over a SIGNAL buffer that starts
    // with its number.
    SIGSELECT sig_no;
    u32 tag;
};

// alloc() fills in the number, so only the tag is written here. The caller owns the buffer until
// send() or free_buf() takes it.
SIGNAL* tagged(SIGSELECT no, u32 tag)
{
    SIGNAL* s = alloc(sizeof(TaggedSig), no, __FILE__, __LINE__);
    reinterpret_cast<TaggedSig*>(s)->tag = tag;
    return s;
}

// Valid only for signals made by tagged(); a buffer allocated with just a signal number has no
// room for a tag.
u32 tagOf(SIGNAL* s) { return reinterpret_cast<TaggedSig*>(s)->tag; }

// The test thread is a host process; every test must give back every buffer it took.
class PlatformKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counted before attaching, so that TearDown compares against a state without this test's
        // process.
        baseline = live_buffers();
        host = attach_current("test-host");
    }
    void TearDown() override
    {
        // Detaching frees whatever is still queued, so it must come before the count. Buffers that
        // a test has received are its own to free, and processes it created must be killed by
        // then.
        detach_current();
        EXPECT_EQ(live_buffers(), baseline) << "signal buffers leaked";
        dbg::set_sink(nullptr);
    }

    // send() takes the address of the pointer and clears it, as the buffer now belongs to the
    // receiver. The ASSERT leaves only this helper, not the calling test.
    void sendSelf(SIGSELECT no, u32 tag)
    {
        SIGNAL* s = tagged(no, tag);
        send(&s, host);
        ASSERT_EQ(s, nullptr);
    }

    u32 baseline = 0;
    PROCESS host = 0;
};

// ---------------------------------------------------------------- selective receive

struct SelectionCase {
    const char* name;
    std::vector<SIGSELECT> queued;               // signal numbers; tag = position
    // A selection starts with its count, followed by that many signal numbers: {2, 9, 7} accepts 9
    // or 7. A lone 0 accepts any signal.
    std::vector<std::vector<SIGSELECT>> takes;  // one selection per receive
    // Also holds the tags of the signals left over after the listed receives, as the test drains
    // the queue at the end. In SameNumberFifo the two receives take 1 and 3, and the drain adds 0,
    // 2 and 4.
    std::vector<u32> expectTags;                 // tags taken, in order
};

// The tag is the position in the queue, so one list of tags shows both which signal was taken and
// whether the others kept their order. In ListPicksOldestOfAny the selection names 9 first, yet
// tag 1 (number 7) comes out before tag 2 (number 9), because it was queued earlier.
TEST_F(PlatformKernel, ReceiveTakesFirstMatchAndKeepsTheRestInOrder)
{
    const SelectionCase cases[] = {
        {"AnyTakesOldest", {5, 7, 9}, {{0}}, {0, 1, 2}},
        {"OneNumberSkipsOthers", {5, 7, 9, 7, 5}, {{1, 9}}, {2, 0, 1, 3, 4}},
        {"SameNumberFifo", {5, 7, 9, 7, 5}, {{1, 7}, {1, 7}}, {1, 3, 0, 2, 4}},
        // Several numbers: the oldest signal carrying any of them, not the first one listed.
        {"ListPicksOldestOfAny", {5, 7, 9, 3}, {{2, 9, 7}, {2, 9, 7}}, {1, 2, 0, 3}},
        {"LastQueued", {1, 2, 3, 4}, {{1, 4}, {1, 1}}, {3, 0, 1, 2}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < c.queued.size(); ++i) sendSelf(c.queued[i], i);

        std::vector<u32> got;
        for (const auto& sel : c.takes) {
            SIGNAL* s = receive_w_tmo(1000, sel.data());  // a wrong selection fails instead of hanging
            ASSERT_NE(s, nullptr);
            got.push_back(tagOf(s));
            free_buf(&s);
        }
        // What is left comes out oldest first.
        const SIGSELECT any[] = {0};
        // With a timeout of 0 an empty queue answers null at once, which ends the loop and leaves
        // nothing behind for the next case.
        while (SIGNAL* s = receive_w_tmo(0, any)) {
            got.push_back(tagOf(s));
            free_buf(&s);
        }
        EXPECT_EQ(got, c.expectTags);
    }
}

TEST_F(PlatformKernel, ReceiveWithTimeoutLeavesUnselectedSignalsQueued)
{
    sendSelf(5, 0);
    const SIGSELECT only3[] = {1, 3};
    // Number 5 is queued but not selected, so the receive times out. It must not consume or drop
    // that signal, which the last receive of this test still expects with tag 0.
    EXPECT_EQ(receive_w_tmo(5, only3), nullptr);

    sendSelf(3, 1);
    SIGNAL* s = receive_w_tmo(0, only3);  // already queued: no wait needed
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tagOf(s), 1u);
    free_buf(&s);

    const SIGSELECT any[] = {0};
    s = receive_w_tmo(0, any);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tagOf(s), 0u);
    free_buf(&s);
}

// ---------------------------------------------------------------- buffers

TEST_F(PlatformKernel, AllocGivesZeroedAlignedBufferOfItsSize)
{
    // Requests below 4 bytes are raised to 4, so that the signal number always has room, even for
    // alloc(0, ...).
    const struct {
        u32 asked;
        u32 size;
    } cases[] = {{0, 4}, {1, 4}, {4, 4}, {sizeof(LmAlgApiSig), sizeof(LmAlgApiSig)}, {1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        SIGNAL* s = alloc(c.asked, 0x1234);
        ASSERT_NE(s, nullptr);
        // Full alignment lets the buffer be cast to any ordinary signal struct, including one that
        // holds a pointer.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(s->sig_no, 0x1234u);
        EXPECT_EQ(sigsize(s), c.size);
        EXPECT_EQ(sigsize(&s, "file", 1), c.size);  // the module's form
        const auto* bytes = reinterpret_cast<const u8*>(s);
        for (u32 i = sizeof(SIGSELECT); i < c.size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        EXPECT_EQ(live_buffers(), baseline + 1);
        free_buf(&s);
        EXPECT_EQ(s, nullptr);
    }
    // Freeing nothing is allowed in both forms, through a pointer that is null and with no pointer
    // at all. The queries answer 0 for a null signal.
    SIGNAL* none = nullptr;
    free_buf(&none);
    free_buf(nullptr);
    EXPECT_EQ(sender(&none), 0u);
    EXPECT_EQ(sigsize(&none), 0u);
}

TEST_F(PlatformKernel, SendToUnknownProcessFreesTheSignalAndSaysSo)
{
    std::vector<std::string> lines;
    dbg::set_sink([&](const char* t) { lines.emplace_back(t); });
    SIGNAL* s = alloc(8, 77);
    // The caller loses the buffer even when the target does not exist, so it must not free or
    // reuse it afterwards. The message names the target in decimal: 0x7FFF0000 is 2147418112.
    send(&s, 0x7FFF0000u);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(live_buffers(), baseline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2147418112"), std::string::npos) << lines[0];
}

TEST_F(PlatformKernel, DetachFreesQueuedSignals)
{
    sendSelf(1, 0);
    sendSelf(2, 1);
    EXPECT_EQ(live_buffers(), baseline + 2);
    detach_current();
    EXPECT_EQ(live_buffers(), baseline);
    EXPECT_EQ(current_process(), 0u);
    // TearDown detaches again and needs an attached process to do so.
    host = attach_current("test-host");  // for TearDown
}

TEST_F(PlatformKernel, CurrentProcessIsZeroOutsideProcesses)
{
    EXPECT_NE(host, 0u);
    EXPECT_EQ(current_process(), host);
    // Starts at 1 so that the 0 found later must have been written by the thread.
    PROCESS seen = 1;
    std::thread([&] { seen = current_process(); }).join();
    EXPECT_EQ(seen, 0u);
}

// delay() takes milliseconds and only moves the simulated clock, so even the second call, about
// 49.7 days, returns without waiting.
TEST_F(PlatformKernel, DelayAdvancesTheVirtualClockOnly)
{
    const u64 before = cpu::now_ns();
    delay(10);
    EXPECT_EQ(cpu::now_ns(), before + 10'000'000u);
    delay(0xFFFFFFFFu);  // no 32-bit overflow in the conversion
    EXPECT_EQ(cpu::now_ns(), before + 10'000'000u + 0xFFFFFFFFull * 1'000'000u);
    // This fixture does not restore the clock, so the test does it itself.
    cpu::set_now_ns(before);
}

// ---------------------------------------------------------------- processes

// The start-up exchange: the module process answers each request to its sender.
namespace echo {
// Written by the module's thread and read by the test's thread, hence atomic.
std::atomic<PROCESS> seenSender{0};
std::atomic<int> receiveLine{0};

// Answers an API request with its pointer plus one, so the test can tell a handled reply from an
// echoed buffer. A destruct request is answered too, and then the process ends by returning.
void main()
{
    const SIGSELECT sel[] = {2, LM_ALG_API_SIG, LM_ALG_DESTRUCT_SIG};
    for (;;) {
        // Records the line of the receive() call, which must stay on the very next line; anything
        // put between the two makes the call site check fail.
        receiveLine = __LINE__ + 1;
        SIGNAL* in = receive(sel, __FILE__, __LINE__);
        // Sender, number and pointer are all read before free_buf(), which releases the buffer and
        // clears in.
        const PROCESS from = sender(&in, __FILE__, __LINE__);
        seenSender = from;
        const SIGSELECT no = in->sig_no;
        void* ptr = no == LM_ALG_API_SIG ? reinterpret_cast<LmAlgApiSig*>(in)->ptr : nullptr;
        free_buf(&in, __FILE__, __LINE__);
        if (no == LM_ALG_API_SIG) {
            SIGNAL* out = alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG, __FILE__, __LINE__);
            reinterpret_cast<LmAlgApiSig*>(out)->ptr = static_cast<char*>(ptr) + 1;
            send(&out, from, __FILE__, __LINE__);
        } else {
            SIGNAL* out = alloc(sizeof(LmAlgDestructSig), LM_ALG_DESTRUCT_SIG, __FILE__, __LINE__);
            send(&out, from, __FILE__, __LINE__);
            return;
        }
    }
}
}  // namespace echo

TEST_F(PlatformKernel, ReplyGoesBackToTheSender)
{
    const PROCESS mod = create_process("echo", echo::main);
    ASSERT_NE(mod, 0u);
    ASSERT_NE(mod, host);

    char object[4];
    SIGNAL* s = alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG);
    reinterpret_cast<LmAlgApiSig*>(s)->ptr = object;
    send(&s, mod);  // at once: the id is valid before the thread runs

    // Runs before TearDown counts the buffers. On the normal path the test has already killed the
    // process, and this second kill finds an unknown id and is refused.
    struct Unload {
        PROCESS pid;
        ~Unload() { kill(pid); }  // also when an assertion leaves early
    } unload{mod};

    const SIGSELECT api[] = {1, LM_ALG_API_SIG};
    SIGNAL* r = receive_w_tmo(5000, api);
    ASSERT_NE(r, nullptr) << "no reply";
    EXPECT_EQ(sender(&r), mod);
    EXPECT_EQ(echo::seenSender.load(), host);
    EXPECT_EQ(reinterpret_cast<LmAlgApiSig*>(r)->ptr, object + 1);
    free_buf(&r);

    // The module's last call was its receive, with the position it passed.
    for (int i = 0; i < 100000 && last_call_site(mod).line != echo::receiveLine; ++i) std::this_thread::yield();
    // The reply can arrive before the module is back in its receive, when its last call is still
    // the send; hence the wait above. That wait is bounded, so the line is checked again here.
    const CallSite site = last_call_site(mod);
    EXPECT_EQ(site.line, echo::receiveLine);
    ASSERT_NE(site.file, nullptr);
    EXPECT_EQ(std::string(site.file), __FILE__);

    s = alloc(sizeof(LmAlgDestructSig), LM_ALG_DESTRUCT_SIG);
    send(&s, mod);
    const SIGSELECT done[] = {1, LM_ALG_DESTRUCT_SIG};
    r = receive_w_tmo(5000, done);
    ASSERT_NE(r, nullptr) << "no reply";
    EXPECT_EQ(sender(&r), mod);
    free_buf(&r);

    kill(mod);  // entry has returned: only joins and removes it
    // Once the process is removed, its id has no call site and the file is null.
    EXPECT_EQ(last_call_site(mod).file, nullptr);
}

// Every sender's signals arrive in the order it sent them, whatever the interleaving.
namespace burst {
std::atomic<PROCESS> target{0};
constexpr u32 kCount = 300;
// Sends tags 0 to 299 under one signal number, then stops itself instead of returning, so that
// kill() later meets a stopped process. The target must be set before the process is created.
void main()
{
    const PROCESS to = target;
    for (u32 i = 0; i < kCount; ++i) {
        SIGNAL* s = tagged(10, i);
        send(&s, to);
    }
    stop(current_process());
}
}  // namespace burst

TEST_F(PlatformKernel, ConcurrentSendersKeepTheirOwnOrder)
{
    burst::target = host;
    const PROCESS a = create_process("burst-a", burst::main);
    const PROCESS b = create_process("burst-b", burst::main);
    u32 next[2] = {0, 0};
    const SIGSELECT any[] = {0};
    for (u32 n = 0; n < 2 * burst::kCount; ++n) {
        SIGNAL* s = receive(any);
        const PROCESS from = sender(&s);
        ASSERT_TRUE(from == a || from == b);
        u32& expect = next[from == a ? 0 : 1];
        EXPECT_EQ(tagOf(s), expect);
        // Continues from the tag that really came, so a single lost signal gives one failure
        // instead of one for each later signal.
        expect = tagOf(s) + 1;
        free_buf(&s);
    }
    kill(a);
    kill(b);
}

// ---------------------------------------------------------------- stop and kill

namespace victim {
std::atomic<bool> entered{false};
std::atomic<bool> unwound{false};
// Set after the call under test. It must stay false where a stop should hold the process, and
// become true where a refused kill returns.
std::atomic<bool> passedStop{false};
std::atomic<bool> release{false};
std::atomic<PROCESS> host{0};

// Placed on a victim's stack; its destructor shows that kill() unwound that stack rather than
// abandoning the thread.
struct Unwind {
    ~Unwind() { unwound = true; }
};

// The flags outlive a test, so each one starts by clearing them. host is left alone; the test that
// needs it sets it first.
void reset()
{
    entered = false;
    unwound = false;
    passedStop = false;
    release = false;
}

// No test sends number 99, so this process stays blocked until it is killed.
void waitsForSignal99()
{
    Unwind u;
    entered = true;
    const SIGSELECT sel[] = {1, 99};
    SIGNAL* s = receive(sel);
    free_buf(&s);
}

void stopsItself()
{
    Unwind u;
    entered = true;
    stop(current_process());
    passedStop = true;
}

// Answers every signal until it is stopped by someone else.
void answersAll()
{
    Unwind u;
    const SIGSELECT any[] = {0};
    for (;;) {
        entered = true;
        SIGNAL* s = receive(any);
        const PROCESS from = sender(&s);
        send(&s, from);
    }
}

// Runs without kernel calls until released, then tries to send to the host.
void runsThenSends()
{
    Unwind u;
    entered = true;
    while (!release) std::this_thread::yield();
    SIGNAL* s = alloc(sizeof(SIGSELECT), 42);
    send(&s, host);
    passedStop = true;
}

void triesToKillItself()
{
    kill(current_process());
    passedStop = true;
}
}  // namespace victim

class PlatformKernelKill : public PlatformKernel {
protected:
    void SetUp() override
    {
        PlatformKernel::SetUp();
        victim::reset();
    }
    // Returns once the entry function is running. It waits without limit, so it suits only entries
    // that set entered, and only one start per test: the flag stays set, and a second call would
    // not wait.
    PROCESS start(void (*entry)())
    {
        const PROCESS pid = create_process("victim", entry);
        while (!victim::entered) std::this_thread::yield();
        return pid;
    }
    void queueFor(PROCESS pid, int n)
    {
        for (int i = 0; i < n; ++i) {
            SIGNAL* s = tagged(5, static_cast<u32>(i));
            send(&s, pid);
        }
    }
};

TEST_F(PlatformKernelKill, BlockedInReceiveIsUnwoundJoinedAndItsSignalsFreed)
{
    const PROCESS pid = start(victim::waitsForSignal99);
    queueFor(pid, 3);  // not selected: they stay queued
    EXPECT_EQ(live_buffers(), baseline + 3);
    kill(pid);
    // Can be read straight away, because kill() joins the thread before it returns.
    EXPECT_TRUE(victim::unwound);
    EXPECT_EQ(live_buffers(), baseline);
    // Gone: a late signal for it is freed, not queued.
    queueFor(pid, 1);
    EXPECT_EQ(live_buffers(), baseline);
}

TEST_F(PlatformKernelKill, StoppedByItselfStaysStoppedUntilKilled)
{
    const PROCESS pid = start(victim::stopsItself);
    // A stopped process still has a queue; these signals wait there until kill() frees them.
    queueFor(pid, 2);
    kill(pid);
    EXPECT_TRUE(victim::unwound);
    EXPECT_FALSE(victim::passedStop);
    EXPECT_EQ(live_buffers(), baseline);
}

TEST_F(PlatformKernelKill, StoppedByAnotherTakesNoMoreSignals)
{
    const PROCESS pid = start(victim::answersAll);
    const SIGSELECT any[] = {0};
    // The first round shows that the process does answer. Without it, the missing answer after
    // stop() would prove nothing.
    queueFor(pid, 1);
    SIGNAL* r = receive(any);  // it answers while running
    free_buf(&r);

    stop(pid);
    queueFor(pid, 1);
    r = receive_w_tmo(20, any);
    EXPECT_EQ(r, nullptr) << "a stopped process answered";
    // Does nothing when the test passes; after a failure it keeps the stray answer from also being
    // counted as a leak.
    free_buf(&r);
    kill(pid);
    EXPECT_TRUE(victim::unwound);
    EXPECT_EQ(live_buffers(), baseline);
}

TEST_F(PlatformKernelKill, StoppedWhileRunningHoldsAtItsNextCall)
{
    // Must be set before the process starts, as the victim reads it when it sends.
    victim::host = host;
    const PROCESS pid = start(victim::runsThenSends);
    // Stop comes before release, so the process is stopped while it spins outside the kernel and
    // can be held only at its next kernel call.
    stop(pid);
    victim::release = true;
    const SIGSELECT any[] = {0};
    SIGNAL* r = receive_w_tmo(20, any);
    EXPECT_EQ(r, nullptr) << "a stopped process sent";
    free_buf(&r);
    kill(pid);
    EXPECT_TRUE(victim::unwound);
    EXPECT_FALSE(victim::passedStop);
    EXPECT_EQ(live_buffers(), baseline);
}

TEST_F(PlatformKernelKill, OwnProcessAndUnknownIdsAreRefused)
{
    std::vector<std::string> lines;
    dbg::set_sink([&](const char* t) { lines.emplace_back(t); });
    victim::entered = true;  // this entry does not report
    const PROCESS pid = create_process("self-killer", victim::triesToKillItself);
    kill(pid);  // joins once it has returned from its refused kill
    EXPECT_TRUE(victim::passedStop);
    kill(pid);  // no longer there
    kill(host);  // the caller itself
    // One line for each refusal: the process killing itself, the second kill of an id already
    // gone, and the host killing itself. The first kill(pid) succeeds quietly, and its join lets
    // this thread read the lines the victim caused.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(current_process(), host);
}

}  // namespace
