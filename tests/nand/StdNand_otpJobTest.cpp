// The one-time-programmable areas through the host's operations: a device record with two OTP
// areas and sector groups that number the array's blocks and then the two OTP sectors, an image
// that holds both, and a run of blank check, program, verify and read over windows with and
// without the OTP sectors. The entry sequence shows in every socket's trace, the devices' OTP
// pages hold the data afterwards, a read brings it back into the window, and a failing OTP verify
// is reported.
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "tests/nand/OtpFixture.h"

namespace {

using namespace testkit;
using namespace nandtest;
using Items = std::vector<u16>;

constexpr u32 kBlocks = 8;
constexpr u32 kPages = 4;
constexpr u32 kPageWords = 1024 + 32;
constexpr u32 kBlockWords = kPages * kPageWords;
constexpr u32 kBlockBytes = kBlockWords * 2;
constexpr u32 kOtpWords = 48;
constexpr u32 kOtpBytes = kOtpWords * 2;
// Sectors 0-7 are the blocks, 8 and 9 the OTP areas (page 2 of block 0; block 1 from column 0x10).
constexpr u32 kOtpSector0 = 8;
constexpr u32 kArea1Column = 0x10;

// Byte offset of host sector n in the image.
size_t sectorOffset(u32 n)
{
    return n < kBlocks ? static_cast<size_t>(n) * kBlockBytes
                       : static_cast<size_t>(kBlocks) * kBlockBytes + (n - kBlocks) * kOtpBytes;
}

// Image byte i: differs from byte to byte, never erased; the factory-mark word of every page
// (spare word 0) reads erased so that the image carries no bad-block mark.
u8 imageByte(size_t i)
{
    if (i < static_cast<size_t>(kBlocks) * kBlockBytes) {
        const size_t inPage = i % (kPageWords * 2);
        if (inPage == 2048 || inPage == 2049)
            return 0xFF;
    }
    return static_cast<u8>((i * 7 + (i >> 9) + 3) % 0xFF);
}

// 16-bit words of image bytes, first byte high.
Items wordsAt(const std::vector<u8>& image, size_t offset, size_t words)
{
    Items w(words);
    for (size_t k = 0; k < words; ++k)
        w[k] = LoadBE16(image.data() + offset + 2 * k);
    return w;
}

class OtpJob : public OtpFixture {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o;
        o.blocks = kBlocks;
        o.pagesPerBlock = kPages;
        o.groups = {{0, 0, kBlockWords, kBlocks}, {0, kBlocks * kBlockWords, kOtpWords, 2}, {0, 0, 0, 0}};
        return o;
    }
    void configure() override
    {
        OtpFixture::configure();
        // Skip Bad Blocks keeps no reserve: every block carries an image block.
        params.BlkBadMax = 0;
    }
    void SetUp() override
    {
        OtpFixture::SetUp();
        std::vector<u8> image(sectorOffset(kOtpSector0 + 2));
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = imageByte(i);
        host().setImage(std::move(image));
    }

    // The host's request over its image for sectors first .. first + count - 1.
    ImagePageInfo imageWindow(u32 first, u32 count)
    {
        const size_t begin = sectorOffset(first);
        return window(host().image().data() + begin, sectorOffset(first + count) - begin, static_cast<u32>(begin),
                      first, count);
    }
    // The same request over a buffer of the caller's, for Read.
    ImagePageInfo readWindow(std::vector<u8>& buf, u32 first, u32 count)
    {
        const size_t begin = sectorOffset(first);
        buf.assign(sectorOffset(first + count) - begin, 0x5A);
        return window(buf.data(), buf.size(), static_cast<u32>(begin), first, count);
    }

    template <class F>
    int op(F&& f)
    {
        const auto r = host().call(std::forward<F>(f));
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
        return r.ok ? r.result : -1;
    }
    int program(ImagePageInfo w) { return op([&] { return alg->Program(w); }); }
    int verify(ImagePageInfo w) { return op([&] { return alg->Verify(w); }); }
    int read(ImagePageInfo w) { return op([&] { return alg->Read(w); }); }
    int blankCheck() { return op([&] { return alg->BlankCheck(); }); }

