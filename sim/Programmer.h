// One simulated programmer: the controller's register window, the processor's memory
// controller and the host object, attached to the bus for the programmer's lifetime. The bus is
// global, so one programmer exists at a time.
#pragma once

#include "sim/BusMap.h"
#include "sim/Host.h"
#include "sim/MemoryController.h"
#include "sim/RegisterFile.h"

namespace sim {

struct ProgrammerConfig {
    MemoryController::Board board = MemoryController::Board::Type1;
    u8 waitStates = MemoryController::DEFAULT_WAIT_STATES;
    u8 runSockets = 0xF;  // bit s = socket index s
    u16 fpgaVersion = RegisterFile::DEFAULT_VERSION;
    u8 fpgaRevision = RegisterFile::DEFAULT_REVISION;
};

class Programmer {
public:
    // Attaches the register window and the memory controller to the bus, sets the processor's
    // internal-memory-map register and applies the run sockets to register 6.
    explicit Programmer(const ProgrammerConfig& config = ProgrammerConfig());
    // Detaches both from the bus.
    ~Programmer();
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    RegisterFile& regs() { return m_regs; }
    MemoryController& memctl() { return m_memctl; }
    Host& host() { return m_host; }
    const ProgrammerConfig& config() const { return m_config; }

private:
    ProgrammerConfig m_config;
    RegisterFile m_regs;
    MemoryController m_memctl;
    Host m_host;
};

}  // namespace sim
