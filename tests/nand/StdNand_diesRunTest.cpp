// A whole programming run on a two-die device (two chip enables, two device codes, die-relative
// or device block numbers) with "Skip Bad Blocks" on four sockets whose factory bad blocks lie on
// both dies and differ from socket to socket: power-up, erase, blank check, program, verify,
// read and power-down, the device contents checked against where each socket's image blocks
// belong, and failures on the second die reported at the image block they hit.
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/bus.h"
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;
using Items = std::vector<u16>;

constexpr u32 kBlocks = 16;
constexpr u32 kDieBlocks = 8;
constexpr u32 kImageBlocks = 12;
constexpr u32 kWindowSectors = 3;

// Socket s: device blocks bad from the factory. Every socket has one on each die but socket 1,
// whose two push its image block 6 onto die 1 while the other sockets keep it on die 0.
const std::vector<u32> kFactoryBad[4] = {{2, 9}, {5, 6}, {8, 13}, {1, 11, 14}};

struct Layout {
    const char* name;
    bool relative;  // SUBTRACT_STARTBLK: rows carry the block within its die
};
const Layout kLayouts[] = {{"DieRelative", true}, {"DeviceBlocks", false}};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

u32 dieOf(u32 deviceBlock) { return deviceBlock / kDieBlocks; }

// The address rows of every page program (80h) in a trace, in order.
std::vector<u32> programRows(const std::vector<Cycle>& trace)
{
    std::vector<u32> rows;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind != CycleKind::Command || trace[i].value != 0x80)
            continue;
        // Style 2: two column bytes, then row bits 0-7 and 8-15.
        std::vector<u16> a;
        for (size_t j = i + 1; j < trace.size() && trace[j].kind == CycleKind::Address; ++j)
            a.push_back(trace[j].value);
        EXPECT_EQ(a.size(), 4u);
        if (a.size() == 4)
            rows.push_back(static_cast<u32>(a[2] | a[3] << 8));
    }
    return rows;
}

class NandTwoDieRun : public NandRunFixture {
protected:
    virtual bool relative() const = 0;

    void configure() override
    {
        params.NumBlocks = kBlocks;
        params.NumImageBlocks = kImageBlocks;
        params.BlkBadMax = 3;
        parms.NumSectors = kBlocks;
        parms.DevSizeWords = kBlocks * params.PagesPerBlock * (params.MainWordsPerPage + params.SpareWordsPerPage);
        parms.AlgFlags = (1u << ALGF_DIES_SHIFT) | (relative() ? u32{SUBTRACT_STARTBLK} : 0u);
        dies[0] = NandDieInfo{0xB1, PIN_CE, 0, kDieBlocks - 1};
        dies[1] = NandDieInfo{0xB3, PIN_CE_ALT, kDieBlocks, kBlocks - 1};
    }
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandRunFixture::deviceConfig();
        c.traceCapacity = 1u << 20;  // the state machine polls its status often
        c.dies = {sim::NandDie{0xB1, PIN_CE, 0, kDieBlocks - 1}, sim::NandDie{0xB3, PIN_CE_ALT, kDieBlocks, kBlocks - 1}};
        c.dieRelativeBlocks = relative();
        return c;
    }
    void SetUp() override
    {
        NandRunFixture::SetUp();
        for (int s = 0; s < 4; ++s)
            for (u32 b : kFactoryBad[s])
                device(s)->setFactoryBad(b);
        setImage(kImageBlocks);
    }

    // Built with the die table and initialized once, powered up for a new run.
    void runPoweredUp()
    {
        if (alg == nullptr) {
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr),
                                       &params, static_cast<NAND_OTP_Info*>(nullptr), dies, 0u, 0u, 0u, 0u, 0u, false);
            ASSERT_NE(alg, nullptr);
            alg->ProgApiPtrSet(&host());
            const auto r = initialize();
            ASSERT_TRUE(r.ok) << r.error->text;
        }
        poweredUp();
    }

    std::vector<u32> good(int s) { return goodBlocks(*device(s)); }
    // The row a page of a device block carries on the bus.
    u32 rowOf(u32 deviceBlock, u32 page) const
    {
        const u32 block = relative() ? deviceBlock - dies[dieOf(deviceBlock)].FirstBlock : deviceBlock;
        return block * params.PagesPerBlock + page;
    }

    int programAll()
    {
        for (u32 first = 0; first < kImageBlocks; first += kWindowSectors) {
            const int r = program(window(first, kWindowSectors));
            if (r != 0)
                return r;
        }
        return 0;
    }
    int verifyAll()
    {
        for (u32 first = 0; first < kImageBlocks; first += kWindowSectors) {
            const int r = verify(window(first, kWindowSectors));
            if (r != 0)
                return r;
        }
        return 0;
    }
    // The image as read back through the single-socket port; socket -1: the port left in gang
    // mode (it reads the lowest active socket).
    std::vector<u8> readBack(int s)
    {
        const busaddr_t r5 = sim::busmap::reg(5);
        const busaddr_t r6 = sim::busmap::reg(6);
        if (s >= 0) {
            bus::wr16(r5, static_cast<u16>(bus::rd16(r5) | 0x0200));
            bus::wr16(r6, static_cast<u16>((bus::rd16(r6) & ~0x0300) | (s << 8)));
        } else {
            bus::wr16(r5, static_cast<u16>(bus::rd16(r5) & ~0x0200));
        }
        std::vector<u8> buf;
        EXPECT_EQ(read(readWindow(buf, 0, kImageBlocks)), 0) << s;
        return buf;
    }

    // Socket s holds image block k in its k-th good block, on whichever die that lies.
    void expectImageOn(int s)
    {
        const std::vector<u32> g = good(s);
        for (u32 k = 0; k < kImageBlocks; ++k)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                ASSERT_EQ(device(s)->readPage(g[k], p), imageItems(k, p))
                    << "socket " << s << " image block " << k << " device block " << g[k] << " page " << p;
        for (u32 k = kImageBlocks; k < g.size(); ++k)
            EXPECT_TRUE(device(s)->isErased(g[k])) << "socket " << s << " block " << g[k];
        for (u32 b : kFactoryBad[s]) {
            EXPECT_EQ(device(s)->eraseCount(b), 0u) << s << " " << b;
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                EXPECT_EQ(device(s)->programCount(b, p), 0u) << s << " " << b << " " << p;
        }
    }

    NandDieInfo dies[2] = {};
};

