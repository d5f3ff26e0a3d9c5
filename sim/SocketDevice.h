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
    // Whether the next read cycles are answered from a page register whatever the time, so that
    // n of them may be taken at once by dataReadBlock.
    virtual bool blockReadable() const { return false; }
    // n read cycles in a row, as n calls of dataRead.
    virtual void dataReadBlock(u16* out, u32 n)
    {
        for (u32 i = 0; i < n; ++i)
            out[i] = dataRead();
    }
};

}  // namespace sim
