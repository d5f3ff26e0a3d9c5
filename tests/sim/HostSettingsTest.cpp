// Special features, job parameters and the event log as the module reads and writes them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

namespace {

using SimHostSettings = SimFixture;

TEST_F(SimHostSettings, NumericFeatureMatchesOnlyTheExactKey)
{
    host().setFeature("Spare area", 5);
    host().setFeature("BB: max allowed", 20);

    struct Case {
        const char* key;
        bool found;
        u32 value;
    };
    const Case cases[] = {
        {"Spare area", true, 5},
        {"BB: max allowed", true, 20},
        {"spare area", false, 0},
        {"Spare area ", false, 0},
        {"Spare", false, 0},
        {"Spare areas", false, 0},
        {"BB:max allowed", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(host().SFValueGet(c.key, &value), c.found) << '"' << c.key << '"';
        EXPECT_EQ(value, c.found ? c.value : 0xDEADBEEFu) << '"' << c.key << '"';
    }
}

TEST_F(SimHostSettings, ClearedOrMissingFeatureLeavesValueUntouched)
{
    host().setFeature("Verify Level", 2);
    host().setTextFeature("Verify Level", "two");
    host().clearFeature("Verify Level");

    u32 value = 77;
    EXPECT_FALSE(host().SFValueGet("Verify Level", &value));
    EXPECT_EQ(value, 77u);
    char buf[257] = "unchanged";
    char* p = buf;
    EXPECT_FALSE(host().SFStringGet("Verify Level", &p));
    EXPECT_EQ(p, buf);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_FALSE(host().SFValueGet(nullptr, &value));
}

TEST_F(SimHostSettings, NumericAndTextFeaturesAreSeparate)
{
    host().setFeature("EPIAInf1", 3);
    char buf[257];
    char* p = buf;
    EXPECT_FALSE(host().SFStringGet("EPIAInf1", &p));

    host().setTextFeature("EPIAInf2", "abc");
    u32 value = 9;
    EXPECT_FALSE(host().SFValueGet("EPIAInf2", &value));
    EXPECT_EQ(value, 9u);
}

// The runner lists what the algorithm read: each key once per form, in the order first asked,
// whether the host knew it or not.
TEST_F(SimHostSettings, AskedSettingsKeepTheFormAndTheOrderOfTheFirstAsk)
{
    host().setFeature("Spare area", 5);
    u32 value = 0;
    char buf[257];
    char* p = buf;
    host().SFValueGet("BB: max allowed", &value);
    host().SFValueGet("Spare area", &value);
    host().SFStringGet("BB: max allowed", &p);
    host().SFValueGet("BB: max allowed", &value);
    host().SFValueGet(nullptr, &value);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"BB: max allowed", false}, {"Spare area", false}, {"BB: max allowed", true}};
    EXPECT_EQ(host().askedSettings(), expected);
    EXPECT_EQ(host().askedKeys().size(), 2u);
}

TEST_F(SimHostSettings, TextFeatureIsCopiedIntoTheCallersBuffer)
{
    host().setTextFeature("EPIAInf1", "block 0-7: boot");
    std::vector<char> buf(300, '#');
    char* p = buf.data();
    ASSERT_TRUE(host().SFStringGet("EPIAInf1", &p));
    EXPECT_EQ(p, buf.data());
    EXPECT_STREQ(buf.data(), "block 0-7: boot");
    EXPECT_EQ(buf[16], '#');
}

TEST_F(SimHostSettings, LongTextFeatureIsCutTo256Characters)
{
    const std::string text = std::string(256, 'a') + "bcdef";
    host().setTextFeature("EPIAInf1", text);
    std::vector<char> buf(300, '#');
    char* p = buf.data();
    ASSERT_TRUE(host().SFStringGet("EPIAInf1", &p));
    EXPECT_EQ(std::strlen(buf.data()), 256u);
    EXPECT_EQ(std::string(buf.data()), text.substr(0, 256));
    EXPECT_EQ(buf[256], '\0');
    EXPECT_EQ(buf[257], '#') << "wrote past the 257-byte buffer";
}

TEST_F(SimHostSettings, TextFeatureWithoutBufferPointsAtTheHostsCopy)
{
    host().setTextFeature("EPIAInf2", "x");
    char* p = nullptr;
    ASSERT_TRUE(host().SFStringGet("EPIAInf2", &p));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "x");
}

TEST_F(SimHostSettings, APointingHostMovesEvenAPresetTextPointer)
{
    host().setTextFeaturePointsToOwnCopy(true);
    host().setTextFeature("EPIAInf2", "yz");
    char buf[257] = "unchanged";
    char* p = buf;
    ASSERT_TRUE(host().SFStringGet("EPIAInf2", &p));
    EXPECT_NE(p, buf);
    EXPECT_STREQ(p, "yz");
    EXPECT_STREQ(buf, "unchanged");
}

TEST_F(SimHostSettings, ParamTextAnswersSetTextOrEmpty)
{
    host().setParamText(18, "135168");
    const char* size = host().ParamTextGet(18);
    ASSERT_NE(size, nullptr);
    EXPECT_STREQ(size, "135168");
    // The text stays as it was until the next ParamTextGet, whatever the host is told meanwhile.
    host().setParamText(18, "1");
    EXPECT_STREQ(size, "135168");

    const char* unknown = host().ParamTextGet(19);
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown, "");
    EXPECT_STREQ(host().ParamTextGet(18), "1");
}

TEST_F(SimHostSettings, ParamValueDefaultsToOneForByteOrderAndZeroOtherwise)
{
    EXPECT_EQ(host().ParamValueGet(8), 1);
    EXPECT_EQ(host().ParamValueGet(7), 0);
    host().setParamValue(8, 0);
    host().setParamValue(7, -3);
    EXPECT_EQ(host().ParamValueGet(8), 0);
    EXPECT_EQ(host().ParamValueGet(7), -3);
}

TEST_F(SimHostSettings, EventLogKeepsOneLinePerWriteVerbatim)
{
    const std::string longLine(200, 'L');
    host().EvtLogWrite("FPGA version (0x8; revision 0)");
    host().EvtLogWrite(longLine.c_str());
    host().EvtLogWrite("");
    host().EvtLogWrite(nullptr);
    const std::vector<std::string> expected = {"FPGA version (0x8; revision 0)", longLine, "", ""};
    EXPECT_EQ(host().eventLog(), expected);
}

}  // namespace
