// The simulated NAND device driven cycle by cycle, with the virtual clock passing its busy times.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "sim/NandDevice.h"

namespace {

using sim::NandConfig;
using sim::NandDevice;
using Cycle = NandDevice::Cycle;
using Kind = NandDevice::CycleKind;

constexpr u16 READY = 0x00E0;       // ready (bits 6 and 5), not write protected
constexpr u16 BUSY = 0x0080;        // not write protected, busy
constexpr u16 READY_FAIL = 0x00E1;

// Repeatable test data: the same seed gives the same items, so a test can call it again for the
// expected value instead of keeping a copy. Sums are cut to 16 bits: with seed 1, item 0 is 0x7F4B
// and item 1 is 0x9E37 + 0x7F4B = 0x11D82, stored as 0x1D82.
std::vector<u16> pattern(u32 seed, size_t n, u16 mask = 0xFFFF)
{
    std::vector<u16> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<u16>(((i * 0x9E37u + seed * 0x7F4Bu) ^ (i >> 3)) & mask);
    return v;
}

// Issues the command sequences of the algorithm, with the address bytes the device's style asks.
class Driver {
public:
    // Keeps a reference, so the device must outlive the driver; NandFixture::build() replaces both
    // together.
    explicit Driver(NandDevice& dev) : m_dev(dev) {}

    void cmd(u8 c) { m_dev.commandCycle(c); }
    void addr(const std::vector<u8>& bytes)
    {
        for (u8 b : bytes)
            m_dev.addressCycle(b);
    }
    u16 read() { return m_dev.dataRead(); }
    std::vector<u16> read(size_t n)
    {
        std::vector<u16> v(n);
        for (u16& w : v)
            w = m_dev.dataRead();
        return v;
    }
    void write(const std::vector<u16>& items)
    {
        for (u16 w : items)
            m_dev.dataWrite(w);
    }

    // Pages are numbered through the whole device: with 64 pages per block, block 5 page 3 is row
    // 323 (0x143).
    u32 row(u32 block, u32 page) const { return block * m_dev.config().pagesPerBlock + page; }
    // Low byte first, as many bytes as the configuration has row cycles; row 0x143 in two cycles
    // is 0x43, 0x01. Higher bits that do not fit are dropped.
    std::vector<u8> rowBytes(u32 row) const
    {
        std::vector<u8> b;
        for (u32 k = 0; k < m_dev.config().rowCycles(); ++k)
            b.push_back(static_cast<u8>(row >> (8 * k)));
        return b;
    }
    // Column bytes come before row bytes, each low byte first. With two column and two row cycles
    // and 64 pages per block, block 5, page 3, column 1024 becomes 0x00, 0x04, 0x43, 0x01. With a
    // single column cycle the column's upper byte is not sent.
    std::vector<u8> pageAddress(u32 block, u32 page, u32 column = 0) const
    {
        std::vector<u8> b = {static_cast<u8>(column)};
        if (m_dev.config().columnCycles() == 2)
            b.push_back(static_cast<u8>(column >> 8));
        for (u8 r : rowBytes(row(block, page)))
            b.push_back(r);
        return b;
    }

    u16 status()
    {
        cmd(0x70);
        return read();
    }
    // 70h, then status reads 1 us of virtual time apart until ready; answers the polls needed
    // beyond the first, or -1 when the device stayed busy.
    int waitReady(int limit = 10000)
    {
        cmd(0x70);
        for (int i = 0; i < limit; ++i) {
            // Bit 6 is the ready bit. Within this loop time moves through the clock step below, so
            // the default limit covers 10 ms. On return the output is still status: the caller can
            // read() it once more or send 00h for data.
            if (read() & 0x40)
                return i;
            cpu::advance_ns(1000);
        }
        return -1;
    }
    void reset()
    {
        cmd(0xFF);
        waitReady();
    }
    // 00h + address + 30h, wait, 00h: data output from the column.
    void loadPage(u32 block, u32 page, u32 column = 0)
    {
        cmd(0x00);
        addr(pageAddress(block, page, column));
        cmd(0x30);
        waitReady();
        // waitReady() sent 70h, so without this 00h the next reads would give status instead of
        // page data.
        cmd(0x00);
    }
    std::vector<u16> readPage(u32 block, u32 page, u32 column = 0, size_t n = 0)
    {
        loadPage(block, page, column);
        // n = 0 asks for the rest of the page: with 36 items per page, column 32 leaves 4 items.
        return read(n ? n : m_dev.pageItems() - column);
    }
    // 80h + address + data + 10h, then the status once ready.
    u16 program(u32 block, u32 page, const std::vector<u16>& items, u32 column = 0)
    {
        cmd(0x80);
        addr(pageAddress(block, page, column));
        write(items);
        cmd(0x10);
        waitReady();
        // The 70h from waitReady() is still in force, so this is the final status. If the device
        // stayed busy, the busy status comes back rather than an error.
        return read();
    }
    // The page merely fills the low row bits, so a caller erasing a block can leave it out.
    u16 erase(u32 block, u32 page = 0)
    {
        cmd(0x60);
        addr(rowBytes(row(block, page)));
        cmd(0xD0);
        waitReady();
        return read();
    }

private:
    NandDevice& m_dev;
};

// A powered device with its CE low and WP high.
class NandFixture : public ::testing::Test {
protected:
    void SetUp() override { build(NandConfig()); }
    // Starts over with a new device: stored pages, faults, statistics and trace of the old one are
    // gone. The device comes first because the driver binds to it, and the pins are set so that
    // cycles are taken and programs allowed.
    void build(NandConfig config)
    {
        dev = std::make_unique<NandDevice>(std::move(config));
        bus = std::make_unique<Driver>(*dev);
        dev->setPowered(true);
        dev->setPin(PIN_WP, PIN_HIGH);
        dev->setPin(PIN_CE, PIN_LOW);
    }
    const sim::NandTiming& timing() const { return dev->config().timing; }
    std::vector<u16> page(u32 seed) const { return pattern(seed, dev->pageItems()); }

