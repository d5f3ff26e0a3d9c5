// The algorithm class tree: defaults, host hook-up, kinds and destruction.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "frame/LM_Phapi.h"
#include "nand/StdNand.h"
#include "sim/Host.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/HostRegistration.h"

namespace dev = TOS_TY9A0A111300KA_TFBGA130;

namespace {

// A FlashAlg of kind 2, to reach FlashAlg's own defaults.
class PlainFlashAlg : public FlashAlg {
public:
    PlainFlashAlg() : FlashAlg(&dev::_parms, dev::_pins.data(), dev::_sects) {}
};

// Exposes the host values that KvAlgorithm keeps.
class ProbeAlg : public FlashAlg64 {
public:
    explicit ProbeAlg(AlgorithmTypes::ALGO_TYPE_E kind = ALGO_TYPE_FLASH64, bool pool = false)
        : FlashAlg64(&dev::_parms, dev::_pins.data(), dev::_sects)
    {
        m_algo_type = kind | (pool ? ALGO_TYPE_POOL_FLAG : 0u);
        ++live;
    }
    ~ProbeAlg() override { --live; }
    u32 AlgoTypeGet() override { return m_algo_type & 0xFFFFu; }
    u32 rawType() const { return m_algo_type; }
    const HostAddrPair& hostValue(int i) const { return m_host_values[i]; }
    busaddr_t compareAddr() const { return m_compare_addr; }
    busaddr_t markCompareAddr() const { return m_bbmark_comp_addr; }
    ProgAPI* progApi() const { return m_prog_api; }
    static int live;
};
int ProbeAlg::live = 0;

// An algorithm whose host is a plain programming interface (kind 1).
class BasicAlg : public KvAlgorithm {
public:
    BasicAlg() : KvAlgorithm(&dev::_parms, dev::_pins.data()) {}
    ~BasicAlg() = default;
};

class FrameAlgorithmTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registration.emplace(nullptr);
        host.setErrorRaiseReturns(true);
    }
    void TearDown() override { m_registration.reset(); }

    sim::Host host;

private:
    std::optional<testkit::HostRegistration> m_registration;
};

struct DefaultCase {
    const char* name;
    std::function<int(FlashAlg64&)> call;
    u16 line;
    int returned;
};

TEST_F(FrameAlgorithmTree, FlashAlg64DefaultsRaise33WithLineAndFile)
{
    ProbeAlg alg;
    alg.ProgApiPtrSet(&host);
    ImagePageInfo info{};
    const DefaultCase cases[] = {
        {"PowerUp", [](FlashAlg64& a) { a.PowerUp(); return -1; }, 27, -1},
        {"PowerDown", [](FlashAlg64& a) { a.PowerDown(); return -1; }, 33, -1},
        {"IDCheck", [](FlashAlg64& a) { return int(a.IDCheck()); }, 39, 0},
        {"BlankCheck", [](FlashAlg64& a) { return a.BlankCheck(); }, 46, 2},
        {"Erase", [](FlashAlg64& a) { return a.Erase(); }, 53, 2},
        {"Program(info)", [&](FlashAlg64& a) { return a.Program(info); }, 60, 2},
        {"Protect", [](FlashAlg64& a) { return a.Protect(); }, 67, 2},
        {"Verify(info)", [&](FlashAlg64& a) { return a.Verify(info); }, 74, 2},
        {"Read(info)", [&](FlashAlg64& a) { return a.Read(info); }, 81, 2},
        {"VerifySecProt", [](FlashAlg64& a) { return a.VerifySecProt(); }, 90, 2},
        {"ReadSecProt", [](FlashAlg64& a) { return a.ReadSecProt(); }, 96, 2},
        {"EraseBlock", [](FlashAlg64& a) { return a.EraseBlock(3); }, 108, 0},
        {"ProgramBlock", [](FlashAlg64& a) { return a.ProgramBlock(3); }, 116, 0},
        {"ProtectBlock", [](FlashAlg64& a) { return a.ProtectBlock(3); }, 124, 0},
        {"Function1", [](FlashAlg64& a) { return a.Function1(nullptr, 0); }, 133, 0},
        {"Function2", [](FlashAlg64& a) { return a.Function2(nullptr, 0); }, 142, 0},
        {"Function3", [](FlashAlg64& a) { return a.Function3(nullptr, 0); }, 151, 0},
        {"Op1", [](FlashAlg64& a) { return a.Op1(nullptr, 0); }, 160, 0},
        {"Op2", [](FlashAlg64& a) { return a.Op2(nullptr, 0); }, 169, 0},
        {"Op3", [](FlashAlg64& a) { return a.Op3(nullptr, 0); }, 178, 0},
    };
    for (const DefaultCase& c : cases) {
        host.clearErrors();
        EXPECT_EQ(c.call(alg), c.returned) << c.name;
        ASSERT_EQ(host.errors().size(), 1u) << c.name;
        const sim::RaisedError& e = host.errors()[0];
        EXPECT_EQ(e.code, 33u) << c.name;
        EXPECT_EQ(e.line, c.line) << c.name;
        EXPECT_EQ(e.file, "include\\FlashAlg64") << c.name;
        EXPECT_FALSE(e.hasText) << c.name;
    }
}

