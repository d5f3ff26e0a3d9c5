// The device file's records, the option-bit rules derived from them, and the factory.
#include <gtest/gtest.h>

#include <map>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "frame/LM_Phapi.h"
#include "frame/LmAlgMain.h"
#include "nand/StdNand.h"

namespace dev = TOS_TY9A0A111300KA_TFBGA130;

namespace {

TEST(DeviceRecords, Parameters)
{
    const DEVPARMS& p = dev::_parms;
    EXPECT_EQ(p.Reserved0, 1u);
    EXPECT_EQ(p.Reserved1, 0x6400);
    EXPECT_EQ(p.MfrCode, 0x0098);
    EXPECT_EQ(p.DevCode, 0x00B1);
    EXPECT_EQ(p.DataWidth, 16);
    EXPECT_EQ(p.DevSizeWords, 0x04200000u);
    EXPECT_EQ(p.DevSizeWords, 1024u * 64u * 1056u);
    EXPECT_EQ(p.NumSectors, 1024u);
    EXPECT_EQ(p.SupplyLevel0, 130);
    EXPECT_EQ(p.SupplyLevel1, 190);
    EXPECT_EQ(p.SupplyLevel2, 900);
    EXPECT_EQ(p.SupplyLevel3, 170);
    EXPECT_EQ(p.EraseTimeout, 10000u);
    EXPECT_EQ(p.ProgTimeout, 1000u);
    EXPECT_EQ(p.Reserved4, 3u);
    EXPECT_EQ(p.BBMarkOption, 0x00008000u);
    EXPECT_EQ(p.AccessFlags, 0x00000001u);
    EXPECT_EQ(p.ResetFlags, 0x00000000u);
    EXPECT_EQ(p.AlgFlags, 0x40000000u);
    // Derived: one die, mark pages 0 and 1, no busy-poll delay, ready bit 0x40.
    EXPECT_EQ(DevDieCount(p.AlgFlags), 1u);
    EXPECT_EQ(DevMarkPageCount(p.AlgFlags), 2u);
    EXPECT_EQ(DevBusyPollDelayUs(p.ResetFlags), 0u);
    EXPECT_EQ(DevReadyBitMask(p.AccessFlags), 0x40);
}

TEST(DeviceRecords, PinTable)
{
    const std::map<u32, DEVPINS> connected = {
        {2, {0xBB, 1}},   {3, {0xBD, 1}},   {4, {0x01, 0xA}},  {5, {0x08, 1}},    {6, {0x0A, 1}},
        {12, {0x0C, 1}},  {13, {0xBC, 1}},  {14, {0x03, 0xB}}, {104, {0x23, 4}},  {105, {0x25, 4}},
        {106, {0x66, 4}}, {107, {0x27, 4}}, {110, {0x20, 4}},  {111, {0x21, 4}},  {112, {0x22, 4}},
        {113, {0x62, 4}}, {114, {0x01, 0xA}}, {115, {0x26, 4}}, {116, {0x65, 4}}, {117, {0x67, 4}},
        {121, {0x60, 4}}, {122, {0x61, 4}}, {123, {0x63, 4}},  {124, {0x64, 4}},  {125, {0x03, 0xB}},
        {126, {0x24, 4}},
    };
    ASSERT_EQ(connected.size(), 26u);
    ASSERT_EQ(dev::_pins.size(), 130u);
    for (u32 i = 0; i < dev::_pins.size(); ++i) {
        const auto it = connected.find(i);
        const DEVPINS want = it != connected.end() ? it->second : DEVPINS{0x1F, 0};
        EXPECT_EQ(dev::_pins[i].PinName, want.PinName) << "entry " << i;
        EXPECT_EQ(dev::_pins[i].PinKind, want.PinKind) << "entry " << i;
    }
}

TEST(DeviceRecords, SectorsAndParameterSet)
{
    EXPECT_EQ(dev::_sects[0].StartAddr, 0x00000000u);
    EXPECT_EQ(dev::_sects[0].EndAddr, 0x000107FFu);
    EXPECT_EQ(dev::_sects[1].StartAddr, 0x041EF800u);
    EXPECT_EQ(dev::_sects[1].EndAddr, 0x041FFFFFu);
    // A sector is one block of 64 pages of 1056 words; the second is block 1023.
    for (const DEVSECTORS& s : dev::_sects)
        EXPECT_EQ(DevSectorWords(s), 64u * 1056u);
    EXPECT_EQ(dev::_sects[1].StartAddr, 1023u * 64u * 1056u);

    const StdNandParamsPins& a = dev::alg_params;
    EXPECT_EQ(a.NumBlocks, 1024u);
    EXPECT_EQ(a.NumImageBlocks, 1024u);
    EXPECT_EQ(a.PagesPerBlock, 64u);
    EXPECT_EQ(a.BlkBadMax, 20u);
    EXPECT_EQ(a.MainWordsPerPage, 1024u);
    EXPECT_EQ(a.SpareWordsPerPage, 32u);
    EXPECT_EQ(a.AleStyle, 2u);
    EXPECT_EQ(a.ReadTimeout, 3500u);
    EXPECT_EQ(a.ResetTimeout, 5000u);
    EXPECT_EQ(a.PinWE, 0x0Au);
    EXPECT_EQ(a.PinOE, 0xBBu);
    EXPECT_EQ(a.PinALE, 0xBCu);
    EXPECT_EQ(a.PinCLE, 0xBDu);
    EXPECT_EQ(a.PinCE, 0x08u);
    EXPECT_EQ(a.PinSE, 0u);
    EXPECT_EQ(a.DefaultBBScheme, nullptr);
    EXPECT_EQ(a.StartBlock, 0u);
    EXPECT_EQ(a.WaitStates, 0u);
}

struct MarkPageCase {
    u32 algFlags;
    std::vector<u32> pages;  // mark pages of a 64-page block
};

TEST(DeviceOptions, MarkPagesByOptionBits)
{
    const MarkPageCase cases[] = {
        {0, {0, 1}},
        {ALGF_MARK_FIRST_PAGE | ALGF_MARK_LAST_PAGE, {0, 63}},
        {ALGF_MARK_LAST_PAGE, {63}},
        {ALGF_MARK_SECOND_LAST_PAGE, {62}},
        {ALGF_MARK_FIRST_PAGE, {0}},
        {ALGF_MARK_LAST_PAGE | ALGF_MARK_SECOND_LAST_PAGE, {62, 63}},
        {ALGF_MARK_FIRST_PAGE | ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_LAST_PAGE, {0, 62, 63}},
        // Other bits do not change the mark pages.
        {ALGF_VERIFY_SETUP_IRQ_OFF | (3u << ALGF_DIES_SHIFT), {0, 1}},
    };
    for (const MarkPageCase& c : cases) {
        ASSERT_EQ(DevMarkPageCount(c.algFlags), c.pages.size()) << std::hex << c.algFlags;
        for (u32 i = 0; i < c.pages.size(); ++i)
            EXPECT_EQ(DevMarkPage(c.algFlags, i, 64), c.pages[i]) << std::hex << c.algFlags << " page index " << i;
    }
}

TEST(DeviceOptions, BusyPollDelayReadyBitAndDies)
{
    const std::pair<u32, u32> delays[] = {{0, 0}, {1, 50}, {2, 150}, {3, 350}, {15, 1638350}};
    for (const auto& d : delays)
        EXPECT_EQ(DevBusyPollDelayUs(d.first << RESET_POLL_DELAY_SHIFT | RESET_ERASE_ONCE), d.second) << d.first;

    EXPECT_EQ(DevReadyBitMask(0), 0x40);
    EXPECT_EQ(DevReadyBitMask(5u << ACCESS_READY_BIT_SHIFT), 0x40);  // field ignored without bit 23
    EXPECT_EQ(DevReadyBitMask(ACCESS_READY_BIT_VALID | (5u << ACCESS_READY_BIT_SHIFT)), 0x20);
    EXPECT_EQ(DevReadyBitMask(ACCESS_READY_BIT_VALID), 0x01);

    EXPECT_EQ(DevDieCount(0), 1u);
    EXPECT_EQ(DevDieCount(1u << ALGF_DIES_SHIFT), 2u);
    EXPECT_EQ(DevDieCount(ALGF_DIES_FIELD), 16u);
}

TEST(DeviceFactory, CreatesOnePoolBlockOfKindFive)
{
    ASSERT_EQ(LM_Phapi::BufPoolCount, 0u);
    KvAlgorithm* alg = AlgoCreate();
    ASSERT_NE(alg, nullptr);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 1u);
    // The one block is exactly the object's size (rounded to the pool's alignment).
    const uintptr_t blockSize = LM_Phapi::BufPoolEntries[1] - LM_Phapi::BufPoolEntries[0];
    EXPECT_EQ(blockSize, (sizeof(StdNand) + LM_Phapi::kBufPoolAlign - 1) & ~uintptr_t(LM_Phapi::kBufPoolAlign - 1));
    EXPECT_EQ(alg->AlgoTypeGet(), 5u);
    EXPECT_EQ(alg->GetDevParms(), &dev::_parms);
    EXPECT_EQ(alg->GetDevPins(), dev::_pins.data());

    FlashAlg64* full = FlashAlg64::FromKv(alg);
    EXPECT_EQ(full->GetNumSectors(), 1024u);
    EXPECT_EQ(full->GetDevSectors(), dev::_sects);
    EXPECT_EQ(full->GetDevSectorGroups(), nullptr);
    EXPECT_EQ(full->GetDevParms64(), nullptr);
    // The full object begins with its page-window part.
    EXPECT_EQ(static_cast<void*>(static_cast<AlgImagePaging*>(full)), static_cast<void*>(full));

    KvAlgorithm::AlgorithmDestruct(alg);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
}

}  // namespace
