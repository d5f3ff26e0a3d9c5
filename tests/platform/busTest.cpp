// Bus dispatch: routing by address, faults, attach rules and the register handles.
#include "platform/bus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Plain storage that logs every access it receives.
class Storage : public bus::Target {
public:
    // Cells are keyed by the exact address and hold 32 bits, so a 16-bit read returns the low half
    // of that cell. An address never written reads as 0.
    u16 rd16(busaddr_t a) override
    {
        log.push_back({'r', 16, a});
        return static_cast<u16>(mem[a]);
    }
    void wr16(busaddr_t a, u16 v) override
    {
        log.push_back({'w', 16, a});
        mem[a] = v;
    }
    u32 rd32(busaddr_t a) override
    {
        log.push_back({'r', 32, a});
        return mem[a];
    }
    void wr32(busaddr_t a, u32 v) override
    {
        log.push_back({'w', 32, a});
        mem[a] = v;
    }

    struct Access {
        char dir;
        int width;
        busaddr_t addr;
        // Needed to compare a whole log with an expected sequence.
        bool operator==(const Access& o) const { return dir == o.dir && width == o.width && addr == o.addr; }
    };
    // Tests also read and write this map directly, which checks or seeds a cell without adding to
    // the log.
    std::map<busaddr_t, u32> mem;
    std::vector<Access> log;
};

// Found by the test framework through the argument type, so a failed log comparison prints
// readable accesses.
void PrintTo(const Storage::Access& a, std::ostream* os)
{
    *os << a.dir << a.width << "@0x" << std::hex << a.addr;
}

// Two targets side by side with a gap above: [A: 0x1000..0x1FFF][B: 0x2000..0x20FF] hole.
class PlatformBus : public ::testing::Test {
protected:
    // B starts exactly where A ends, at 0x2000, so an off-by-one in the range check would reach
    // the wrong target.
    static constexpr busaddr_t kA = 0x1000, kASize = 0x1000, kB = 0x2000, kBSize = 0x100;
    void SetUp() override
    {
        bus::attach(kA, kASize, &a);
        bus::attach(kB, kBSize, &b);
    }
    // The bus holds pointers to a and b, so they must be detached before the fixture is destroyed.
    // Some tests have already detached one of them, so detaching a target without ranges has to be
    // harmless.
    void TearDown() override
    {
        bus::detach(&a);
        bus::detach(&b);
    }
    Storage a, b;
};

TEST_F(PlatformBus, AccessReachesTheOwnerWithTheAbsoluteAddress)
{
    const struct {
        busaddr_t addr;
        Storage* owner;
    } cases[] = {
        {kA, &a}, {kA + kASize - 1, &a}, {kB, &b}, {kB + 0x40, &b}, {kB + kBSize - 1, &b}, {kA + 0x10, &a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        Storage* other = c.owner == &a ? &b : &a;
        // The other target's log is not cleared, so its length is noted and must not change.
        const size_t otherSeen = other->log.size();
        c.owner->log.clear();
        bus::wr16(c.addr, 0xBEEF);
        EXPECT_EQ(bus::rd16(c.addr), 0xBEEF);
        bus::wr32(c.addr, 0xCAFEF00D);
        EXPECT_EQ(bus::rd32(c.addr), 0xCAFEF00Du);
        // The order counts as well: each call must arrive as one access of its own width, with the
        // address not reduced to an offset.
        const std::vector<Storage::Access> expect = {
            {'w', 16, c.addr}, {'r', 16, c.addr}, {'w', 32, c.addr}, {'r', 32, c.addr}};
        EXPECT_EQ(c.owner->log, expect);
        EXPECT_EQ(other->log.size(), otherSeen);
    }
}

TEST_F(PlatformBus, UnmappedAccessFaultsNamingKindAndAddress)
{
    // The bottom of the bus, the last address before A (0x0FFF), the first after B (0x2100), and
    // the top.
    const busaddr_t holes[] = {0x0, kA - 1, kB + kBSize, 0xFFFFFFFF};
    for (busaddr_t addr : holes) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", addr);
        const struct {
            const char* kind;
            // Lambdas without captures convert to plain function pointers, which lets the table
            // hold one for each kind of access.
            void (*access)(busaddr_t);
        } kinds[] = {
            {"rd16", [](busaddr_t x) { (void)bus::rd16(x); }},
            {"wr16", [](busaddr_t x) { bus::wr16(x, 1); }},
            {"rd32", [](busaddr_t x) { (void)bus::rd32(x); }},
            {"wr32", [](busaddr_t x) { bus::wr32(x, 1); }},
        };
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.kind) + " " + hex);
            bus::rd16(kA);  // a cached hit just before must not leak into the miss
            try {
                k.access(addr);
                // Reached only when the access did not throw. It records the failure and lets the
                // remaining combinations run.
                ADD_FAILURE() << "no fault";
            } catch (const bus::BusFault& f) {
                EXPECT_EQ(f.addr(), addr);
                EXPECT_NE(std::string(f.what()).find(k.kind), std::string::npos) << f.what();
                EXPECT_NE(std::string(f.what()).find(hex), std::string::npos) << f.what();
            }
        }
    }
    // Only B can be checked this way, since A receives the valid read made before each miss.
    EXPECT_TRUE(b.log.empty());
}

