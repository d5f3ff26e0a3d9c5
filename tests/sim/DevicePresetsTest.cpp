// The test devices beside this module's own: their records agree with each other and with the
// simulated device, and each preset's device identifies itself and programs and reads back a page,
// cycle by cycle and through the controller's page state machine.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/DevicePresets.h"
#include "sim/NandDevice.h"
#include "tests/support/SimFixture.h"

namespace {

using sim::DevicePreset;
using sim::FpgaController;

// Supplies the parameters of both suites below, so a preset added to the list is tested by them
// without further code. The table of expected geometries does need a new row, as it checks the
// length of the list.
std::vector<std::string> presetNames()
{
    std::vector<std::string> names;
    for (const DevicePreset& p : sim::devicePresets())
        names.push_back(p.name);
    return names;
}

// GoogleTest accepts only letters, digits and underscores in a case name, so x8-4k-224 becomes
// x8_4k_224. Preset names that differ only in - against _ would collide.
std::string caseName(const testing::TestParamInfo<std::string>& info)
{
    std::string n = info.param;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}

// Returns the entry in the preset list itself, not a copy. An unknown name throws, which fails the
// test instead of passing on a null pointer.
const DevicePreset& preset(const std::string& name)
{
    const DevicePreset* p = sim::findDevicePreset(name);
    if (p == nullptr)
        throw std::invalid_argument("no preset " + name);
    return *p;
}

// Items of a page that differ from page to page and use every bit of an item.
std::vector<u16> pagePattern(const DevicePreset& p, u32 seed)
{
    // An x8 item keeps only its low byte: item 1 with seed 1 is 0x9E37 + 0x51ED = 0xF024, stored
    // as 0x24. The i >> 7 term matters there, because the product's low byte repeats every 256
    // items; with it, item 256 differs from item 0 by 2.
    const u16 mask = p.dataWidth() == 8 ? 0x00FF : 0xFFFF;
    std::vector<u16> items(p.pageItems());
    for (u32 i = 0; i < items.size(); ++i)
        items[i] = static_cast<u16>((i * 0x9E37u + seed * 0x51EDu + (i >> 7)) & mask);
    return items;
}

TEST(SimDevicePresets, TheListHasTheNamedGeometriesAndTheModulesDeviceFirst)
{
    // The width is in bits, while main and spare count items: 1024 items of x16 are 2048 bytes.
    struct Expected {
        const char* name;
        u32 width, blocks, pages, main, spare;
    };
    const Expected expected[] = {
        {"x16", 16, 1024, 64, 1024, 32},  {"x16-2048", 16, 2048, 64, 1024, 32}, {"x8-2k", 8, 1024, 64, 2048, 64},
        {"x8-512", 8, 4096, 32, 512, 16}, {"x8-4k", 8, 1024, 64, 4096, 128},
        {"x8-4k-224", 8, 1024, 128, 4096, 224},
    };
    // Stops the test on a different length, before the loop indexes both lists together.
    ASSERT_EQ(sim::devicePresets().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const DevicePreset& p = sim::devicePresets()[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(sim::findDevicePreset(e.name), &p);
        EXPECT_EQ(p.dataWidth(), e.width);
        EXPECT_EQ(p.blocks(), e.blocks);
        EXPECT_EQ(p.pagesPerBlock(), e.pages);
        EXPECT_EQ(p.mainItems(), e.main);
        EXPECT_EQ(p.spareItems(), e.spare);
        // For x16 this is 1024 * 64 * 1056 * 2 = 138,412,032 bytes, spare area included.
        EXPECT_EQ(p.deviceBytes(), u64{e.blocks} * e.pages * (e.main + e.spare) * (e.width / 8));
    }
    EXPECT_EQ(&sim::moduleDevicePreset(), &sim::devicePresets().front());
    EXPECT_EQ(sim::findDevicePreset("x32"), nullptr);
}

TEST(SimDevicePresets, TheModulesDeviceIsItsDeviceFilesRecords)
{
    namespace dev = TOS_TY9A0A111300KA_TFBGA130;
    const DevicePreset& p = sim::moduleDevicePreset();
    EXPECT_EQ(std::memcmp(&p.parms, &dev::_parms, sizeof p.parms), 0);
    EXPECT_EQ(std::memcmp(&p.params, &dev::alg_params, sizeof p.params), 0);
    EXPECT_EQ(std::memcmp(p.sects.data(), dev::_sects, sizeof dev::_sects), 0);
    // Compares addresses: the preset must point at the device file's own pin table, not at a copy.
    EXPECT_EQ(p.pins, dev::_pins.data());
    EXPECT_FALSE(p.use8BitMarking);
}

class SimDevicePreset : public testing::TestWithParam<std::string> {};

TEST_P(SimDevicePreset, RecordsAndSimulatedDeviceAgree)
{
    const DevicePreset& p = preset(GetParam());
    // Addresses in the records count items, spare area included. The first sector record covers
    // the first block and the second covers the last. For x8-512 a block has 32 * 528 = 16896
    // items, so they run from 0 to 16895 and from 69189120 to 69206015.
    const u32 blockItems = p.pagesPerBlock() * p.pageItems();
    EXPECT_EQ(p.parms.DevSizeWords, p.blocks() * blockItems);
    EXPECT_EQ(p.parms.NumSectors, p.blocks());
    EXPECT_EQ(p.params.NumImageBlocks, p.blocks());
    EXPECT_EQ(p.sects[0].StartAddr, 0u);
    EXPECT_EQ(p.sects[0].EndAddr, blockItems - 1);
    EXPECT_EQ(p.sects[1].StartAddr, (p.blocks() - 1) * blockItems);
    EXPECT_EQ(p.sects[1].EndAddr, p.parms.DevSizeWords - 1);
    EXPECT_NE(p.parms.BBMarkOption & BBMARKOPT_WORD_VALID, 0u);
    EXPECT_LT(p.markItem(), p.spareItems());
    EXPECT_GT(p.params.BlkBadMax, 0u);

    // The simulated device carries its own copy of the geometry and codes, so a change to the
    // records must be made here as well.
    const sim::NandConfig& c = p.device;
    EXPECT_EQ(c.blocks, p.blocks());
    EXPECT_EQ(c.pagesPerBlock, p.pagesPerBlock());
    EXPECT_EQ(c.mainItems, p.mainItems());
    EXPECT_EQ(c.spareItems, p.spareItems());
    EXPECT_EQ(c.dataWidth, p.dataWidth());
    EXPECT_EQ(c.addressStyle, p.params.AleStyle);
    EXPECT_EQ(c.twoCycleRead, (p.parms.AccessFlags & ACCESS_TWO_CYCLE_READ) != 0);
    EXPECT_EQ(c.mfrCode, p.parms.MfrCode);
    // The tests below take the chip enable pin from dies[0] and drive no other.
    ASSERT_EQ(c.dies.size(), 1u);
    EXPECT_EQ(c.dies[0].devCode, p.parms.DevCode);
    // Every row of the device fits the row cycles of its address style.
    EXPECT_LE(u64{p.blocks()} * p.pagesPerBlock(), u64{1} << (8 * c.rowCycles()));
    EXPECT_NO_THROW(sim::NandDevice{c});
}

// The device alone, cycle by cycle as the algorithm makes them: ID, then a program and a read of
// the last page of the last block (the highest row, every row cycle used) and of a page in the
// first block.
TEST_P(SimDevicePreset, DeviceIdentifiesAndProgramsAndReadsAPage)
{
    const DevicePreset& p = preset(GetParam());
    sim::NandDevice dev(p.device);
    const sim::NandConfig& c = dev.config();
    // The device needs power, write protect released and its chip enable low before the first
    // command; with WP low the program would be refused.
    dev.setPowered(true);
    dev.setPin(PIN_WP, PIN_HIGH);
    dev.setPin(static_cast<PIN_NAME_E>(c.dies[0].cePin), PIN_LOW);

    dev.commandCycle(0x90);
    dev.addressCycle(0x00);
    const u16 high = p.dataWidth() == 8 ? 0xFF00 : 0x0000;  // x8: D8-D15 undriven
    EXPECT_EQ(dev.dataRead(), high | p.parms.MfrCode);
    EXPECT_EQ(dev.dataRead(), high | p.parms.DevCode);

    // Sends the column, then the row with its low byte first. The last page of x8-4k-224 is row
    // 1023 * 128 + 127 = 0x1FFFF, sent as FF, FF, 01.
    const auto address = [&](u32 block, u32 page) {
        dev.addressCycle(0);  // column 0
        if (c.columnCycles() == 2)
            dev.addressCycle(0);
        const u32 row = block * c.pagesPerBlock + page;
        for (u32 k = 0; k < c.rowCycles(); ++k)
            dev.addressCycle(static_cast<u16>((row >> (8 * k)) & 0xFF));
    };
    // Selects the status register once and reads it twice. Bit 6 (0x40) is the ready bit and must
    // be 0 until the simulated clock moves. The wait is the block erase time, which is longer than
    // a page program needs.
    const auto waitReady = [&](u16 expected) {
        dev.commandCycle(0x70);
        EXPECT_EQ(dev.dataRead() & 0x40, 0) << "busy right after the confirm";
        cpu::advance_ns(c.timing.tBERS);
        EXPECT_EQ(dev.dataRead(), high | expected);
    };
    const std::pair<u32, u32> pages[] = {{p.blocks() - 1, p.pagesPerBlock() - 1}, {0, 1}};
    u32 seed = 1;
    for (const auto& [block, page] : pages) {
        SCOPED_TRACE("block " + std::to_string(block) + " page " + std::to_string(page));
        // Each page gets its own seed, so reading back the wrong page cannot match.
        const std::vector<u16> items = pagePattern(p, seed++);
        dev.commandCycle(0x80);
        address(block, page);
        for (u16 v : items)
            dev.dataWrite(v);
        dev.commandCycle(0x10);
        waitReady(0xE0);  // ready, not protected, passed

        // The 0x00 command also takes the device out of status output; without it the reads below
        // would return status instead of page data.
        dev.commandCycle(0x00);
        address(block, page);
        if (c.twoCycleRead)
            dev.commandCycle(0x30);
        cpu::advance_ns(c.timing.tR);
        std::vector<u16> read(items.size());
        for (u16& v : read)
            v = static_cast<u16>(dev.dataRead() & ~high);
        EXPECT_EQ(read, items);
        // Looks into the stored page directly. Wrong row cycles would hit the same wrong page in
        // both program and read, and only this check would show it.
        EXPECT_EQ(dev.readPage(block, page), items);
    }
    EXPECT_EQ(dev.storedPages(), 2u);
    EXPECT_EQ(dev.stats().protocolErrors + dev.stats().addressErrors, 0u);
}

// Four sockets of the preset's device, with the page going through data RAM 1 and the address
// RAM as the accelerated controller's driver puts it there: program with read-back, then compare.
class SimDevicePresetMachine : public SimFixture, public testing::WithParamInterface<std::string> {
protected:
    // Gives the fixture a programmer with the preset's device in its sockets; fields not set here
    // keep the defaults of ProgrammerConfig.
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF111;
        c.fpgaRevision = 6;
        c.device = preset(GetParam()).device;
        return c;
    }
};

TEST_P(SimDevicePresetMachine, StateMachineProgramsAndComparesAPageOnEverySocket)
{
    const DevicePreset& p = preset(GetParam());
    const sim::NandConfig& c = p.device;
    host().Supply1Set(190, 0);
    host().Supply2Set(900, 1);
    host().DriversEnable(1);
    host().PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
    host().PinLevelSet(static_cast<PIN_NAME_E>(c.dies[0].cePin), PIN_LOW, 0, 0);

    const auto at = [](u32 offset) { return sim::busmap::FPGA_BASE + offset; };
    const bool x8 = p.dataWidth() == 8;
    // The address cycles of block b page 3 on socket b - 1 ... (each socket its own block).
    const u32 cycles = c.columnCycles() + c.rowCycles();
    // One word per address cycle, with one byte for each socket and socket 0 lowest. The column
    // words stay 0. For x16 the four rows are 0xFFC3, 0xFF83, 0xFF43 and 0xFF03, so the first row
    // word is 0x034383C3.
    std::vector<u32> words(cycles, 0);
    for (u32 s = 0; s < 4; ++s) {
        const u32 row = (p.blocks() - 1 - s) * c.pagesPerBlock + 3;
        for (u32 k = 0; k < c.rowCycles(); ++k)
            words[c.columnCycles() + k] |= ((row >> (8 * k)) & 0xFF) << (8 * s);
    }
    for (u32 k = 0; k < cycles; ++k)
        bus::wr32(at(FpgaController::ADDR_RAM + 4 * k), words[k]);
    const std::vector<u16> items = pagePattern(p, 7);
    // The first item goes into the top bits of a word: x8 items 1, 2, 3, 4 make 0x01020304. Places
    // past the end of the page are filled with ones, which leave NAND cells unprogrammed.
    const u32 perWord = x8 ? 4 : 2;
    for (u32 w = 0; w * perWord < items.size(); ++w) {
        u32 v = 0;
        for (u32 i = 0; i < perWord; ++i) {
            const u32 at_i = w * perWord + i;
            const u32 item = at_i < items.size() ? items[at_i] : (x8 ? 0xFF : 0xFFFF);
            v = (v << (x8 ? 8 : 16)) | item;
        }
        bus::wr32(at(FpgaController::RAM1 + 4 * w), v);
    }
    // The cycle count shares this register with the flags and must stay below 0x10. Five cycles on
    // an x8 device with two-cycle read give 0x335.
    const u32 mode = cycles | (c.twoCycleRead ? 0x10 : 0) | 0x20 | ((x8 ? 3u : 4u) << 8);
    bus::wr32(at(FpgaController::SM_MODE), mode);
    bus::wr32(at(FpgaController::SM_COUNT), p.pageItems());
    // The control register reads 0 when the machine has finished. After a million polls the last
    // value is returned instead, so a machine that hangs fails the check rather than blocking the
    // test.
    const auto finish = [&] {
        u32 st = 0;
        for (int i = 0; i < 1000000; ++i)
            if ((st = bus::rd32(at(FpgaController::SM_CONTROL))) == 0)
                break;
        return st;
    };
    bus::wr32(at(FpgaController::SM_CONTROL), FpgaController::CTL_PROGRAM);
    EXPECT_EQ(finish(), 0u) << "program with read-back";
    // Works on the same page data and address words, which is why neither RAM is written again in
    // between.
    bus::wr32(at(FpgaController::SM_CONTROL), FpgaController::CTL_COMPARE);
    EXPECT_EQ(finish(), 0u);
    EXPECT_EQ(bus::rd32(at(FpgaController::SM_COMP_Q)), 0u);
    EXPECT_EQ(bus::rd32(at(FpgaController::SM_BIT_ERRORS)), 0u);
    for (int s = 0; s < 4; ++s) {
        // Reads each device's storage directly, so swapped address bytes between sockets would
        // show as a page in the wrong block. The count of one shows that nothing else was
        // programmed.
        EXPECT_EQ(programmer().device(s)->readPage(p.blocks() - 1 - static_cast<u32>(s), 3), items) << s;
        EXPECT_EQ(programmer().device(s)->storedPages(), 1u) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, SimDevicePreset, testing::ValuesIn(presetNames()), caseName);
INSTANTIATE_TEST_SUITE_P(Presets, SimDevicePresetMachine, testing::ValuesIn(presetNames()), caseName);

}  // namespace
