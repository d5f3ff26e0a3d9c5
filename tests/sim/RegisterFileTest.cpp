// The controller register window as plain storage on the bus.
#include <vector>

#include <gtest/gtest.h>

#include "platform/bus.h"
#include "support/SimFixture.h"

namespace {

using sim::busmap::reg;
namespace busmap = sim::busmap;

using SimRegisterFile = SimFixture;

TEST_F(SimRegisterFile, SixteenBitViewIsTheLowHalfOfTheCell)
{
    bus::wr32(reg(21), 0x12345678);
    EXPECT_EQ(bus::rd16(reg(21)), 0x5678);
    EXPECT_EQ(bus::rd16(reg(21) + 2), 0x1234);

    // The 16-bit word InitPins writes keeps the frequency half of the register.
    bus::wr16(reg(21), static_cast<u16>((bus::rd16(reg(21)) & 0xF000) | 0x0800));
    EXPECT_EQ(bus::rd32(reg(21)), 0x12345800u);
    bus::wr16(reg(21) + 2, 0xABCD);
    EXPECT_EQ(bus::rd32(reg(21)), 0xABCD5800u);
}

TEST_F(SimRegisterFile, EveryAddressIsItsOwnStorage)
{
    // Registers, ports, state-machine registers and block RAM words, written with distinct
    // values and read back afterwards: no two of them may alias.
    std::vector<busaddr_t> addrs = {busmap::GANG_DATA_PORT, busmap::COMPARE_WORD, busmap::COMPARE_MASK_WORD,
                                    busmap::SINGLE_DATA_PORT};
    for (int i = 0; i < busmap::NUM_REGS; ++i)
        if (i != 12)
            addrs.push_back(reg(i));
    const busaddr_t block = reg(4) & ~0xFFFFu;
    for (u32 off : {0x80u, 0x84u, 0x88u, 0x8Cu, 0xA0u, 0xACu, 0x10000u, 0x11FFCu, 0x12000u, 0x14000u, 0x15FFCu,
                    0x1FFFCu})
        addrs.push_back(block + off);

    for (size_t i = 0; i < addrs.size(); ++i)
        bus::wr32(addrs[i], 0xA5000000u | static_cast<u32>(i * 0x10101));
    for (size_t i = 0; i < addrs.size(); ++i)
        EXPECT_EQ(bus::rd32(addrs[i]), 0xA5000000u | static_cast<u32>(i * 0x10101)) << std::hex << addrs[i];
}

TEST_F(SimRegisterFile, SelfTestRegistersKeepSixteenBitPatterns)
{
    const busaddr_t regs[] = {busmap::COMPARE_WORD, reg(0), reg(1), reg(2), reg(3), reg(7), reg(9)};
    for (u16 pattern : {0x1234, 0x0000, 0xFFFF, 0x5555, 0xAA55, 0xDEAD}) {
        for (size_t k = 0; k < 7; ++k)
            bus::wr16(regs[k], static_cast<u16>(pattern + k));
        for (size_t k = 0; k < 7; ++k)
            EXPECT_EQ(bus::rd16(regs[k]), static_cast<u16>(pattern + k)) << k;
    }
}

TEST_F(SimRegisterFile, VersionRegisterIsReadOnly)
{
    EXPECT_EQ(bus::rd32(reg(12)), 0x00000008u);
    EXPECT_EQ(bus::rd16(reg(12)), 0x0008);
    bus::wr32(reg(12), 0xFFFFFFFF);
    bus::wr16(reg(12), 0x1234);
    bus::wr16(reg(12) + 2, 0x1234);
    EXPECT_EQ(bus::rd32(reg(12)), 0x00000008u);

    regs().setVersion(0xF111, 6);
    EXPECT_EQ(bus::rd32(reg(12)), 0x0600F111u);
    EXPECT_EQ(bus::rd16(reg(12)), 0xF111);
    EXPECT_EQ(bus::rd16(reg(12) + 2), 0x0600);
}

class SimRegisterFileVersion : public SimFixture {
protected:
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF110;
        c.fpgaRevision = 3;
        return c;
    }
};

TEST_F(SimRegisterFileVersion, ProgrammerConfigSetsTheVersion)
{
    EXPECT_EQ(bus::rd32(reg(12)), 0x0300F110u);
}

}  // namespace
