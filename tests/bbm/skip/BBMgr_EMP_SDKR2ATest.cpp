// "EMP File System for SDKR2A": the fixed descriptor, blocks 0 and 1 reported per socket after
// the base checks (sockets shown from 1), the answer when no socket is left, and its errors.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_EMP_SDKR2A.h"
#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class BbmEmp : public SkipFixture {
protected:
    // The event-log lines that are not the posted lists.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const std::string& line : host().eventLog())
            if (line.find("bad blocks=") == std::string::npos && line.rfind("Spare Area", 0) != 0)
                out.push_back(line);
        return out;
    }
};

TEST_F(BbmEmp, TheDescriptorIsTheSameOnEightAndSixteenBits)
{
    for (const char* g : {"x16", "x8-2k"}) {
        SCOPED_TRACE(g);
        auto m = make<BBMgr_EMP_SDKR2A>(g);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(m->HasSpecialBBmark(), 1);
        const BBMarkDescriptor* d = m->GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::vector<u16>(d, d + 7), (std::vector<u16>{3, 3, 0, 0, 0, 3, 15}));
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(m->GetSpecialBBmark(), d);
        DebugCapture debug;
        m.reset();
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_EMP_SDKR2A:\tdtor\n", "BadBlockMgr: dtor\n"}));
    }
}

TEST_F(BbmEmp, BlocksZeroAndOneFailTheirSocketAfterTheBaseChecks)
{
    auto m = make<BBMgr_EMP_SDKR2A>();
    ASSERT_TRUE(init(*m).ok);
    // Socket index 2: blocks 0 and 1; index 0: block 1 only; index 3: block 2.
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{1}, {}, {0, 1}, {2}}}).readNotify, 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Block 0 is bad on Skt2", "\tIFBS block of DUT1\tis bad\n",
                                                    "\tMBBS block of DUT3\tis bad\n", "\tIFBS block of DUT3\tis bad\n"}));
    // The base check's report, then the scheme's own in list order.
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/0/1", "6/0x1/0/0", "6/0x4/0/0", "6/0x4/0/0"}));
}

TEST_F(BbmEmp, NoSocketLeftIsTheAnswer)
{
    // The base check takes the last socket out: answered at once, without the scheme's lines.
    host().setRunSockets(0x1);
    auto m = make<BBMgr_EMP_SDKR2A>();
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{0, 1}, {}, {}, {}}}).readNotify, 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Block 0 is bad on Skt4"});
    // The scheme's own report takes the last socket out.
    host().prepareRun();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{1}, {}, {}, {}}}).readNotify, 1);
    EXPECT_EQ(FailCallTexts(host()).back(), "6/0x1/0/0");
}

TEST_F(BbmEmp, OtherWidthsAndNoHostMemoryAreRefused)
{
    struct Case {
        const char* what;
        u8 width;
        bool memory;
        const char* text;
    };
    const Case cases[] = {
        {"32 bits", 32, true, "device\tdata width specified niether 16\tnor\t8!?"},
        {"host memory refused", 16, false, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearAllocFailures();
        if (!c.memory)
            host().failAllocs(0);
        BB_SCHEME_PARAMS p = deviceParams();
        p.data_width = c.width;
        auto m = make<BBMgr_EMP_SDKR2A>(p);
        auto r = init(*m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(m->GetSpecialBBmark(), nullptr);
    }
}

}  // namespace
