#include "sim/Programmer.h"

#include "platform/bus.h"
#include "platform/cpu.h"

namespace sim {

Programmer::Programmer(const ProgrammerConfig& config)
    : m_config(config), m_memctl(config.board, config.waitStates)
{
    m_regs.setVersion(config.fpgaVersion, config.fpgaRevision);
    bus::attach(busmap::FPGA_BASE, busmap::FPGA_SIZE, &m_regs);
    try {
        bus::attach(busmap::INTERNAL_BASE, busmap::INTERNAL_SIZE, &m_memctl);
    } catch (...) {
        bus::detach(&m_regs);
        throw;
    }
    cpu::set_immr(busmap::IMMR_VALUE);
    m_host.setRunSockets(config.runSockets);
}

Programmer::~Programmer()
{
    bus::detach(&m_memctl);
    bus::detach(&m_regs);
}

}  // namespace sim
