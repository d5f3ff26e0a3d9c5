#include "sim/Programmer.h"

#include <algorithm>

#include "platform/bus.h"
#include "platform/cpu.h"

namespace sim {

Programmer::Programmer(const ProgrammerConfig& config)
    : m_config(config), m_memctl(config.board, config.waitStates)
{
    m_fpga.setVersion(config.fpgaVersion, config.fpgaRevision);
    for (int s = 0; s < NUM_SOCKETS; ++s) {
        if (config.socketsFitted & (1u << s)) {
            m_devices[s] = std::make_unique<NandDevice>(config.device);
            m_fpga.attachSocket(s, m_devices[s].get());
        }
    }

    // Pins (chip enables, write protect) are wired to every socket; a device is powered while
    // any supply is applied; the bus drivers gate the controller's cycles.
    m_host.addPinObserver([this](PIN_NAME_E pin, PIN_LEVEL_E level) {
        for (auto& d : m_devices)
            if (d)
                d->setPin(pin, level);
    });
    m_host.addSupplyObserver([this](const std::array<u16, 3>& applied) {
        const bool on = applied[0] != 0 || applied[1] != 0 || applied[2] != 0;
        for (auto& d : m_devices)
            if (d)
                d->setPowered(on);
    });
    m_host.addDriversObserver([this](int on) { m_fpga.setDriversEnabled(on != 0); });

    bus::attach(busmap::FPGA_BASE, busmap::FPGA_SIZE, &m_fpga);
    try {
        bus::attach(busmap::INTERNAL_BASE, busmap::INTERNAL_SIZE, &m_memctl);
    } catch (...) {
        bus::detach(&m_fpga);
        throw;
    }
    cpu::set_immr(busmap::IMMR_VALUE);
    m_host.setRunSockets(config.runSockets);

    // The host's block flags cover every block of the device, and its staging buffer holds a
    // whole block of it: neither is smaller than the host's defaults.
    const NandConfig& d = config.device;
    m_host.setBlockCount(std::max(Host::DEFAULT_BLOCK_COUNT, d.blocks));
    const u64 blockBytes = static_cast<u64>(d.pagesPerBlock) * d.pageItems() * (d.dataWidth / 8);
    m_host.setStagingBytes(static_cast<u32>(std::max<u64>(Host::STAGING_BYTES, blockBytes)));
}

Programmer::~Programmer()
{
    bus::detach(&m_memctl);
    bus::detach(&m_fpga);
    // The devices go first: the controller lets go of them while they are there.
    for (int s = 0; s < NUM_SOCKETS; ++s)
        m_fpga.attachSocket(s, nullptr);
}

}  // namespace sim
