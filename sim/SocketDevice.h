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
    // Whether the next data write cycles go into a page register whatever the time, so that n
    // of them may be given at once by dataWriteBlock.
    virtual bool blockWritable() const { return false; }
    // n data write cycles in a row, as n calls of dataWrite.
    virtual void dataWriteBlock(const u16* items, u32 n)
    {
        for (u32 i = 0; i < n; ++i)
            dataWrite(items[i]);
    }

    // A status the device goes on answering until a known time: while changes() stays as it
    // was, every read cycle made before `until` (virtual time) answers `value` and does nothing
    // but count as one status read.
    struct StatusHold {
        u64 until = 0;
        u16 value = 0;
    };
    // False when the next read cycle may answer anything else or do more than count.
    virtual bool holdStatus(StatusHold* hold) { (void)hold; return false; }
    // The page register as the next read cycles give it out, whatever the time: while changes()
    // stays as it was, read cycle k from now answers items[k] | bits for k < count and 0xFFFF
    // after, and does nothing but count and move the column on.
    struct ReadWindow {
        const u16* items = nullptr;
        u32 count = 0;
        u16 bits = 0;
    };
    // False when the next read cycles may answer anything else.
    virtual bool readWindow(ReadWindow* window) { (void)window; return false; }
    // A poller answers the device's read cycles from what holdStatus or readWindow gave instead
    // of making them, and counts them in *reads (a count that only grows): the device counts them
    // as its own read cycles, at the latest when it is next reached or observed, until
    // releaseHold.
    enum class HoldKind : u8 { Status, Data };
    void takeHold(HoldKind kind, const u64* reads)
    {
        m_heldKind = kind;
        m_heldReads = reads;
        m_heldSeen = *reads;
    }
    virtual void releaseHold() { m_heldReads = nullptr; }
    // Changes with every cycle the device receives and every change made to it from outside.
    const u64& changes() const { return m_changes; }

protected:
    void changed() { ++m_changes; }
    bool held() const { return m_heldReads != nullptr; }
    HoldKind heldKind() const { return m_heldKind; }
    // Read cycles answered from the hold since the last call.
    u64 heldReads() const
    {
        if (m_heldReads == nullptr)
            return 0;
        const u64 n = *m_heldReads - m_heldSeen;
        m_heldSeen = *m_heldReads;
        return n;
    }

private:
    u64 m_changes = 0;
    const u64* m_heldReads = nullptr;
    HoldKind m_heldKind = HoldKind::Status;
    mutable u64 m_heldSeen = 0;
};

}  // namespace sim
