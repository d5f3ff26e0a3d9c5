// Multi-die devices: block translation into dies, die switching, and sockets that have no device
// block for a block.
#include <string>
#include <vector>

#include "tests/support/NandAlgFixture.h"

namespace {

using namespace testkit;
using Blocks = std::vector<u32>;

constexpr u32 kNoDie = StdNand::NO_DIE;
constexpr u32 kNoBlock = StdNand::NO_DEVICE_BLOCK;

// Two dies of four blocks each on their own chip enables and device codes, die-relative rows.
class NandTwoDies : public NandAlgFixture {
protected:
    void configure() override
    {
        parms.AlgFlags = (1u << ALGF_DIES_SHIFT) | SUBTRACT_STARTBLK;
        dies[0] = NandDieInfo{0xB1, PIN_CE, 0, 3};
        dies[1] = NandDieInfo{0xB3, PIN_CE_ALT, 4, 7};
    }
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandAlgFixture::deviceConfig();
        c.dies = {sim::NandDie{0xB1, PIN_CE, 0, 3}, sim::NandDie{0xB3, PIN_CE_ALT, 4, 7}};
        c.dieRelativeBlocks = true;
        return c;
    }
    StdNandProbe* createWithDies()
    {
        alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr), &params,
                                   static_cast<NAND_OTP_Info*>(nullptr), dies, 0u, 0u, 0u, 0u, 0u, false);
        alg->ProgApiPtrSet(&host());
        return alg;
    }
    StdNandProbe* readyWithDies()
    {
        createWithDies();
        EXPECT_TRUE(initialize().ok);
        return alg;
    }

    NandDieInfo dies[2] = {};
};

struct TranslateCase {
    u32 block;
    bool relative;
    u32 die;
    u32 dieBlock;
};

TEST_F(NandTwoDies, PhysicalBlocksIntoDies)
{
    // Dies {0..511} and {512..1023}.
    params.NumBlocks = params.NumImageBlocks = 1024;
    dies[0] = NandDieInfo{0xB1, PIN_CE, 0, 511};
    dies[1] = NandDieInfo{0xB3, PIN_CE_ALT, 512, 1023};
    const TranslateCase cases[] = {
        {600, true, 1, 88},       {600, false, 1, 600},      {100, true, 0, 100},      {511, true, 0, 511},
        {512, true, 1, 0},        {1023, true, 1, 511},      {1024, true, kNoDie, kNoBlock},
        {0xFFFFFFFF, false, kNoDie, kNoBlock},
    };
    createWithDies();
    for (const TranslateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << (c.relative ? " relative" : ""));
        parms.AlgFlags = (1u << ALGF_DIES_SHIFT) | (c.relative ? SUBTRACT_STARTBLK : 0u);
        Blocks dieBlocks(4, 0xAAAA), dieOf(4, 0xAAAA);
        EXPECT_EQ(alg->BlockNumTranslate(c.block, nullptr, dieBlocks.data(), dieOf.data()), 1);
        EXPECT_EQ(dieOf, Blocks(4, c.die));
        EXPECT_EQ(dieBlocks, Blocks(4, c.dieBlock));
    }
    // A block inside the device that no die holds: die 0, the block unchanged.
    dies[0].LastBlock = 255;
    Blocks dieBlocks(4), dieOf(4, 0xAAAA);
    alg->BlockNumTranslate(300, nullptr, dieBlocks.data(), dieOf.data());
    EXPECT_EQ(dieOf, Blocks(4, 0));
    EXPECT_EQ(dieBlocks, Blocks(4, 300));
}

