/*
 * Backs the register block with 32-bit cells and serves 16- and 32-bit accesses from them, except
 * at the timer's address, where reads come from a counter and writes are dropped. configure clears
 * the cells before filling in the chip-select registers, which the bus calls and the direct
 * getters then share. Configuring again discards earlier writes but leaves the timer count as it
 * was.
 */
#include "sim/MemoryController.h"

namespace sim {

MemoryController::MemoryController(Board board, u8 waitStates)
    : m_cells(busmap::INTERNAL_SIZE / 4, 0), m_board(board)
{
    configure(board, waitStates);
}

void MemoryController::configure(Board board, u8 waitStates)
{
    m_board = board;
    m_cells.assign(m_cells.size(), 0);
    const u32 fpgaBR = busmap::FPGA_BASE | 1u;
    // Three wait states give 0xFFFE0034, with the count in bits 4-7.
    const u32 fpgaOR = fpgaOptionValue(waitStates);
    // The chip select not used for the FPGA maps other memory, so the board type is decided by
    // the base field alone.
    switch (board) {
    case Board::Type1:
        m_cells[index(busmap::memctlBR(0))] = OTHER_BR;
        m_cells[index(busmap::memctlOR(0))] = OTHER_OR;
        m_cells[index(busmap::memctlBR(3))] = fpgaBR;
        m_cells[index(busmap::memctlOR(3))] = fpgaOR;
        break;
    case Board::Type2:
        m_cells[index(busmap::memctlBR(0))] = fpgaBR;
        m_cells[index(busmap::memctlOR(0))] = fpgaOR;
        m_cells[index(busmap::memctlBR(3))] = OTHER_BR;
        m_cells[index(busmap::memctlOR(3))] = OTHER_OR;
        break;
    // Chip select 3 keeps the zeros from the clear above.
    case Board::None:
        m_cells[index(busmap::memctlBR(0))] = OTHER_BR;
        m_cells[index(busmap::memctlOR(0))] = OTHER_OR;
        break;
    }
}

u32 MemoryController::baseReg(int n) const
{
    return m_cells.at(index(busmap::memctlBR(n)));
}

u32 MemoryController::optionReg(int n) const
{
    return m_cells.at(index(busmap::memctlOR(n)));
}

u16 MemoryController::rd16(busaddr_t addr)
{
    if (isTimer(addr))
        return readTimer();
    const u32 v = m_cells[index(addr)];
    // Bit 1 of the address picks the half: offset 2 reads bits 16-31, offset 0 reads bits 0-15.
    return static_cast<u16>((addr & 2) ? v >> 16 : v);
}

void MemoryController::wr16(busaddr_t addr, u16 value)
{
    if (isTimer(addr))
        return;
    // The other half must survive: 0xABCD written at offset 2 of a cell holding 0x11112222 leaves
    // 0xABCD2222.
    u32& c = m_cells[index(addr)];
    if (addr & 2)
        c = (c & 0x0000FFFFu) | (static_cast<u32>(value) << 16);
    else
        c = (c & 0xFFFF0000u) | value;
}

u32 MemoryController::rd32(busaddr_t addr)
{
    if (isTimer(addr))
        return readTimer();
    return m_cells[index(addr)];
}

void MemoryController::wr32(busaddr_t addr, u32 value)
{
    if (isTimer(addr))
        return;
    m_cells[index(addr)] = value;
}

}  // namespace sim
