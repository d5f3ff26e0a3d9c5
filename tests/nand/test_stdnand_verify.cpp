// Verify, blank check and read on four sockets, on each controller (CPU-driven passes on the
// standard one, the page state machine on the accelerated ones): the bit-error allowance in the
// gang and per-socket compares, on-chip ECC, the host's block selection and abort, the blank
// check's own request, and pages that would not fit the host's window.
#include "RunFixture.h"

namespace {

using runtest::ControllerCaseName;
using runtest::ControllerName;
using runtest::kControllers;
using runtest::OverControllers;

constexpr u32 kProgBlocks = 6;
constexpr u32 kPageItems = 1056;

class NandVerifyBase : public NandRunFixture {
protected:
    void SetUp() override
    {
        NandRunFixture::SetUp();
        setImage(kProgBlocks);
    }
    // Powered up and the image programmed on every socket.
    void programmed()
    {
        poweredUp();
        ASSERT_EQ(program(window(0, kProgBlocks)), 0);
        ASSERT_TRUE(host().failReports().empty());
    }
};

using NandVerify = OnControllers<NandVerifyBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandVerify, testing::ValuesIn(kControllers), ControllerName);

// ---------------------------------------------------------------- bit-error allowance

struct BitCase {
    const char* name;
    u32 allowed;  // "Error bits allowed in one page"; 0: absent
    u32 flips;    // single-bit flips on socket 1, block 2 page 1, items 10, 20, 30, ...
    bool perSocket;
    bool reported;
    // The state machine counts up to 15 differing bits a socket: a page with more fails on it
    // whatever the allowance (gang pages only; per-socket pages are compared by the processor).
    bool reportedOnMachine;
};

using NandVerifyBitErrors = ControllerCases<NandVerifyBase, BitCase>;

// The socket goes over its allowance at the flip after the allowed ones: that item is where
// the per-socket compare reports it, and what the processor's compares name in the event log;
// the state machine names its count of the page's differing bits.
TEST_P(NandVerifyBitErrors, WithinTheAllowancePassesBeyondItIsReportedAtThePage)
{
    const BitCase& c = testCase();
    if (c.perSocket) {
        useRunScheme();
        RunScheme::script().perSocket = true;
    }
    if (c.allowed != 0)
        host().setFeature("Error bits allowed in one page", c.allowed);
    programmed();
    for (u32 i = 0; i < c.flips; ++i)
        device(1)->addReadFlip(2, 1, 10 * (i + 1), i % 16);
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    const bool machine = accelerated() && !c.perSocket;
    const std::string counted = "Verify blk 2 page 1 - ";
    const std::string bits = " Skt3 (" + std::to_string(c.flips) + " bit-errors)";
    if (!(machine ? c.reportedOnMachine : c.reported)) {
        EXPECT_TRUE(host().failReports().empty());
        if (machine && c.allowed != 0) {
            EXPECT_TRUE(debugHas(counted + "pass" + bits));
        }
        return;
    }
    const u32 overAt = 10 * (c.allowed + 1);
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.address, 0x2001u + (c.perSocket ? overAt : 0));
    if (c.allowed != 0 && !machine) {
        const std::string line = "Dut#1 found ErrorBits#" + std::to_string(c.allowed + 1) + " till byte#" +
                                 std::to_string(overAt) + " (in one page), block=#2, " +
                                 (c.perSocket ? "page =#1\n" : "page=#1\n");
        EXPECT_EQ(host().eventLog().back(), line);
    } else if (c.allowed != 0 && c.flips <= 15) {
        EXPECT_EQ(host().eventLog().back(), counted + "fail" + bits);
    } else if (machine) {
        // Beyond what the machine counts the page fails without a count to name.
        for (const std::string& line : host().eventLog())
            EXPECT_EQ(line.find(counted), std::string::npos) << line;
    }
    EXPECT_EQ(host().activeSockets(), 0xD);
}

INSTANTIATE_TEST_SUITE_P(Allowance, NandVerifyBitErrors,
                         OverControllers<BitCase>({
                             {"none_allowed_one_flip_gang", 0, 1, false, true, true},
                             {"two_allowed_two_flips_gang", 2, 2, false, false, false},
                             {"two_allowed_three_flips_gang", 2, 3, false, true, true},
                             {"fifteen_allowed_fifteen_flips_gang", 15, 15, false, false, false},
                             {"fifteen_allowed_sixteen_flips_gang", 15, 16, false, true, true},
                             {"sixteen_allowed_sixteen_flips_gang", 16, 16, false, false, true},
                             {"sixteen_allowed_seventeen_flips_gang", 16, 17, false, true, true},
                             {"none_allowed_one_flip_per_socket", 0, 1, true, true, true},
                             {"two_allowed_two_flips_per_socket", 2, 2, true, false, false},
                             {"two_allowed_three_flips_per_socket", 2, 3, true, true, true},
                             {"sixteen_allowed_sixteen_flips_per_socket", 16, 16, true, false, false},
                             {"sixteen_allowed_seventeen_flips_per_socket", 16, 17, true, true, true},
                         }),
                         ControllerCaseName<BitCase>);

