// Where the simulated controller board puts things on the 32-bit bus.
#pragma once

#include "include/NandTypes.h"

namespace sim {
namespace busmap {

// Processor internal register block (internal-memory-map register value).
constexpr busaddr_t IMMR_VALUE = 0xFA200000;
constexpr busaddr_t INTERNAL_BASE = 0xFA200000;
constexpr u32 INTERNAL_SIZE = 0x10000;
// Memory-controller chip selects: base register n at +0x100 + 8n, option register at +0x104 + 8n.
constexpr busaddr_t memctlBR(int n) { return INTERNAL_BASE + 0x100 + 8u * static_cast<u32>(n); }
constexpr busaddr_t memctlOR(int n) { return INTERNAL_BASE + 0x104 + 8u * static_cast<u32>(n); }
// Free-running 16-bit timer-1 counter.
constexpr busaddr_t TIMER1_COUNTER = 0xFA20099C;

// The FPGA controller's window (the chip select's base).
constexpr busaddr_t FPGA_BASE = 0xFA400000;
constexpr u32 FPGA_SIZE = 0x20000;
// Host-supplied data ports.
constexpr busaddr_t GANG_DATA_PORT = FPGA_BASE + 0x40;
constexpr busaddr_t COMPARE_WORD = FPGA_BASE + 0x44;
constexpr busaddr_t COMPARE_MASK_WORD = FPGA_BASE + 0x48;
constexpr busaddr_t SINGLE_DATA_PORT = FPGA_BASE + 0x4C;
// Numbered controller registers, by the index the host's RegAddrGet takes.
constexpr int NUM_REGS = 32;
constexpr busaddr_t reg(int index) { return FPGA_BASE + 0x100 + 4u * static_cast<u32>(index); }
// Indexes the host answers; others give 0.
constexpr bool regKnown(int index)
{
    return (index >= 0 && index <= 9) || (index >= 12 && index <= 16) || index == 21 || index == 26;
}

}  // namespace busmap
}  // namespace sim
