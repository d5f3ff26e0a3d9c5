// Programmer services: buffer pool, error reports, event-log posting, clock, board type,
// wait states, socket masks and the controller-register helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/LM_Phapi.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"
#include "sim/BusMap.h"
#include "support/SimFixture.h"

namespace {

using sim::MemoryController;
namespace busmap = sim::busmap;

// Collects what the debug printer receives.
class DebugCapture {
public:
    DebugCapture() { dbg::set_sink([this](const char* t) { lines.emplace_back(t); }); }
    ~DebugCapture() { dbg::set_sink(nullptr); }
    std::vector<std::string> lines;
};

// Saves and restores the programmer services' shared state around a test.
class PhapiFixture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_savedApi = LM_Phapi::m_flashapi_p;
        m_savedInit = LM_Phapi::m_initialized;
        ASSERT_EQ(LM_Phapi::BufPoolCount, 0u);
    }
    void TearDown() override
    {
        while (LM_Phapi::BufPoolCount > 0)
            LM_Phapi::AlignedBufFree(nullptr);
        LM_Phapi::LMRegisterAPI(m_savedApi);
        LM_Phapi::m_initialized = m_savedInit;
        SimFixture::TearDown();
    }
    // A fresh services instance initialized on this test's host.
    LM_Phapi initializedPhapi()
    {
        LM_Phapi::LMRegisterAPI(&host());
        LM_Phapi p;
        p.Initialize();
        return p;
    }

private:
    FlashProgAPI* m_savedApi = nullptr;
    bool m_savedInit = false;
};

uintptr_t blockSize(u32 k) { return LM_Phapi::BufPoolEntries[k] - LM_Phapi::BufPoolEntries[k - 1]; }

// ---------------------------------------------------------------- buffer pool

TEST_F(PhapiFixture, PoolRoundsBlocksAndKeepsThemAligned)
{
    LM_Phapi::LMRegisterAPI(nullptr);
    const std::pair<u32, uintptr_t> sizes[] = {{0, 8}, {5, 8}, {8, 8}, {9, 16}, {100, 104}};
    for (const auto& s : sizes) {
        void* p = LM_Phapi::AlignedBufGet(s.first);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(blockSize(LM_Phapi::BufPoolCount), s.second) << "size " << s.first;
    }
    EXPECT_EQ(LM_Phapi::BufPoolEntries[0] % 16, 0u);
}

TEST_F(PhapiFixture, PoolLimitsWithoutHostGoToTheDebugPrinter)
{
    LM_Phapi::LMRegisterAPI(nullptr);
    DebugCapture debug;
    std::vector<void*> live;
    for (int i = 0; i < 13; ++i)
        live.push_back(LM_Phapi::AlignedBufGet(16));
    for (void* p : live)
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(LM_Phapi::AlignedBufGet(16), nullptr);  // the fourteenth
    EXPECT_EQ(LM_Phapi::BufPoolCount, 13u);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0].rfind("Error at LM_Phapi.cpp line ", 0), 0u);
    EXPECT_NE(debug.lines[0].find(": too many elements allocated\n"), std::string::npos);

    while (LM_Phapi::BufPoolCount > 0)
        LM_Phapi::AlignedBufFree(nullptr);
    void* all = LM_Phapi::AlignedBufGet(14336);
    EXPECT_EQ(all, LM_Phapi::BufPoolMem);
    LM_Phapi::AlignedBufFree(all);
    EXPECT_EQ(LM_Phapi::AlignedBufGet(14337), nullptr);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_NE(debug.lines[1].find(": unable to alloc 14337 bytes\n"), std::string::npos);

    // A request that does not fit behind the live blocks leaves them as they are.
    void* first = LM_Phapi::AlignedBufGet(14000);
    EXPECT_EQ(LM_Phapi::AlignedBufGet(337), nullptr);
    EXPECT_NE(LM_Phapi::AlignedBufGet(336), nullptr);
    EXPECT_NE(first, nullptr);
}

