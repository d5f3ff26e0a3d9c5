// "BBM_ReadBack": the read window over its settings, the pages handed out (the host's window
// first, then the read window, then the bad blocks left out), the special mark descriptor and
// its settings, no socket ever failed, and the event-log lines it writes.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_ReadBack.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;

// The using declarations lift the window and bad-block fields to public so the tests can compare
// them after Initialize. C++ allows this only while those fields are at least protected in
// BBMgr_ReadBack, so making one private there breaks the build here.
class ReadBackProbe : public Probe<BBMgr_ReadBack> {
public:
    using Probe<BBMgr_ReadBack>::Probe;
    using BBMgr_ReadBack::m_rb_default_mark;
    using BBMgr_ReadBack::m_rb_from;
    using BBMgr_ReadBack::m_rb_move;
    using BBMgr_ReadBack::m_rb_read_bad;
    using BBMgr_ReadBack::m_rb_total;
};

constexpr u32 kBlocks = 1024;
constexpr u32 kPages = 64;
// The 32 extra words per page are also why a special mark descriptor has 33 entries and why mark
// locations run from 0 to 31.
constexpr u32 kPageBytes = 2112;  // 1024 + 32 words
constexpr u32 kBlockBytes = kPages * kPageBytes;

// Each element is one event-log entry, compared character by character, so the spelling and the
// leading and trailing newlines must stay exactly as Initialize writes them.
const std::vector<std::string> kBanner = {
    "BBMgr_ReadBack::Initialize()\n",
    "\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n",
    "This BBM can only be used for 'Load Master' or 'Read Job'\n",
    "If you machine get dead while read or verify, Please ask Quarrick Algo Engineer\n",
    "wether the algo had handled the NULL return of data_p of PageDataGet() and PageDataGetRead() properly\n",
    "\nAnd, it's prefered to close the 'partial download' feature\n",
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n",
};

// The host's window over image blocks first .. first + count - 1 only.
struct Window : HostWindow {
    // Pages inside a Window are addressed by image block number. Tests usually open it on the one
    // block they ask for, so that the host's window check passes and the answer depends on the
    // read window alone.
    Window(u32 first, u32 count) : HostWindow(first, count, kPages, kPageBytes) {}
};

// Settings of one case; -1: not set.
struct RbSettings {
    // The fields are wider than the 32-bit settings so that -1 can mean "not set" while large
    // values such as 0xFFFFFFF0 still count as real settings.
    long long move = -1;
    long long from = -1;
    long long total = -1;
};

// The tests put the settings in place first, then build the probe, then call init, and power up
// last where bad blocks matter.
class BbmReadBack : public BbmFixture {
protected:
    // Returns a fresh copy on each call, so a case can change img_blocks without affecting the
    // next one.
    BB_SCHEME_PARAMS deviceParams() { return schemeParams(geometry("x16"), &host()); }

    // A negative value removes the setting rather than skipping it. Cases run in a loop against
    // one host, so a key left over from the previous case would otherwise still apply.
    void set(const char* key, long long v)
    {
        if (v < 0)
            host().clearFeature(key);
        else
            host().setFeature(key, static_cast<u32>(v));
    }
    // Touches all three keys every time, so a default RbSettings really means a window with no
    // settings at all.
    void setWindow(const RbSettings& w)
    {
        set(BBMgr_ReadBack::kMoveKey, w.move);
        set(BBMgr_ReadBack::kFromKey, w.from);
        set(BBMgr_ReadBack::kTotalKey, w.total);
    }

    // Runs Initialize through the host so that a refused setting comes back as a result with its
    // error code and text, which the tests can inspect.
    sim::CallResult<int> init(BadBlockMgr& m)
    {
        return host().call([&] { return m.Initialize(); });
    }
};

// ---------------------------------------------------------------- the window

