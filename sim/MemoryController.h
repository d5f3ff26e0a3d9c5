// The processor's internal register block as the load module sees it: the memory controller's
// chip-select base and option registers, which tell the controller board type and its wait
// states, and the free-running timer-1 counter. Every other offset is plain storage.
#pragma once

#include <vector>

#include "platform/bus.h"
#include "sim/BusMap.h"

namespace sim {

class MemoryController : public bus::Target {
public:
    // Which chip select maps the FPGA window: 3 (Type1), 0 (Type2) or none.
    enum class Board { Type1, Type2, None };

    static constexpr u8 DEFAULT_WAIT_STATES = 3;
    static constexpr int NUM_CHIP_SELECTS = 8;
    // Base register value of a chip select that is not the FPGA's (a boot flash at 0xFE000000).
    static constexpr u32 OTHER_BR = 0xFE000001;
    static constexpr u32 OTHER_OR = 0xFF800FF4;

    explicit MemoryController(Board board = Board::Type1, u8 waitStates = DEFAULT_WAIT_STATES);

    // Clears the block and sets the chip selects for board with waitStates (bits 0-3 kept).
    void configure(Board board, u8 waitStates);
    Board board() const { return m_board; }

    // The FPGA chip select's option register value for waitStates.
    static u32 fpgaOptionValue(u8 waitStates) { return 0xFFFE0000u | ((waitStates & 0xFu) << 4) | 0x4u; }

    // Direct access for tests, bypassing the timer's advance.
    u32 baseReg(int n) const;
    u32 optionReg(int n) const;
    u16 timer1() const { return m_timer1; }
    void setTimer1(u16 value) { m_timer1 = value; }

    // The timer-1 counter answers 16-bit reads at its address (a 32-bit read gives it in bits
    // 0-15) and advances by one after every read, wrapping at 0xFFFF. Writes to it are ignored.
    u16 rd16(busaddr_t addr) override;
    void wr16(busaddr_t addr, u16 value) override;
    u32 rd32(busaddr_t addr) override;
    void wr32(busaddr_t addr, u32 value) override;

private:
    static u32 index(busaddr_t addr) { return (addr - busmap::INTERNAL_BASE) / 4; }
    static bool isTimer(busaddr_t addr) { return (addr & ~3u) == busmap::TIMER1_COUNTER; }
    u16 readTimer() { return m_timer1++; }

    std::vector<u32> m_cells;
    Board m_board;
    u16 m_timer1 = 0;
};

}  // namespace sim