TEST_F(NandTwoDies, ImageBlocksThroughTheScheme)
{
    useScriptedScheme();
    // Image block 2 lands on other blocks per socket; on socket 2 it has none, on socket 3 the
    // scheme answers a block past the device.
    ScriptedScheme::script().map[2] = {2, 4, 0xFFFFFFFF, 9};
    readyWithDies();
    ASSERT_EQ(alg->m_bb_mgr_p->NumBlocksProgGet(), 6u);

    Blocks dev(4, 0), dieBlocks(4), dieOf(4);
    alg->BlockNumTranslate(2, dev.data(), dieBlocks.data(), dieOf.data());
    EXPECT_EQ(dev, (Blocks{2, 4, 0xFFFFFFFF, 9}));
    EXPECT_EQ(dieOf, (Blocks{0, 1, kNoDie, kNoDie}));
    EXPECT_EQ(dieBlocks, (Blocks{2, 0, kNoBlock, kNoBlock}));

    // A block the scheme does not place keeps the caller's device blocks.
    dev = {7, 6, 5, 4};
    alg->BlockNumTranslate(7, dev.data(), dieBlocks.data(), dieOf.data());
    EXPECT_EQ(dev, (Blocks{7, 6, 5, 4}));
    EXPECT_EQ(dieOf, (Blocks{1, 1, 1, 1}));
    EXPECT_EQ(dieBlocks, (Blocks{3, 2, 1, 0}));

    // Without device blocks the scheme is not asked: the block itself on every socket.
    alg->BlockNumTranslate(2, nullptr, dieBlocks.data(), nullptr);
    EXPECT_EQ(dieBlocks, Blocks(4, 2));
}

TEST_F(NandTwoDies, SwitchSelectsTheDieForTheSocketsThatNeedIt)
{
    readyWithDies();
    Blocks dieOf = {0, 1, 1, 0};
    EXPECT_EQ(alg->SwitchToDie(1, dieOf.data()), 1);
    EXPECT_EQ(host().activeSockets(), 0x6);
    EXPECT_EQ(alg->m_pinCE, PIN_CE_ALT);
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_HIGH));
    EXPECT_EQ(host().pinLevel(PIN_CE_ALT), int(PIN_LOW));
    EXPECT_EQ(parms.DevCode, 0xB3);

    dieOf = {0, 0, 0, 0};
    EXPECT_EQ(alg->SwitchToDie(1, dieOf.data()), 0);
    EXPECT_EQ(host().activeSockets(), 0);
    EXPECT_EQ(alg->SetDutsState(0xFF), 1);
    EXPECT_EQ(host().activeSockets(), 0xF);

    EXPECT_EQ(alg->SwitchToDie(0, nullptr), 1);
    EXPECT_EQ(alg->m_pinCE, PIN_CE);
    EXPECT_EQ(host().pinLevel(PIN_CE_ALT), int(PIN_HIGH));
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_LOW));
    EXPECT_EQ(parms.DevCode, 0xB1);
}

TEST_F(NandTwoDies, CheckDieExist)
{
    createWithDies();
    struct Case {
        u32 die;
        Blocks dieOf;  // empty: none given
        int answer;
    };
    const Case cases[] = {{1, {0, 1, 1, 0}, 1}, {1, {0, 0, 0, 0}, 0}, {0, {1, 1, 1, 0}, 1},
                          {1, {}, 1},           {0, Blocks(4, kNoDie), 0}};
    for (const Case& c : cases) {
        Blocks d = c.dieOf;
        EXPECT_EQ(alg->CheckDieExist(c.die, d.empty() ? nullptr : d.data()), c.answer) << c.die;
    }
    parms.AlgFlags = 0;  // one die: every die exists
    Blocks none = {0, 0, 0, 0};
    EXPECT_EQ(alg->CheckDieExist(3, none.data()), 1);
}

TEST_F(NandTwoDies, ResetAndIdentificationVisitEveryDie)
{
    readyWithDies();
    powerUp();
    host().clearTrace();
    EXPECT_EQ(alg->ResetDevice(), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->stats().resets, 2u) << s;
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_HIGH));
    EXPECT_EQ(host().pinLevel(PIN_CE_ALT), int(PIN_HIGH));
    EXPECT_EQ(parms.DevCode, 0xB1);

    // Each die answers its own device code, which the check expects.
    EXPECT_TRUE(alg->IDCheck());
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(parms.DevCode, 0xB1);
}

