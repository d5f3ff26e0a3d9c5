// Bus dispatch: a small fixed table of attached ranges and a one-entry cache of the last hit
// (the accessors, inline in bus.h, try the cache first).
//
// Single-threaded by design: attach, detach and the accessors take no lock. The simulated
// board is driven by one thread at a time (the host calls the module one call at a time), and
// hand-over between threads goes through the kernel's mutex. The hot path allocates nothing.
#include "platform/bus.h"

#include <cstdio>
#include <string>

namespace bus {
namespace {

constexpr int kMaxRanges = 16;

struct Range {
    busaddr_t base = 0;
    u32 size = 0;  // 0: an empty slot, which no address hits
    Target* target = nullptr;

    // One unsigned compare; wraps for addresses below base.
    bool holds(busaddr_t addr) const { return addr - base < size; }
};

Range g_ranges[kMaxRanges];
int g_count = 0;

std::string faultText(const char* what, busaddr_t addr)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(addr));
    return std::string("bus fault: ") + (what ? what : "access") + " at " + hex + ", no target attached";
}

}  // namespace

namespace detail {

LastRange g_last;

// Slow path: scans the table, refreshes the cache, or faults.
[[gnu::noinline]] Target* lookup(busaddr_t addr, const char* kind)
{
    for (int i = 0; i < g_count; ++i) {
        if (g_ranges[i].holds(addr)) {
            g_last = LastRange{g_ranges[i].base, g_ranges[i].size, g_ranges[i].target};
            return g_last.target;
        }
    }
    throw BusFault(kind, addr);
}

}  // namespace detail

BusFault::BusFault(const char* what, busaddr_t addr) : std::runtime_error(faultText(what, addr)), m_addr(addr) {}

void attach(busaddr_t base, u32 size, Target* t)
{
    if (!t) throw std::logic_error("bus::attach: no target");
    if (size == 0) throw std::logic_error("bus::attach: empty range");
    const u64 end = static_cast<u64>(base) + size;
    if (end > (u64{1} << 32)) throw std::logic_error("bus::attach: range runs past the end of the bus");
    for (int i = 0; i < g_count; ++i) {
        const u64 b = g_ranges[i].base;
        const u64 e = b + g_ranges[i].size;
        if (base < e && b < end) {
            char text[96];
            std::snprintf(text, sizeof text, "bus::attach: [0x%08X, +0x%X) overlaps an attached range",
                          static_cast<unsigned>(base), static_cast<unsigned>(size));
            throw std::logic_error(text);
        }
    }
    if (g_count == kMaxRanges) throw std::logic_error("bus::attach: range table full");
    g_ranges[g_count++] = Range{base, size, t};
}

void detach(Target* t)
{
    int kept = 0;
    for (int i = 0; i < g_count; ++i)
        if (g_ranges[i].target != t) g_ranges[kept++] = g_ranges[i];
    for (int i = kept; i < g_count; ++i) g_ranges[i] = Range{};
    g_count = kept;
    detail::g_last = detail::LastRange{};
}


}  // namespace bus
