// The expected-bytes helpers: hex text into bytes, and a comparison that names the first
// difference and shows both sides.
#include "tests/support/Bytes.h"

#include <string>
#include <vector>

namespace {

using namespace testkit;

TEST(TestKit, ByteComparisonNamesTheFirstDifferenceAndShowsBothSides)
{
    const std::vector<u8> want = HexBytes("00 11 22 33, 44 55 66 77\n 88 99 aa bb cc dd ee ff 5A");
    ASSERT_EQ(want.size(), 17u);
    EXPECT_EQ(want[16], 0x5A);
    std::vector<u8> got = want;
    EXPECT_TRUE(BytesAre(got, want));
    got[16] = 0x5B;
    const testing::AssertionResult r = BytesAre(got, want);
    ASSERT_FALSE(r);
    const std::string text = r.message();
    EXPECT_NE(text.find("1 of 17 bytes differ, first at offset 16"), std::string::npos) << text;
    EXPECT_NE(text.find("got  [5B]"), std::string::npos) << text;
    EXPECT_NE(text.find("want  5A"), std::string::npos) << text;
}

}  // namespace
