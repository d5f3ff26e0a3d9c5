// Image data and windows handed to the module.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

namespace {

std::vector<u8> pattern(size_t n)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<u8>(i * 7 + 1);
    return v;
}

class SimHostImage : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        host().setImage(pattern(100));
    }
};

TEST_F(SimHostImage, ImageBufGetCopiesOnlyRangesInsideTheImage)
{
    struct Case {
        u32 offset;
        u32 length;
        u32 answer;
    };
    const Case cases[] = {
        {0, 100, 100}, {0, 1, 1},  {99, 1, 1},          {40, 20, 20},         {100, 1, 0},
        {90, 11, 0},   {0, 101, 0}, {0xFFFFFFFF, 2, 0}, {2, 0xFFFFFFFF, 0},  {0, 0, 0},
    };
    const std::vector<u8> image = pattern(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        std::vector<u8> dest(128, 0xEE);
        u8* p = dest.data();
        EXPECT_EQ(host().ImageBufGet(c.offset, &p, c.length), c.answer);
        EXPECT_EQ(p, dest.data());
        for (u32 i = 0; i < dest.size(); ++i) {
            const u8 expected = i < c.answer ? image[c.offset + i] : 0xEE;
            ASSERT_EQ(dest[i], expected) << "byte " << i;
        }
    }
}

TEST_F(SimHostImage, ImageBufGetWithoutBufferPointsIntoTheImage)
{
    u8* p = nullptr;
    EXPECT_EQ(host().ImageBufGet(10, &p, 5), 5u);
    EXPECT_EQ(p, host().image().data() + 10);

    u8* q = nullptr;
    EXPECT_EQ(host().ImageBufGet(98, &q, 5), 0u);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(host().ImageBufGet(0, nullptr, 5), 0u);
}

TEST_F(SimHostImage, APointingHostMovesEvenAPresetPointerAndCopiesNothing)
{
    host().setImageBufPointsToOwnCopy(true);
    std::vector<u8> dst(5, 0xEE);
    u8* p = dst.data();
    EXPECT_EQ(host().ImageBufGet(10, &p, 5), 5u);
    EXPECT_EQ(p, host().image().data() + 10);
    EXPECT_EQ(dst, std::vector<u8>(5, 0xEE));
}

TEST_F(SimHostImage, StagingBufferIsOneStableBufferOf256KiB)
{
    u8* a = nullptr;
    u8* b = nullptr;
    host().ImageBufPtrGet(&a);
    host().ImageBufPtrGet(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_GE(sim::Host::STAGING_BYTES, 5u * 0x4200u);
    EXPECT_GE(sim::Host::STAGING_BYTES, 64u * 2112u);
    // The whole buffer is writable (the sanitizer build checks the bounds).
    std::memset(a, 0x5A, sim::Host::STAGING_BYTES);
    EXPECT_EQ(a[sim::Host::STAGING_BYTES - 1], 0x5A);
}

TEST_F(SimHostImage, ImageBufGetIntoTheStagingBufferStaysInsideIt)
{
    const u32 size = sim::Host::STAGING_BYTES;
    host().setImage(pattern(size + 16));
    u8* staging = nullptr;
    host().ImageBufPtrGet(&staging);
    struct Case {
        u32 at;      // destination offset in the staging buffer
        u32 length;
        u32 answer;
    };
    const Case cases[] = {{0, size, size}, {0, size + 1, 0}, {size - 8, 8, 8}, {size - 8, 9, 0}, {16, size, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " length " << c.length);
        std::memset(staging, 0xEE, size);
        u8* p = staging + c.at;
        EXPECT_EQ(host().ImageBufGet(0, &p, c.length), c.answer);
        EXPECT_EQ(p, staging + c.at);
        EXPECT_EQ(staging[c.at], c.answer != 0 ? host().image()[0] : 0xEE);
    }
}

TEST_F(SimHostImage, WindowsCoverTheSectorsInAscendingOrder)
{
    host().setImage(pattern(10 * 16));
    const std::vector<sim::ImageWindow> w = host().windows(2, 5, 16, 2);
    u8* const base = host().image().data();
    ASSERT_EQ(w.size(), 3u);
    const struct {
        u32 first;
        u32 count;
    } expected[] = {{2, 2}, {4, 2}, {6, 1}};
    for (size_t i = 0; i < w.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[i].firstSector, expected[i].first);
        EXPECT_EQ(w[i].numSectors, expected[i].count);
        EXPECT_EQ(w[i].bufImageOffset, expected[i].first * 16);
        EXPECT_EQ(w[i].bufStart, base + expected[i].first * 16);
        EXPECT_EQ(w[i].bufLast, base + (expected[i].first + expected[i].count) * 16 - 1);
    }
}

TEST_F(SimHostImage, WindowEdgeCases)
{
    host().setImage(pattern(4 * 135168));
    const std::vector<sim::ImageWindow> all = host().windows(0, 4, 135168, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bufLast, host().image().data() + 4 * 135168 - 1);

    const std::vector<sim::ImageWindow> last = host().windows(3, 1, 135168, 8);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].bufImageOffset, 3u * 135168);

    EXPECT_TRUE(host().windows(1, 0, 135168, 1).empty());
    EXPECT_THROW(host().windows(3, 2, 135168, 1), std::out_of_range);
    EXPECT_THROW(host().windows(0xFFFFFFFF, 2, 135168, 1), std::out_of_range);
}

}  // namespace
