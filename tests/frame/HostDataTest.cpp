// Image bytes and text settings taken from a host that copies into the caller's buffer and from
// one that points the caller at its own copy, and the guard that catches an error report of one
// code, from a host that throws and from one that returns.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/AlgError.h"
#include "include/HostData.h"
#include "sim/Host.h"

namespace {

std::vector<u8> pattern(size_t n)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<u8>(i * 13 + 5);
    return v;
}

class HostData : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        host.setImage(pattern(300));
        host.setImageBufPointsToOwnCopy(GetParam());
        host.setTextFeaturePointsToOwnCopy(GetParam());
    }
    sim::Host host;
};

TEST_P(HostData, ImageBytesEndInTheCallersBufferWhereverTheHostLeavesThem)
{
    std::vector<u8> dst(64, 0xAA);
    ASSERT_EQ(ImageBufCopy(&host, 100, dst.data() + 8, 40), 40u);
    const std::vector<u8> image = pattern(300);
    EXPECT_EQ(std::vector<u8>(dst.begin() + 8, dst.begin() + 48), std::vector<u8>(image.begin() + 100, image.begin() + 140));
    // Nothing around the destination is touched.
    EXPECT_EQ(std::vector<u8>(dst.begin(), dst.begin() + 8), std::vector<u8>(8, 0xAA));
    EXPECT_EQ(std::vector<u8>(dst.begin() + 48, dst.end()), std::vector<u8>(16, 0xAA));

    // A range the host does not hold answers 0 and leaves the buffer alone.
    std::vector<u8> none(16, 0x5A);
    EXPECT_EQ(ImageBufCopy(&host, 290, none.data(), 16), 0u);
    EXPECT_EQ(none, std::vector<u8>(16, 0x5A));
    EXPECT_EQ(ImageBufCopy(&host, 0, nullptr, 16), 0u);
}

TEST_P(HostData, ACallerThatNeedsEveryByteRaisesImageBufGetFailedAtItsOwnPlace)
{
    std::vector<u8> dst(32);
    EXPECT_TRUE(IMAGE_BUF_COPY_ALL(&host, 0, dst.data(), 32));
    EXPECT_TRUE(host.errors().empty());

    const u16 line = __LINE__ + 2;
    try {
        IMAGE_BUF_COPY_ALL(&host, 280, dst.data(), 32);
        ADD_FAILURE() << "no error raised";
    } catch (const AlgErrorRaised& e) {
        EXPECT_EQ(e.code(), static_cast<u32>(ALG_ERR_SETUP));
        EXPECT_EQ(e.text(), "ImageBufGet Failed");
        EXPECT_EQ(e.file(), "HostDataTest.cpp");
        EXPECT_EQ(e.line(), line);
    }
    // A host that returns from its report: the caller learns it from the answer.
    host.setErrorRaiseReturns(true);
    EXPECT_FALSE(IMAGE_BUF_COPY_ALL(&host, 280, dst.data(), 32));
    EXPECT_EQ(host.errors().size(), 2u);
}

TEST_P(HostData, TextSettingsEndInThePresetBuffer)
{
    host.setTextFeature("EPIAInf1", "abc def");
    host.setTextFeature("Long", std::string(300, 'x'));
    char buffer[kSFStringBytes + 8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(SFStringCopy(&host, "EPIAInf1", buffer));
    EXPECT_STREQ(buffer, "abc def");

    // At most 256 characters and the NUL: the byte after the buffer stays.
    EXPECT_TRUE(SFStringCopy(&host, "Long", buffer));
    EXPECT_EQ(std::string(buffer), std::string(256, 'x'));
    EXPECT_EQ(buffer[kSFStringBytes], '#');

    // An unknown key leaves the buffer as it was.
    std::strcpy(buffer, "kept");
    EXPECT_FALSE(SFStringCopy(&host, "EPIAInf2", buffer));
    EXPECT_STREQ(buffer, "kept");
}

TEST_P(HostData, WhetherImageBytesHoldDataIsReadPieceByPiece)
{
    std::vector<u8> image(300, 0xFF);
    image[217] = 0x7F;
    host.setImage(image);
    std::vector<u8> scratch(16, 0x00);
    // 200..231 in two pieces of 16: the second holds byte 217; the scratch is left erased.
    EXPECT_TRUE(ImageBytesHoldData(&host, 200, 32, scratch.data(), 16));
    EXPECT_EQ(scratch, std::vector<u8>(16, 0xFF));
    EXPECT_FALSE(ImageBytesHoldData(&host, 0, 217, scratch.data(), 16));
    EXPECT_FALSE(ImageBytesHoldData(&host, 218, 82, scratch.data(), 16));
    EXPECT_TRUE(ImageBytesHoldData(&host, 217, 1, scratch.data(), 16));
    // Bytes the host does not hold, and offsets beyond 32 bits, count as erased.
    EXPECT_FALSE(ImageBytesHoldData(&host, 304, 64, scratch.data(), 16));
    EXPECT_FALSE(ImageBytesHoldData(&host, 0x100000000ull + 200, 32, scratch.data(), 16));
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostData, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "pointing" : "copying"; });

// The numbered-settings reading a guard makes possible: read until the mandatory read of a
// missing key raises 553.
int CountNumbered(sim::Host& host)
{
    int n = 0;
    while (AlgGuard(ALG_ERR_SETTING, [&] {
        u32 v = 0;
        const std::string key = "Partition " + std::to_string(n + 1) + " ID";
        if (host.SFValueGet(key.c_str(), &v))
            return true;
        host.ErrorRaise(ALG_ERR_SETTING, 1, "x.cpp", ("Missing parameter: " + key).c_str());
        return false;
    }))
        ++n;
    return n;
}

TEST(HostDataGuard, CatchesTheReportOfItsCodeFromAThrowingOrAReturningHost)
{
    for (bool returns : {false, true}) {
        SCOPED_TRACE(returns ? "returning host" : "throwing host");
        sim::Host host;
        host.setErrorRaiseReturns(returns);
        host.setFeature("Partition 1 ID", 7);
        host.setFeature("Partition 2 ID", 8);
        EXPECT_EQ(CountNumbered(host), 2);
        ASSERT_EQ(host.errors().size(), 1u);
        EXPECT_EQ(host.errors()[0].text, "Missing parameter: Partition 3 ID");
    }
}

TEST(HostDataGuard, LetsReportsOfOtherCodesThrough)
{
    sim::Host host;
    EXPECT_THROW(AlgGuard(ALG_ERR_SETTING,
                          [&] {
                              host.ErrorRaise(ALG_ERR_ADDRESS, 2, "y.cpp", nullptr);
                              return true;
                          }),
                 AlgErrorRaised);
    EXPECT_TRUE(AlgGuard(ALG_ERR_SETTING, [] { return true; }));
}

}  // namespace
