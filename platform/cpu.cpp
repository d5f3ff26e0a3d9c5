// Processor stand-ins: virtual clock, empty-loop bookkeeping, interrupt switch, IMMR.
//
// The state has one writer at a time (the thread driving the module; hand-over between host
// and module threads goes through the kernel's mutex). Each value is a relaxed atomic updated
// by a separate load and store rather than a read-modify-write: as cheap as a plain variable,
// yet a concurrent reader (a test, a monitor) is not a data race. Two threads advancing the
// clock at the very same time could lose an update; that use is not supported.
#include "platform/cpu.h"

#include <atomic>

namespace cpu::detail {
std::atomic<u64> g_now_ns{0};
}

namespace {

using cpu::detail::g_now_ns;
std::atomic<u32> g_loop_pass_ns{80};
std::atomic<u64> g_loop_passes{0};
std::atomic<u32> g_immr{0xFA200000u};
std::atomic<bool> g_irq_off{false};
std::atomic<int> g_irq_depth{0};
std::atomic<u64> g_irq_disables{0};

template <typename T>
inline void bump(std::atomic<T>& v, T by)
{
    v.store(static_cast<T>(v.load(std::memory_order_relaxed) + by), std::memory_order_relaxed);
}

}  // namespace

u32 irq_save_disable()
{
    const bool wasOff = g_irq_off.load(std::memory_order_relaxed);
    g_irq_off.store(true, std::memory_order_relaxed);
    bump(g_irq_depth, 1);
    bump<u64>(g_irq_disables, 1);
    return wasOff ? 0u : 1u;
}

void irq_restore(u32 previous)
{
    g_irq_off.store(previous == 0, std::memory_order_relaxed);
    // An unbalanced restore is left visible to tests as depth 0, never negative.
    const int depth = g_irq_depth.load(std::memory_order_relaxed);
    if (depth > 0) g_irq_depth.store(depth - 1, std::memory_order_relaxed);
}

u32 clock_us()
{
    return static_cast<u32>(g_now_ns.load(std::memory_order_relaxed) / 1000u);
}

// No real loop: the passes are charged to the virtual clock and counted.
void busy_loop(u32 passes)
{
    bump<u64>(g_now_ns, static_cast<u64>(passes) * g_loop_pass_ns.load(std::memory_order_relaxed));
    bump<u64>(g_loop_passes, passes);
}

u32 immr_read()
{
    return g_immr.load(std::memory_order_relaxed);
}

void flush_cache(const void*) {}

namespace cpu {

void set_now_ns(u64 ns) { g_now_ns.store(ns, std::memory_order_relaxed); }

void set_loop_pass_ns(u32 ns) { g_loop_pass_ns.store(ns, std::memory_order_relaxed); }
u32 loop_pass_ns() { return g_loop_pass_ns.load(std::memory_order_relaxed); }
u64 loop_passes() { return g_loop_passes.load(std::memory_order_relaxed); }

void set_immr(u32 value) { g_immr.store(value, std::memory_order_relaxed); }

bool irq_disabled() { return g_irq_off.load(std::memory_order_relaxed); }
int irq_depth() { return g_irq_depth.load(std::memory_order_relaxed); }
u64 irq_disable_count() { return g_irq_disables.load(std::memory_order_relaxed); }

}  // namespace cpu