TEST_F(BbmReadBack, TheWindowFollowsItsSettingsAndIsAdjustedIntoTheDevice)
{
    // A start at or past the limit falls back to 0, and the total is cut at the device's end: from
    // 100 leaves 1024 - 100 = 924. When moving, the total is also capped by the image size, so a
    // 500-block image gets 500. When not moving, the window must end inside the image: 500 - 100 =
    // 400. For the wrapping case, 100 + 0xFFFFFFF0 is 84 in 32 bits, so a plain check of the sum
    // against the device size would wrongly accept it.
    const struct {
        const char* what;
        RbSettings w;
        u32 imgBlocks;
        bool move;
        u32 from;
        u32 total;
        u32 readBlocks;
    } cases[] = {
        {"no settings: the whole chip", {}, 1024, false, 0, 1024, 1024},
        {"not moving, 100/200", {0, 100, 200}, 1024, false, 100, 200, 1024},
        {"moving, 100/200", {1, 100, 200}, 1024, true, 100, 200, 200},
        {"moving, total 0", {1, 100, 0}, 1024, true, 100, 924, 924},
        {"moving, total past the device", {1, 100, 1000}, 1024, true, 100, 924, 924},
        {"moving, no total: up to the device's end", {1, 100, -1}, 1024, true, 100, 924, 924},
        {"moving, no total, small image", {1, 100, -1}, 500, true, 100, 500, 500},
        {"moving, total above the image", {1, 100, 600}, 500, true, 100, 500, 500},
        {"not moving, total 2000", {0, 100, 2000}, 1024, false, 100, 924, 1024},
        {"not moving, a total that wraps past 32 bits", {0, 100, 0xFFFFFFF0}, 1024, false, 100, 924, 1024},
        {"moving, from at the device's size", {1, 1024, 10}, 1024, true, 0, 10, 10},
        {"not moving, from at the image's size", {0, 500, -1}, 500, false, 0, 500, 500},
        // Not moving, without a total the window ends at the device's end (or the image's).
        {"not moving, 100, no total: up to the device's end", {0, 100, -1}, 1024, false, 100, 924, 1024},
        {"not moving, 100, no total, small image", {0, 100, -1}, 500, false, 100, 400, 500},
        {"not moving, from just inside", {0, 1023, -1}, 1024, false, 1023, 1, 1024},
    };
    // The block count the scheme reports depends on the mode: the window's total when moving,
    // because the image then holds nothing else, and the full image size when not moving, because
    // blocks keep their places.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setWindow(c.w);
        BB_SCHEME_PARAMS p = deviceParams();
        p.img_blocks = c.imgBlocks;
        ReadBackProbe m(p);
        // The log keeps growing over the cases, so its size is noted here to show later that this
        // case wrote its own lines.
        const size_t logFrom = host().eventLog().size();
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.m_rb_move, c.move);
        EXPECT_EQ(m.m_rb_from, c.from);
        EXPECT_EQ(m.m_rb_total, c.total);
        EXPECT_EQ(m.NumBlocksReadGet(), c.readBlocks);
        EXPECT_EQ(m.NumBlocksProgGet(), c.readBlocks);
        u32 dev[4] = {};
        // The first and last image blocks pin both ends of the mapping. Moving with 100/200, image
        // block 0 is chip block 100 and 199 is chip block 299. When not moving, the number stays
        // the same, even for blocks outside the window.
        for (u32 img : {0u, c.readBlocks - 1}) {
            m.BlockNumTranslate(img, dev);
            for (u32 d : dev)
                EXPECT_EQ(d, c.move ? img + c.from : img);
        }
        // The summary names the chip blocks read and where they go.
        const std::vector<std::string>& log = host().eventLog();
        // Guards the indexing from the end below. The closing note is the last line, so the two
        // window lines sit third and second from the end.
        ASSERT_GE(log.size(), logFrom + 3);
        // The printed range is inclusive: 100 + 200 - 1 gives 299.
        const std::string last = std::to_string(c.from + c.total - 1);
        EXPECT_EQ(log[log.size() - 3], "Only blocks #" + std::to_string(c.from) + "th ~ #" + last +
                                           "th of the chip will be read and other location of the image file is "
                                           "meaningless\n");
        EXPECT_EQ(log[log.size() - 2],
                  c.move ? "#" + std::to_string(c.from) + "th ~ #" + last + "th blocks of the chip will located from 0th ~ #" +
                               std::to_string(c.total - 1) + "th blocks of the image file.\n"
                         : "#" + std::to_string(c.from) + "th ~ #" + last +
                               "th blocks of the chip will located at the same location of the image file.\n");
    }
}

