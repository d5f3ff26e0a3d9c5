// The device options of the device record (resets around identification, reads, erases and
// verified blocks, the status command at every poll, interrupts off around the verify's read
// set-up, the erase through the scheme, the forced CPU-driven mode), each on 16- and 8-bit
// devices and on every controller: a whole job with a pre-programmed block, whose results and
// device contents are checked against where the image belongs.
#include <string>
#include <tuple>
#include <vector>

#include "RunFixture.h"
#include "platform/bus.h"
#include "platform/cpu.h"

namespace {

using runtest::Controller;
using runtest::kControllers;

// 8 blocks of 4 pages; Skip Bad Blocks programs 6. Image block 5 is the scheme's pre-program
// entry, written to device block 7 of every socket; the pass programs image blocks 0-4.
constexpr u32 kImageBlocks = 6;
constexpr u32 kPreProgImageBlock = 5;
constexpr u32 kPreProgDeviceBlock = 7;
// Never programmed on any socket (image block 5 goes elsewhere): it holds old data before the
// job, which only an erase removes.
constexpr u32 kOldDataBlock = 6;
constexpr u32 kOldDataPage = 2;
constexpr u32 kIdPasses = 256;

struct OptionCase {
    const char* name;
    u32 resetFlags;
    u32 algFlags;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

using Param = std::tuple<Controller, u16, OptionCase>;

class NandDeviceOptions : public NandRunFixture, public testing::WithParamInterface<Param> {
protected:
    Controller controller() const override { return std::get<0>(GetParam()); }
    u16 width() const { return std::get<1>(GetParam()); }
    const OptionCase& option() const { return std::get<2>(GetParam()); }
    bool x8() const { return width() == 8; }
    bool resetFlag(u32 bit) const { return (option().resetFlags & bit) != 0; }
    bool algFlag(u32 bit) const { return (option().algFlags & bit) != 0; }
    // The passes the processor drives itself: the standard controller, or the option.
    bool cpuForms() const { return !accelerated() || algFlag(ALGF_FORCE_CPU_MODE); }

    void configure() override
    {
        if (x8()) {
            parms.DataWidth = 8;
            params.MainWordsPerPage = 512;
            params.SpareWordsPerPage = 16;
            parms.DevSizeWords = 8 * 4 * 528;
        }
        parms.ResetFlags = option().resetFlags;
        parms.AlgFlags = option().algFlags;
    }

    // Image page (blk, page) as the device holds it: 16-bit items from big-endian byte pairs, or
    // one byte an item.
    std::vector<u16> expectedItems(u32 blk, u32 page)
    {
        if (!x8())
            return imageItems(blk, page);
        const u8* p = host().image().data() + (static_cast<size_t>(blk) * params.PagesPerBlock + page) * pageBytes();
        return std::vector<u16>(p, p + pageBytes());
    }
    std::vector<u16> oldData() const
    {
        return std::vector<u16>(params.MainWordsPerPage + params.SpareWordsPerPage, x8() ? 0x34 : 0x1234);
    }
    // Reads image blocks 0 .. blocks - 1 from socket s alone (the single-socket port set to it).
    std::vector<u8> readFromSocket(int s, u32 blocks)
    {
        bus::wr16(sim::busmap::reg(5), static_cast<u16>(bus::rd16(sim::busmap::reg(5)) | 0x0200));
        bus::wr16(sim::busmap::reg(6), static_cast<u16>((bus::rd16(sim::busmap::reg(6)) & ~0x0300) | (s << 8)));
        std::vector<u8> buf;
        EXPECT_EQ(read(readWindow(buf, 0, blocks)), 0) << s;
        return buf;
    }
    u64 resets() { return device(0)->stats().resets; }
};

TEST_P(NandDeviceOptions, AJobHoldsTheImageWhereItBelongs)
{
    useScriptedScheme();
    ScriptedScheme::Script& sc = ScriptedScheme::script();
    sc.preProg = 1;
    sc.preProgList = {kPreProgImageBlock};
    sc.preProgDev = {{{kPreProgDeviceBlock, kPreProgDeviceBlock, kPreProgDeviceBlock, kPreProgDeviceBlock}}};
    device(1)->setFactoryBad(2);
    device(3)->setFactoryBad(4);
    for (int s = 0; s < 4; ++s)
        device(s)->setPage(kOldDataBlock, kOldDataPage, oldData());
    device(1)->setPage(2, kOldDataPage, oldData());
    setImage(kImageBlocks);

    // Where Skip Bad Blocks puts image block k on each socket: its k-th good block.
    std::vector<u32> good[4];
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < 8; ++b)
            if (!((s == 1 && b == 2) || (s == 3 && b == 4)))
                good[s].push_back(b);

