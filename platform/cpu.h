// Processor services: interrupt switch, microsecond clock, empty busy-wait loops,
// internal-memory-map register, cache flush.
#pragma once

#include <atomic>

#include "include/NandTypes.h"

// Switches the processor's external interrupts off; answers the previous state for irq_restore.
u32 irq_save_disable();
void irq_restore(u32 previous);

// Free-running microsecond clock (wraps at 2^32).
u32 clock_us();

// An empty loop of the given number of passes; each pass costs processor time.
void busy_loop(u32 passes);

// The processor's internal-memory-map register; its high 16 bits locate the internal
// register block (memory controller, timers) on the bus.
u32 immr_read();

// Writes the data cache line holding p back to memory.
void flush_cache(const void* p);

// --- Stand-in state, for the simulator and tests; the load module never calls these.
namespace cpu {

namespace detail {
extern std::atomic<u64> g_now_ns;
}

// Virtual time in nanoseconds: every bus cycle, empty-loop pass and delay advances it. Inline:
// the simulator reads and advances it on every bus access.
inline u64 now_ns() { return detail::g_now_ns.load(std::memory_order_relaxed); }
inline void advance_ns(u64 ns)
{
    detail::g_now_ns.store(detail::g_now_ns.load(std::memory_order_relaxed) + ns, std::memory_order_relaxed);
}
void set_now_ns(u64 ns);

// Cost of one empty-loop pass (default 80 ns).
void set_loop_pass_ns(u32 ns);
u32 loop_pass_ns();
// Total empty-loop passes run so far.
u64 loop_passes();

void set_immr(u32 value);

// Interrupt switch state: true while interrupts are off; count of save-and-disable calls
// not yet restored; total switch-offs.
bool irq_disabled();
int irq_depth();
u64 irq_disable_count();

}  // namespace cpu
