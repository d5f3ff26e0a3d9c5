// What the device in one socket sees of the controller's bus: one call per bus cycle. The
// controller makes these calls only for sockets active in register 6 while the drivers are on.
#pragma once

#include "include/NandTypes.h"

namespace sim {

class SocketDevice {
public:
    virtual ~SocketDevice() = default;
    // Write cycle with CLE high: a command (the byte travels on D0-D7).
    virtual void commandCycle(u16 value) = 0;
    // Write cycle with ALE high: one address byte.
    virtual void addressCycle(u16 value) = 0;
    // Write cycle with CLE and ALE low: one data item.
    virtual void dataWrite(u16 value) = 0;
    // Read cycle: the value the device drives on the bus (0xFFFF when it drives nothing).
    virtual u16 dataRead() = 0;
};

}  // namespace sim