// A page outside the read window is not an error: the call returns 0 with a NULL data pointer. The
// debug line appears for page 0 only, so a block is reported once rather than once per page.
TEST_F(BbmReadBack, PagesOutsideTheWindowGetNoData)
{
    // The blocks sit right at the window's edges. For 100/200 not moving, 100 and 299 are in while
    // 99 and 300 are out. Moving, the same chip range is image blocks 0 to 199, so 200 is the
    // first one out. The two modes use different message texts, range A and range B.
    const struct {
        const char* what;
        RbSettings w;
        std::vector<u32> inside;
        std::vector<u32> outside;
        const char* line;  // with %u for the block
    } cases[] = {
        {"not moving", {0, 100, 200}, {100, 299}, {99, 300, 1023}, "PageDataGetRead Block #%u over range A\n"},
        {"moving", {1, 100, 200}, {0, 199}, {200, 1023}, "PageDataGetRead Block #%u over range B\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setWindow(c.w);
        ReadBackProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        for (u32 blk : c.inside) {
            Window w(blk, 1);
            for (u32 page : {0u, 63u}) {
                // Starts as NULL here, and as a valid pointer in the loop for outside blocks, so
                // both results prove that the call itself wrote the pointer.
                u8* data = nullptr;
                // A new capture for each page ties the recorded output to a single call.
                DebugCapture debug;
                EXPECT_EQ(m.PageDataGetRead(blk, page, data, w.info), 0);
                EXPECT_EQ(data, w.at(blk, page)) << blk;
                EXPECT_TRUE(debug.pieces().empty()) << debug.all();
            }
        }
        for (u32 blk : c.outside) {
            Window w(blk, 1);
            for (u32 page : {0u, 1u}) {
                u8* data = w.info.BufStart;
                DebugCapture debug;
                EXPECT_EQ(m.PageDataGetRead(blk, page, data, w.info), 0);
                EXPECT_EQ(data, nullptr) << blk;
                char line[80];
                // The number in the message is the image block as requested, not the chip block:
                // with the window moved by 100, request 200 is printed as 200.
                std::snprintf(line, sizeof line, c.line, blk);
                EXPECT_EQ(debug.pieces(), page == 0 ? std::vector<std::string>{line} : std::vector<std::string>{});
            }
        }
    }
}

// A request the host's window does not cover raises error 40 without text, even when the read
// window would have answered it with NULL. Swapping the two checks would turn these errors into
// silent empty pages.
TEST_F(BbmReadBack, TheHostsWindowIsCheckedFirstForEveryPage)
{
    setWindow({0, 100, 200});
    ReadBackProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    Window w(5, 1);
    const struct {
        const char* what;
        u32 blk;
        u32 page;
        // BufLast is the address of the last byte held, not one past it, so lowering it by one
        // leaves page 63 of block 5 a byte short. Page 64 and block 1024 are one past the valid
        // page and block numbers.
        ImagePageInfo info;
    } cases[] = {
        // Block 5 lies outside the read window, yet the host's window is checked first.
        {"one byte short of the page's end", 5, 63, [&] { ImagePageInfo i = w.info; i.BufLast -= 1; return i; }()},
        {"the block after the host's window", 6, 0, w.info},
        {"the block before the host's window", 4, 63, w.info},
        {"a page beyond the block", 5, 64, w.info},
        {"a block beyond the image", 1024, 0, w.info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePageInfo info = c.info;
        u8* data = w.info.BufStart;
        const auto r = host().call([&] { return m.PageDataGetRead(c.blk, c.page, data, info); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_FALSE(r.error->hasText);
    }
    // The last byte of the page at the window's end is enough.
    u8* data = nullptr;
    // With the whole page covered, the first check passes and the read window decides: block 5 is
    // below 100, so the result is 0 with NULL data.
    EXPECT_EQ(m.PageDataGetRead(5, 63, data, w.info), 0);
    EXPECT_EQ(data, nullptr);
}

// ---------------------------------------------------------------- bad blocks

TEST_F(BbmReadBack, BadBlocksOfAnySocketAreLeftOutNamingTheFirstSocketThatListsThem)
{
    // The bad lists hold chip block numbers while callers ask by image block, so with the window
    // moved by 100 each lookup has to add the start first.
    setWindow({1, 100, 200});
    ReadBackProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    // Chip block 150 (image block 50) bad on socket index 2; 160 (image 60) on indexes 1 and 3.
    SchemePowerUp(m, kBlocks, {{{}, {160}, {150}, {160}}});
    // A page request names only the lowest socket index that lists the block, while a translation
    // writes one line for each such socket, hence the two lines for block 60. Image block 150
    // shares its number with a listed chip block but maps to chip block 250, so it must be read
    // normally.
    const struct {
        u32 blk;
        const char* page0;  // NULL: read
        std::vector<std::string> translate;
    } cases[] = {
        {50, "PageDataGetRead Bad block at dut #2, block #50\n",
         {"BlockNumTranslate Bad block at dut #2, block #50\n"}},
        {60, "PageDataGetRead Bad block at dut #1, block #60\n",
         {"BlockNumTranslate Bad block at dut #1, block #60\n", "BlockNumTranslate Bad block at dut #3, block #60\n"}},
        {150, nullptr, {}},  // chip block 250
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blk);
        Window w(c.blk, 1);
        for (u32 page : {0u, 1u}) {
            DebugCapture debug;
            // Starts in the other mode, so finding GANG afterwards shows that PageDataGet sets it,
            // also when it gives no data.
            BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
            u8* bufs[4] = {w.info.BufStart, w.info.BufStart, w.info.BufStart, w.info.BufStart};
            EXPECT_EQ(m.PageDataGet(c.blk, page, mode, bufs, w.info), 0);
            EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
            // All four sockets get the same pointer. A block that is bad on just one socket is
            // therefore withheld from all of them.
            for (u8* b : bufs)
                EXPECT_EQ(b, c.page0 == nullptr ? w.at(c.blk, page) : nullptr);
            EXPECT_EQ(debug.pieces(), page == 0 && c.page0 ? std::vector<std::string>{c.page0}
                                                           : std::vector<std::string>{});
        }
        // Translation only reports the bad block: it still returns 0 and the plain shifted number,
        // with no skipping to a later good block.
        DebugCapture debug;
        u32 dev[4] = {};
        EXPECT_EQ(m.BlockNumTranslate(c.blk, dev), 0);
        EXPECT_EQ(dev[2], c.blk + 100);  // the translation stays
        EXPECT_EQ(debug.pieces(), c.translate);
    }
}

// The blocks program refuses to drop are exactly those whose pages PageDataGet gives as NULL:
// outside the window, or listed bad unless bad blocks are read too.
TEST_F(BbmReadBack, TheBlocksLeftOutAreThoseGivenNoPages)
{
    // Chip block 150 is image block 150 when not moving but 50 when moved by 100, so the bad entry
    // changes place between the first two rows. Reading bad blocks brings back 50 in the last row,
    // while the blocks outside the window stay left out.
    const struct {
        RbSettings window;
        bool readBad;
        std::vector<u32> leftOut;  // of the blocks probed
    } cases[] = {
        {{0, 100, 200}, false, {0, 50, 99, 150, 300, 1023}},  // chip block 150 bad on socket index 2
        {{1, 100, 200}, false, {50, 200, 299, 300, 1023}},
        {{1, 100, 200}, true, {200, 299, 300, 1023}},
    };
    const std::vector<u32> probed = {0, 50, 99, 100, 150, 199, 200, 299, 300, 1023};
    for (const auto& c : cases) {
        // Labels the three cases 0, 10 and 11.
        SCOPED_TRACE(c.window.move * 10 + c.readBad);
        setWindow(c.window);
        host().setFeature(BBMgr_ReadBack::kReadBadKey, c.readBad ? 1 : 0);
        ReadBackProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        SchemePowerUp(m, kBlocks, {{{}, {}, {150}, {}}});
        std::vector<u32> leftOut, noPages;
        for (u32 blk : probed) {
            // LeavesImageBlockOut and PageDataGetRead are asked separately and both compared with
            // the same list. If a change to one is not carried over to the other, one of the two
            // comparisons fails.
            if (m.LeavesImageBlockOut(blk))
                leftOut.push_back(blk);
            Window w(blk, 1);
            u8* data = nullptr;
            DebugCapture quiet;
            ASSERT_EQ(m.PageDataGetRead(blk, 0, data, w.info), 0);
            if (data == nullptr)
                noPages.push_back(blk);
        }
        EXPECT_EQ(leftOut, c.leftOut);
        EXPECT_EQ(noPages, c.leftOut);
    }
}

// With bad blocks read too, even a block listed on all four sockets is handed out like a good one,
// and neither the page request nor the translation writes a debug line.
TEST_F(BbmReadBack, ReadingBadBlocksTooReadsThemAndWarns)
{
    setWindow({1, 100, 200});
    host().setFeature(BBMgr_ReadBack::kReadBadKey, 1);
    ReadBackProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_TRUE(m.m_rb_read_bad);
    SchemePowerUp(m, kBlocks, {{{150}, {150}, {150}, {150}}});
    Window w(50, 1);
    u8* data = nullptr;
    DebugCapture debug;
    EXPECT_EQ(m.PageDataGetRead(50, 0, data, w.info), 0);
    EXPECT_EQ(data, w.at(50, 0));
    u32 dev[4] = {};
    m.BlockNumTranslate(50, dev);
    EXPECT_TRUE(debug.pieces().empty()) << debug.all();
}

// More bad blocks than allowed, or a bad block 0, would be grounds to fail a socket, yet power-up
// must return 0 and leave the host's list of failed sockets empty in both modes.
TEST_F(BbmReadBack, NoSocketIsFailedAndUnlistedBadBlocksAreNamed)
{
    // Block 0 bad on index 0 and 25 bad blocks on index 1, where 20 are allowed.
    std::vector<u32> many;
    for (u32 b = 500; b < 525; ++b)
        many.push_back(b);
    const PerSocket<std::vector<u32>> bad = {{{0}, many, {}, {}}};
    for (int readBad : {0, 1}) {
        SCOPED_TRACE(readBad);
        host().setFeature(BBMgr_ReadBack::kReadBadKey, static_cast<u32>(readBad));
        ReadBackProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        // Taken after Initialize, so only lines written during power-up are searched.
        const size_t logFrom = host().eventLog().size();
        EXPECT_EQ(SchemePowerUp(m, kBlocks, bad).readNotify, 0);
        EXPECT_TRUE(host().failCalls().empty());
        // Index 1, the one with 25 bad blocks, appears in the event log as Skt3. The list stops at
        // 20 + 1 = 21 entries, which leaves 4 unlisted. Once bad blocks are read on purpose, the
        // list no longer decides what is left out, so no warning is expected.
        std::vector<std::string> warnings;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Skt3:", 0) == 0)
                warnings.push_back(host().eventLog()[i]);
        // The list holds the maximum and one more: the other four are read as data.
        EXPECT_EQ(warnings, readBad ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Skt3: 25 bad blocks found but only 21 listed; the "
                                                               "unlisted ones are read as data\n"});
    }
}

// ---------------------------------------------------------------- the mark descriptor

TEST_F(BbmReadBack, TheSpecialMarkIsDescribedAtItsSpareWord)
{
    const u16 S = BBMARK_SKIP, E = BBMARK_END;
    // The descriptor has one entry per spare word: skip codes up to the location, the mark code
    // there, then end codes. Location 0 needs no skip codes, and location 31 has 31 of them, with
    // the end code in the 33rd entry. That last entry keeps the descriptor terminated even when
    // the mark is in the last spare word.
    const struct {
        u32 style;
        u32 location;
        std::vector<u16> entries;  // 33: the 32 spare words and the end
        const char* line;
    } cases[] = {
        {2, 0, [&] { std::vector<u16> v(33, E); v[0] = BBMARK_WORD_ALL; return v; }(),
         "BB mark located at #0th of spare area, style is 0x2\n"},
        {6, 31, [&] { std::vector<u16> v(33, S); v[31] = BBMARK_HIBYTE_ALL; v[32] = E; return v; }(),
         "BB mark located at #31th of spare area, style is 0x6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        host().setFeature(BBMgr_ReadBack::kMarkStyleKey, c.style);
        host().setFeature(BBMgr_ReadBack::kMarkLocationKey, c.location);
        ReadBackProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.HasSpecialBBmark(), 1);
        ASSERT_NE(m.GetSpecialBBmark(), nullptr);
        EXPECT_EQ(std::vector<u16>(m.GetSpecialBBmark(), m.GetSpecialBBmark() + 33), c.entries);
        EXPECT_NE(std::find(host().eventLog().begin(), host().eventLog().end(), c.line), host().eventLog().end());
        // Initialize again keeps one descriptor.
        ASSERT_TRUE(init(m).ok);
        // One allocation after two Initialize calls shows that the second does not leak the first
        // descriptor. The count holds in the second case as well, so the first probe gave its
        // descriptor back when it was destroyed.
        EXPECT_EQ(host().outstandingAllocs(), 1u);
    }
    // Style 0: the algorithm's own mark.
    host().setFeature(BBMgr_ReadBack::kMarkStyleKey, 0);
    // The location setting is still 31 from the loop, which shows that style 0 alone switches the
    // special mark off and nothing is allocated.
    ReadBackProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(m.HasSpecialBBmark(), 0);
    EXPECT_EQ(m.GetSpecialBBmark(), nullptr);
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

// A special mark needs both a usable style and a usable location. Each refusal raises error 553
// with a text naming the setting at fault, or the lack of memory.
TEST_F(BbmReadBack, MarkSettingsThatDescribeNoMarkAreRefused)
{
    // With 32 spare words, 32 is the first location out of range. The end code is refused as a
    // style because it would end the descriptor at the very word meant to hold the mark.
    const struct {
        const char* what;
        u32 style;
        long long location;
        bool noMemory;
        const char* text;
    } cases[] = {
        {"no location", 2, -1, false, "'BBM RB: BB Mark Location' missed"},
        {"location beyond the spare area", 2, 32, false, "'BBM RB: BB Mark Location' has bad value"},
        {"a style that is no mark code", 7, 0, false, "'BBM RB: BB Mark Style' has bad value"},
        {"the end code as a style", 15, 0, false, "'BBM RB: BB Mark Style' has bad value"},
        {"no memory for the descriptor", 1, 0, true, "No Enough memory allocated\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature(BBMgr_ReadBack::kMarkStyleKey, c.style);
        set(BBMgr_ReadBack::kMarkLocationKey, c.location);
        if (c.noMemory)
            host().failAllocs(0);
        ReadBackProbe m(deviceParams());
        const auto r = init(m);
        // Cleared before the checks, because a failing ASSERT leaves the test at once and would
        // skip any cleanup placed after it.
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        // A refused Initialize must leave no half-built descriptor behind: callers see the same
        // state as with no special mark.
        EXPECT_EQ(m.GetSpecialBBmark(), nullptr);
        EXPECT_EQ(m.HasSpecialBBmark(), 0);
    }
}

// ---------------------------------------------------------------- event log

TEST_F(BbmReadBack, TheEventLogLinesInOrder)
{
    const std::vector<std::string> summary = {
        "\nAccording the default settings and/or the special feature settings, \n",
        "This BBM will work as below information: \n",
    };
    const std::vector<std::string> readBad = {
        "As enabled to read the bad block, Please pay attention to the below settings:\n",
        "___1st, If it's a OneNand device, please disable the 'Spare Area' and 'Hardware ECC';\n",
        "___2nd, Verify may have errors because of the error-bits;\n\n",
    };
    // Written last in every case, which is why the window test counts its lines back from the end
    // of the log.
    const std::string note =
        "\nPlease Note that this BBM may automatically adjust some parameters if you settings had been over range!\n";
    // Concatenates the blocks in the order given, so each expected log reads in the order it is
    // written.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // No mark style is set in either case, so no line about a mark location is expected. The block
    // about reading bad blocks belongs between the summary and the window lines.
    const struct {
        const char* what;
        bool readBad;
        std::vector<std::string> lines;
    } cases[] = {
        {"defaults", false,
         join({kBanner, summary,
               {"Only blocks #0th ~ #1023th of the chip will be read and other location of the image file is meaningless\n",
                "#0th ~ #1023th blocks of the chip will located at the same location of the image file.\n", note}})},
        {"moving 100/200, bad blocks read", true,
         join({kBanner, summary, readBad,
               {"Only blocks #100th ~ #299th of the chip will be read and other location of the image file is "
                "meaningless\n",
                "#100th ~ #299th blocks of the chip will located from 0th ~ #199th blocks of the image file.\n",
                note}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature(BBMgr_ReadBack::kReadBadKey, c.readBad ? 1 : 0);
        // The second case turns on moving and reading bad blocks together, so one run covers both
        // optional wordings.
        setWindow(c.readBad ? RbSettings{1, 100, 200} : RbSettings{});
        ReadBackProbe m(deviceParams());
        const size_t from = host().eventLog().size();
        ASSERT_TRUE(init(m).ok);
        // Compares everything logged since the probe was built, so an extra, missing or reordered
        // line fails the test.
        EXPECT_EQ(std::vector<std::string>(host().eventLog().begin() + static_cast<long>(from), host().eventLog().end()),
                  c.lines);
    }
}

}  // namespace
