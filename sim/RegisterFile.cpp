/*
 * Backs the register window with 32-bit cells shared by bus accesses and direct cell calls, while
 * the version word is kept apart and substituted on reads.
 */
#include "sim/RegisterFile.h"

namespace sim {

RegisterFile::RegisterFile()
    : m_cells(busmap::FPGA_SIZE / 4, 0),
      m_version(DEFAULT_VERSION | (static_cast<u32>(DEFAULT_REVISION) << 24))
{
}

void RegisterFile::setVersion(u16 version, u8 revision)
{
    m_version = version | (static_cast<u32>(revision) << 24);
}

u32 RegisterFile::cell(busaddr_t addr) const
{
    if (isVersion(addr))
        return m_version;
    // An address outside the window throws std::out_of_range here; the bus accessors index
    // unchecked and need one inside it.
    return m_cells.at(index(addr));
}

void RegisterFile::setCell(busaddr_t addr, u32 value)
{
    m_cells.at(index(addr)) = value;
}

void RegisterFile::clear()
{
    m_cells.assign(m_cells.size(), 0);
}

u16 RegisterFile::rd16(busaddr_t addr)
{
    const u32 v = isVersion(addr) ? m_version : m_cells[index(addr)];
    // With version 0x0008 and revision 1 the word is 0x01000008, so the upper half reads 0x0100.
    return static_cast<u16>((addr & 2) ? v >> 16 : v);
}

void RegisterFile::wr16(busaddr_t addr, u16 value)
{
    if (isVersion(addr))
        return;
    u32& c = m_cells[index(addr)];
    // Writing 0xABCD at address + 2 turns 0x11112222 into 0xABCD2222.
    if (addr & 2)
        c = (c & 0x0000FFFFu) | (static_cast<u32>(value) << 16);
    else
        c = (c & 0xFFFF0000u) | value;
}

u32 RegisterFile::rd32(busaddr_t addr)
{
    return isVersion(addr) ? m_version : m_cells[index(addr)];
}

void RegisterFile::wr32(busaddr_t addr, u32 value)
{
    if (isVersion(addr))
        return;
    m_cells[index(addr)] = value;
}

}  // namespace sim