class NandTwoDieJob : public NandTwoDieRun,
                      public testing::WithParamInterface<std::tuple<Layout, Controller>> {
protected:
    bool relative() const override { return std::get<0>(GetParam()).relative; }
    Controller controller() const override { return std::get<1>(GetParam()); }
};

TEST_P(NandTwoDieJob, EachSocketsImageLandsOnItsOwnDiesAndBlocks)
{
    // Old data everywhere, bad blocks included: the erase must clear exactly the good blocks.
    const Items old(params.MainWordsPerPage + params.SpareWordsPerPage, 0x1234);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < kBlocks; ++b)
            device(s)->setPage(b, 3, old);
    runPoweredUp();

    // The scan found each socket's own bad blocks on both dies.
    for (u32 b = 0; b < kBlocks; ++b) {
        u8 expected = 0;
        for (int s = 0; s < 4; ++s)
            if (device(s)->isFactoryBad(b))
                expected = static_cast<u8>(expected | (1u << s));
        EXPECT_EQ(alg->m_PrimaryBadBlockInfo_p[b], expected) << "block " << b;
    }

    ASSERT_EQ(erase(), 0);
    for (int s = 0; s < 4; ++s)
        for (u32 b : good(s)) {
            EXPECT_TRUE(device(s)->isErased(b)) << s << " " << b;
            EXPECT_EQ(device(s)->eraseCount(b), 1u) << s << " " << b;
        }
    ASSERT_EQ(blankCheck(), 0);

    for (int s = 0; s < 4; ++s) {
        device(s)->setTrace(true);
        device(s)->clearTrace();
    }
    ASSERT_EQ(programAll(), 0);
    for (int s = 0; s < 4; ++s) {
        // Every page went to its block's die as the row the device record's numbering gives,
        // in image order.
        const std::vector<u32> g = good(s);
        std::vector<u32> rows;
        for (u32 k = 0; k < kImageBlocks; ++k)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                rows.push_back(rowOf(g[k], p));
        EXPECT_EQ(programRows(trace(s)), rows) << "socket " << s;
    }
    ASSERT_EQ(verifyAll(), 0);
    EXPECT_TRUE(host().failReports().empty());

    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        expectImageOn(s);
        EXPECT_EQ(device(s)->stats().addressErrors, 0u);
        EXPECT_EQ(device(s)->stats().protocolErrors, 0u);
    }
    // Image block 6 lies on die 1 of socket 1 only.
    ASSERT_EQ(dieOf(good(1)[6]), 1u);
    ASSERT_EQ(dieOf(good(0)[6]), 0u);

    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(readBack(s), host().image()) << "socket " << s;
    EXPECT_EQ(readBack(-1), host().image());

    // Power-down reads every block of both dies again and finds the same bad blocks.
    const auto down = host().call([&] { alg->PowerDown(); });
    ASSERT_TRUE(down.ok) << down.error->text;
    EXPECT_TRUE(host().failReports().empty());
    for (const std::string& line : host().eventLog())
        EXPECT_EQ(line.find("Inconsistent Bad Block Info"), std::string::npos) << line;
    EXPECT_EQ(host().appliedSupply(2), 0);
}