TEST_F(PhapiFixture, PoolErrorsWithHostAreRaised)
{
    LM_Phapi::LMRegisterAPI(&host());
    const auto r = host().call([] { return LM_Phapi::AlignedBufGet(20000); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 31u);
    EXPECT_EQ(r.error->text, "unable to alloc 20000 bytes");
    EXPECT_EQ(r.error->file, "LM_Phapi.cpp");
}

TEST_F(PhapiFixture, PoolReleasesTheNewestBlockWhateverIsPassed)
{
    LM_Phapi::LMRegisterAPI(nullptr);
    void* a = LM_Phapi::AlignedBufGet(32);
    LM_Phapi::AlignedBufGet(32);
    LM_Phapi::AlignedBufFree(a);  // releases the second block, not a
    EXPECT_EQ(LM_Phapi::BufPoolCount, 1u);
    void* c = LM_Phapi::AlignedBufGet(32);
    EXPECT_EQ(static_cast<u8*>(c), static_cast<u8*>(a) + 32);
    LM_Phapi::AlignedBufFree(nullptr);
    LM_Phapi::AlignedBufFree(nullptr);
    LM_Phapi::AlignedBufFree(nullptr);  // nothing live: harmless
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
}

// ---------------------------------------------------------------- error reports

TEST_F(PhapiFixture, ErrorReportsFollowTheHostRegistration)
{
    DebugCapture debug;
    LM_Phapi::LMRegisterAPI(nullptr);
    theLM_Phapi.ExceptionThrow(39, 12, "f.cpp", "text");
    theLM_Phapi.ExceptionThrow(39, 13, "f.cpp", nullptr);
    ExcErrorMsg(32, 14, "g.cpp", "assert failed: x");
    const std::vector<std::string> want = {"Error at f.cpp line 12: text\n", "Error at f.cpp line 13\n",
                                           "Error at g.cpp line 14: assert failed: x\n"};
    EXPECT_EQ(debug.lines, want);

    LM_Phapi::LMRegisterAPI(&host());
    LM_Phapi::m_initialized = false;
    const auto r = host().call([] { ExcErrorMsg(32, 77, "g.cpp", "assert failed: y"); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->line, 77);
    EXPECT_EQ(r.error->file, "g.cpp");
    EXPECT_EQ(r.error->text, "assert failed: y");
    EXPECT_TRUE(LM_Phapi::m_initialized);  // the report initialized the services first
}

// ---------------------------------------------------------------- event log

TEST_F(PhapiFixture, Post2EvtLogSplitsLinesAndLongLines)
{
    LM_Phapi::LMRegisterAPI(&host());
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string a200(200, 'a');
    const Case cases[] = {
        {"a\n\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a\rb", "c"}},  // a carriage return before the first line feed stays
        {"a\rb", {"a", "b"}},        // without any line feed the carriage return breaks
        {a200, {std::string(85, 'a'), std::string(85, 'a'), std::string(30, 'a')}},
        {"x\n", {"x"}},
        {"\n\nx\n\n", {"x"}},
        {"", {}},
        {std::string(85, 'b') + "\n", {std::string(85, 'b')}},
    };
    for (const Case& c : cases) {
        const size_t before = host().eventLog().size();
        Post2EvtLog(c.text.c_str());
        const std::vector<std::string> got(host().eventLog().begin() + before, host().eventLog().end());
        EXPECT_EQ(got, c.lines) << "text of " << c.text.size() << " characters";
    }
}

TEST_F(PhapiFixture, FcPrintfGoesToTheEventLogOnlyWithTheDebugFlag)
{
    DebugCapture debug;
    host().setFeature("Debug Messages in Eventlog", 1);
    LM_Phapi::LMRegisterAPI(&host());
    LM_Phapi::m_initialized = false;
    theLM_Phapi.Initialize();
    ASSERT_TRUE(theLM_Phapi.DebugFlag());
    EXPECT_EQ(fc_printf("n=%d\nm=%s", 5, "x"), 7);
    const std::vector<std::string> want = {"n=5", "m=x"};
    EXPECT_EQ(host().eventLog(), want);
    EXPECT_TRUE(debug.lines.empty());

    host().setFeature("Debug Messages in Eventlog", 0);
    theLM_Phapi.Initialize();
    EXPECT_FALSE(theLM_Phapi.DebugFlag());
    // Formatting is bounded by the 1000-byte buffer.
    const std::string longText(3000, 'q');
    EXPECT_EQ(fc_printf("%s", longText.c_str()), 999);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], std::string(999, 'q'));
    EXPECT_EQ(host().eventLog().size(), 2u);
}