    u64 at = resets();
    const sim::NandStats before = device(0)->stats();
    poweredUp();
    const u64 powerUpResets = resets() - at;
    const u64 powerUpCommands = device(0)->stats().commands - before.commands;
    const u64 powerUpStatusReads = device(0)->stats().statusReads - before.statusReads;

    at = resets();
    const u64 erasesBefore = device(0)->stats().erases;
    ASSERT_EQ(erase(), 0);
    const u64 eraseResets = resets() - at;
    const u64 erased = device(0)->stats().erases - erasesBefore;
    ASSERT_EQ(blankCheck(), 0);

    at = resets();
    ASSERT_EQ(program(window(0, kImageBlocks)), 0);
    const u64 programResets = resets() - at;

    at = resets();
    const u64 irqOff = cpu::irq_disable_count();
    ASSERT_EQ(verify(window(0, kImageBlocks)), 0);
    const u64 verifyResets = resets() - at;
    const u64 verifyIrqOff = cpu::irq_disable_count() - irqOff;

    at = resets();
    const std::vector<u8> image(host().image().begin(), host().image().begin() + kPreProgImageBlock * blockBytes());
    for (int s : {0, 3})
        EXPECT_EQ(readFromSocket(s, kPreProgImageBlock), image) << "socket " << s;
    const u64 readResets = resets() - at;

    ASSERT_TRUE(host().call([&] { alg->PowerDown(); }).ok);
    EXPECT_TRUE(host().failReports().empty());
    for (const std::string& line : host().eventLog())
        EXPECT_NE(line.rfind("Inconsistent Bad Block Info", 0), 0u) << line;
    EXPECT_EQ(cpu::irq_depth(), 0);

    const u32 pages = params.PagesPerBlock;
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        for (u32 k = 0; k < kPreProgImageBlock; ++k)
            for (u32 p = 0; p < pages; ++p)
                ASSERT_EQ(device(s)->readPage(good[s][k], p), expectedItems(k, p)) << "image block " << k << " page " << p;
        for (u32 p = 0; p < pages; ++p) {
            ASSERT_EQ(device(s)->readPage(kPreProgDeviceBlock, p), expectedItems(kPreProgImageBlock, p)) << p;
            EXPECT_EQ(device(s)->programCount(kOldDataBlock, p), 0u) << p;
        }
        // The whole-device erase takes every good block; the scheme's erase only the blocks it
        // maps the image to, which reach block 6 on the sockets with a bad block before it.
        const bool mapped = std::find(good[s].begin(), good[s].begin() + kImageBlocks, kOldDataBlock) !=
                            good[s].begin() + kImageBlocks;
        if (!algFlag(ALGF_ERASE_BY_SCHEME) || mapped)
            EXPECT_TRUE(device(s)->isErased(kOldDataBlock));
        else
            EXPECT_EQ(device(s)->readPage(kOldDataBlock, kOldDataPage), oldData());
        for (u32 b : device(s)->factoryBadBlocks()) {
            EXPECT_EQ(device(s)->eraseCount(b), 0u) << b;
            for (u32 p = 0; p < pages; ++p)
                EXPECT_EQ(device(s)->programCount(b, p), 0u) << b << " " << p;
        }
    }
    EXPECT_EQ(device(1)->readPage(2, kOldDataPage), oldData());

