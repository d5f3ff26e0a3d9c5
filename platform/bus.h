// Explicit-width access to the controller board's 32-bit bus. No code dereferences a bus
// address; every register, port and block RAM is reached through these accessors.
#pragma once

#include <stdexcept>

#include "include/NandTypes.h"

namespace bus {

// A model attached to a range of the bus; it receives absolute bus addresses.
class Target {
public:
    virtual ~Target() = default;
    virtual u16 rd16(busaddr_t addr) = 0;
    virtual void wr16(busaddr_t addr, u16 value) = 0;
    virtual u32 rd32(busaddr_t addr) = 0;
    virtual void wr32(busaddr_t addr, u32 value) = 0;
};

// Raised by an access to an address no target is attached to.
class BusFault : public std::runtime_error {
public:
    BusFault(const char* what, busaddr_t addr);
    busaddr_t addr() const { return m_addr; }

private:
    busaddr_t m_addr;
};

// Attaches t to [base, base + size). Ranges must not overlap.
void attach(busaddr_t base, u32 size, Target* t);
// Detaches every range of t.
void detach(Target* t);

namespace detail {
// The range hit last (size 0 when none): most accesses go where the one before went.
struct LastRange {
    busaddr_t base = 0;
    u32 size = 0;
    Target* target = nullptr;
};
extern LastRange g_last;
// Scans the attached ranges, remembers the one hit, or throws BusFault.
Target* lookup(busaddr_t addr, const char* kind);
inline Target* route(busaddr_t addr, const char* kind)
{
    // One unsigned compare; wraps for addresses below base.
    if (__builtin_expect(addr - g_last.base < g_last.size, 1))
        return g_last.target;
    return lookup(addr, kind);
}
}  // namespace detail

// Inline: the register and port accesses of every transfer come through here.
inline u16 rd16(busaddr_t addr) { return detail::route(addr, "rd16")->rd16(addr); }
inline void wr16(busaddr_t addr, u16 value) { detail::route(addr, "wr16")->wr16(addr, value); }
inline u32 rd32(busaddr_t addr) { return detail::route(addr, "rd32")->rd32(addr); }
inline void wr32(busaddr_t addr, u32 value) { detail::route(addr, "wr32")->wr32(addr, value); }

// A 16-bit register at a bus address.
struct Reg16 {
    busaddr_t addr = 0;
    u16 get() const { return rd16(addr); }
    void set(u16 v) const { wr16(addr, v); }
    void setBits(u16 bits) const { wr16(addr, static_cast<u16>(rd16(addr) | bits)); }
    void clearBits(u16 bits) const { wr16(addr, static_cast<u16>(rd16(addr) & ~bits)); }
    // Replaces the bits of mask with those of value.
    void modify(u16 mask, u16 value) const { wr16(addr, static_cast<u16>((rd16(addr) & ~mask) | (value & mask))); }
};

// A 32-bit register at a bus address.
struct Reg32 {
    busaddr_t addr = 0;
    u32 get() const { return rd32(addr); }
    void set(u32 v) const { wr32(addr, v); }
    void setBits(u32 bits) const { wr32(addr, rd32(addr) | bits); }
    void clearBits(u32 bits) const { wr32(addr, rd32(addr) & ~bits); }
    void modify(u32 mask, u32 value) const { wr32(addr, (rd32(addr) & ~mask) | (value & mask)); }
};

}  // namespace bus