TEST_F(PhapiFixture, DebugFlagKeepsItsValueWhenTheSettingIsAbsent)
{
    LM_Phapi p = initializedPhapi();
    EXPECT_FALSE(p.DebugFlag());
    host().setFeature("Debug Messages in Eventlog", 7);
    p.Initialize();
    EXPECT_TRUE(p.DebugFlag());
    host().clearFeature("Debug Messages in Eventlog");
    p.Initialize();
    EXPECT_TRUE(p.DebugFlag());
}

// ---------------------------------------------------------------- clock

TEST_F(PhapiFixture, ClockMsStaysMonotonicAcrossTheMicrosecondWrap)
{
    LM_Phapi p;
    const u64 wrapNs = (u64(1) << 32) * 1000;
    cpu::set_now_ns(wrapNs - 2'000'000);  // 2 ms before the wrap
    const u32 before = p.ClockMS();
    EXPECT_EQ(before, 4294965u);
    cpu::advance_ns(3'000'000);
    const u32 after = p.ClockMS();
    EXPECT_EQ(after, 4294968u);  // 1 ms after the wrap plus one wrap of 4,294,967 ms
    cpu::advance_ns(5'000'000);
    EXPECT_EQ(p.ClockMS(), 4294973u);
}

// ---------------------------------------------------------------- board type and wait states

