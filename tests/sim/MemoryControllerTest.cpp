// Board type, wait states and the timer counter, read the way the load module reads them.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "tests/support/SimFixture.h"

namespace {

using Board = sim::MemoryController::Board;
namespace busmap = sim::busmap;

// The module's board detection: internal block from the memory-map register, then chip select 3
// or 0 mapping the FPGA window; answers the type (0 = none) and the wait states.
struct Detected {
    int type;
    u32 waitStates;
};

Detected detect()
{
    // The upper half of the register is the base of the internal block; the lower 16 bits are
    // masked off so that they cannot shift the addresses below.
    const busaddr_t block = immr_read() & 0xFFFF0000u;
    // Each chip select takes 8 bytes from offset 0x100, base register first and option register 4
    // bytes later, so chip select 3 sits at 0x118 and 0x11C.
    const u32 br3 = bus::rd32(block + 0x100 + 8 * 3);
    const u32 br0 = bus::rd32(block + 0x100);
    // Chip select 3 is tested first, so type 1 wins if both map the window. Wait states are bits 7
    // to 4 of the option register: 0xFFFE0034 gives 3.
    if ((br3 & 0xFFF00000u) == 0xFA400000u)
        return {1, (bus::rd32(block + 0x104 + 8 * 3) & 0xF0u) >> 4};
    if ((br0 & 0xFFF00000u) == 0xFA400000u)
        return {2, (bus::rd32(block + 0x104) & 0xF0u) >> 4};
    return {0, 0};
}

struct BoardCase {
    Board board;
    u8 waitStates;
    int type;
};

// googletest calls this for failure messages; the u8 is widened to int because a stream would
// print it as a character.
void PrintTo(const BoardCase& c, std::ostream* os)
{
    *os << "board " << static_cast<int>(c.board) << ", wait states " << int{c.waitStates};
}

std::string boardCaseName(const testing::TestParamInfo<BoardCase>& info)
{
    // Indexed by the enumerator's value, so the order must follow Board.
    static const char* const names[] = {"Type1", "Type2", "None"};
    return std::string(names[static_cast<int>(info.param.board)]) + "_ws" + std::to_string(info.param.waitStates);
}

class SimMemoryControllerBoard : public SimFixture, public testing::WithParamInterface<BoardCase> {
protected:
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.board = GetParam().board;
        c.waitStates = GetParam().waitStates;
        return c;
    }
};

TEST_P(SimMemoryControllerBoard, ModuleDetectsTheConfiguredBoard)
{
    const Detected d = detect();
    EXPECT_EQ(d.type, GetParam().type);
    // Without a board detect() answers 0 wait states, not the configured 3, so there is nothing to
    // compare.
    if (GetParam().type != 0) {
        EXPECT_EQ(d.waitStates, GetParam().waitStates);
        const int cs = GetParam().type == 1 ? 3 : 0;
        EXPECT_EQ(bus::rd32(busmap::memctlOR(cs)), 0xFFFE0004u | (GetParam().waitStates << 4));
    }
}

INSTANTIATE_TEST_SUITE_P(, SimMemoryControllerBoard,
                         testing::Values(BoardCase{Board::Type1, 3, 1}, BoardCase{Board::Type1, 8, 1},
                                         BoardCase{Board::Type2, 3, 2}, BoardCase{Board::Type2, 15, 2},
                                         BoardCase{Board::None, 3, 0}),
                         boardCaseName);

using SimMemoryController = SimFixture;

TEST_F(SimMemoryController, WaitStateWritesToTheOptionRegisterStick)
{
    const busaddr_t or3 = busmap::memctlOR(3);
    const u32 old = bus::rd32(or3);
    // Replaces just bits 7 to 4 with 7; detect() reads the register afresh and must see it.
    bus::wr32(or3, (old & ~0xF0u) | (7u << 4));
    EXPECT_EQ(detect().waitStates, 7u);
    EXPECT_EQ(bus::rd32(or3) & ~0xF0u, old & ~0xF0u);

    bus::wr32(busmap::INTERNAL_BASE + 0x2000, 0xCAFEF00D);
    EXPECT_EQ(bus::rd32(busmap::INTERNAL_BASE + 0x2000), 0xCAFEF00Du);
}

TEST_F(SimMemoryController, TimerAdvancesOnEveryReadAndWraps)
{
    const u16 a = bus::rd16(busmap::TIMER1_COUNTER);
    // The cast wraps the expected value as the counter does: a start of 0xFFFF gives 0, not 65536.
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), static_cast<u16>(a + 1));
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), static_cast<u16>(a + 2));

    memctl().setTimer1(0xFFFE);
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), 0xFFFE);
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), 0xFFFF);
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), 0x0000);

    bus::wr16(busmap::TIMER1_COUNTER, 0x1234);  // ignored
    EXPECT_EQ(bus::rd16(busmap::TIMER1_COUNTER), 0x0001);
}

}  // namespace