TEST_F(FrameAlgorithmTree, FlashAlgDefaultsAndTheOnesFlashAlg64Keeps)
{
    struct Case {
        const char* name;
        std::function<int(FlashAlg&)> call;
        u16 line;
        int returned;
    };
    const Case cases[] = {
        {"PowerUp", [](FlashAlg& a) { a.PowerUp(); return -1; }, 28, -1},
        {"PowerDown", [](FlashAlg& a) { a.PowerDown(); return -1; }, 34, -1},
        {"IDCheck", [](FlashAlg& a) { return int(a.IDCheck()); }, 40, 0},
        {"BlankCheck", [](FlashAlg& a) { return a.BlankCheck(); }, 47, 2},
        {"Erase", [](FlashAlg& a) { return a.Erase(); }, 54, 2},
        {"Program", [](FlashAlg& a) { return a.Program(); }, 61, 2},
        {"Protect", [](FlashAlg& a) { return a.Protect(); }, 68, 2},
        {"Verify", [](FlashAlg& a) { return a.Verify(); }, 75, 2},
        {"Read", [](FlashAlg& a) { return a.Read(); }, 82, 2},
        {"EraseBlock", [](FlashAlg& a) { return a.EraseBlock(0); }, 90, 0},
        {"ProgramBlock", [](FlashAlg& a) { return a.ProgramBlock(0); }, 98, 0},
        {"ProtectBlock", [](FlashAlg& a) { return a.ProtectBlock(0); }, 106, 0},
        {"Function1", [](FlashAlg& a) { return a.Function1(nullptr, 1); }, 115, 0},
        {"Function2", [](FlashAlg& a) { return a.Function2(nullptr, 1); }, 124, 0},
        {"Function3", [](FlashAlg& a) { return a.Function3(nullptr, 1); }, 133, 0},
        {"Op1", [](FlashAlg& a) { return a.Op1(nullptr, 1); }, 142, 0},
        {"Op2", [](FlashAlg& a) { return a.Op2(nullptr, 1); }, 151, 0},
        {"Op3", [](FlashAlg& a) { return a.Op3(nullptr, 1); }, 160, 0},
    };
    PlainFlashAlg plain;
    plain.ProgApiPtrSet(&host);
    EXPECT_EQ(plain.AlgoTypeGet(), u32(AlgorithmTypes::ALGO_TYPE_FLASH));
    for (const Case& c : cases) {
        host.clearErrors();
        EXPECT_EQ(c.call(plain), c.returned) << c.name;
        ASSERT_EQ(host.errors().size(), 1u) << c.name;
        EXPECT_EQ(host.errors()[0].code, 33u) << c.name;
        EXPECT_EQ(host.errors()[0].line, c.line) << c.name;
        EXPECT_EQ(host.errors()[0].file, "include\\FlashAlg") << c.name;
    }

    // A page-window algorithm keeps FlashAlg's Program(), Verify() and Read().
    ProbeAlg alg;
    alg.ProgApiPtrSet(&host);
    FlashAlg& asFlash = alg;
    const std::pair<std::function<int()>, u16> kept[] = {
        {[&] { return asFlash.Program(); }, 61}, {[&] { return asFlash.Verify(); }, 75}, {[&] { return asFlash.Read(); }, 82}};
    for (const auto& k : kept) {
        host.clearErrors();
        EXPECT_EQ(k.first(), 2);
        ASSERT_EQ(host.errors().size(), 1u);
        EXPECT_EQ(host.errors()[0].line, k.second);
        EXPECT_EQ(host.errors()[0].file, "include\\FlashAlg");
    }
}

TEST_F(FrameAlgorithmTree, DefaultsLeaveByTheHostsException)
{
    host.setErrorRaiseReturns(false);
    ProbeAlg alg;
    alg.ProgApiPtrSet(&host);
    const auto r = host.call([&] { return alg.EraseBlock(1); });
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 33u);
    EXPECT_EQ(r.error->line, 108);
}