    void clearTraces()
    {
        for (int k = 0; k < 4; ++k)
            device(k)->clearTrace();
        host().clearTrace();
        debug.clear();
    }
    // The OTP data of area a as the image holds it, in the device page from its column on.
    Items expectedOtpPage(u32 area)
    {
        Items page(kPageWords, 0xFFFF);
        const Items data = wordsAt(host().image(), sectorOffset(kOtpSector0 + area), kOtpWords);
        std::copy(data.begin(), data.end(), page.begin() + (area == 1 ? kArea1Column : 0));
        return page;
    }
    // Every socket shows one access per area with this command, confirm and data count, in
    // area order, and has left OTP mode again.
    void expectAccesses(u16 command, u16 confirm, size_t dataIn, size_t dataOut)
    {
        const std::vector<std::vector<u16>> address = {{0x00, 0x00, 0x02, 0x00}, {kArea1Column, 0x00, 0x04, 0x00}};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const std::vector<Access> a = accessesOn(k);
            ASSERT_EQ(a.size(), 2u);
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(a[i].command, command);
                EXPECT_EQ(a[i].address, address[i]);
                EXPECT_EQ(a[i].confirms, std::vector<u16>{confirm});
                EXPECT_EQ(a[i].dataIn, dataIn);
                EXPECT_EQ(a[i].dataOut, dataOut);
            }
            EXPECT_FALSE(device(k)->inOtpMode(0));
        }
    }
};

TEST_F(OtpJob, BlankCheckProgramVerifyAndReadCarryTheOtpSectors)
{
    poweredUp();

    // Blank check: the array, then both areas read through the entry sequence on every socket.
    ASSERT_EQ(blankCheck(), 0);
    expectAccesses(0x00, 0x30, 0, kOtpWords);
    EXPECT_TRUE(debug.has("StdNand::BlankCheckOTP()\n"));
    EXPECT_TRUE(debug.has("StdNand::BlankCheck()  BlankCheck OTP pages finished\n"));
    clearTraces();

    // A window of blocks only reaches no OTP area; the one with the OTP sectors programs both
    // after its blocks.
    ASSERT_EQ(program(imageWindow(0, 4)), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(accessesOn(k).empty()) << k;
    EXPECT_EQ(hostTraceCount("DelayMs(5)"), 0u);
    clearTraces();
    ASSERT_EQ(program(imageWindow(4, 6)), 0);
    expectAccesses(0x80, 0x10, kOtpWords, 0);
    EXPECT_EQ(hostTraceCount("DelayMs(5)"), 2u);
    EXPECT_TRUE(debug.has("StdNand::ProgramOTP() sector #0\n"));
    EXPECT_TRUE(debug.has("StdNand::ProgramOTP() sector #1\n"));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(device(k)->readOtpPage(0, 0, 0), expectedOtpPage(0));
        EXPECT_EQ(device(k)->readOtpPage(0, 1, 0), expectedOtpPage(1));
        // The array holds its blocks, and no OTP data went into it.
        for (u32 b = 0; b < kBlocks; ++b)
            for (u32 p = 0; p < kPages; ++p)
                ASSERT_EQ(device(k)->readPage(b, p), wordsAt(host().image(), sectorOffset(b) + p * kPageWords * 2,
                                                               kPageWords))
                    << b << " " << p;
    }
    clearTraces();

    ASSERT_EQ(verify(imageWindow(0, 4)), 0);
    ASSERT_EQ(verify(imageWindow(4, 6)), 0);
    expectAccesses(0x00, 0x30, 0, kOtpWords);
    EXPECT_TRUE(debug.has("StdNand_MT29FOTP::VerifyOTP() sector #1\n"));
    EXPECT_TRUE(host().failReports().empty());
    clearTraces();

    // Read: the blocks and the OTP sectors come back into their places in the window.
    std::vector<u8> back;
    ASSERT_EQ(read(readWindow(back, 4, 6)), 0);
    const std::vector<u8>& image = host().image();
    EXPECT_EQ(back, std::vector<u8>(image.begin() + static_cast<long>(sectorOffset(4)), image.end()));
    EXPECT_EQ(hostTraceCount("DelayUs(50000)"), 1u);
    EXPECT_TRUE(debug.has("StdNand::ReadOTP() sector #0\n"));
}