TEST_F(NandTwoDies, SecondDieCheckedAgainstItsOwnCode)
{
    dies[1].DevCode = 0xB5;  // the devices' second die answers 0xB3
    readyWithDies();
    powerUp();
    EXPECT_FALSE(alg->IDCheck());
    ASSERT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& r : host().failReports()) {
        EXPECT_EQ(r.op, AlgorithmTypes::IDCHECK);
        EXPECT_EQ(r.address, 0u);
        EXPECT_EQ(r.data, 0xB5);
    }
}

// ---------------------------------------------------------------- one die, blocks passed over

class NandPassOver : public NandAlgFixture {};

TEST_F(NandPassOver, SingleDieSwitchLeavesPinsAndSockets)
{
    ready();
    host().clearTrace();
    Blocks dieOf = {0, 0, 0, 0};
    EXPECT_EQ(alg->SwitchToDie(0, dieOf.data()), 1);
    EXPECT_EQ(alg->SwitchToDie(0, nullptr), 1);
    EXPECT_TRUE(host().trace().empty());
    EXPECT_EQ(host().activeSockets(), 0xF);
}

TEST_F(NandPassOver, SocketWithoutADeviceBlockIsNeverAddressed)
{
    useScriptedScheme();
    ScriptedScheme::script().map[1] = {1, 1, 0xFFFFFFFF, 1};
    ready();
    selectDevices();

    Blocks dev(4), dieBlocks(4), dieOf(4);
    alg->BlockNumTranslate(1, dev.data(), dieBlocks.data(), dieOf.data());
    ASSERT_EQ(dieOf, (Blocks{0, 0, kNoDie, 0}));
    ASSERT_EQ(alg->CheckDieExist(0, dieOf.data()), 1);
    EXPECT_EQ(alg->SwitchToDie(0, dieOf.data()), 1);
    EXPECT_EQ(host().activeSockets(), 0xB);
    EXPECT_EQ(alg->BlkAddSet(0x80, false, 1, dieBlocks.data(), 2, 50, false), 0);
    EXPECT_TRUE(trace(2).empty());
    for (int s : {0, 1, 3})
        EXPECT_EQ(addressesAfter(trace(s), 0x80), (std::vector<u16>{0, 0, 6, 0})) << s;

    // The next block has a device block everywhere: the socket comes back.
    alg->BlockNumTranslate(3, dev.data(), dieBlocks.data(), dieOf.data());
    EXPECT_EQ(alg->SwitchToDie(0, dieOf.data()), 1);
    EXPECT_EQ(host().activeSockets(), 0xF);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);

    // No socket has one: the block is passed over everywhere.
    ScriptedScheme::script().map[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    alg->BlockNumTranslate(4, dev.data(), dieBlocks.data(), dieOf.data());
    EXPECT_EQ(alg->SwitchToDie(0, dieOf.data()), 0);
    EXPECT_EQ(alg->SetDutsState(0xFF), 1);
    EXPECT_TRUE(host().failReports().empty());
}

TEST_F(NandPassOver, PageSetUpPassesOverSocketsWithoutADeviceBlock)
{
    ready();
    selectDevices();
    u32 dieBlocks[4] = {2, kNoBlock, 2, 8};  // 8 is past the device
    EXPECT_EQ(alg->BlkAddSet(0x80, false, 2, dieBlocks, 0, 50, false), 0);
    EXPECT_TRUE(trace(1).empty());
    EXPECT_TRUE(trace(3).empty());
    EXPECT_EQ(addressesAfter(trace(0), 0x80), (std::vector<u16>{0, 0, 8, 0}));
    EXPECT_EQ(addressesAfter(trace(2), 0x80), (std::vector<u16>{0, 0, 8, 0}));
    // Out for this block only, as a temporarily disabled socket.
    EXPECT_EQ(alg->m_DisabledDutMask, 0xAu);
    EXPECT_EQ(alg->SetDutsState(0xFF), 1);
    EXPECT_EQ(host().activeSockets(), 0xF);
    EXPECT_TRUE(host().failReports().empty());
}

}  // namespace