// Every write goes to the other target than the one before, so a remembered range is wrong each
// time and has to be looked up again.
TEST_F(PlatformBus, AlternatingTargetsAlwaysRouteRight)
{
    for (int i = 0; i < 8; ++i) {
        bus::wr32(kA + 4u * i, 0xA0u + i);
        bus::wr32(kB + 4u * i, 0xB0u + i);
    }
    for (int i = 0; i < 8; ++i) {
        // Read from the map and not over the bus, so that the log sizes below count the eight
        // writes alone.
        EXPECT_EQ(a.mem[kA + 4u * i], 0xA0u + i);
        EXPECT_EQ(b.mem[kB + 4u * i], 0xB0u + i);
    }
    EXPECT_EQ(a.log.size(), 8u);
    EXPECT_EQ(b.log.size(), 8u);
}

TEST_F(PlatformBus, DetachedTargetFaultsEvenRightAfterAHit)
{
    bus::wr16(kB + 2, 7);  // B is now the cached range
    bus::detach(&b);
    EXPECT_THROW(bus::rd16(kB + 2), bus::BusFault);
    // Nothing was written at this address, so storage answers 0. The point is that no fault is
    // thrown.
    EXPECT_EQ(bus::rd16(kA), 0);  // A stays
    // The range is free again.
    Storage c;
    bus::attach(kB, kBSize, &c);
    bus::wr16(kB + 2, 9);
    EXPECT_EQ(c.mem[kB + 2], 9u);
    // c is local, so it has to leave the bus before it goes out of scope.
    bus::detach(&c);
}

TEST_F(PlatformBus, DetachRemovesEveryRangeOfTheTarget)
{
    // A now owns three separate ranges, and the single detach below has to remove them all,
    // including the one from SetUp.
    bus::attach(0x8000, 0x10, &a);
    bus::attach(0x9000, 0x10, &a);
    EXPECT_NO_THROW(bus::rd32(0x9000));
    bus::detach(&a);
    for (busaddr_t addr : {kA, busaddr_t{0x8000}, busaddr_t{0x9000}}) EXPECT_THROW(bus::rd32(addr), bus::BusFault);
    EXPECT_NO_THROW(bus::rd32(kB));
}

TEST_F(PlatformBus, AttachRefusesOverlapsEmptyRangesAndNoTarget)
{
    Storage c;
    // The overlaps range from a full match to one shared address: overEnd starts at 0x20FF, the
    // last address of B. For pastTopOfBus, base plus size wraps round to 0x100 in 32 bits, so
    // comparing only the computed ends would miss it.
    const struct {
        const char* name;
        busaddr_t base;
        u32 size;
    } refused[] = {
        {"same", kA, kASize},
        {"inside", kA + 0x10, 0x10},
        {"overStart", kA - 0x10, 0x20},
        {"overEnd", kB + kBSize - 1, 0x10},
        {"enclosing", 0x0, 0x10000},
        {"empty", 0x5000, 0},
        {"pastTopOfBus", 0xFFFFFF00, 0x200},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(bus::attach(r.base, r.size, &c), std::logic_error);
    }
    EXPECT_THROW(bus::attach(0x5000, 0x10, nullptr), std::logic_error);

    // Adjacent on both sides, and the very top of the bus, are fine.
    EXPECT_NO_THROW(bus::attach(kA - 0x10, 0x10, &c));
    EXPECT_NO_THROW(bus::attach(kB + kBSize, 0x10, &c));
    // Base plus size wraps to exactly 0 here, yet the range is valid because its last address is
    // 0xFFFFFFFF. The check has to tell this from a range that runs past the top.
    EXPECT_NO_THROW(bus::attach(0xFFFF0000, 0x10000, &c));
    bus::wr16(0xFFFFFFFE, 3);
    EXPECT_EQ(c.mem[0xFFFFFFFE], 3u);
    bus::detach(&c);
}

