// Plain storage over the FPGA controller's bus window: the numbered registers, the four host
// data/compare ports and the rest of the window, with the version register answering a fixed
// value. Stands in for the controller model until that is plugged in at the same addresses.
#pragma once

#include <vector>

#include "platform/bus.h"
#include "sim/BusMap.h"

namespace sim {

// The window is one 32-bit cell per 4-byte-aligned address. A 32-bit access reaches the whole
// cell; a 16-bit access at the cell's address reaches its low half, at address + 2 its high
// half, the other half being kept. Low address bits below the access width are ignored.
class RegisterFile : public bus::Target {
public:
    static constexpr u16 DEFAULT_VERSION = 0x0008;
    static constexpr u8 DEFAULT_REVISION = 0;

    RegisterFile();

    // Value of register 12: version in bits 0-15, revision in bits 24-31. Writes to it are ignored.
    void setVersion(u16 version, u8 revision);
    u32 versionWord() const { return m_version; }

    // Direct cell access for tests, bypassing the bus (and the read-only version register).
    u32 cell(busaddr_t addr) const;
    void setCell(busaddr_t addr, u32 value);
    u32 reg(int index) const { return cell(busmap::reg(index)); }

    // Zeroes every cell (the version register keeps its configured value).
    void clear();

    u16 rd16(busaddr_t addr) override;
    void wr16(busaddr_t addr, u16 value) override;
    u32 rd32(busaddr_t addr) override;
    void wr32(busaddr_t addr, u32 value) override;

private:
    static u32 index(busaddr_t addr) { return (addr - busmap::FPGA_BASE) / 4; }
    static bool isVersion(busaddr_t addr) { return (addr & ~3u) == busmap::reg(12); }

    std::vector<u32> m_cells;
    u32 m_version;
};

}  // namespace sim
