// The module's main process against a host process on the kernel stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/LM_Phapi.h"
#include "frame/LmAlgMain.h"
#include "include/FlashAlg64.h"
#include "include/LmSignals.h"
#include "nand/StdNand.h"
#include "platform/bus.h"
#include "platform/dbg.h"
#include "platform/kernel.h"
#include "sim/Host.h"
#include "sim/Programmer.h"

namespace {

constexpr u32 kReplyWaitMs = 2000;
constexpr u32 kSilenceMs = 100;  // how long "no reply" is waited for

class FrameStartupExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedApi = LM_Phapi::m_flashapi_p;
        m_baseBuffers = kernel::live_buffers();
        dbg::set_sink([this](const char* t) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_debug.emplace_back(t);
        });
        m_self = kernel::attach_current("host");
    }

    void TearDown() override
    {
        if (m_module != 0)
            kernel::kill(m_module);
        kernel::detach_current();
        dbg::set_sink(nullptr);
        LM_Phapi::LMRegisterAPI(m_savedApi);
        EXPECT_EQ(kernel::live_buffers(), m_baseBuffers);
        EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    }

    void startModule() { m_module = kernel::create_process("6E41908B", lm_alg_main); }

    // Signal 3 with a host (the fixture's own when NULL).
    void sendApi(FlashProgAPI* api = nullptr)
    {
        kernel::SIGNAL* s = kernel::alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG);
        reinterpret_cast<LmAlgApiSig*>(s)->ptr = static_cast<ProgAPI*>(api != nullptr ? api : &host);
        kernel::send(&s, m_module);
    }

    void sendSignal(kernel::SIGSELECT number)
    {
        kernel::SIGNAL* s = kernel::alloc(sizeof(LmAlgDestructSig), number);
        kernel::send(&s, m_module);
    }

    // The next reply from the module, or NULL.
    kernel::SIGNAL* reply(u32 waitMs = kReplyWaitMs)
    {
        static const kernel::SIGSELECT any[] = {0};
        kernel::SIGNAL* s = kernel::receive_w_tmo(waitMs, any);
        if (s != nullptr) {
            EXPECT_EQ(kernel::sender(&s), m_module);
        }
        return s;
    }

    // Waits for the algorithm pointer; the reply is checked and freed.
    KvAlgorithm* apiReply()
    {
        kernel::SIGNAL* s = reply();
        if (s == nullptr)
            return nullptr;
        EXPECT_EQ(s->sig_no, LM_ALG_API_SIG);
        EXPECT_EQ(kernel::sigsize(s), sizeof(LmAlgApiSig));
        KvAlgorithm* alg = static_cast<KvAlgorithm*>(reinterpret_cast<LmAlgApiSig*>(s)->ptr);
        kernel::free_buf(&s);
        return alg;
    }

    // Waits for a destruction reply and checks it is the 4-byte signal 4.
    void expectDestructReply()
    {
        kernel::SIGNAL* s = reply();
        ASSERT_NE(s, nullptr) << "no destruction reply";
        EXPECT_EQ(s->sig_no, LM_ALG_DESTRUCT_SIG);
        EXPECT_EQ(kernel::sigsize(s), 4u);
        kernel::free_buf(&s);
    }

    void expectNoReply()
    {
        kernel::SIGNAL* s = reply(kSilenceMs);
        EXPECT_EQ(s, nullptr) << "unexpected reply " << (s ? s->sig_no : 0);
        if (s != nullptr)
            kernel::free_buf(&s);
    }

    size_t debugCount(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_debug.begin(), m_debug.end(), line));
    }

    // The module prints some lines just after its reply: wait a bounded time for them.
    size_t debugCountEventually(const std::string& line, size_t want)
    {
        for (int i = 0; i < 2000 && debugCount(line) < want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return debugCount(line);
    }

    bool debugHas(const std::string& prefix, const std::string& suffix)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& l : m_debug)
            if (l.size() >= prefix.size() + suffix.size() && l.compare(0, prefix.size(), prefix) == 0 &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    }

    sim::Host host;
    kernel::PROCESS m_self = 0;
    kernel::PROCESS m_module = 0;

private:
    FlashProgAPI* m_savedApi = nullptr;
    u32 m_baseBuffers = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_debug;
};

