// "AMAX GBBM v2.2": GBBM 2.2's control blocks as "GBBM v2.2 for SMD Image Format" writes them,
// rebuilt with their messages and failure reports whenever image block 0 page 0 is requested.
#include <string>
#include <vector>

#include "bbm/replace/BBMgr_GBBM22_AMAX.h"
#include "bbm/replace/BBMgr_GBBM22_SMDImageFormat.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using namespace pcbbytes;

// Sends the same overfull power-up through two scheme classes and compares what a request for
// block 0 page 0 does afterwards. The shared run() powers a scheme up so that socket 0 fails with
// its message, changes one byte in socket 1's finished map and then asks for pages. The number of
// messages, the number of fail calls and the state of that byte show whether the control blocks
// were built again. The power-up has to come before the page requests, since it fills the map that
// is disturbed. A second test checks the debug texts of construction and destruction.
template <class Scheme>
class Gbbm22Probe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_gbbm;
};

// 512 blocks of 8 pages of 512 + 16 bytes: locked area 0-1, unlocked 2-199, the RBA 200-511.

class BbmGbbm22Amax : public BbmFixture {
protected:
    void SetUp() override
    {
        BbmFixture::SetUp();
        // The partition count of 0 means that no partition keys have to be given. The RBA runs to
        // the device's end, 200 + 312 = 512.
        for (const auto& kv : std::vector<std::pair<const char*, u32>>{{"NumOfPartEntry", 0},
                                                                       {"Unlocked area: Start block", 2},
                                                                       {"RBA area: Number of blocks", 312},
                                                                       {"RBA area: Start block", 200},
                                                                       {"UBA area: Start block", 0},
                                                                       {"EPIAID", 1},
                                                                       {"EPIASize", 2}})
            host().setFeature(kv.first, kv.second);
        m_params = DeviceParams(&host(), 512, 8, 512, 512);
        m_image = PatternImage(m_params);
        m_window = WindowOver(m_image, m_params, 0, 512);
    }
    template <class Scheme>
    void run(const char* what, bool rebuilds)
    {
        SCOPED_TRACE(what);
        // Both schemes run in one test on the same host, so messages are counted only from this
        // position on.
        const size_t from = host().eventLog().size();
        Gbbm22Probe<Scheme> m(m_params);
        ASSERT_TRUE(host().call([&] { return m.Initialize(); }).ok);
        // Socket 0 has 128 unlocked-area bad blocks, more than a small page's map holds; socket 1
        // one.
        std::vector<u32> bad;
        for (u32 b = 10; b < 138; ++b)
            bad.push_back(b);
        // A socket whose map overflows is reported through the log and a fail call; the power-up
        // itself still completes without raising an error.
        const auto r = host().call([&] { return SchemePowerUp(m, 512, Lists(bad, {30})).readNotify; });
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        const std::string line = "Map table is too small for 128 blocks on DUT1 \n";
        const auto count = [this, &line, from] {
            size_t n = 0;
            for (size_t i = from; i < host().eventLog().size(); ++i)
                n += host().eventLog()[i] == line;
            return n;
        };
        // Baselines taken after the power-up, so that the checks below see only what the page
        // requests add.
        const size_t lines = count(), fails = host().failCalls().size();
        EXPECT_EQ(lines, 1u);
        // Socket 1's unlocked map, disturbed after the build.
        u8* const map = m.m_gbbm.m_pcb.m_ubmp_page[1];
        const Bytes built(map, map + 528);
        EXPECT_EQ(built, WithSmallSpare(MapMain({{30, 4}}, 512), 16, {0x42, 0x06, 0x00}));
        // Byte 4 is the low byte of the first entry's bad block number, 30 here. Only a new build
        // can put it back, so it serves as the marker for one.
        map[4] = 0x00;

        // Block 0 page 0 is the image's own page, whatever is rebuilt before.
        BadBlockMgr::DATA_MODE_E mode;
        u8* buf[4] = {};
        ASSERT_EQ(m.PageDataGet(0, 0, mode, buf, m_window), 0);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_EQ(buf[0], m_window.BufStart);
        EXPECT_EQ(count(), lines + (rebuilds ? 1 : 0));
        EXPECT_EQ(host().failCalls().size(), fails + (rebuilds ? 1 : 0));
        // A rebuild restores the whole 528-byte page; without one the zeroed byte stays and the
        // comparison is false.
        EXPECT_EQ(Bytes(map, map + 528) == built, rebuilds);
        // Other pages rebuild nothing.
        ASSERT_EQ(m.PageDataGet(0, 1, mode, buf, m_window), 0);
        ASSERT_EQ(m.PageDataGet(1, 0, mode, buf, m_window), 0);
        EXPECT_EQ(count(), lines + (rebuilds ? 1 : 0));
    }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

TEST_F(BbmGbbm22Amax, RepeatsTheBuildWithItsMessagesWheneverBlockZeroPageZeroIsAsked)
{
    run<BBMgr_GBBM22_AMAX>("AMAX", true);
    // The counterpart run: the same steps must leave the messages, the fail calls and the
    // disturbed map as they were.
    run<BBMgr_GBBM22_SMDImageFormat>("SMD image format", false);
}

TEST_F(BbmGbbm22Amax, NamesItselfWhenBuiltAndDestroyed)
{
    DebugCapture debug;
    SchemePtr m(BBMgr_GBBM22_AMAX::Construct(&m_params));
    EXPECT_EQ(debug.pieces(), std::vector<std::string>{"BBMgr_GBBM22_AMAX::ctor\n"});
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    debug.clear();
    m.reset();
    // The order is that of C++ destruction, the derived class before its base.
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_GBBM22_AMAX: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
