// Processor stand-ins: microsecond clock, empty loops, interrupt switch, IMMR.
#include "platform/cpu.h"

#include <gtest/gtest.h>

namespace {

// Leaves the shared clock and loop cost as it found them.
class PlatformCpu : public ::testing::Test {
protected:
    // The fixture saves only the clock and the pass cost. A test that changes other shared state,
    // such as the IMMR value or the interrupt depth, has to put it back itself.
    void SetUp() override
    {
        savedNow = cpu::now_ns();
        savedPass = cpu::loop_pass_ns();
    }
    void TearDown() override
    {
        cpu::set_now_ns(savedNow);
        cpu::set_loop_pass_ns(savedPass);
    }
    u64 savedNow = 0;
    u32 savedPass = 0;
};

TEST_F(PlatformCpu, ClockUsIsNanosecondsOver1000Wrapping)
{
    // 2^32 microseconds in nanoseconds. The clock has to divide in 64 bits before it cuts to u32:
    // kWrapNs - 1 cut first would give 4294967, not 0xFFFFFFFF.
    constexpr u64 kWrapNs = (u64{1} << 32) * 1000;
    const struct {
        u64 ns;
        u32 us;
    } cases[] = {
        {0, 0}, {999, 0}, {1000, 1}, {123456789, 123456},
        {kWrapNs - 1, 0xFFFFFFFF}, {kWrapNs, 0}, {kWrapNs + 5000, 5}, {3 * kWrapNs + 7999, 7},
    };
    for (const auto& c : cases) {
        cpu::set_now_ns(c.ns);
        EXPECT_EQ(clock_us(), c.us) << c.ns;
    }
    // Elapsed time in u32 arithmetic stays right across the wrap.
    cpu::set_now_ns(kWrapNs - 3000);
    // t0 is 0xFFFFFFFD. After 10000 ns the clock reads 7, and 7 - 0xFFFFFFFD is 10 modulo 2^32.
    const u32 t0 = clock_us();
    cpu::advance_ns(10000);
    EXPECT_EQ(static_cast<u32>(clock_us() - t0), 10u);
}

TEST_F(PlatformCpu, BusyLoopChargesEachPass)
{
    EXPECT_EQ(cpu::loop_pass_ns(), 80u);  // the default
    // The fourth case costs 343,597,383,600 ns, so passes times cost must be multiplied in 64
    // bits.
    const struct {
        u32 passNs;
        u32 passes;
        u64 costNs;
    } cases[] = {
        {80, 10, 800}, {80, 0, 0}, {25, 4, 100}, {80, 0xFFFFFFFF, 0xFFFFFFFFull * 80}, {1000, 5000, 5'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passes);
        cpu::set_loop_pass_ns(c.passNs);
        const u64 t0 = cpu::now_ns();
        const u64 n0 = cpu::loop_passes();
        busy_loop(c.passes);
        EXPECT_EQ(cpu::now_ns() - t0, c.costNs);
        EXPECT_EQ(cpu::loop_passes() - n0, c.passes);
    }
}

TEST_F(PlatformCpu, InterruptSwitchNestsAndRestoresThePreviousState)
{
    ASSERT_FALSE(cpu::irq_disabled());
    ASSERT_EQ(cpu::irq_depth(), 0);
    const u64 offs = cpu::irq_disable_count();

    // The return value is the state before the call, 1 for on and 0 for off. Restores must
    // therefore run in reverse order, each with its own saved value.
    const u32 outer = irq_save_disable();
    EXPECT_EQ(outer, 1u);
    EXPECT_TRUE(cpu::irq_disabled());
    const u32 inner = irq_save_disable();
    EXPECT_EQ(inner, 0u);
    EXPECT_EQ(cpu::irq_depth(), 2);

    irq_restore(inner);  // they were already off: stay off
    EXPECT_TRUE(cpu::irq_disabled());
    EXPECT_EQ(cpu::irq_depth(), 1);
    irq_restore(outer);
    EXPECT_FALSE(cpu::irq_disabled());
    EXPECT_EQ(cpu::irq_depth(), 0);
    // The count also rises for the inner call, which found interrupts already off.
    EXPECT_EQ(cpu::irq_disable_count(), offs + 2);
}

TEST_F(PlatformCpu, ImmrAnswersTheSetValue)
{
    EXPECT_EQ(immr_read(), 0xFA200000u);
    cpu::set_immr(0xFF000000u);
    EXPECT_EQ(immr_read(), 0xFF000000u);
    cpu::set_immr(0xFA200000u);
}

}  // namespace