TEST_P(NandVerify, EverySocketDifferingAnswersEleven)
{
    programmed();
    for (int s = 0; s < 4; ++s)
        device(s)->addReadFlip(4, 3, 100, 0);
    EXPECT_EQ(verify(window(0, kProgBlocks)), ALG_RESULT_VERIFY_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& f : host().failReports())
        EXPECT_EQ(f.address, 0x4003u);
}

// ---------------------------------------------------------------- on-chip ECC

struct EccCase {
    const char* name;
    u32 progWords;  // 0: main and spare words
    u32 flipItem;
    bool reported;
};

using NandVerifyChipEcc = ControllerCases<NandVerifyBase, EccCase>;

// A device with its own ECC rewrites the spare area: the compare covers the main words, all of
// them, whether or not the page data hold spare words.
TEST_P(NandVerifyChipEcc, TheMainWordsAreCompared)
{
    const EccCase& c = testCase();
    useRunScheme();
    RunScheme::script().chipEcc = 1;
    RunScheme::script().progWords = c.progWords;
    programmed();
    device(3)->addReadFlip(1, 2, c.flipItem, 5);
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    if (!c.reported) {
        EXPECT_TRUE(host().failReports().empty());
        return;
    }
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 3);
    EXPECT_EQ(host().failReports()[0].address, 0x1002u);
}

INSTANTIATE_TEST_SUITE_P(Words, NandVerifyChipEcc,
                         OverControllers<EccCase>({{"spare_rewritten", 0, 1030, false},
                                                   {"main_word_of_a_full_page", 0, 5, true},
                                                   {"last_main_words_of_a_main_only_page", 1024, 1020, true}}),
                         ControllerCaseName<EccCase>);

// ---------------------------------------------------------------- block selection and abort

enum class Op { Verify, BlankCheck, Read };

struct WalkCase {
    const char* name;
    Op op;
};

class NandVerifyWalk : public ControllerCases<NandVerifyBase, WalkCase> {
protected:
    // Verify and blank check report a page of zeros at block 1 and block 3 of socket 2; read
    // fills the buffer.
    int run(std::vector<u8>& buf)
    {
        switch (testCase().op) {
        case Op::Verify: return verify(window(0, kProgBlocks));
        case Op::BlankCheck: return blankCheck();
        case Op::Read: return read(readWindow(buf, 0, kProgBlocks));
        }
        return -1;
    }
    void prepare()
    {
        if (testCase().op == Op::BlankCheck)
            poweredUp();
        else
            programmed();
        for (u32 b : {1u, 3u})
            device(2)->setPage(b, 0, std::vector<u16>(kPageItems, 0x0000));
    }
    bool blockRead(const std::vector<u8>& buf, u32 b)
    {
        return std::equal(buf.begin() + b * blockBytes(), buf.begin() + (b + 1) * blockBytes(),
                          host().image().begin() + b * blockBytes());
    }
};

TEST_P(NandVerifyWalk, OnlyTheBlocksTheHostSelects)
{
    prepare();
    selectBlocks(1, {0, 3, 5});
    std::vector<u8> buf;
    EXPECT_EQ(run(buf), 0);
    if (testCase().op == Op::Read) {
        // Read asks no block selection: every block of the window is read.
        EXPECT_TRUE(blockRead(buf, 0));
        EXPECT_TRUE(blockRead(buf, 4));
        return;
    }
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 2);
    EXPECT_EQ(host().failReports()[0].address, 0x3000u);
}