TEST_F(FrameAlgorithmTree, IsSupportedAnswersOnlyTheBaseQuery)
{
    ProbeAlg alg;
    EXPECT_TRUE(alg.IsSupported(AlgorithmTypes::ALG_QUERY_BASE, nullptr));
    void* out = &alg;
    EXPECT_TRUE(alg.IsSupported(AlgorithmTypes::ALG_QUERY_BASE, &out));
    EXPECT_EQ(out, nullptr);
    out = &alg;
    EXPECT_FALSE(alg.IsSupported(static_cast<AlgorithmTypes::ALG_SUPPORT_QUERY_E>(1), &out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(FrameAlgorithmTree, HostHookUpAndInitialize)
{
    ProbeAlg alg;
    // Without a host, Initialize leaves the host values at zero.
    alg.Initialize();
    EXPECT_EQ(alg.hostValue(0).host_addr, 0u);
    EXPECT_EQ(alg.compareAddr(), 0u);

    LM_Phapi::LMRegisterAPI(nullptr);
    alg.ProgApiPtrSet(&host);
    EXPECT_EQ(alg.progApi(), &host);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, &host);  // a flash host is registered
    alg.Initialize();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(alg.hostValue(i).host_addr, host.HostAddrAGet());
        EXPECT_EQ(alg.hostValue(i).gang_addr, host.GangSktAddrGet());
    }
    EXPECT_EQ(alg.compareAddr(), host.CompareAddrGet());
    EXPECT_EQ(alg.markCompareAddr(), host.BBMarkCompRegGet());

    // A plain programming interface is stored but not registered.
    LM_Phapi::LMRegisterAPI(nullptr);
    BasicAlg basic;
    EXPECT_EQ(basic.APITypeGet(), u32(PROG_API_BASIC));
    EXPECT_EQ(basic.AlgoTypeGet(), u32(AlgorithmTypes::ALGO_TYPE_GENERIC));
    basic.ProgApiPtrSet(&host);
    EXPECT_EQ(LM_Phapi::m_flashapi_p, nullptr);
}

TEST_F(FrameAlgorithmTree, RootPowerSequence)
{
    BasicAlg basic;
    basic.ProgApiPtrSet(&host);
    host.clearTrace();
    basic.PowerUp();
    basic.PowerDown();
    const std::vector<std::string> want = {"Supply1Set(190,1)", "Supply2Set(900,1)", "Supply3Set(170,1)",
                                           "Supply1Set(0,1)",   "Supply2Set(0,1)",   "Supply3Set(0,1)"};
    EXPECT_EQ(host.trace(), want);
}

TEST_F(FrameAlgorithmTree, PoolResidentAlgorithmAnswersKindWithoutFlag)
{
    StdNand* alg = StdNand::CreateObj(&dev::_parms, dev::_pins.data(), dev::_sects, &dev::alg_params, 0, 0, 0, 0, 0,
                                      false);
    ASSERT_NE(alg, nullptr);
    // The type word carries the pool flag; the kind answered is 5 alone.
    EXPECT_EQ(alg->AlgoTypeGet(), 5u);
    KvAlgorithm::AlgorithmDestruct(alg->AsKv());
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
}

TEST_F(FrameAlgorithmTree, DestructionByKind)
{
    testkit::DebugCapture debug;

    // Pool-resident kinds 5, 8 and 9: destructor run, block given back, memory not deleted.
    for (auto kind : {AlgorithmTypes::ALGO_TYPE_FLASH64, AlgorithmTypes::ALGO_TYPE_FLASH64_B,
                      AlgorithmTypes::ALGO_TYPE_FLASH64_C}) {
        const u32 before = LM_Phapi::BufPoolCount;
        void* mem = LM_Phapi::AlignedBufGet(sizeof(ProbeAlg));
        ProbeAlg* alg = new (mem) ProbeAlg(kind, true);
        debug.clear();
        KvAlgorithm::AlgorithmDestruct(alg->AsKv());
        EXPECT_EQ(ProbeAlg::live, 0) << kind;
        EXPECT_EQ(LM_Phapi::BufPoolCount, before) << kind;
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug.pieces()[0], "KvAlg Destruct: manual delete from LM_Phapi buffer\n");
    }

    // Without the pool flag, and kind 6 always: deleted to the heap (the sanitizer build
    // catches a wrong delete).
    for (auto kind : {AlgorithmTypes::ALGO_TYPE_FLASH64, AlgorithmTypes::ALGO_TYPE_FLASH64_HEAP}) {
        const u32 before = LM_Phapi::BufPoolCount;
        ProbeAlg* alg = new ProbeAlg(kind, kind == AlgorithmTypes::ALGO_TYPE_FLASH64_HEAP);
        KvAlgorithm::AlgorithmDestruct(alg->AsKv());
        EXPECT_EQ(ProbeAlg::live, 0) << kind;
        EXPECT_EQ(LM_Phapi::BufPoolCount, before) << kind;
    }

    // Kinds 3 and 4 go through the deleting destructor of the KvAlgorithm side.
    for (auto kind : {AlgorithmTypes::ALGO_TYPE_FLASH_EXT_A, AlgorithmTypes::ALGO_TYPE_FLASH_EXT_B}) {
        ProbeAlg* alg = new ProbeAlg(kind);
        KvAlgorithm::AlgorithmDestruct(alg->AsKv());
        EXPECT_EQ(ProbeAlg::live, 0) << kind;
    }

    // Other kinds are left alone; NULL is harmless.
    for (u32 kind : {1u, 2u, 7u}) {
        ProbeAlg* alg = new ProbeAlg(static_cast<AlgorithmTypes::ALGO_TYPE_E>(kind));
        KvAlgorithm::AlgorithmDestruct(alg->AsKv());
        EXPECT_EQ(ProbeAlg::live, 1) << kind;
        delete alg;
    }
    KvAlgorithm::AlgorithmDestruct(nullptr);
}

}  // namespace