// An error raised in the middle of a block walk (here the image's bad-block mark) leaves no
// socket out: the die switch of image block 6 takes sockets out, and they come back on the way
// out of the raise as on a normal return.
TEST_P(NandTwoDieJob, AnErrorInsideADieSwitchLeavesEverySocketIn)
{
    runPoweredUp();
    ASSERT_EQ(erase(), 0);
    const size_t spare = (6 * static_cast<size_t>(params.PagesPerBlock)) * pageBytes() + mainBytes();
    for (size_t i = spare; i < spare + (pageBytes() - mainBytes()); ++i)
        host().image()[i] = 0x00;
    ImagePageInfo w = window(6, 1);
    const auto r = host().call([&] { return alg->Program(w); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, ALG_ERR_SETTING);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);
    EXPECT_EQ(host().activeSockets(), 0xF);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NandTwoDieJob,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kControllers)),
                         [](const testing::TestParamInfo<std::tuple<Layout, Controller>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// ---------------------------------------------------------------- per-socket pages on two dies

// Per-socket page data, socket s getting the image with its first byte XOR (s + 1); socket 0
// gets no page 1 of image block 6, the block that lies on die 1 for socket 1 only. Socket 0 is
// out for that page alone: socket 1, out while die 0 takes the block, stays out, so no page of
// die 0 goes to it and its own block on die 1 is written once.
class NandTwoDiePerSocket : public NandTwoDieJob {
protected:
    void perSocketRun()
    {
        useRunScheme();
        RunScheme::script().perSocket = true;
        runPoweredUp();
        ASSERT_EQ(erase(), 0);
    }
    static bool leftOut(int s, u32 k, u32 p) { return s == 0 && k == 6 && p == 1; }
    void expectPerSocketImage()
    {
        for (int s = 0; s < 4; ++s) {
            const std::vector<u32> g = good(s);
            for (u32 b = 0; b < kBlocks; ++b)
                for (u32 p = 0; p < params.PagesPerBlock; ++p)
                    EXPECT_LE(device(s)->programCount(b, p), 1u) << "socket " << s << " block " << b << " page " << p;
            for (u32 k = 0; k < kImageBlocks; ++k)
                for (u32 p = 0; p < params.PagesPerBlock; ++p) {
                    if (leftOut(s, k, p)) {
                        EXPECT_EQ(device(s)->programCount(g[k], p), 0u);
                        continue;
                    }
                    ASSERT_EQ(device(s)->readPage(g[k], p), imageItems(k, p, static_cast<u8>(s + 1)))
                        << "socket " << s << " image block " << k << " device block " << g[k] << " page " << p;
                }
        }
    }
};

TEST_P(NandTwoDiePerSocket, PageLeftOutOnOneSocketKeepsTheOtherDiesSocketsOut)
{
    perSocketRun();
    RunScheme::script().nullSockets[{6, 1}] = 0x1;
    EXPECT_EQ(programAll(), 0);
    EXPECT_TRUE(host().failReports().empty());
    expectPerSocketImage();
    EXPECT_EQ(verifyAll(), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(host().activeSockets(), 0xFu);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);
}

// The same page left out by the verify only: socket 1 is not compared on die 0.
TEST_P(NandTwoDiePerSocket, PageLeftOutOnOneSocketInTheVerifyOnly)
{
    perSocketRun();
    ASSERT_EQ(programAll(), 0);
    ASSERT_TRUE(host().failReports().empty());
    RunScheme::script().nullSockets[{6, 1}] = 0x1;
    EXPECT_EQ(verifyAll(), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(host().activeSockets(), 0xFu);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NandTwoDiePerSocket,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kControllers)),
                         [](const testing::TestParamInfo<std::tuple<Layout, Controller>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// ---------------------------------------------------------------- failures on the dies

struct FailCase {
    const char* name;
    int socket;
    // The fault, put into the socket's device before the run or after its blank check.
    bool afterBlankCheck;
    std::function<void(sim::NandDevice&, const std::vector<u32>& good)> inject;
    AlgorithmTypes::DEV_OP_E op;
    u32 address;
    // The state machine's blank check names the page, without the word within it.
    u32 stateMachineAddress = address;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

const FailCase kFailCases[] = {
    // Device block 15, beyond socket 1's image, erased as a block of die 1.
    {"EraseOnDie1", 1, false, [](sim::NandDevice& d, const std::vector<u32>&) { d.failErase(15); },
     AlgorithmTypes::ERASE, 15u << 12},
    // Word 7 of page 2 of image block 10 (socket 0: device block 12, die 1) reads one bit low.
    {"BlankCheckOnDie1", 0, false,
     [](sim::NandDevice& d, const std::vector<u32>& g) { d.addReadFlip(g[10], 2, 7, 0); }, AlgorithmTypes::BLANKCHECK,
     (10u << 12 | 2) + 7, 10u << 12 | 2},
    // Page 1 of image block 8 (socket 2: device block 9, die 1) fails its program.
    {"ProgramOnDie1", 2, false, [](sim::NandDevice& d, const std::vector<u32>& g) { d.failProgram(g[8], 1); },
     AlgorithmTypes::PROGRAM, 8u << 12 | 1},
    // A bit error in page 2 of image block 9 (socket 3: device block 10, die 1).
    {"BitErrorOnDie1", 3, true,
     [](sim::NandDevice& d, const std::vector<u32>& g) { d.addReadFlip(g[9], 2, 5, 3); }, AlgorithmTypes::VERIFY,
     9u << 12 | 2},
    // The last page of image block 6 on socket 0 (die 0) is still programming when the block
    // goes on with socket 1 on die 1.
    {"ProgramOnDie0BeforeTheSwitch", 0, false,
     [](sim::NandDevice& d, const std::vector<u32>& g) { d.failProgram(g[6], 3); }, AlgorithmTypes::PROGRAM,
     6u << 12 | 3},
};

class NandTwoDieFailure : public NandTwoDieRun,
                          public testing::WithParamInterface<std::tuple<Layout, FailCase, Controller>> {
protected:
    bool relative() const override { return std::get<0>(GetParam()).relative; }
    Controller controller() const override { return std::get<2>(GetParam()); }
};

TEST_P(NandTwoDieFailure, IsReportedAtItsImageBlockAndTheOtherSocketsGoOn)
{
    const FailCase& c = std::get<1>(GetParam());
    sim::NandDevice& faulty = *device(c.socket);
    const std::vector<u32> faultyGood = good(c.socket);
    if (!c.afterBlankCheck)
        c.inject(faulty, faultyGood);
    runPoweredUp();
    EXPECT_EQ(erase(), 0);
    EXPECT_EQ(blankCheck(), 0);
    if (c.afterBlankCheck)
        c.inject(faulty, faultyGood);
    EXPECT_EQ(programAll(), 0);
    EXPECT_EQ(verifyAll(), 0);
    EXPECT_GT(faulty.faultCount(), 0u);

    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.op, c.op);
    EXPECT_EQ(f.socket, c.socket);
    const bool machine = controller().version != kStandard.version;
    EXPECT_EQ(f.address, machine ? c.stateMachineAddress : c.address) << std::hex << f.address;
    EXPECT_EQ(host().failedSockets(), 1u << c.socket);

    for (int s = 0; s < 4; ++s)
        if (s != c.socket) {
            SCOPED_TRACE(s);
            expectImageOn(s);
        }
    const auto down = host().call([&] { alg->PowerDown(); });
    ASSERT_TRUE(down.ok) << down.error->text;
    EXPECT_EQ(host().failReports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NandTwoDieFailure,
    testing::Combine(testing::ValuesIn(kLayouts), testing::ValuesIn(kFailCases), testing::ValuesIn(kControllers)),
    [](const testing::TestParamInfo<std::tuple<Layout, FailCase, Controller>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
               std::get<2>(i.param).name;
    });

}  // namespace