TEST_F(FrameStartupExchange, InterfaceInAlgorithmOutThenDestruction)
{
    startModule();
    sendApi();
    KvAlgorithm* alg = apiReply();
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, &host);
    EXPECT_EQ(debugCount("LmAlgInit():  Received ptr to ProgAPI\n"), 1u);
    EXPECT_EQ(debugCountEventually("LmAlgInit():  Sent ptr to KvAlgorithm.\n", 1), 1u);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 1u);

    // The host calls the object's operations directly.
    EXPECT_EQ(alg->AlgoTypeGet(), 5u);
    FlashAlg64* full = FlashAlg64::FromKv(alg);
    EXPECT_TRUE(full->IsSupported(AlgorithmTypes::ALG_QUERY_BASE, nullptr));
    const auto r = host.call([&] { return full->EraseBlock(0); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 33u);

    // Destruction is answered every time; the object is destroyed once.
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    EXPECT_EQ(debugCount("KvAlg Destruct: manual delete from LM_Phapi buffer\n"), 1u);

    // The kernel calls carry the fixed source position.
    const kernel::CallSite site = kernel::last_call_site(m_module);
    ASSERT_NE(site.file, nullptr);
    EXPECT_STREQ(site.file, "file_info_unavailable");
    EXPECT_EQ(site.line, 0);
}

TEST_F(FrameStartupExchange, UnknownAndLateInterfaceSignalsAreLoggedNotAnswered)
{
    startModule();
    sendApi();
    ASSERT_NE(apiReply(), nullptr);

    sendSignal(77);
    expectNoReply();
    sendApi();  // a second interface signal
    expectNoReply();
    EXPECT_EQ(debugCount("LmAlgInit(): Received unknown signal\n"), 2u);
    EXPECT_EQ(debugCount("LmAlgInit():  Received ptr to ProgAPI\n"), 1u);

    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
}

TEST_F(FrameStartupExchange, FailedCreationStillAnswersDestruction)
{
    // A full buffer pool makes creation fail.
    std::vector<void*> blocks;
    while (LM_Phapi::BufPoolCount < LM_Phapi::BUF_POOL_ENTRIES - 1)
        blocks.push_back(LM_Phapi::AlignedBufGet(8));
    LM_Phapi::LMRegisterAPI(nullptr);

    startModule();
    sendApi();  // not awaited: reported as unknown, no reply
    expectNoReply();
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    EXPECT_EQ(debugCount("LmAlgInit():  Unable to create algorithm.\n"), 1u);
    EXPECT_EQ(debugCount("LmAlgInit(): Received unknown signal\n"), 1u);
    // The pool's error went to the debug printer: no host was registered yet.
    EXPECT_TRUE(debugHas("Error at LM_Phapi.cpp line ", ": too many elements allocated\n"));
    while (!blocks.empty()) {
        LM_Phapi::AlignedBufFree(blocks.back());
        blocks.pop_back();
    }
}

TEST_F(FrameStartupExchange, DestructionQueuedBeforeTheInterfaceWaitsItsTurn)
{
    startModule();
    sendSignal(LM_ALG_DESTRUCT_SIG);
    sendApi();
    // The interface is served first, then the queued destruction.
    ASSERT_NE(apiReply(), nullptr);
    expectDestructReply();
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
}

TEST_F(FrameStartupExchange, InterfaceSignalTooShortForItsPointerIsRefused)
{
    LM_Phapi::LMRegisterAPI(nullptr);
    startModule();
    // Signal 3 of the bare signal number: no pointer behind it.
    sendSignal(LM_ALG_API_SIG);
    expectNoReply();
    EXPECT_EQ(debugCount("LmAlgInit(): Received unknown signal\n"), 1u);
    EXPECT_EQ(debugCount("LmAlgInit():  Received ptr to ProgAPI\n"), 0u);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, nullptr) << "a host was registered from a short signal";

    // The module still waits for a proper interface signal and serves it.
    sendApi();
    ASSERT_NE(apiReply(), nullptr);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, &host);
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
}

TEST_F(FrameStartupExchange, StaticInitGivesEveryLoadTheModuleDataOfAFreshLoad)
{
    LmModuleStaticInit();
    // What a run leaves in the module's data: the host, the services' state, a pool block and
    // a mark position set into the default mark table.
    const std::vector<BBMarkDescriptor> atLoad(std::begin(default_BBmark_16bitsmallpage),
                                         std::end(default_BBmark_16bitsmallpage));
    LM_Phapi::LMRegisterAPI(&host);
    LM_Phapi::m_initialized = true;
    ASSERT_NE(LM_Phapi::AlignedBufGet(64), nullptr);
    default_BBmark_16bitsmallpage[0] = BBMARK_SKIP;
    default_BBmark_16bitsmallpage[3] = BBMARK_WORD_ALL;

    LmModuleStaticInit();
    EXPECT_EQ(LM_Phapi::m_flashapi_p, nullptr);
    EXPECT_FALSE(LM_Phapi::m_initialized);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    EXPECT_EQ(std::vector<BBMarkDescriptor>(std::begin(default_BBmark_16bitsmallpage),
                                            std::end(default_BBmark_16bitsmallpage)),
              atLoad);
}

