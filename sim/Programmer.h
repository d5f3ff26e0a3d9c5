// One simulated programmer: the FPGA NAND controller with a NAND device in each socket, the
// processor's memory controller and the host object, attached to the bus for the programmer's
// lifetime. The host's pins, supplies and driver switch reach the controller and the devices.
// The bus is global, so one programmer exists at a time.
#pragma once

#include <array>
#include <memory>

#include "sim/BusMap.h"
#include "sim/FpgaController.h"
#include "sim/Host.h"
#include "sim/MemoryController.h"
#include "sim/NandConfig.h"
#include "sim/NandDevice.h"

namespace sim {

struct ProgrammerConfig {
    MemoryController::Board board = MemoryController::Board::Type1;
    u8 waitStates = MemoryController::DEFAULT_WAIT_STATES;
    u8 runSockets = 0xF;       // bit s = socket index s
    u8 socketsFitted = 0xF;    // sockets holding a device
    u16 fpgaVersion = FpgaController::DEFAULT_VERSION;
    u8 fpgaRevision = FpgaController::DEFAULT_REVISION;
    NandConfig device;         // the same device in every socket
};

class Programmer {
public:
    static constexpr int NUM_SOCKETS = 4;

    // Attaches the controller and the memory controller to the bus, sets the processor's
    // internal-memory-map register and applies the run sockets to register 6.
    explicit Programmer(const ProgrammerConfig& config = ProgrammerConfig());
    // Detaches both from the bus.
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    FpgaController& regs() { return m_fpga; }
    FpgaController& fpga() { return m_fpga; }
    MemoryController& memctl() { return m_memctl; }
    Host& host() { return m_host; }
    // The device in socket index s; NULL for an empty socket.
    NandDevice* device(int s) { return m_devices.at(static_cast<size_t>(s)).get(); }
    const ProgrammerConfig& config() const { return m_config; }

private:
    ProgrammerConfig m_config;
    FpgaController m_fpga;
    MemoryController m_memctl;
    std::array<std::unique_ptr<NandDevice>, NUM_SOCKETS> m_devices;
    Host m_host;
};

}  // namespace sim
