// Bus dispatch: a small fixed table of attached ranges and a one-entry cache of the last hit.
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
Range g_last;  // copy of the range hit last (size 0 when none)

std::string faultText(const char* what, busaddr_t addr)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(addr));
    return std::string("bus fault: ") + (what ? what : "access") + " at " + hex + ", no target attached";
}

// Slow path: scans the table, refreshes the cache, or faults.
[[gnu::noinline]] Target* lookup(busaddr_t addr, const char* kind)
{
    for (int i = 0; i < g_count; ++i) {
        if (g_ranges[i].holds(addr)) {
            g_last = g_ranges[i];
            return g_last.target;
        }
    }
    throw BusFault(kind, addr);
}

inline Target* route(busaddr_t addr, const char* kind)
{
    if (__builtin_expect(g_last.holds(addr), 1)) return g_last.target;
    return lookup(addr, kind);
}

}  // namespace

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
    g_last = Range{};
}

u16 rd16(busaddr_t addr) { return route(addr, "rd16")->rd16(addr); }
void wr16(busaddr_t addr, u16 value) { route(addr, "wr16")->wr16(addr, value); }
u32 rd32(busaddr_t addr) { return route(addr, "rd32")->rd32(addr); }
void wr32(busaddr_t addr, u32 value) { route(addr, "wr32")->wr32(addr, value); }

}  // namespace bus