// The module on a whole simulated programmer: the algorithm raises an error in a host call, and
// its destruction afterwards must still complete and be answered.
class FrameDestructionAfterError : public FrameStartupExchange {
protected:
    void SetUp() override
    {
        m_savedInit = LM_Phapi::m_initialized;
        LM_Phapi::m_initialized = false;
        FrameStartupExchange::SetUp();
    }

    void TearDown() override
    {
        FrameStartupExchange::TearDown();
        if (m_programmer) {
            for (const std::string& e : m_programmer->host().memErrors())
                ADD_FAILURE() << "host memory error: " << e;
            EXPECT_EQ(m_programmer->host().outstandingAllocs(), 0u) << "host memory not freed";
        }
        m_programmer.reset();
        LM_Phapi::m_initialized = m_savedInit;
    }

    sim::Host& build(const sim::ProgrammerConfig& config)
    {
        m_programmer = std::make_unique<sim::Programmer>(config);
        m_programmer->host().setFeature("Bad block handling type", 0);
        return m_programmer->host();
    }

    // Loads the module with the programmer's host and runs Initialize on the algorithm.
    sim::CallResult<void> loadAndInitialize(sim::Host& h)
    {
        startModule();
        sendApi(&h);
        KvAlgorithm* alg = apiReply();
        EXPECT_NE(alg, nullptr);
        if (alg == nullptr)
            return {};
        return h.call([&] { alg->Initialize(); });
    }

    bool traceHas(const sim::Host& h, const std::string& line)
    {
        return std::find(h.trace().begin(), h.trace().end(), line) != h.trace().end();
    }

    std::unique_ptr<sim::Programmer> m_programmer;

private:
    bool m_savedInit = false;
};

TEST_F(FrameDestructionAfterError, UnknownBoardTypeThenDestruction)
{
    sim::ProgrammerConfig config;
    config.board = sim::MemoryController::Board::None;
    sim::Host& h = build(config);
    const auto r = loadAndInitialize(h);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 37u);
    EXPECT_EQ(r.error->text, "unable to determine Controller Board type");
    const size_t raised = h.errors().size();

    h.clearTrace();
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u) << "pool blocks left after the destruction";
    // The bus timing went back; nothing raised again on the way.
    EXPECT_TRUE(traceHas(h, "BusTimingSet(0)"));
    EXPECT_EQ(h.errors().size(), raised);
    EXPECT_EQ(debugCount("KvAlg Destruct: manual delete from LM_Phapi buffer\n"), 1u);

    // The module goes on serving destruction requests.
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
}

TEST_F(FrameDestructionAfterError, StuckCompareResultBitThenDestruction)
{
    // The accelerated controller, whose state machine is cleared when it is given back.
    sim::ProgrammerConfig config;
    config.fpgaVersion = 0xF110;
    config.fpgaRevision = 3;
    sim::Host& h = build(config);
    const auto r = loadAndInitialize(h);
    ASSERT_FALSE(r.error.has_value()) << r.error->text;

    const busaddr_t block = h.RegAddrGet(4) & 0xFFFF0000u;
    m_programmer->fpga().injectStuckBits(block + 0x8C, 0x02, 0x02);
    bus::wr32(block + 0x94, 0x12345678);
    h.clearTrace();
    sendSignal(LM_ALG_DESTRUCT_SIG);
    expectDestructReply();
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u) << "pool blocks left after the destruction";
    // The failed check is printed, not raised; the rest was given back all the same.
    EXPECT_TRUE(debugHas("Error at NANDAPI.cpp line ", ": Clear: Compare result reset failed\n"));
    EXPECT_TRUE(h.errors().empty()) << h.errors().front().text;
    EXPECT_TRUE(traceHas(h, "BusTimingSet(0)"));
    EXPECT_EQ(bus::rd32(block + 0x94), 0u);
}

}  // namespace