    // Each option took effect (socket 0, one die). A die reset ends with a read of page 0,
    // which the reset before every read precedes with a reset of its own.
    const u64 perReset = resetFlag(RESET_BEFORE_READ) ? 2 : 1;
    EXPECT_EQ(powerUpResets >= kIdPasses, resetFlag(RESET_AFTER_IDCHECK)) << powerUpResets;
    // With the status command at every poll each status read of a wait follows a 70h; without
    // it one 70h serves all polls of a wait, and the waits of power-up take several.
    EXPECT_EQ(powerUpCommands >= powerUpStatusReads, algFlag(ALGF_STATUS_BEFORE_POLL))
        << powerUpCommands << " commands, " << powerUpStatusReads << " status reads";
    EXPECT_EQ(erased, algFlag(ALGF_ERASE_BY_SCHEME) ? kImageBlocks : 8u);
    EXPECT_EQ(eraseResets, (resetFlag(RESET_ERASE_ONCE) ? 1 : erased) * perReset);
    // The pre-program step and the CPU-driven pass program 4 + 20 pages; without a reset before
    // each the program call resets far fewer times.
    EXPECT_EQ(programResets >= 24, resetFlag(RESET_BEFORE_PROGRAM) && cpuForms()) << programResets;
    // The CPU-driven verify reads 20 pages and resets after each of 5 blocks and at the end of
    // the pass and of the call; the state machine's resets at the start and end of its pass and
    // at the end of the call.
    const u64 verifyReads = resetFlag(RESET_BEFORE_READ) ? 20 : 0;
    const u64 blockResets = resetFlag(RESET_AFTER_VERIFY_BLOCK) ? 5 : 0;
    EXPECT_EQ(verifyResets, cpuForms() ? verifyReads + (blockResets + 2) * perReset : 3 * perReset);
    // Two sockets of 20 pages each.
    EXPECT_EQ(readResets >= 40, resetFlag(RESET_BEFORE_READ)) << readResets;
    EXPECT_EQ(verifyIrqOff, algFlag(ALGF_VERIFY_SETUP_IRQ_OFF) && cpuForms() ? 20u : 0u);
    EXPECT_EQ(regs().counters().smPrograms == 0, cpuForms());
}

constexpr u32 kAllResetFlags =
    RESET_BEFORE_PROGRAM | RESET_AFTER_IDCHECK | RESET_BEFORE_READ | RESET_ERASE_ONCE | RESET_AFTER_VERIFY_BLOCK;
constexpr u32 kAllAlgFlags = ALGF_ERASE_BY_SCHEME | ALGF_STATUS_BEFORE_POLL | ALGF_VERIFY_SETUP_IRQ_OFF;

const OptionCase kOptions[] = {
    {"none", 0, 0},
    {"reset_before_program", RESET_BEFORE_PROGRAM, 0},
    {"reset_after_id_read", RESET_AFTER_IDCHECK, 0},
    {"reset_before_read", RESET_BEFORE_READ, 0},
    {"reset_once_after_erase", RESET_ERASE_ONCE, 0},
    {"reset_after_verified_block", RESET_AFTER_VERIFY_BLOCK, 0},
    {"status_command_every_poll", 0, ALGF_STATUS_BEFORE_POLL},
    {"verify_setup_interrupts_off", 0, ALGF_VERIFY_SETUP_IRQ_OFF},
    {"erase_by_scheme", 0, ALGF_ERASE_BY_SCHEME},
    {"forced_cpu", 0, ALGF_FORCE_CPU_MODE},
    {"all", kAllResetFlags, kAllAlgFlags},
    {"all_forced_cpu", kAllResetFlags, kAllAlgFlags | ALGF_FORCE_CPU_MODE},
};

INSTANTIATE_TEST_SUITE_P(Options, NandDeviceOptions,
                         testing::Combine(testing::ValuesIn(kControllers), testing::Values(u16{16}, u16{8}),
                                          testing::ValuesIn(kOptions)),
                         [](const testing::TestParamInfo<Param>& i) {
                             return std::string(std::get<0>(i.param).name) + "_x" +
                                    std::to_string(std::get<1>(i.param)) + "_" + std::get<2>(i.param).name;
                         });

}  // namespace
