// Building and tearing down a simulated programmer on the bus.
#include <gtest/gtest.h>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/Programmer.h"

namespace {

namespace busmap = sim::busmap;

TEST(SimProgrammer, AttachesItsPiecesAndAppliesTheConfiguration)
{
    sim::ProgrammerConfig c;
    c.runSockets = 0x5;
    c.fpgaVersion = 0xF111;
    c.fpgaRevision = 6;
    c.board = sim::MemoryController::Board::Type2;
    sim::Programmer p(c);

    EXPECT_EQ(immr_read(), busmap::IMMR_VALUE);
    EXPECT_EQ(bus::rd32(busmap::reg(12)), 0x0600F111u);
    EXPECT_EQ(bus::rd16(busmap::reg(6)), 0x5000);
    EXPECT_EQ(p.host().runSockets(), 0x5);
    EXPECT_EQ(bus::rd32(busmap::memctlBR(0)), busmap::FPGA_BASE | 1u);
    EXPECT_EQ(p.memctl().board(), sim::MemoryController::Board::Type2);
}

TEST(SimProgrammer, DetachesFromTheBusWhenDestroyed)
{
    {
        sim::Programmer p;
        bus::wr16(busmap::reg(0), 0x1111);
        EXPECT_EQ(bus::rd16(busmap::reg(6)), 0xF000);
    }
    EXPECT_THROW(bus::rd16(busmap::reg(0)), bus::BusFault);
    EXPECT_THROW(bus::rd16(busmap::TIMER1_COUNTER), bus::BusFault);

    // A new programmer starts from clean registers.
    sim::Programmer q;
    EXPECT_EQ(bus::rd16(busmap::reg(0)), 0);
}

TEST(SimProgrammer, AddressesOutsideTheModelsFault)
{
    sim::Programmer p;
    EXPECT_THROW(bus::rd16(busmap::FPGA_BASE + busmap::FPGA_SIZE), bus::BusFault);
    EXPECT_THROW(bus::rd32(static_cast<busaddr_t>(p.host().HostAddrAGet())), bus::BusFault);
}

}  // namespace