TEST_P(NandVerifyWalk, HostAbortAnswersOneAfterTheBlocksDone)
{
    prepare();
    host().abortAtPoll(2);
    std::vector<u8> buf;
    EXPECT_EQ(run(buf), ALG_RESULT_ABORTED);
    EXPECT_TRUE(host().failReports().empty());
    if (testCase().op == Op::Read) {
        EXPECT_TRUE(blockRead(buf, 0));
        EXPECT_EQ(buf[blockBytes()], 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, NandVerifyWalk,
                         OverControllers<WalkCase>({{"verify", Op::Verify},
                                                    {"blank_check", Op::BlankCheck},
                                                    {"read", Op::Read}}),
                         ControllerCaseName<WalkCase>);

// ---------------------------------------------------------------- blank check with disturb handling

// The page-0 pointers the scheme gives choose the sockets a block is checked on; the request it
// is handed names the block and a two-page window that ends at its last byte.
TEST_P(NandVerify, DisturbHandlingChecksABlockOnlyOnTheSocketsItsSchemeNames)
{
    useRunScheme();
    RunScheme::script().disturb = 1;
    RunScheme::script().perSocket = true;
    RunScheme::script().nullSockets[{3, 0}] = 0x4;
    std::vector<u16> items(kPageItems, 0xFFFF);
    items[9] = 0x00FF;
    device(1)->setPage(3, 2, items);
    device(2)->setPage(3, 2, items);
    poweredUp();
    EXPECT_EQ(blankCheck(), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 1);
    // The processor names the word that is not erased, the state machine the page.
    EXPECT_EQ(host().failReports()[0].address, 0x3002u + (accelerated() ? 0 : 9));
    EXPECT_EQ(host().activeSockets(), 0xD);

    const std::vector<ImagePageInfo>& req = RunScheme::script().blankRequests;
    ASSERT_EQ(req.size(), kProgBlocks);
    for (u32 b = 0; b < kProgBlocks; ++b) {
        EXPECT_EQ(req[b].FirstSector, b);
        EXPECT_EQ(req[b].NumSectors, 1u);
        EXPECT_EQ(req[b].BufImageOffset, b * blockBytes());
        ASSERT_NE(req[b].BufStart, nullptr);
        EXPECT_EQ(req[b].BufLast - req[b].BufStart + 1, 2 * static_cast<ptrdiff_t>(pageBytes()));
        EXPECT_EQ(req[b].HostFields[0], 0u);
        EXPECT_EQ(req[b].HostFields[1], 0u);
        EXPECT_EQ(req[b].HostFields[2], 0xFFFFFFFFu);
        EXPECT_EQ(req[b].HostFields[3], 0xFFFFFFFFu);
    }
}

// Without disturb handling the blank check takes no buffer and so gives none back; with it, the
// one it took. Either way host memory is as before.
TEST_P(NandVerify, BlankCheckFreesOnlyTheMemoryItTook)
{
    useRunScheme();
    poweredUp();
    for (int disturb : {0, 1}) {
        SCOPED_TRACE(disturb);
        RunScheme::script().disturb = disturb;
        const size_t allocs = host().outstandingAllocs();
        const u32 nullFrees = host().nullFrees();
        EXPECT_EQ(blankCheck(), 0);
        EXPECT_EQ(host().nullFrees(), nullFrees);
        EXPECT_EQ(host().outstandingAllocs(), allocs);
        EXPECT_TRUE(host().memErrors().empty());
    }
}

// ---------------------------------------------------------------- read destinations

TEST_P(NandVerify, ReadSkipsAPageWithoutDestination)
{
    useRunScheme();
    programmed();
    RunScheme::script().readDest = [](u32 blk, u32 page, u8* base, ImagePageInfo&) -> u8* {
        return blk == 1 && page == 2 ? nullptr : base;
    };
    std::vector<u8> buf;
    EXPECT_EQ(read(readWindow(buf, 0, kProgBlocks)), 0);
    const size_t skipped = blockBytes() + 2 * pageBytes();
    EXPECT_TRUE(std::all_of(buf.begin() + skipped, buf.begin() + skipped + pageBytes(), [](u8 b) { return b == 0x5A; }));
    std::copy_n(host().image().begin() + skipped, pageBytes(), buf.begin() + skipped);
    EXPECT_EQ(buf, host().image());
}

enum class Dest { PastTheEnd, Before, After };

struct DestCase {
    const char* name;
    Dest where;
};

using NandReadOutsideTheWindow = ControllerCases<NandVerifyBase, DestCase>;

// A page that would not lie wholly inside the host's window is refused before any byte is
// written.
TEST_P(NandReadOutsideTheWindow, IsRefusedWithError40)
{
    useRunScheme();
    programmed();
    // The window is block 1; the buffer has guard bytes on both sides.
    const size_t guard = 2 * pageBytes();
    std::vector<u8> buf(guard + blockBytes() + guard, 0x5A);
    ImagePageInfo info{buf.data() + guard, buf.data() + guard + blockBytes() - 1, blockBytes(), 1, 1, {0, 0, 0, 0}};
    const ptrdiff_t window = static_cast<ptrdiff_t>(blockBytes());
    const Dest where = testCase().where;
    const ptrdiff_t offset = where == Dest::PastTheEnd ? window - static_cast<ptrdiff_t>(pageBytes()) / 2
                             : where == Dest::Before   ? -2
                                                       : window;
    RunScheme::script().readDest = [offset](u32, u32 page, u8*, ImagePageInfo& w) -> u8* {
        return page == 1 ? w.BufStart + offset : nullptr;
    };
    const auto r = host().call([&] { return alg->Read(info); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, ALG_ERR_ADDRESS);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](u8 b) { return b == 0x5A; }));
}

INSTANTIATE_TEST_SUITE_P(Destinations, NandReadOutsideTheWindow,
                         OverControllers<DestCase>({{"runs_past_the_end", Dest::PastTheEnd},
                                                    {"starts_before", Dest::Before},
                                                    {"starts_after", Dest::After}}),
                         ControllerCaseName<DestCase>);

}  // namespace