TEST_F(PlatformBus, TableHoldsSixteenRanges)
{
    Storage c;
    // Fourteen ranges here and the two from SetUp fill the table, so the next attach must be
    // refused even though its addresses are free.
    for (u32 i = 0; i < 14; ++i) bus::attach(0x100000 + 0x100 * i, 0x100, &c);
    EXPECT_THROW(bus::attach(0x200000, 0x100, &c), std::logic_error);
    // The last range that fitted must really be routed, not just accepted.
    EXPECT_EQ(bus::rd16(0x100000 + 0x100 * 13), 0);
    bus::detach(&c);
    // Detaching gave the fourteen places back, so the address refused above is now accepted.
    EXPECT_NO_THROW(bus::attach(0x200000, 0x100, &c));
    bus::detach(&c);
}

TEST_F(PlatformBus, RegisterHandlesReadModifyWrite)
{
    const bus::Reg16 r16{kA + 0x20};
    // modify(mask, value) replaces only the bits in the mask and ignores the rest of value. From
    // 0xABCD with mask 0x0FF0 and value 0x1234, it keeps 0xA00D and takes 0x0230, giving 0xA23D.
    const struct {
        const char* name;
        u16 start;
        void (*op)(const bus::Reg16&);
        u16 expect;
    } ops16[] = {
        {"set", 0x0000, [](const bus::Reg16& r) { r.set(0x1234); }, 0x1234},
        {"setBits", 0x00F0, [](const bus::Reg16& r) { r.setBits(0x8001); }, 0x80F1},
        {"clearBits", 0xFFFF, [](const bus::Reg16& r) { r.clearBits(0x0F01); }, 0xF0FE},
        {"modify", 0xABCD, [](const bus::Reg16& r) { r.modify(0x0FF0, 0x1234); }, 0xA23D},
    };
    for (const auto& c : ops16) {
        SCOPED_TRACE(c.name);
        // Seeded directly, so the operation under test makes the first bus access of the case.
        a.mem[r16.addr] = c.start;
        c.op(r16);
        EXPECT_EQ(r16.get(), c.expect);
        // Checks the stored cell as well as the handle's read, so an error that a write and a read
        // share cannot hide.
        EXPECT_EQ(a.mem[r16.addr], c.expect);
    }

    // Placed in B, which the 16-bit cases never touch, so the width check at the end sees only
    // accesses made through this handle.
    const bus::Reg32 r32{kB + 0x10};
    const struct {
        const char* name;
        u32 start;
        void (*op)(const bus::Reg32&);
        u32 expect;
    } ops32[] = {
        {"set", 0, [](const bus::Reg32& r) { r.set(0xDEADBEEF); }, 0xDEADBEEF},
        {"setBits", 0x00FF0000, [](const bus::Reg32& r) { r.setBits(0x80000001); }, 0x80FF0001},
        {"clearBits", 0xFFFFFFFF, [](const bus::Reg32& r) { r.clearBits(0x0000FFFF); }, 0xFFFF0000},
        {"modify", 0x12345678, [](const bus::Reg32& r) { r.modify(0xFF0000FF, 0xAABBCCDD); }, 0xAA3456DD},
    };
    for (const auto& c : ops32) {
        SCOPED_TRACE(c.name);
        b.mem[r32.addr] = c.start;
        c.op(r32);
        EXPECT_EQ(r32.get(), c.expect);
        EXPECT_EQ(b.mem[r32.addr], c.expect);
    }
    // Only 32-bit cycles reached the 32-bit register.
    for (const auto& acc : b.log) EXPECT_EQ(acc.width, 32);
}

}  // namespace
