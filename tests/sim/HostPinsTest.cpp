// Supplies, pins, drivers, delays and the fixed answers the module asks for.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "tests/support/SimFixture.h"

namespace {

using Trace = std::vector<std::string>;
using SimHostPins = SimFixture;
using SimHostAddresses = SimFixture;

TEST_F(SimHostPins, SuppliesApplyTheStagedLevelsOfAllThreeTogether)
{
    std::vector<std::array<u16, 3>> applied;
    host().addSupplyObserver([&](const std::array<u16, 3>& a) { applied.push_back(a); });

    EXPECT_EQ(host().Supply1Set(190, 0), 0);
    EXPECT_EQ(host().Supply2Set(170, 0), 0);
    EXPECT_EQ(host().appliedSupply(1), 0);
    EXPECT_EQ(host().stagedSupply(2), 170);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(host().Supply3Set(900, 1), 0);
    EXPECT_EQ(host().appliedSupply(1), 190);
    EXPECT_EQ(host().appliedSupply(2), 170);
    EXPECT_EQ(host().appliedSupply(3), 900);

    host().Supply1Set(0, 0);
    host().Supply2Set(0, 0);
    EXPECT_EQ(host().appliedSupply(1), 190);
    host().Supply3Set(0, 1);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(host().appliedSupply(n), 0) << n;

    const std::vector<std::array<u16, 3>> expected = {{190, 170, 900}, {0, 0, 0}};
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(host().trace(), (Trace{"Supply1Set(190,0)", "Supply2Set(170,0)", "Supply3Set(900,1)",
                                     "Supply1Set(0,0)", "Supply2Set(0,0)", "Supply3Set(0,1)"}));
}

TEST_F(SimHostPins, TraceKeepsTheOrderOfPinDriverAndTimingCalls)
{
    host().IOSetup(16);
    host().PinModeSet(static_cast<PIN_NAME_E>(0xBC), 1, 0);
    host().PinModeSet(PIN_CE, 1, 1);
    host().BusTimingSet(0);
    host().DriversEnable(1);
    host().PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
    host().PinLevelSet(PIN_CE, PIN_LOW, 2, 0);
    host().ScanModeSet(0);
    host().ScanModeSet(1);
    host().DelayUs(50000);
    host().DelayMs(5);
    host().DriversEnable(0);
    EXPECT_EQ(host().trace(), (Trace{"IOSetup(16)", "PinModeSet(0xBC,1,0)", "PinModeSet(0x08,1,1)", "BusTimingSet(0)",
                                     "DriversEnable(1)", "PinLevelSet(0x0C,1)", "PinLevelSet(0x08,0,2,0)",
                                     "ScanModeSet(0)", "ScanModeSet(1)", "DelayUs(50000)", "DelayMs(5)",
                                     "DriversEnable(0)"}));
    host().clearTrace();
    EXPECT_TRUE(host().trace().empty());
}

TEST_F(SimHostPins, PinAndDriverObserversFollowEveryChange)
{
    std::vector<std::pair<u32, u32>> pins;
    std::vector<int> drivers;
    host().addPinObserver([&](PIN_NAME_E p, PIN_LEVEL_E l) {
        // The host's own state is already updated when observers run.
        EXPECT_EQ(host().pinLevel(p), static_cast<int>(l));
        pins.emplace_back(p, l);
    });
    host().addDriversObserver([&](int on) {
        EXPECT_EQ(host().driversEnabled(), on != 0);
        drivers.push_back(on);
    });

    EXPECT_EQ(host().pinLevel(PIN_CE), -1);
    host().PinLevelSet(PIN_CE, PIN_HIGH, 0, 0);
    host().DriversEnable(1);
    host().PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
    host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
    host().DriversEnable(0);

    EXPECT_EQ(pins, (std::vector<std::pair<u32, u32>>{{PIN_CE, PIN_HIGH}, {PIN_WP, PIN_HIGH}, {PIN_CE, PIN_LOW}}));
    EXPECT_EQ(drivers, (std::vector<int>{1, 0}));
    EXPECT_EQ(host().pinLevel(PIN_CE), 0);
    EXPECT_EQ(host().pinLevel(PIN_WP), 1);
    EXPECT_FALSE(host().driversEnabled());
}

TEST_F(SimHostPins, DelaysAdvanceTheVirtualClock)
{
    const u64 t0 = cpu::now_ns();
    host().DelayUs(50000);
    EXPECT_EQ(cpu::now_ns() - t0, 50000000u);
    host().DelayMs(5);
    EXPECT_EQ(cpu::now_ns() - t0, 55000000u);
    host().DelayMs(0xFFFFFFFF);  // no 32-bit overflow
    EXPECT_EQ(cpu::now_ns() - t0, 55000000u + 0xFFFFFFFFull * 1000000u);
}

TEST_F(SimHostPins, EveryPinButNoneIsAvailableUnlessConfigured)
{
    EXPECT_EQ(host().IsPinAvailable(PIN_NONE), 0);
    for (PIN_NAME_E p : {PIN_CE, PIN_WP, PIN_A19, PIN_D15, PIN_EXT4})
        EXPECT_NE(host().IsPinAvailable(p), 0) << p;
    host().setPinAvailable(PIN_WP, false);
    EXPECT_EQ(host().IsPinAvailable(PIN_WP), 0);
    host().setPinAvailable(PIN_WP, true);
    EXPECT_NE(host().IsPinAvailable(PIN_WP), 0);
}

TEST_F(SimHostAddresses, RegisterAddressesForKnownIndexesOnly)
{
    const std::vector<int> known = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 21, 26};
    for (int i = -2; i <= 40; ++i) {
        const bool isKnown = std::find(known.begin(), known.end(), i) != known.end();
        EXPECT_EQ(host().RegAddrGet(i), isKnown ? sim::busmap::FPGA_BASE + 0x100 + 4u * static_cast<u32>(i) : 0u)
            << "index " << i;
    }
}

TEST_F(SimHostAddresses, PortsAndFixedAnswers)
{
    EXPECT_EQ(host().GangSktAddrGet(), 0xFA400040u);
    EXPECT_EQ(host().CompareAddrGet(), 0xFA400044u);
    EXPECT_EQ(host().BBMarkCompRegGet(), 0xFA400048u);
    EXPECT_EQ(host().SingleSktAddrGet(), 0xFA40004Cu);
    EXPECT_NE(host().HostAddrAGet(), 0u);
    EXPECT_EQ(host().HostAddrAGet(), host().HostAddrAGet());
}

TEST_F(SimHostAddresses, CurrentOperationIsSharedThroughOneStablePointer)
{
    int* op = host().CurrentOpGet();
    ASSERT_NE(op, nullptr);
    host().setCurrentOp(10);
    EXPECT_EQ(*op, 10);
    *op = 3;  // the module may write it too
    EXPECT_EQ(host().currentOp(), 3);
    EXPECT_EQ(host().CurrentOpGet(), op);
}

}  // namespace