TEST_F(PhapiFixture, BoardTypeFromTheChipSelects)
{
    struct Case {
        MemoryController::Board board;
        u8 ws;
        int type;
    };
    const Case cases[] = {{MemoryController::Board::Type1, 3, 1}, {MemoryController::Board::Type2, 11, 2}};
    for (const Case& c : cases) {
        memctl().configure(c.board, c.ws);
        LM_Phapi p = initializedPhapi();
        EXPECT_EQ(p.BoardType(), c.type);
        EXPECT_EQ(p.SavedWaitStates(), c.ws);
    }
    memctl().configure(MemoryController::Board::None, 3);
    LM_Phapi::LMRegisterAPI(&host());
    LM_Phapi p;
    const auto r = host().call([&] { p.Initialize(); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 37u);
    EXPECT_EQ(r.error->text, "unable to determine Controller Board type");
    EXPECT_EQ(p.BoardType(), 0);
}

TEST_F(PhapiFixture, FpgaAccessWaitStates)
{
    for (auto board : {MemoryController::Board::Type1, MemoryController::Board::Type2}) {
        memctl().configure(board, 3);
        const int cs = board == MemoryController::Board::Type1 ? 3 : 0;
        const u32 others = memctl().optionReg(cs) & ~0xF0u;
        LM_Phapi p = initializedPhapi();
        p.SetFPGAAccessWS(12);
        EXPECT_EQ(memctl().optionReg(cs), others | 0xC0u);
        p.SetFPGAAccessWS(-1);  // the saved value
        EXPECT_EQ(memctl().optionReg(cs), others | 0x30u);
        for (int bad : {16, -2, 100}) {
            const auto r = host().call([&] { p.SetFPGAAccessWS(bad); });
            ASSERT_TRUE(r.error.has_value()) << bad;
            EXPECT_EQ(r.error->code, 39u);
            EXPECT_FALSE(r.error->hasText);
        }
        EXPECT_EQ(memctl().optionReg(cs), others | 0x30u);
    }
    // Unknown board: nothing written.
    memctl().configure(MemoryController::Board::None, 3);
    LM_Phapi p;
    LM_Phapi::LMRegisterAPI(&host());
    host().call([&] { p.Initialize(); });
    const u32 or0 = memctl().optionReg(0), or3 = memctl().optionReg(3);
    const auto r = host().call([&] { p.SetFPGAAccessWS(5); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 37u);
    EXPECT_EQ(r.error->text, "unknown Controller Board type");
    EXPECT_EQ(memctl().optionReg(0), or0);
    EXPECT_EQ(memctl().optionReg(3), or3);
}

// ---------------------------------------------------------------- sockets and registers

TEST_F(PhapiFixture, SocketMasks)
{
    LM_Phapi p = initializedPhapi();
    const std::pair<u8, u16> masks[] = {{0x1, 0x8}, {0x2, 0x4}, {0x3, 0xC}, {0x5, 0xA}, {0xF, 0xF}, {0x0, 0x0}};
    for (const auto& m : masks) {
        host().setRunSockets(m.first);
        EXPECT_EQ(p.ActiveDUTMaskGet(), m.first);
        EXPECT_EQ(p.ActiveSocketMaskGet(), m.second) << int(m.first);
    }
    // The lazy entries initialize the one shared instance first.
    LM_Phapi::m_initialized = false;
    host().setRunSockets(0x6);
    EXPECT_EQ(ActiveDUTMaskGet(), 0x6);
    EXPECT_TRUE(LM_Phapi::m_initialized);
    EXPECT_EQ(ActiveSocketMaskGet(), 0x6);
}

TEST_F(PhapiFixture, GangAndSingleSocketModes)
{
    LM_Phapi p = initializedPhapi();
    const bus::Reg16 r5{busmap::reg(5)}, r6{busmap::reg(6)};
    r6.set(0x00A5 | 0x0400);
    p.SetSingleSktMode(3);
    EXPECT_EQ(r5.get() & 0x0200, 0x0200);
    EXPECT_EQ(r6.get(), 0x00A5 | 0x0400 | (2 << 8) | (1 << 14));
    u16 index = 0, socket = 0;
    EXPECT_TRUE(p.ActiveReadDUTGet(&index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(p.ActiveReadSocketGet(&socket));
    EXPECT_EQ(socket, 2);
    p.SetSingleSktMode(0);
    EXPECT_EQ(r6.get(), 0x00A5 | 0x0400);

    p.SetGangSktMode(0x9);
    EXPECT_EQ(r5.get() & 0x0200, 0);
    EXPECT_EQ(r6.get(), 0x90A5 | 0x0400);
    EXPECT_FALSE(p.ActiveReadDUTGet(&index));

    for (auto call : {+[](LM_Phapi& q) { q.SetGangSktMode(16); }, +[](LM_Phapi& q) { q.SetSingleSktMode(5); }}) {
        const auto r = host().call([&] { call(p); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 39u);
    }
    EXPECT_EQ(r6.get(), 0x90A5 | 0x0400);
}

TEST_F(PhapiFixture, RegisterBitHelpers)
{
    LM_Phapi p = initializedPhapi();
    const bus::Reg16 r5{busmap::reg(5)}, r6{busmap::reg(6)}, r26{busmap::reg(26)};
    const bus::Reg32 r8{busmap::reg(8)}, r21{busmap::reg(21)};

    p.SetGNGWSBit(true);
    EXPECT_EQ(r5.get() & 0x0080, 0x0080);
    p.SetGNGWSBit(false);
    EXPECT_EQ(r5.get() & 0x0080, 0);
    p.SetNandLegacyMode(true);
    EXPECT_EQ(r26.get() & 0x0010, 0x0010);

    // Address shift: the bit follows the request with the byte swap on, the opposite without.
    p.EnableHWByteSwap(false);
    p.EnableAddressShift(true);
    EXPECT_EQ(r26.get() & 0x0002, 0);
    p.EnableHWByteSwap(true);
    EXPECT_EQ(r6.get() & 0x0800, 0x0800);
    p.EnableAddressShift(true);
    EXPECT_EQ(r26.get() & 0x0002, 0x0002);

    const std::pair<int, u16> modes[] = {{1, 0x0400}, {0, 0x0002}, {2, 0x0000}};
    for (const auto& m : modes) {
        p.Set32BitAddressShift(m.first);
        EXPECT_EQ(r26.get() & 0x0402, m.second) << m.first;
    }
    EXPECT_EQ(r26.get() & 0x0010, 0x0010);

    r21.set(0xAB00CDEF);
    p.OSC_Control_A31(true, 0x5A);
    EXPECT_EQ(r8.get() & 0x80000000u, 0u);
    EXPECT_EQ(r21.get(), 0xAB5ACDEFu);
    EXPECT_EQ(r5.get() & 0x1000, 0x1000);
    p.OSC_Control_A31(false, 0);
    EXPECT_EQ(r5.get() & 0x1000, 0);
    EXPECT_EQ(r8.get() & 0x80000000u, 0x80000000u);

    regs().setVersion(0xF111, 6);
    EXPECT_EQ(p.FPGAVerGet(), 0xF111);
    EXPECT_EQ(p.GangSktBaseAddrGet(), busmap::GANG_DATA_PORT);
    EXPECT_EQ(p.SingleSktBaseAddrGet(), busmap::SINGLE_DATA_PORT);
}

// ---------------------------------------------------------------- load

TEST_F(PhapiFixture, StaticInitLeavesTheServicesAsALoadDoes)
{
    // A run leaves its host, settings, board values, a pool block and a tracking record behind.
    memctl().configure(MemoryController::Board::Type1, 5);
    host().setFeature("Debug Messages in Eventlog", 1);
    LM_Phapi::LMRegisterAPI(&host());
    LM_Phapi::m_initialized = false;
    LM_PhapiInitialized();
    ASSERT_TRUE(theLM_Phapi.DebugFlag());
    ASSERT_EQ(theLM_Phapi.SavedWaitStates(), 5);
    ASSERT_NE(LM_Phapi::AlignedBufGet(100), nullptr);
    int tracked = 0;
    LM_Phapi::AddMallocInfo(&tracked, 1, "a.cpp");

    LM_Phapi::StaticInit();
    EXPECT_FALSE(LM_Phapi::m_initialized);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, nullptr);
    EXPECT_FALSE(theLM_Phapi.DebugFlag());
    EXPECT_EQ(theLM_Phapi.SavedWaitStates(), 8);
    EXPECT_EQ(theLM_Phapi.BoardType(), 0);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    EXPECT_EQ(LM_Phapi::m_malloc_info.count, 0u);
    EXPECT_EQ(LM_Phapi::m_malloc_info.records, nullptr);

    // The next host initializes the services anew: its board and its settings.
    memctl().configure(MemoryController::Board::Type2, 3);
    host().clearFeature("Debug Messages in Eventlog");
    LM_Phapi::LMRegisterAPI(&host());
    LM_PhapiInitialized();
    EXPECT_EQ(theLM_Phapi.BoardType(), 2);
    EXPECT_EQ(theLM_Phapi.SavedWaitStates(), 3);
    EXPECT_FALSE(theLM_Phapi.DebugFlag());
}

// ---------------------------------------------------------------- memory tracking

TEST_F(PhapiFixture, MallocTrackingList)
{
    DebugCapture debug;
    int a = 0, b = 0, c = 0;
    LM_Phapi::AddMallocInfo(&a, 10, "a.cpp");
    LM_Phapi::AddMallocInfo(&b, 20, std::string(300, 'f').c_str());  // long names are cut
    LM_Phapi::AddMallocInfo(&c, 30, "c.cpp");
    LM_Phapi::RemoveMallocInfo(&b);
    LM_Phapi::RemoveMallocInfo(&b);  // not there: nothing
    ASSERT_EQ(LM_Phapi::m_malloc_info.count, 2u);
    LM_Phapi::DumpMallocInfo();
    ASSERT_EQ(debug.lines.size(), 3u);
    EXPECT_EQ(debug.lines[0], "DumpMallocInfo:\n");
    EXPECT_NE(debug.lines[1].find(", a.cpp line 10\n"), std::string::npos);
    EXPECT_NE(debug.lines[2].find(", c.cpp line 30\n"), std::string::npos);
    LM_Phapi::RemoveMallocInfo(&a);
    LM_Phapi::RemoveMallocInfo(&c);
    EXPECT_EQ(LM_Phapi::m_malloc_info.count, 0u);
}

}  // namespace