// A window of the OTP sectors alone programs no block; the blank check then passes the erased
// array and finds the OTP words programmed on every socket.
TEST_F(OtpJob, BlankCheckFailsOnProgrammedOtpWords)
{
    poweredUp();
    ASSERT_EQ(program(imageWindow(kOtpSector0, 2)), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(device(k)->storedPages(), 0u) << k;
        EXPECT_EQ(device(k)->readOtpPage(0, 0, 0), expectedOtpPage(0)) << k;
    }
    EXPECT_EQ(blankCheck(), ALG_RESULT_BLANK_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    u32 sockets = 0;
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::BLANKCHECK);
        EXPECT_EQ(f.address, 0u << 12 | 2);
        EXPECT_EQ(f.data, 0xFFFF);
        sockets |= 1u << f.socket;
    }
    EXPECT_EQ(sockets, 0xFu);
}

TEST_F(OtpJob, AFailingOtpVerifyIsReportedAndFailsTheVerifyWhenNoSocketIsLeft)
{
    poweredUp();
    ASSERT_EQ(program(imageWindow(0, 4)), 0);
    ASSERT_EQ(program(imageWindow(4, 6)), 0);

    // Socket 1 holds word 3 of area 1 wrong: reported there with the expected word; the
    // others pass.
    const Items good = expectedOtpPage(1);
    Items wrong = good;
    wrong[kArea1Column + 3] = static_cast<u16>(wrong[kArea1Column + 3] & 0x00FF);
    device(1)->setOtpPage(0, 1, 0, wrong);
    ASSERT_EQ(verify(imageWindow(4, 6)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    sim::FailReport f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.address, (1u << 12 | 0) + kArea1Column + 3);
    EXPECT_EQ(f.data, good[kArea1Column + 3]);

    // Area 0 wrong on the three others: the verify has no socket left.
    for (int k : {0, 2, 3}) {
        Items w0 = expectedOtpPage(0);
        w0[kOtpWords - 1] = 0;
        device(k)->setOtpPage(0, 0, 0, w0);
    }
    EXPECT_EQ(verify(imageWindow(4, 6)), ALG_RESULT_VERIFY_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        f = host().failReports()[i];
        EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
        EXPECT_EQ(f.address, (0u << 12 | 2) + kOtpWords - 1);
    }
}

// Windows the OTP sectors cannot be found in: refused after the array pass, before any OTP area
// is touched (an area programmed before the refusal could never be programmed again).
struct RefusedCase {
    const char* name;
    std::vector<DEVSECTORGROUPS> groups;
    u32 shortBy;  // bytes the window ends before its last sector's end
    u32 code;
    u32 refusedArea;  // the area whose sector is refused
};

class OtpJobRefused : public OtpJob, public testing::WithParamInterface<RefusedCase> {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o = OtpJob::setup();
        o.groups = GetParam().groups;
        return o;
    }
};

TEST_P(OtpJobRefused, ProgramRaisesAndLeavesTheRefusedAreaErased)
{
    const RefusedCase& c = GetParam();
    poweredUp();
    ImagePageInfo w = imageWindow(4, 6);
    w.BufLast -= c.shortBy;
    const auto r = host().call([&] { return alg->Program(w); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_NE(r.error->text.find("OTP sector #" + std::to_string(kOtpSector0 + c.refusedArea)), std::string::npos)
        << r.error->text;
    // The window's blocks were programmed first.
    EXPECT_EQ(device(0)->readPage(7, 3), wordsAt(host().image(), sectorOffset(7) + 3 * kPageWords * 2, kPageWords));
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(accessesOn(k).size(), 0u);
        for (u32 a = 0; a < 2; ++a)
            EXPECT_EQ(device(k)->readOtpPage(0, a, 0), Items(kPageWords, 0xFFFF)) << a;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtpJobRefused,
    testing::Values(
        // The walk stops at an empty group before the OTP sectors' group.
        RefusedCase{"group_walk_stops_at_empty_group",
                    {{0, 0, kBlockWords, kBlocks}, {0, 0, kBlockWords, 0}, {0, kBlocks * kBlockWords, kOtpWords, 2}},
                    0,
                    ALG_ERR_SETUP,
                    0},
        RefusedCase{"group_walk_stops_at_zero_size",
                    {{0, 0, kBlockWords, kBlocks}, {0, kBlocks * kBlockWords, 0, 2}, {0, 0, 0, 0}},
                    0,
                    ALG_ERR_SETUP,
                    0},
        // The window's last byte falls one word short of area 1's data.
        RefusedCase{"window_ends_inside_the_last_otp_sector",
                    {{0, 0, kBlockWords, kBlocks}, {0, kBlocks * kBlockWords, kOtpWords, 2}, {0, 0, 0, 0}},
                    2,
                    ALG_ERR_ADDRESS,
                    1}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

}  // namespace