    std::unique_ptr<NandDevice> dev;
    std::unique_ptr<Driver> bus;
};

// A small device keeps the tables of per-block faults quick.
NandConfig smallConfig()
{
    // 16 blocks of 8 pages with 36 items each; the erase fault test below counts on page 4
    // starting a block's second half.
    NandConfig c;
    c.blocks = 16;
    c.pagesPerBlock = 8;
    c.mainItems = 32;
    c.spareItems = 4;
    return c;
}

// --- Commands, status and data paths of the x16 device ------------------------------------

using SimNandDevice = NandFixture;

TEST_F(SimNandDevice, ResetIsBusyForTrstThenReadsReadyStatus)
{
    bus->cmd(0xFF);
    EXPECT_EQ(bus->read(), BUSY);
    // The clock is virtual, so the edge can be hit exactly: 1 ns short of tRST is still busy. The
    // reads themselves take no time. FFh also selects status output, which is why no 70h is
    // needed.
    cpu::advance_ns(timing().tRST - 1);
    EXPECT_EQ(bus->read(), BUSY);
    cpu::advance_ns(1);
    EXPECT_EQ(bus->read(), READY);
    EXPECT_EQ(dev->stats().resets, 1u);
    EXPECT_EQ(dev->stats().busyNs, timing().tRST);
}

TEST_F(SimNandDevice, ResetAbortsSetUpsAndBusyAndClearsTheFailBit)
{
    // A program set-up with its data but no confirm is dropped.
    bus->cmd(0x80);
    bus->addr(bus->pageAddress(1, 0));
    bus->write({0x0000, 0x0000});
    bus->reset();
    // If the set-up had survived the reset, this confirm would program the two zero items into
    // block 1.
    bus->cmd(0x10);
    EXPECT_TRUE(dev->isErased(1));

    // A reset during an erase ends the busy after tRST instead of tBERS.
    dev->setPage(2, 0, {0x1234});
    bus->cmd(0x60);
    bus->addr(bus->rowBytes(bus->row(2, 0)));
    bus->cmd(0xD0);
    bus->cmd(0xFF);
    // FFh is taken even while busy and replaces the remaining erase time; with tBERS still running
    // this step would leave the device busy.
    cpu::advance_ns(timing().tRST);
    EXPECT_EQ(bus->read(), READY);

    dev->setPin(PIN_WP, PIN_LOW);
    EXPECT_EQ(bus->erase(3) & 0x01, 0x01);
    bus->reset();
    EXPECT_EQ(bus->status() & 0x01, 0x00);
}

TEST_F(SimNandDevice, IdReadGivesMakerThenDeviceCodeWithTheUpperByteZero)
{
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_EQ(bus->read(4), (std::vector<u16>{0x0098, 0x00B1, 0x0000, 0x0000}));

    NandConfig c;
    // Extra bytes follow the two codes, and reads past the last one give 0, not the 0xFFFF of an
    // unknown ID address.
    c.extraIdBytes = {0x80, 0x15};
    build(c);
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_EQ(bus->read(5), (std::vector<u16>{0x0098, 0x00B1, 0x0080, 0x0015, 0x0000}));

    // Another ID address has no codes to give.
    bus->cmd(0x90);
    bus->addr({0x20});
    EXPECT_EQ(bus->read(), 0xFFFF);
}

TEST_F(SimNandDevice, ProgramsAndReadsBackAFullPage)
{
    const std::vector<u16> data = page(1);
    EXPECT_EQ(bus->program(5, 3, data), READY);
    // Direct access checks the cells without the bus, so a matching error in the program and read
    // paths cannot hide.
    EXPECT_EQ(dev->readPage(5, 3), data);
    EXPECT_EQ(dev->programCount(5, 3), 1u);

    EXPECT_EQ(bus->readPage(5, 3), data);
    EXPECT_EQ(bus->read(), 0xFFFF) << "past the page end";

    // Column 1024 is spare item 0.
    const std::vector<u16> spare(data.begin() + 1024, data.end());
    EXPECT_EQ(bus->readPage(5, 3, 1024), spare);
    EXPECT_EQ(bus->read(), 0xFFFF);
    EXPECT_TRUE(dev->isErased(4)) << "neighbouring pages and blocks untouched";
    EXPECT_EQ(dev->readPage(5, 2), std::vector<u16>(dev->pageItems(), 0xFFFF));
}

TEST_F(SimNandDevice, ProgramFromASpareColumnLeavesTheMainAreaErased)
{
    EXPECT_EQ(bus->program(6, 0, {0x0001, 0x0002}, 1024), READY);
    std::vector<u16> expected(dev->pageItems(), 0xFFFF);
    expected[1024] = 0x0001;
    expected[1025] = 0x0002;
    EXPECT_EQ(dev->readPage(6, 0), expected);

    // Items written past the page end are dropped.
    EXPECT_EQ(bus->program(6, 1, {0x1111, 0x2222, 0x3333}, dev->pageItems() - 1), READY);
    EXPECT_EQ(dev->readPage(6, 1).back(), 0x1111);
}

TEST_F(SimNandDevice, ProgramOnlyClearsBits)
{
    const std::vector<u16> first = page(2);
    const std::vector<u16> second = page(3);
    dev->setPage(7, 4, first);
    EXPECT_EQ(bus->program(7, 4, second), READY);
    std::vector<u16> expected(first.size());
    // A program can turn ones into zeros but not back, so the result is old AND new; 0x0F0F
    // programmed with 0x00FF leaves 0x000F.
    for (size_t i = 0; i < first.size(); ++i)
        expected[i] = first[i] & second[i];
    EXPECT_EQ(dev->readPage(7, 4), expected);

    EXPECT_EQ(bus->program(7, 4, std::vector<u16>(dev->pageItems(), 0xFFFF)), READY);
    EXPECT_EQ(dev->readPage(7, 4), expected) << "a 1 never returns without an erase";
    // setPage() does not count as a program, so the total comes from the two bus programs, the
    // all-ones one included.
    EXPECT_EQ(dev->programCount(7, 4), 2u);
}

TEST_F(SimNandDevice, EraseSetsTheWholeBlockToOnesAfterTbers)
{
    EXPECT_EQ(bus->program(9, 0, page(0)), READY);
    for (u32 p : {31u, 63u})
        dev->setPage(9, p, page(p));
    dev->setPage(10, 0, page(4));

    bus->cmd(0x60);
    bus->addr(bus->rowBytes(bus->row(9, 17)));  // the page bits of the row do not matter
    bus->cmd(0xD0);
    EXPECT_EQ(bus->status(), BUSY);
    cpu::advance_ns(timing().tBERS - 1);
    EXPECT_EQ(bus->read(), BUSY);
    cpu::advance_ns(1);
    EXPECT_EQ(bus->read(), READY);

    EXPECT_TRUE(dev->isErased(9));
    EXPECT_EQ(dev->readPage(10, 0), page(4));
    EXPECT_EQ(dev->eraseCount(9), 1u);
    EXPECT_EQ(dev->programCount(9, 0), 0u);
}

TEST_F(SimNandDevice, StorageHoldsOnlyTheBlocksWithDataAndAnEraseGivesItBack)
{
    EXPECT_EQ(dev->storedBlocks(), 0u) << "a new device holds nothing";
    EXPECT_EQ(bus->readPage(1000, 5), std::vector<u16>(dev->pageItems(), 0xFFFF));
    EXPECT_EQ(bus->erase(1001), READY);
    EXPECT_EQ(dev->storedBlocks(), 0u) << "reads and erases of erased blocks store nothing";

    EXPECT_EQ(bus->program(9, 3, page(1)), READY);
    EXPECT_EQ(bus->program(9, 4, std::vector<u16>(dev->pageItems(), 0xFFFF)), READY);
    dev->setPage(9, 63, page(2));
    dev->writePage(12, 0, page(3));
    EXPECT_EQ(dev->storedBlocks(), 2u);
    EXPECT_EQ(dev->storedPages(), 4u) << "a programmed page is held even when it reads all ones";
    EXPECT_EQ(dev->readPage(9, 3), page(1));
    EXPECT_EQ(dev->readPage(9, 5), std::vector<u16>(dev->pageItems(), 0xFFFF));

    EXPECT_EQ(bus->erase(9), READY);
    EXPECT_EQ(dev->storedBlocks(), 1u);
    EXPECT_EQ(dev->storedPages(), 1u);
    EXPECT_EQ(dev->programCount(9, 3), 0u);
    EXPECT_EQ(bus->program(9, 3, page(4)), READY);
    EXPECT_EQ(dev->readPage(9, 3), page(4)) << "a page stored again starts erased";
    EXPECT_EQ(dev->programCount(9, 3), 1u);

    // A failing erase keeps the second half and the cell it leaves programmed.
    dev->setPage(9, 40, page(5));
    dev->failErase(9);
    // Before this erase block 9 holds pages 3 and 40. Page 3 lies in the half that does get erased
    // and is given back, page 40 stays, and page 32, first of the second half, is newly held for
    // the cell left at zero.
    EXPECT_EQ(bus->erase(9) & 0x01, 0x01);
    EXPECT_EQ(dev->storedPages(), 3u) << "pages 32 and 40 of block 9, page 0 of block 12";
    dev->clearFaults();
    dev->eraseBlock(9);
    dev->eraseBlock(12);
    EXPECT_EQ(dev->storedBlocks(), 0u);
    EXPECT_EQ(dev->storedPages(), 0u);
}

TEST_F(SimNandDevice, StatusShowsReadyWriteProtectAndFail)
{
    bus->cmd(0x80);
    bus->addr(bus->pageAddress(1, 1));
    bus->write({0x0000});
    bus->cmd(0x10);
    EXPECT_EQ(bus->status(), BUSY) << "busy while tPROG runs";
    cpu::advance_ns(timing().tPROG);
    EXPECT_EQ(bus->read(), READY);
    EXPECT_EQ(bus->read(), READY) << "status on every read cycle";

    // WP low: bit 7 reads 0 and program and erase are refused with the fail bit.
    dev->setPin(PIN_WP, PIN_LOW);
    // 0x0060 is ready without bit 7; a refused operation adds bit 0 and gives 0x0061. The block's
    // data stays as it was, including the page programmed above.
    EXPECT_EQ(bus->status(), 0x0060);
    EXPECT_EQ(bus->program(1, 2, {0x0000}), 0x0061);
    EXPECT_EQ(dev->readPage(1, 2)[0], 0xFFFF);
    EXPECT_EQ(bus->erase(1), 0x0061);
    EXPECT_EQ(dev->readPage(1, 1)[0], 0x0000);
    EXPECT_EQ(dev->stats().protectRefusals, 2u);

    // The next successful operation clears the fail bit.
    dev->setPin(PIN_WP, PIN_HIGH);
    // Raising WP does not clear a past failure: bit 7 is back, but bit 0 stays until an operation
    // succeeds.
    EXPECT_EQ(bus->status(), 0x00E1);
    EXPECT_EQ(bus->erase(1), READY);
}

TEST_F(SimNandDevice, ReadModeReturnResumesAtTheCurrentColumn)
{
    const std::vector<u16> data = page(5);
    dev->setPage(2, 1, data);
    bus->cmd(0x00);
    bus->addr(bus->pageAddress(2, 1, 3));
    bus->cmd(0x30);
    // This read during the load gives ones and uses up no column, since output later begins at
    // item 3.
    EXPECT_EQ(bus->read(), 0xFFFF) << "no data before the status polls end";
    EXPECT_GT(bus->waitReady(), 0);
    bus->cmd(0x00);
    EXPECT_EQ(bus->read(4), std::vector<u16>(data.begin() + 3, data.begin() + 7));

    EXPECT_EQ(bus->status(), READY);
    // Status reads in between do not move the column: items 3 to 6 were read before them, so 7 and
    // 8 come next.
    bus->cmd(0x00);
    EXPECT_EQ(bus->read(2), std::vector<u16>(data.begin() + 7, data.begin() + 9));

    // The re-sent 00h 30h pair loads nothing: no busy, output goes on.
    bus->cmd(0x00);
    // With 00h just sent, 30h without address bytes is accepted and leaves the page register
    // alone; 30h on its own counts as a protocol error, as the table of malformed sequences shows.
    bus->cmd(0x30);
    EXPECT_EQ(bus->read(), data[9]);
    EXPECT_EQ(dev->stats().pageReads, 1u);
    EXPECT_EQ(dev->stats().protocolErrors, 0u);
}

// A block read-out gives what the same read cycles one by one give, past the page end too, and
// is offered only while the page register is being read out untraced.
TEST_F(SimNandDevice, BlockReadOutMatchesCycleByCycleReads)
{
    const std::vector<u16> data = page(7);
    dev->setPage(4, 2, data);
    // Five items before the page end, so the three lengths cover a block that stays inside the
    // page, one that ends with it, and one that runs four items past it.
    const u32 column = static_cast<u32>(data.size()) - 5;
    for (const u32 n : {3u, 5u, 9u}) {
        SCOPED_TRACE(n);
        bus->loadPage(4, 2, column);
        const std::vector<u16> oneByOne = bus->read(n + 1);
        bus->loadPage(4, 2, column);
        // A block of n has to count as n output cycles, so the statistics do not show which way
        // was used.
        const u64 out = dev->stats().dataOut;
        ASSERT_TRUE(dev->blockReadable());
        std::vector<u16> block(n);
        dev->dataReadBlock(block.data(), n);
        block.push_back(bus->read());  // the next cycle goes on from where the block ended
        EXPECT_EQ(block, oneByOne);
        EXPECT_EQ(dev->stats().dataOut, out + n + 1);
    }

    bus->cmd(0x00);
    bus->addr(bus->pageAddress(4, 2));
    bus->cmd(0x30);
    EXPECT_FALSE(dev->blockReadable()) << "busy loading";
    bus->waitReady();
    EXPECT_FALSE(dev->blockReadable()) << "status output";
    bus->cmd(0x00);
    EXPECT_TRUE(dev->blockReadable());
    dev->setTrace(true);
    EXPECT_FALSE(dev->blockReadable()) << "every cycle is traced";
    std::vector<u16> first(2);
    // blockReadable() answers false while tracing, but a call still works and logs one entry per
    // item.
    dev->dataReadBlock(first.data(), 2);
    EXPECT_EQ(first, std::vector<u16>(data.begin(), data.begin() + 2));
    EXPECT_EQ(dev->traceLog().size(), 2u);
}

TEST_F(SimNandDevice, ReadSetUpWithoutConfirmIsAbandonedQuietly)
{
    const std::vector<u16> a = page(6);
    dev->setPage(2, 1, a);
    dev->setPage(3, 0, page(7));
    bus->loadPage(2, 1);
    EXPECT_EQ(bus->read(2), std::vector<u16>(a.begin(), a.begin() + 2));

    // What a die reset sends: 00h + address, status polls, 00h, with no 30h.
    bus->cmd(0x00);
    bus->addr(bus->pageAddress(3, 0));
    EXPECT_EQ(bus->status(), READY) << "nothing started";
    bus->cmd(0x00);
    // Two items were read before the abandoned set-up, so output goes on with item 2 of block 2,
    // page 1. The new address takes effect with the confirm, which did not come.
    EXPECT_EQ(bus->read(), a[2]) << "the page register and column are the old ones";
    EXPECT_EQ(dev->stats().pageReads, 1u);
    EXPECT_EQ(dev->stats().protocolErrors, 0u);
}

TEST_F(SimNandDevice, WhileBusyOnlyStatusAndResetAreTaken)
{
    dev->setPage(4, 0, page(8));
    bus->cmd(0x60);
    bus->addr(bus->rowBytes(bus->row(4, 0)));
    bus->cmd(0xD0);
    bus->cmd(0x00);
    bus->addr(bus->pageAddress(5, 0));
    bus->cmd(0x30);
    bus->cmd(0x90);
    bus->write({0x0000});
    // Eight cycles dropped: 00h, four address bytes, 30h, 90h and one data item.
    EXPECT_EQ(dev->stats().ignoredWhileBusy, 8u);
    EXPECT_EQ(dev->stats().pageReads, 0u);
    EXPECT_EQ(bus->status(), BUSY);
    EXPECT_GT(bus->waitReady(100000), 0);
    EXPECT_TRUE(dev->isErased(4));
}

TEST_F(SimNandDevice, MalformedSequencesAreCountedAndLeaveTheDeviceUsable)
{
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
    };
    // Each sequence must raise exactly one error. The small device wants two column and two row
    // bytes, so two address bytes are short for a read and one is short for an erase.
    const std::vector<Case> cases = {
        {"read confirm alone", {{Kind::Command, 0x30}}},
        {"program confirm alone", {{Kind::Command, 0x10}}},
        {"erase confirm alone", {{Kind::Command, 0xD0}}},
        {"unknown command", {{Kind::Command, 0x55}}},
        {"read with a short address",
         {{Kind::Command, 0x00}, {Kind::Address, 0}, {Kind::Address, 0}, {Kind::Command, 0x30}}},
        {"erase with a short address", {{Kind::Command, 0x60}, {Kind::Address, 1}, {Kind::Command, 0xD0}}},
        {"program confirm before the address is complete",
         {{Kind::Command, 0x80}, {Kind::Address, 0}, {Kind::Command, 0x10}}},
        {"second ID address", {{Kind::Command, 0x90}, {Kind::Address, 0}, {Kind::Address, 0}}},
        {"address without a set-up", {{Kind::Command, 0x70}, {Kind::Address, 0}}},
        {"data without a program set-up", {{Kind::Command, 0x70}, {Kind::DataIn, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case keeps the error count at 1 and lets no leftover set-up reach the
        // next case.
        build(smallConfig());
        for (const Cycle& cy : c.cycles) {
            if (cy.kind == Kind::Command)
                dev->commandCycle(cy.value);
            else if (cy.kind == Kind::Address)
                dev->addressCycle(cy.value);
            else
                dev->dataWrite(cy.value);
        }
        EXPECT_EQ(dev->stats().protocolErrors, 1u);
        EXPECT_EQ(dev->stats().pageReads + dev->stats().programs + dev->stats().erases, 0u);
        EXPECT_TRUE(dev->isErased(0));
        EXPECT_EQ(bus->program(0, 1, {0x0042}), READY);
        EXPECT_EQ(bus->readPage(0, 1, 0, 1)[0], 0x0042);
    }
}

TEST_F(SimNandDevice, FactoryMarkReadsThroughProgramAndErase)
{
    dev->setFactoryBad(7, 0x0000, {0, 1});
    // Arguments are block, mark value, pages that carry it and the spare item, 0 if left out.
    // Spare item 5 is column 1024 + 5 = 1029; here page 1 carries the mark and page 0 does not.
    dev->setFactoryBad(8, 0x00F0, {1}, 5);
    EXPECT_EQ(bus->readPage(7, 0, 1024, 2), (std::vector<u16>{0x0000, 0xFFFF}));
    EXPECT_EQ(bus->readPage(7, 1, 1024, 1)[0], 0x0000);
    EXPECT_EQ(bus->readPage(7, 2, 1024, 1)[0], 0xFFFF);
    EXPECT_EQ(bus->readPage(8, 1, 1029, 1)[0], 0x00F0);
    EXPECT_EQ(bus->readPage(8, 0, 1029, 1)[0], 0xFFFF);

    EXPECT_EQ(bus->program(7, 0, std::vector<u16>(dev->pageItems(), 0x0FFF)), READY);
    EXPECT_EQ(dev->readPage(7, 0)[0], 0x0FFF);
    EXPECT_EQ(dev->readPage(7, 0)[1024], 0x0000);
    EXPECT_EQ(bus->program(8, 1, {0x000F}, 1029), READY);
    EXPECT_EQ(dev->readPage(8, 1)[1029], 0x0000) << "stored AND mark";

    EXPECT_EQ(bus->erase(7), READY);
    EXPECT_EQ(bus->readPage(7, 0, 1024, 1)[0], 0x0000);
    EXPECT_EQ(bus->readPage(7, 0, 0, 1)[0], 0xFFFF);
    // The cells of block 7 are erased, but the mark still shows, so the block does not count as
    // erased; once the mark is cleared below it does, with no further erase.
    EXPECT_FALSE(dev->isErased(7));
    EXPECT_TRUE(dev->isFactoryBad(7));
    EXPECT_FALSE(dev->isFactoryBad(9));
    EXPECT_EQ(dev->factoryBadBlocks(), (std::vector<u32>{7, 8}));

    dev->clearFactoryBad(7);
    EXPECT_TRUE(dev->isErased(7));
}

TEST_F(SimNandDevice, PowerGatesEveryCycleAndPowerOnStartsIdle)
{
    dev->setPage(3, 3, page(9));
    bus->loadPage(3, 3);
    dev->setPowered(false);
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_EQ(bus->read(), 0xFFFF);
    // An undriven bus reads all ones, which has the ready bit set, so waitReady() returns at the
    // first poll and program() hands back 0xFFFF instead of a status. The same happens with CE
    // high or with the device absent.
    EXPECT_EQ(bus->program(3, 4, {0x0000}), 0xFFFF);
    EXPECT_EQ(dev->readPage(3, 4)[0], 0xFFFF);
    EXPECT_EQ(dev->stats().programs, 0u);

    // Power-on: page register erased, data output, ready; storage kept.
    dev->setPowered(true);
    // Page 3 of block 3 was loaded before the power went; the register does not keep it, the cells
    // do.
    EXPECT_EQ(bus->read(), 0xFFFF);
    EXPECT_EQ(bus->status(), READY);
    EXPECT_EQ(dev->readPage(3, 3), page(9));
    EXPECT_EQ(bus->readPage(3, 3), page(9));
}

TEST_F(SimNandDevice, ChipEnableGatesCyclesButAPulseKeepsTheSequence)
{
    dev->setPin(PIN_CE, PIN_HIGH);
    EXPECT_EQ(bus->program(2, 2, {0x0000}), 0xFFFF);
    EXPECT_EQ(dev->readPage(2, 2)[0], 0xFFFF);
    EXPECT_EQ(dev->stats().commands + dev->stats().addresses + dev->stats().dataIn, 0u);

    // CE high and low again between the command and its address.
    dev->setPin(PIN_CE, PIN_LOW);
    bus->cmd(0x80);
    // A pulse with no cycle in it must not drop the set-up: the address that follows still belongs
    // to the 80h.
    dev->setPin(PIN_CE, PIN_HIGH);
    dev->setPin(PIN_CE, PIN_LOW);
    bus->addr(bus->pageAddress(2, 2));
    bus->write({0x0001});
    bus->cmd(0x10);
    EXPECT_GE(bus->waitReady(), 0);
    EXPECT_EQ(dev->readPage(2, 2)[0], 0x0001);

    // Invalid levels and unknown pins change nothing.
    dev->setPin(PIN_CE, static_cast<PIN_LEVEL_E>(7));
    dev->setPin(PIN_A19, PIN_HIGH);
    EXPECT_TRUE(dev->selected(0));
    EXPECT_FALSE(dev->writeProtected());
}

TEST_F(SimNandDevice, NewDeviceIsUnpoweredDeselectedAndProtected)
{
    NandDevice fresh;
    EXPECT_FALSE(fresh.powered());
    EXPECT_FALSE(fresh.selected(0));
    EXPECT_TRUE(fresh.writeProtected());
    fresh.setPowered(true);
    fresh.commandCycle(0x70);
    // Power alone is not enough; CE starts high and the 70h was ignored. It has to be sent again
    // once CE is low, and the status then lacks bit 7 because WP starts low.
    EXPECT_EQ(fresh.dataRead(), 0xFFFF);
    fresh.setPin(PIN_CE, PIN_LOW);
    fresh.commandCycle(0x70);
    EXPECT_EQ(fresh.dataRead(), 0x0060);
}

TEST_F(SimNandDevice, StatisticsCountCyclesOperationsAndBusyTime)
{
    const std::vector<u16> data = page(10);
    bus->cmd(0xFF);
    // The clock is moved directly because waitReady() would add a 70h and status reads to the
    // counts checked below.
    cpu::advance_ns(timing().tRST);
    bus->cmd(0x80);
    bus->addr(bus->pageAddress(1, 0));
    bus->write(data);
    bus->cmd(0x10);
    cpu::advance_ns(timing().tPROG);
    bus->cmd(0x00);
    bus->addr(bus->pageAddress(1, 0));
    bus->cmd(0x30);
    cpu::advance_ns(timing().tR);
    bus->read(dev->pageItems());
    bus->cmd(0x60);
    bus->addr(bus->rowBytes(bus->row(1, 0)));
    bus->cmd(0xD0);
    bus->cmd(0x70);
    bus->read(3);  // status polls while the erase runs

    const sim::NandStats& s = dev->stats();
    EXPECT_EQ(s.resets, 1u);
    EXPECT_EQ(s.programs, 1u);
    EXPECT_EQ(s.pageReads, 1u);
    EXPECT_EQ(s.erases, 1u);
    // FFh, 80h, 10h, 00h, 30h, 60h, D0h and 70h make eight. The ten address bytes are four for the
    // program, four for the read and two for the erase. Status reads count as data output too,
    // hence the 3 added to the page.
    EXPECT_EQ(s.commands, 8u);
    EXPECT_EQ(s.addresses, 10u);
    EXPECT_EQ(s.dataIn, dev->pageItems());
    EXPECT_EQ(s.dataOut, dev->pageItems() + 3);
    EXPECT_EQ(s.statusReads, 3u);
    // The erase is still running here, yet its full tBERS is in the sum: busy time is booked when
    // an operation starts, not as it passes.
    EXPECT_EQ(s.busyNs, timing().tRST + timing().tPROG + timing().tR + timing().tBERS);
    dev->resetStats();
    EXPECT_EQ(dev->stats().commands, 0u);
}

TEST_F(SimNandDevice, TraceKeepsTheLastCyclesInOrder)
{
    bus->cmd(0xFF);
    cpu::advance_ns(timing().tRST);
    EXPECT_TRUE(dev->traceLog().empty()) << "off by default";

    dev->setTrace(true);
    bus->cmd(0x90);
    bus->addr({0x00});
    bus->read(2);
    dev->setPin(PIN_CE, PIN_HIGH);
    dev->dataWrite(0x1234);  // ignored cycles are recorded too
    EXPECT_EQ(dev->traceLog(), (std::vector<Cycle>{{Kind::Command, 0x90},
                                                   {Kind::Address, 0x00},
                                                   {Kind::DataOut, 0x0098},
                                                   {Kind::DataOut, 0x00B1},
                                                   {Kind::DataIn, 0x1234}}));

    NandConfig c;
    c.traceCapacity = 3;
    build(c);
    dev->setTrace(true);
    // Five cycles into a log of three: the oldest two fall out. None of them has a set-up, which
    // does not keep them from being recorded.
    for (u8 v : {1, 2, 3, 4, 5})
        dev->addressCycle(v);
    EXPECT_EQ(dev->traceLog(),
              (std::vector<Cycle>{{Kind::Address, 3}, {Kind::Address, 4}, {Kind::Address, 5}}));
    dev->clearTrace();
    EXPECT_TRUE(dev->traceLog().empty());
}

TEST_F(SimNandDevice, DirectAccessChecksItsArguments)
{
    // The default device has 1024 blocks of 64 pages, so each index here is one past the last;
    // likewise spare item 32 and bit 16 of a 16-bit item.
    EXPECT_THROW(dev->readPage(1024, 0), std::out_of_range);
    EXPECT_THROW(dev->readPage(0, 64), std::out_of_range);
    EXPECT_THROW(dev->setPage(0, 0, std::vector<u16>(dev->pageItems() + 1)), std::invalid_argument);
    EXPECT_THROW(dev->setFactoryBad(0, 0, {0}, 32), std::out_of_range);
    EXPECT_THROW(dev->addReadFlip(0, 0, 0, 16), std::out_of_range);

    dev->setPage(0, 0, {0x0000, 0x1111});
    // writePage() combines with the cells as a program does: 0x1111 AND 0x0101 is 0x0101, and
    // 0x0000 stays although ones are written. Item 3 was in neither list and reads erased.
    dev->writePage(0, 0, {0xFFFF, 0x0101, 0x2222});
    std::vector<u16> block = dev->readBlock(0);
    ASSERT_EQ(block.size(), 64u * dev->pageItems());
    EXPECT_EQ(std::vector<u16>(block.begin(), block.begin() + 4), (std::vector<u16>{0x0000, 0x0101, 0x2222, 0xFFFF}));
    EXPECT_EQ(dev->programCount(0, 0), 0u) << "direct writes are no bus programs";
    dev->eraseBlock(0);
    EXPECT_TRUE(dev->isErased(0));
    EXPECT_EQ(dev->storedPages(), 0u);
}

// --- Injected faults ------------------------------------------------------------------------

class SimNandFaults : public NandFixture {
protected:
    void SetUp() override { build(smallConfig()); }
};

TEST_F(SimNandFaults, ProgramFailReportsFailAndLeavesThePageShortOfTheData)
{
    dev->failProgram(3, 2);
    const std::vector<u16> data = page(11);
    EXPECT_EQ(bus->program(3, 2, data), READY_FAIL);
    std::vector<u16> expected = data;
    expected.back() = 0xFFFF;  // the last item the program would change keeps its old value
    EXPECT_EQ(dev->readPage(3, 2), expected);
    EXPECT_EQ(dev->faultCounts().programFails, 1u);

    // Other pages program normally and clear the fail bit.
    EXPECT_EQ(bus->program(3, 3, data), READY);
    EXPECT_EQ(dev->readPage(3, 3), data);
    // The fault stays armed: a second program of the same page fails again, making two faults in
    // all.
    EXPECT_EQ(bus->program(3, 2, data), READY_FAIL);
    EXPECT_EQ(dev->faultCount(), 2u);
}

TEST_F(SimNandFaults, FailBitShowsOnlyOnceReady)
{
    dev->failProgram(0, 0);
    bus->cmd(0x80);
    bus->addr(bus->pageAddress(0, 0));
    bus->write({0x0000});
    bus->cmd(0x10);
    EXPECT_EQ(bus->status(), BUSY);
    cpu::advance_ns(timing().tPROG);
    EXPECT_EQ(bus->read(), READY_FAIL);
}

TEST_F(SimNandFaults, EraseFailLeavesTheBlockPartlyProgrammed)
{
    for (u32 p = 0; p < 8; ++p)
        dev->setPage(5, p, page(p));
    dev->failErase(5);
    EXPECT_EQ(bus->erase(5), READY_FAIL);
    // With 8 pages the failing erase clears pages 0 to 3, zeroes item 0 of page 4 and leaves the
    // rest. It does not raise the erase count.
    for (u32 p = 0; p < 4; ++p)
        EXPECT_EQ(dev->readPage(5, p), std::vector<u16>(dev->pageItems(), 0xFFFF)) << p;
    std::vector<u16> page4 = page(4);
    page4[0] = 0x0000;
    EXPECT_EQ(dev->readPage(5, 4), page4);
    for (u32 p = 5; p < 8; ++p)
        EXPECT_EQ(dev->readPage(5, p), page(p)) << p;
    EXPECT_EQ(dev->eraseCount(5), 0u);
    EXPECT_EQ(dev->faultCounts().eraseFails, 1u);

    // Even an erased block does not come out blank.
    dev->failErase(6);
    EXPECT_EQ(bus->erase(6), READY_FAIL);
    EXPECT_FALSE(dev->isErased(6));
}

TEST_F(SimNandFaults, BlockWearsOutAfterItsErases)
{
    // The second argument is the number of erases the block still survives. The second erase
    // succeeds, and from then on programs and erases fail, one of each here; with 0 a block fails
    // from the start.
    dev->wearOut(2, 2);
    EXPECT_EQ(bus->erase(2), READY);
    EXPECT_EQ(bus->program(2, 0, {0x1234}), READY);
    EXPECT_EQ(bus->erase(2), READY);
    EXPECT_EQ(bus->program(2, 0, page(12)), READY_FAIL) << "worn out after the second erase";
    EXPECT_NE(dev->readPage(2, 0), page(12));
    EXPECT_EQ(bus->erase(2), READY_FAIL);
    EXPECT_FALSE(dev->isErased(2));
    EXPECT_EQ(dev->faultCounts().wornOutFails, 2u);
    EXPECT_EQ(bus->erase(3), READY) << "other blocks keep working";

    dev->wearOut(4, 0);
    EXPECT_EQ(bus->program(4, 0, {0x0000}), READY_FAIL);
}

TEST_F(SimNandFaults, StuckBusyNeverEndsFromTheGivenOperationOn)
{
    // One operation may still finish; later ones stay busy. Status polls are not operations, so
    // the waitReady() before the reset does not use it up.
    dev->setStuckBusy(1);
    EXPECT_GE(bus->waitReady(), 0);
    bus->cmd(0xFF);
    EXPECT_GE(bus->waitReady(), 0) << "the first operation ends";
    EXPECT_EQ(bus->program(1, 0, {0x0000}), BUSY);
    cpu::advance_ns(1'000'000'000);
    EXPECT_EQ(bus->status(), BUSY);
    EXPECT_FALSE(dev->ready());
    bus->cmd(0xFF);
    EXPECT_EQ(bus->waitReady(100), -1) << "a reset is stuck as well";
    EXPECT_EQ(dev->faultCounts().stuckBusy, 2u);

    dev->clearFaults();
    bus->reset();
    EXPECT_EQ(bus->status(), READY);
}

TEST_F(SimNandFaults, WrongIdAnswersTheGivenCodesOnEveryDie)
{
    dev->setWrongId(0x0012, 0x0034);
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_EQ(bus->read(2), (std::vector<u16>{0x0012, 0x0034}));
    EXPECT_EQ(dev->faultCounts().wrongIds, 1u);
    dev->clearFaults();
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_EQ(bus->read(2), (std::vector<u16>{0x0098, 0x00B1}));
}

TEST_F(SimNandFaults, WrongIdCanStartAfterSomeGoodReads)
{
    // The third argument is how many ID reads still give the true codes; these are not counted as
    // faults.
    dev->setWrongId(0x0012, 0x0034, 2);
    for (int k = 0; k < 2; ++k) {
        bus->cmd(0x90);
        bus->addr({0x00});
        EXPECT_EQ(bus->read(2), (std::vector<u16>{0x0098, 0x00B1})) << k;
    }
    EXPECT_EQ(dev->faultCounts().wrongIds, 0u);
    for (int k = 0; k < 2; ++k) {
        bus->cmd(0x90);
        bus->addr({0x00});
        EXPECT_EQ(bus->read(2), (std::vector<u16>{0x0012, 0x0034})) << k;
    }
    EXPECT_EQ(dev->faultCounts().wrongIds, 2u);
}

TEST_F(SimNandFaults, AbsentDeviceReadsOnesAndTakesNothing)
{
    dev->setAbsent(true);
    bus->cmd(0x90);
    bus->addr({0x00});
    EXPECT_NE(bus->read(), 0x0098) << "an ID check must fail";
    EXPECT_EQ(bus->program(1, 1, {0x0000}), 0xFFFF);
    EXPECT_EQ(dev->readPage(1, 1)[0], 0xFFFF);
    EXPECT_EQ(dev->stats().commands, 0u);
    EXPECT_GT(dev->faultCounts().absentCycles, 5u);
    dev->setAbsent(false);
    EXPECT_EQ(bus->program(1, 1, {0x0000}), READY);
}

TEST_F(SimNandFaults, ReadFlipsShowOnEveryLoadWithoutTouchingStorage)
{
    const std::vector<u16> data = page(13);
    dev->setPage(6, 3, data);
    dev->addReadFlip(6, 3, 10, 0);
    dev->addReadFlip(6, 3, 10, 15);
    dev->addReadFlip(6, 3, 33, 4);  // a spare item
    std::vector<u16> flipped = data;
    // Flips invert bits, whatever their value: 0x8001 is bits 15 and 0 of item 10, 0x0010 is bit 4
    // of item 33.
    flipped[10] ^= 0x8001;
    flipped[33] ^= 0x0010;
    EXPECT_EQ(bus->readPage(6, 3), flipped);
    EXPECT_EQ(bus->readPage(6, 3), flipped);
    EXPECT_EQ(dev->readPage(6, 3), data);
    EXPECT_EQ(bus->readPage(6, 2), std::vector<u16>(dev->pageItems(), 0xFFFF));
    // Four is two altered items on each of two bus loads; counted by bit it would be six. The
    // direct readPage() adds none.
    EXPECT_EQ(dev->faultCounts().bitFlips, 4u);
}

// --- Dies -----------------------------------------------------------------------------------

class SimNandDies : public NandFixture {
protected:
    void SetUp() override
    {
        NandConfig c = smallConfig();
        // Two dies of 8 blocks, each with its own device code and chip enable pin. With
        // die-relative blocks, a row sent on the bus counts from the selected die's first block,
        // while direct access uses device-wide numbers.
        c.dies = {{0xB1, PIN_CE, 0, 7}, {0xB6, PIN_CE_ALT, 8, 15}};
        c.dieRelativeBlocks = true;
        build(c);
        // build() leaves PIN_CE low; raising it lets each test choose its die from none selected.
        dev->setPin(PIN_CE, PIN_HIGH);
    }
    std::vector<u16> id()
    {
        bus->cmd(0x90);
        bus->addr({0x00});
        return bus->read(2);
    }
};

TEST_F(SimNandDies, EachDieAnswersItsOwnCodeUnderItsChipEnable)
{
    EXPECT_EQ(id(), (std::vector<u16>{0xFFFF, 0xFFFF})) << "no die selected";
    dev->setPin(PIN_CE_ALT, PIN_LOW);
    EXPECT_EQ(id(), (std::vector<u16>{0x0098, 0x00B6}));
    dev->setPin(PIN_CE_ALT, PIN_HIGH);
    dev->setPin(PIN_CE, PIN_LOW);
    EXPECT_EQ(id(), (std::vector<u16>{0x0098, 0x00B1}));
    // Both selected: both drive the bus and zeros win.
    dev->setPin(PIN_CE_ALT, PIN_LOW);
    // 0xB1 AND 0xB6 is 0xB0; the equal maker codes hide the clash.
    EXPECT_EQ(id(), (std::vector<u16>{0x0098, 0x00B0}));
}

TEST_F(SimNandDies, RowsCarryTheBlockWithinTheDie)
{
    dev->setPin(PIN_CE_ALT, PIN_LOW);
    EXPECT_EQ(bus->program(0, 1, {0x0123}), READY);
    EXPECT_EQ(dev->readPage(8, 1)[0], 0x0123);
    EXPECT_EQ(dev->readPage(0, 1)[0], 0xFFFF);
    dev->setPage(15, 0, {0x0000});
    // Block 7 of die 1 is 8 + 7 = 15 for the direct calls.
    EXPECT_EQ(bus->erase(7), READY);
    EXPECT_TRUE(dev->isErased(15));
    EXPECT_EQ(bus->program(8, 0, {0x0000}), READY_FAIL) << "block 8 of a die of 8 blocks";
    EXPECT_EQ(dev->stats().addressErrors, 1u);

    // Busy is per die: die 0 is ready while die 1 erases.
    bus->cmd(0x60);
    bus->addr(bus->rowBytes(0));
    bus->cmd(0xD0);
    // Moving CE to the other die does not stop the erase, and the 70h below goes to die 0 alone.
    dev->setPin(PIN_CE_ALT, PIN_HIGH);
    dev->setPin(PIN_CE, PIN_LOW);
    EXPECT_EQ(bus->status(), READY);
    EXPECT_FALSE(dev->ready(1));
}

// --- Address styles -------------------------------------------------------------------------

struct StyleCase {
    u32 style;
    u32 width;
    u32 blocks, pagesPerBlock, mainItems, spareItems;
    u32 block, page, column;
    std::vector<u8> address;  // the bytes the algorithm sends for (block, page, column)
};

using SimNandAddress = NandFixture;

TEST_F(SimNandAddress, BytesOfEachStyleDecodeToBlockPageAndColumn)
{
    const std::vector<StyleCase> cases = {
        // 1 column + 2 row cycles: row 300 × 32 + 2 = 0x2582.
        {0, 8, 512, 32, 512, 16, 300, 2, 0x45, {0x45, 0x82, 0x25}},
        // 1 column + 3 row cycles: row 3000 × 32 + 7 = 0x17707.
        {1, 8, 4096, 32, 512, 16, 3000, 7, 0x00, {0x00, 0x07, 0x77, 0x01}},
        // 2 column + 2 row cycles: column 0x0123, row 1000 × 64 + 63 = 0xFA3F.
        {2, 16, 1024, 64, 1024, 32, 1000, 63, 0x0123, {0x23, 0x01, 0x3F, 0xFA}},
        // 2 column + 3 row cycles: column 0x0410 (spare item 16), row 4000 × 64 + 9 = 0x3E809.
        {3, 16, 4096, 64, 1024, 32, 4000, 9, 0x0410, {0x10, 0x04, 0x09, 0xE8, 0x03}},
    };
    for (const StyleCase& p : cases) {
        SCOPED_TRACE("style " + std::to_string(p.style));
        NandConfig c;
        c.addressStyle = p.style;
        c.dataWidth = p.width;
        c.blocks = p.blocks;
        c.pagesPerBlock = p.pagesPerBlock;
        c.mainItems = p.mainItems;
        c.spareItems = p.spareItems;
        build(c);
        const u16 mask = p.width == 8 ? 0x00FF : 0xFFFF;
        const u16 high = p.width == 8 ? 0xFF00 : 0x0000;  // D8-D15 of an x8 device read high
        const std::vector<u16> data = {static_cast<u16>(0x1234 & mask), static_cast<u16>(0x5678 & mask)};

        bus->cmd(0x80);
        // The literal bytes are sent instead of pageAddress(), so the device's decoding is not
        // checked against the same formula in the driver.
        bus->addr(p.address);
        bus->write({0x1234, 0x5678});
        bus->cmd(0x10);
        ASSERT_GE(bus->waitReady(), 0);
        const std::vector<u16> stored = dev->readPage(p.block, p.page);
        EXPECT_EQ(std::vector<u16>(stored.begin() + p.column, stored.begin() + p.column + 2), data);
        // An item outside the two programmed ones must still be erased: item 0 normally, item 2
        // when the column is 0. Erased is 0x00FF on an x8 device, as direct access gives the
        // stored 8 bits.
        EXPECT_EQ(stored[p.column == 0 ? 2 : 0], mask);

        bus->cmd(0x00);
        bus->addr(p.address);
        bus->cmd(0x30);
        ASSERT_GE(bus->waitReady(), 0);
        bus->cmd(0x00);
        // On an x8 device 0x1234 is stored as 0x34 and read over the bus as 0xFF34.
        EXPECT_EQ(bus->read(2), (std::vector<u16>{static_cast<u16>(data[0] | high), static_cast<u16>(data[1] | high)}));

        // Erase takes the row bytes only.
        bus->cmd(0x60);
        // Skipping the column bytes leaves the row; style 1 sends 0x07, 0x77, 0x01.
        bus->addr(std::vector<u8>(p.address.begin() + c.columnCycles(), p.address.end()));
        bus->cmd(0xD0);
        ASSERT_GE(bus->waitReady(100000), 0);
        EXPECT_EQ(bus->read() & 0x01, 0);
        EXPECT_TRUE(dev->isErased(p.block));
        EXPECT_EQ(dev->stats().protocolErrors, 0u);
    }
}

// --- OTP ------------------------------------------------------------------------------------

class SimNandOtp : public NandFixture {
protected:
    static constexpr u8 E1 = 0x5A, E2 = 0xA5, E3 = 0x3C;

    void SetUp() override { build(otpConfig(0x30, 0x10)); }
    static NandConfig otpConfig(int readConfirm, int progConfirm)
    {
        NandConfig c = smallConfig();
        sim::NandOtpArea a;
        // These commands have to arrive in this order; a data read between them breaks the
        // sequence.
        a.entryCmds = {E1, E2, E3};
        // OTP pages 0 to 2 answer at the addresses of block 1, pages 2 to 4. A confirm of -1 means
        // that the operation needs none.
        a.block = 1;
        a.page = 2;
        a.pages = 3;
        a.readConfirm = readConfirm;
        a.progConfirm = progConfirm;
        c.otp = {a};
        return c;
    }
    // The algorithm's access: reset, CE low, entry commands, the operation's command, address.
    void enter(u8 op, u32 otpPage)
    {
        // The reset ends an OTP mode left from an earlier access, so the entry bytes are matched
        // from a known state. otpPage is not limited to the area: 3 reaches block 1 page 5, just
        // past it.
        bus->reset();
        for (u8 e : {E1, E2, E3})
            bus->cmd(e);
        bus->cmd(op);
        bus->addr(bus->pageAddress(1, 2 + otpPage));
    }
};

TEST_F(SimNandOtp, EntryCommandsSwitchReadAndProgramToTheOtpPages)
{
    const std::vector<u16> array = page(14);
    dev->setPage(1, 3, array);
    // Array page 3 of block 1 and OTP page 1 share an address and hold different data, so the read
    // shows which was reached.
    dev->setOtpPage(0, 0, 1, {0x0A0A, 0x0B0B});

    enter(0x00, 1);
    bus->cmd(0x30);
    // Passes the load time without a 70h, which would switch the output to status.
    cpu::advance_ns(5'000'000);
    EXPECT_EQ(bus->read(3), (std::vector<u16>{0x0A0A, 0x0B0B, 0xFFFF}));
    EXPECT_TRUE(dev->inOtpMode());

    enter(0x80, 2);
    bus->write({0x1111, 0x2222});
    bus->cmd(0x10);
    cpu::advance_ns(5'000'000);
    EXPECT_EQ(dev->readOtpPage(0, 0, 2)[1], 0x2222);
    EXPECT_EQ(dev->readPage(1, 4)[1], 0xFFFF) << "the array page stays as it was";

    // A reset leaves OTP mode: the same address reaches the array again.
    bus->reset();
    EXPECT_FALSE(dev->inOtpMode());
    EXPECT_EQ(bus->readPage(1, 3), array);
    EXPECT_EQ(dev->stats().protocolErrors, 0u);
}

TEST_F(SimNandOtp, WithoutConfirmsReadStartsAtTheAddressAndItemsProgramAsTheyArrive)
{
    build(otpConfig(-1, -1));
    dev->setOtpPage(0, 0, 0, {0x0F0F});
    enter(0x00, 0);
    cpu::advance_ns(5'000'000);
    EXPECT_EQ(bus->read(), 0x0F0F);

    enter(0x80, 0);
    bus->write({0x00FF, 0x1234});
    // No 10h and no clock step have come before this check: 0x0F0F AND 0x00FF is already stored as
    // 0x000F.
    EXPECT_EQ(dev->readOtpPage(0, 0, 0)[0], 0x000F) << "programmed item by item, AND with the old";
    EXPECT_EQ(dev->readOtpPage(0, 0, 0)[1], 0x1234);
    EXPECT_EQ(dev->stats().protocolErrors, 0u);
}

TEST_F(SimNandOtp, OtpIsNeitherErasableNorReachedOutsideItsRows)
{
    dev->setOtpPage(0, 0, 0, {0x0000});
    enter(0x80, 3);  // one page past the area
    bus->write({0x0000});
    bus->cmd(0x10);
    EXPECT_EQ(bus->status(), READY_FAIL);
    EXPECT_EQ(dev->readPage(1, 5)[0], 0xFFFF);

    // The device is still in OTP mode, so this erase aims at OTP page 0 and fails.
    bus->cmd(0x60);
    bus->addr(bus->rowBytes(bus->row(1, 2)));
    bus->cmd(0xD0);
    EXPECT_EQ(bus->status(), READY_FAIL);
    EXPECT_EQ(dev->readOtpPage(0, 0, 0)[0], 0x0000);

    // WP low refuses OTP programs as well.
    dev->setPin(PIN_WP, PIN_LOW);
    enter(0x80, 0);
    bus->write({0x0000, 0x0000});
    bus->cmd(0x10);
    EXPECT_EQ(bus->status() & 0x01, 0x01);
    EXPECT_EQ(dev->readOtpPage(0, 0, 0)[1], 0xFFFF);
}

TEST_F(SimNandOtp, AnInterruptedEntrySequenceDoesNotEnter)
{
    bus->reset();
    bus->cmd(E1);
    bus->cmd(E2);
    // This read breaks the match, so the third byte alone does not enter.
    bus->read();
    bus->cmd(E3);
    EXPECT_FALSE(dev->inOtpMode());
    bus->cmd(E1);
    bus->cmd(E1);
    bus->cmd(E2);
    bus->cmd(E3);
    EXPECT_TRUE(dev->inOtpMode()) << "a repeated first byte restarts the match";

    dev->setPowered(false);
    dev->setPowered(true);
    EXPECT_FALSE(dev->inOtpMode());
}

// --- Configuration --------------------------------------------------------------------------

TEST(SimNandConfig, BuildsFromTheDeviceRecords)
{
    DEVPARMS dev{};
    dev.MfrCode = 0x5E;
    dev.DevCode = 0x7C;
    dev.DataWidth = 8;
    // No flag set: reads start without a confirm. The second record below sets the flag and
    // another CE pin.
    dev.AccessFlags = 0;
    StdNandParamsPins params{};
    params.NumBlocks = 2048;
    params.PagesPerBlock = 64;
    params.MainWordsPerPage = 2048;
    params.SpareWordsPerPage = 64;
    params.AleStyle = 3;
    params.PinCE = 0;

    const NandConfig c = NandConfig::fromDeviceRecords(dev, params);
    EXPECT_EQ(c.blocks, 2048u);
    EXPECT_EQ(c.pagesPerBlock, 64u);
    // 2048 main and 64 spare items. Style 3 gives two column and three row cycles; PinCE 0 selects
    // PIN_CE, and the one die spans blocks 0 to 2047.
    EXPECT_EQ(c.pageItems(), 2112u);
    EXPECT_EQ(c.dataWidth, 8u);
    EXPECT_EQ(c.columnCycles(), 2u);
    EXPECT_EQ(c.rowCycles(), 3u);
    EXPECT_FALSE(c.twoCycleRead);
    EXPECT_EQ(c.mfrCode, 0x5E);
    ASSERT_EQ(c.dies.size(), 1u);
    EXPECT_EQ(c.dies[0].devCode, 0x7C);
    EXPECT_EQ(c.dies[0].cePin, static_cast<u32>(PIN_CE));
    EXPECT_EQ(c.dies[0].lastBlock, 2047u);

    dev.AccessFlags = ACCESS_TWO_CYCLE_READ;
    params.PinCE = PIN_CE_ALT;
    const NandConfig d = NandConfig::fromDeviceRecords(dev, params);
    EXPECT_TRUE(d.twoCycleRead);
    EXPECT_EQ(d.dies[0].cePin, static_cast<u32>(PIN_CE_ALT));
}

TEST(SimNandConfig, OneCycleReadStartsWithTheLastAddressByte)
{
    NandConfig c = smallConfig();
    c.twoCycleRead = false;
    NandDevice dev(c);
    dev.setPowered(true);
    dev.setPin(PIN_CE, PIN_LOW);
    dev.setPage(2, 1, {0x4321});
    Driver bus(dev);
    bus.cmd(0x00);
    // No 30h follows: the fourth address byte itself starts the load.
    bus.addr(bus.pageAddress(2, 1));
    EXPECT_EQ(bus.status() & 0x40, 0) << "busy with tR";
    EXPECT_GE(bus.waitReady(), 0);
    bus.cmd(0x00);
    EXPECT_EQ(bus.read(), 0x4321);
}

// A small-page device (one column cycle, one-cycle read) reaches its spare area with 50h: the
// column counts from the first spare item, as the algorithm's mark scan reads it.
TEST(SimNandConfig, ReadSpareCommandOfAOneCycleReadDeviceStartsInTheSpareArea)
{
    NandConfig c = smallConfig();  // 32 + 4 items
    c.twoCycleRead = false;
    c.dataWidth = 8;
    c.addressStyle = 1;  // 1 column + 3 row cycles
    NandDevice dev(c);
    dev.setPowered(true);
    dev.setPin(PIN_CE, PIN_LOW);
    std::vector<u16> items(36, 0xFF);
    items[5] = 0x05;
    items[32] = 0x20;
    items[33] = 0x21;
    items[35] = 0x23;
    dev.setPage(3, 2, items);
    Driver bus(dev);

    bus.cmd(0x50);
    bus.addr(bus.pageAddress(3, 2, 1));  // spare item 1
    EXPECT_GE(bus.waitReady(), 0) << "the load starts with the last address cycle";
    bus.cmd(0x50);  // back to data output at the column, as 00h does
    // Column 1 counts from item 32, so items 33, 34 and 35 come out; the x8 device reads 0x21 as
    // 0xFF21.
    EXPECT_EQ(bus.read(3), (std::vector<u16>{0xFF21, 0xFFFF, 0xFF23}));
    EXPECT_EQ(bus.read(), 0xFFFF) << "past the page end";
    bus.cmd(0x00);
    bus.addr(bus.pageAddress(3, 2, 5));
    EXPECT_GE(bus.waitReady(), 0);
    bus.cmd(0x00);
    EXPECT_EQ(bus.read(), 0xFF05) << "00h reads from the main area again";
    EXPECT_EQ(dev.stats().protocolErrors, 0u);

    // A device with a read confirm knows no 50h.
    c.twoCycleRead = true;
    NandDevice large(c);
    large.setPowered(true);
    large.setPin(PIN_CE, PIN_LOW);
    large.commandCycle(0x50);
    EXPECT_EQ(large.stats().protocolErrors, 1u);
}

TEST(SimNandConfig, RejectsConfigurationsItCannotModel)
{
    // Each entry starts from a configuration that works and changes one property, so the exception
    // can be put down to that property. The small device ends at block 15, so a die up to 16 lies
    // outside; in the overlap case both dies claim block 8.
    const auto with = [](auto change) {
        NandConfig c = smallConfig();
        change(c);
        return c;
    };
    const std::vector<std::pair<const char*, NandConfig>> bad = {
        {"width", with([](NandConfig& c) { c.dataWidth = 32; })},
        {"style", with([](NandConfig& c) { c.addressStyle = 8; })},
        {"no blocks", with([](NandConfig& c) { c.blocks = 0; })},
        {"rows beyond two row cycles", with([](NandConfig& c) {
             // 2048 × 64 is 131072 rows, more than the 65536 that 16 row bits can address.
             c.blocks = 2048;
             c.pagesPerBlock = 64;
         })},
        {"die outside", with([](NandConfig& c) { c.dies = {{0xB1, PIN_CE, 0, 16}}; })},
        {"dies overlap", with([](NandConfig& c) { c.dies = {{0xB1, PIN_CE, 0, 8}, {0xB2, PIN_CE_ALT, 8, 15}}; })},
        {"OTP without entry", with([](NandConfig& c) { c.otp = {sim::NandOtpArea()}; })},
    };
    for (const auto& [what, config] : bad)
        EXPECT_THROW(NandDevice{config}, std::invalid_argument) << what;
}

}  // namespace
