// The file-system-start schemes "Qualcomm MSM6100 EFS style", "Qualcomm MSM6280 EFS style" and
// "Qualcomm MSM EFS Skip": the boot, padding and file-system maps, the padding deselected, each
// scheme's check of a socket's bad blocks, the region settings refused, the file-system region
// kept on the device, host memory and destruction.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Qualcomm6280EFS.h"
#include "bbm/skip/BBMgr_QualcommEFS.h"
#include "bbm/skip/BBMgr_QualcommSkipEFS.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/bbm/skip/SkipSchemeKit.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
// TranslateAll gives this value for an image block that has no device block on a socket, here the
// padding. All ones lies far above the last block of the devices used, so it can't be mistaken for
// a real block number.
constexpr u32 kNone = 0xFFFFFFFFu;

// Pairs a scheme's constructor function with a short label, so one loop can run the same checks
// over several schemes. The label goes only into traces and failure texts.
struct SchemeCase {
    const char* name;
    BadBlockMgr::BBSchemeCtor ctor;
};
const SchemeCase kEfs{"EFS", BBMgr_QualcommEFS::Construct};
const SchemeCase k6280{"6280", BBMgr_Qualcomm6280EFS::Construct};
const SchemeCase kSkipEfs{"SkipEFS", BBMgr_QualcommSkipEFS::Construct};

// Prepares a scheme in a fixed order: region settings go to the host first, then the parameters
// are built, then make() constructs and initializes. Initialize checks the regions and deselects
// the padding, so a setting written after make() comes too late for it.
class BbmQualcommEFS : public BbmFixture {
protected:
    // The 2048-block device (more than 1026 blocks, so the default regions fit), at most badMax
    // bad blocks (0: the geometry's own 40).
    BB_SCHEME_PARAMS bigParams(u32 badMax = 0)
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry("x16-2048"), &host());
        if (badMax != 0)
            p.blk_bad_max = badMax;
        return p;
    }
    // This module's device with an image of 64 blocks.
    BB_SCHEME_PARAMS smallImageParams()
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry("x16"), &host());
        // With the image file system starting at block 20, 64 image blocks leave 44 for the
        // file-system region. On this 1024-block device that region fits exactly from device block
        // 980 (980 + 44 = 1024).
        p.img_blocks = 64;
        return p;
    }

    // Writes all three settings together, because they are checked against each other. Tests that
    // don't call this run with 900, 1023 and 1023: 900 boot blocks, then 123 blocks of padding,
    // then the file system.
    void setRegions(u32 boot, u32 imgFs, u32 devFs)
    {
        host().setFeature("EFS: Boot/Code Partition Size", boot);
        host().setFeature("EFS: Image Start block", imgFs);
        host().setFeature("EFS: Device Start block", devFs);
    }

    // The parameters are passed by value, so one scheme's construction can't alter the caller's
    // set. The trace covers failures raised during initialization only and ends on return, so
    // callers that loop over schemes add their own.
    SchemePtr make(const SchemeCase& c, BB_SCHEME_PARAMS p)
    {
        SCOPED_TRACE(c.name);
        return InitializedScheme(host(), c.ctor, p);
    }
};

// ---------------------------------------------------------------- maps

TEST_F(BbmQualcommEFS, DefaultRegionsMapBootPaddingAndFileSystemOnEachSocket)
{
    // The bad blocks sit at the regions' edges. On socket index 2, block 899 is the last of the
    // boot region and 1022 the last of the padding; the latter must not shift the file system,
    // which still starts at 1023.
    const PerSocket<std::vector<u32>> bad = {{{3, 4, 1025}, {}, {899, 1023 - 1}, {1, 1500}}};
    // The skip variant is left out because it maps the padding to device blocks, while these two
    // leave it without any. It has its own test below.
    for (const SchemeCase& c : {kEfs, k6280}) {
        SCOPED_TRACE(c.name);
        // Initialize writes the flags, so the log has to be emptied before make(), not after it.
        host().clearFlagLog();
        SchemePtr m = make(c, bigParams());
        ASSERT_NE(m, nullptr);
        // The padding image blocks are deselected for programming, without a commit.
        EXPECT_EQ(FlagRuns(host()), "900-1022:0");
        EXPECT_TRUE(host().commitPositions().empty());
        ASSERT_EQ(m->NumBlocksProgGet(), 2008u);

        ASSERT_EQ(SchemePowerUp(*m, 2048, bad).readNotify, 0);
        EXPECT_TRUE(host().failReports().empty());
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 2008);
        for (int s = 0; s < kNumSockets; ++s) {
            // Holds one good device block for each of the 900 boot positions and runs on past 899
            // when blocks are skipped. With 3 and 4 bad, the last entry is 901.
            const std::vector<u32> boot = GoodBlocksFrom(0, 899, bad[s]);
            // The last position is 2007, which gives 985 entries for image blocks 1023 to 2007.
            // Counting starts afresh at 1023, so bad blocks in the boot region have no effect
            // here.
            const std::vector<u32> fs = GoodBlocksFrom(1023, 1023 + 2008 - 1023 - 1, bad[s]);
            for (u32 k = 0; k < 2008; ++k) {
                // Image block 1025 on socket index 0 reads fs[2]. The good blocks from 1023 are
                // 1023, 1024, 1026, since 1025 is bad, so 1026 is expected.
                const u32 want = k < 900 ? boot[k] : k < 1023 ? kNone : fs[k - 1023];
                ASSERT_EQ(got[k][s], want) << "image block " << k << " socket index " << s;
            }
        }
        // The example in numbers, socket index 0 with bad blocks 3, 4 and 1025.
        const std::vector<std::pair<u32, u32>> example = {{0, 0},       {2, 2},       {3, 5},       {899, 901},
                                                          {900, kNone}, {1022, kNone}, {1023, 1023}, {1024, 1024},
                                                          {1025, 1026}};
        for (const auto& e : example)
            EXPECT_EQ(got[e.first][0], e.second) << "image block " << e.first;
    }
}

// The image file system is set to start at 800, inside the 900 boot blocks. Image blocks 800 to
// 899 must still follow the boot map, and the file system takes over at image block 900, which
// goes to device block 1023.
TEST_F(BbmQualcommEFS, AnImageFsStartInsideTheBootRegionStartsTheFileSystemAtTheBootRegionsEnd)
{
    setRegions(900, 800, 1023);
    BB_SCHEME_PARAMS p = bigParams();
    // The file system now begins at image block 900. The usual 2008 image blocks would need 1108
    // device blocks from 1023 and end at 2130, past the last block 2047; 1500 need 600 and end at
    // 1622.
    p.img_blocks = 1500;
    SchemePtr m = make(kEfs, p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FlagRuns(host()), "");  // no padding image blocks
    ASSERT_EQ(SchemePowerUp(*m, 2048, {{{5}, {}, {}, {}}}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 1000);
    // Bad block 5 shifts the boot region by one, so 800 goes to 801 and 899 to 900. The shift
    // stops at the region's end: image block 900 lands on 1023, not 1024.
    EXPECT_EQ(got[800][0], 801u);
    EXPECT_EQ(got[899][0], 900u);
    EXPECT_EQ(got[900][0], 1023u);
    EXPECT_EQ(got[901][0], 1024u);
}

// In this scheme the padding continues the boot region's map, so bad blocks below the device file
// system use it up from its end. A padding block that would be pushed to 1023 or beyond gets no
// device block and is deselected again at power-up.
TEST_F(BbmQualcommEFS, SkipEfsLaysThePaddingOnTheDevicePaddingAndDeselectsEraseBeyondIt)
{
    // Socket index 0: two bad blocks in the boot region; index 1: none; index 2: two bad blocks
    // in the device padding.
    const PerSocket<std::vector<u32>> bad = {{{3, 4}, {}, {950, 951}, {}}};
    host().clearFlagLog();
    SchemePtr m = make(kSkipEfs, bigParams());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FlagRuns(host()), "900-1022:0");
    // The second pass uses the same bad blocks with an emptied log, so it shows that the flags are
    // written afresh at each power-up and not only at the first.
    for (int powerUp = 1; powerUp <= 2; ++powerUp) {
        SCOPED_TRACE(testing::Message() << "power-up " << powerUp);
        host().clearFlagLog();
        ASSERT_EQ(SchemePowerUp(*m, 2048, bad).readNotify, 0);
        // At every power-up, for each socket that runs out of padding; no commit.
        EXPECT_EQ(FlagRuns(host()), "1021-1022:0(kind 0) 1021-1022:0(kind 0)");
        EXPECT_TRUE(host().commitPositions().empty());

        const std::vector<DeviceBlocks> got = TranslateAll(*m, 2008);
        // Image blocks 900 to 1020 find a device block on all these sockets. Socket index 0 is
        // shifted by 2 from the start, socket index 2 only from 950 on, where its own bad blocks
        // lie.
        for (u32 k = 900; k <= 1020; ++k) {
            ASSERT_EQ(got[k][0], k + 2) << k;
            ASSERT_EQ(got[k][1], k) << k;
            ASSERT_EQ(got[k][2], k < 950 ? k : k + 2) << k;
        }
        // A shift of 2 would put 1021 on 1023, the file system's first block. So both sockets with
        // two bad blocks lose these two positions, while socket index 1 keeps them. This is why
        // the flag log shows the same run twice.
        for (u32 k : {1021u, 1022u}) {
            EXPECT_EQ(got[k][0], kNone);
            EXPECT_EQ(got[k][1], k);
            EXPECT_EQ(got[k][2], kNone);
        }
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(got[1023][s], 1023u);
        // The last boot block moves to 901, inside the device padding, and image block 900 follows
        // on at 902. Boot and padding are one unbroken sequence here.
        EXPECT_EQ(got[899][0], 901u);
    }
}

// ---------------------------------------------------------------- socket checks

TEST_F(BbmQualcommEFS, EachSchemeJudgesTheSocketsBadBlocksAgainstThePadding)
{
    // Defaults: 123 blocks of padding below device block 1023.
    struct Case {
        const char* what;
        SchemeCase scheme;
        std::vector<u32> bad;  // on socket index 1 (shown as DUT3)
        const char* message;   // NULL: the socket passes
    };
    // The number after "need:" is the count of bad blocks found. The socket is shown counting down
    // from 4, so socket index 1 appears as DUT3.
    const char* const padding124 =
        "There are too many bad blocks before the FS start on the device need:124 blocks of padding on DUT3 \n";
    // The schemes differ in which bad blocks they count against the 123 padding blocks. EFS counts
    // those below 1023 and refuses a bad 1023 outright, SkipEFS counts 1023 as well, and 6280
    // counts the whole device. Each limit is tried at 123 and 124; for SkipEFS, 122 low blocks
    // plus 1023 make 123 and pass.
    const Case cases[] = {
        {"123 below the FS start", kEfs, Blocks(1, 123), nullptr},
        {"124 below the FS start", kEfs, Blocks(1, 124), padding124},
        {"123 below and the FS start itself", kSkipEfs, Join(Blocks(1, 122), {1023}), nullptr},
        {"124 counted at or below the FS start", kSkipEfs, Join(Blocks(1, 123), {1023}), padding124},
        {"124 below the FS start", kSkipEfs, Blocks(1, 124), padding124},
        {"124 in the file-system region", kEfs, Blocks(1100, 124), nullptr},
        {"124 in the file-system region", kSkipEfs, Blocks(1100, 124), nullptr},
        {"the FS start bad, padding not counted", kEfs, Join(Blocks(1, 124), {1023}),
         "Device FS Start block is bad on DUT 3."},
        {"the FS start bad alone", kEfs, {1023}, "Device FS Start block is bad on DUT 3."},
        {"123 anywhere", k6280, Join(Blocks(1, 60), Blocks(1023, 63)), nullptr},
        {"124 anywhere", k6280, Join(Blocks(1, 60), Blocks(1023, 64)),
         "Reserved block array too small, need:124 blocks on DUT3 \n"},
        {"124 in the file-system region", k6280, Blocks(1100, 124),
         "Reserved block array too small, need:124 blocks on DUT3 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme.name) + ": " + c.what);
        host().prepareRun();
        // The limit is raised to 130 so that 124 bad blocks stay within what the device may have.
        // With the geometry's own 40, the counts tried here would lie far above the allowed
        // number.
        SchemePtr m = make(c.scheme, bigParams(130));
        ASSERT_NE(m, nullptr);
        // Both positions are taken after make(), so only messages and failure calls from the
        // power-up are compared.
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        // The answer is 0 even when socket index 1 fails, because the other three sockets are
        // still in the run.
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{{}, c.bad, {}, {}}}).readNotify, 0);
        const std::vector<std::string> newCalls = FailCallsFrom(host(), callsFrom);
        if (c.message == nullptr) {
            EXPECT_TRUE(SchemeMessagesFrom(host(), logFrom).empty());
            EXPECT_TRUE(newCalls.empty());
        } else {
            EXPECT_EQ(SchemeMessagesFrom(host(), logFrom), std::vector<std::string>{c.message});
            // The second field is the socket's bit: 0x2 for socket index 1. One call is expected
            // even where the socket breaks two conditions, as with 124 low bad blocks and a bad
            // file-system start.
            EXPECT_EQ(newCalls, std::vector<std::string>{"6/0x2/0/1"});
        }
    }
}

TEST_F(BbmQualcommEFS, ABadFsStartBlockIsSkippedWhereTheSchemeAcceptsIt)
{
    // EFS is not in this list because it fails a socket whose block 1023 is bad. These two schemes
    // skip it, so with 1023 and 1024 bad the file system begins at 1025 on that socket alone.
    for (const SchemeCase& c : {k6280, kSkipEfs}) {
        SCOPED_TRACE(c.name);
        SchemePtr m = make(c, bigParams());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{{1023, 1024}, {}, {}, {}}}).readNotify, 0);
        EXPECT_TRUE(host().failReports().empty());
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 1025);
        EXPECT_EQ(got[1023][0], 1025u);
        EXPECT_EQ(got[1024][0], 1026u);
        EXPECT_EQ(got[1023][1], 1023u);
    }
}

TEST_F(BbmQualcommEFS, AFailureThatLeavesNoSocketIsAnsweredAndTheMapsAreNotRebuilt)
{
    for (const SchemeCase& c : {kEfs, k6280, kSkipEfs}) {
        SCOPED_TRACE(c.name);
        // The pass before ended with sockets failing, so the full set of four is put back for the
        // next scheme.
        host().setRunSockets(0xF);
        SchemePtr m = make(c, bigParams(130));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{{3}, {}, {}, {}}}).readNotify, 0);
        // Sets the baseline: with block 3 bad, image block 3 goes to 4. The later power-up must
        // leave this value alone.
        EXPECT_EQ(TranslateAll(*m, 4)[3][0], 4u);

        // Socket index 0 alone in the run fails: the answer is 1 and the maps stay as they were.
        host().setRunSockets(0x1);
        // Had the maps been rebuilt from this list, the good blocks would be 0, 125, 126, 127 and
        // image block 3 would go to 127. Finding 4 again shows that the old map was kept.
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{Blocks(1, 124), {}, {}, {}}}).readNotify, 1);
        EXPECT_EQ(TranslateAll(*m, 4)[3][0], 4u);
        // The host answering that no socket is left, with others still checked.
        host().setRunSockets(0xF);
        // The first failure report is answered "none left" although four sockets are set to run.
        // The scheme must remember this and still check the rest, so the failure on socket index 3
        // is reported too and two calls are counted.
        host().scriptFailAnswers({false});
        const size_t callsFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{Blocks(1, 124), {}, {}, Blocks(1, 124)}}).readNotify, 1);
        EXPECT_EQ(host().failCalls().size() - callsFrom, 2u);
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmQualcommEFS, RegionSettingsThatLeaveTheDeviceOrTheMapAreRefused)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 boot, imgFs, devFs;
        const char* text;
    };
    // The rows use limits missed by as little as one block. In the last one, image blocks 20 to 63
    // make 44 file-system blocks, but 981 to 1023 are only 43. The rows with a 64-block image take
    // the small parameters, and a null geometry cuts that device to 512 blocks.
    const Case cases[] = {
        {"image FS start above the device FS start", "x16-2048", 900, 1100, 1023,
         "Device FS start is less than the Image FS start."},
        {"the defaults on a 512-block device", nullptr, 900, 1023, 1023,
         "EFS: Device Start block: device block 1023 lies beyond the device's last block 511"},
        {"device FS start at the device's size", "x16", 10, 20, 1024,
         "EFS: Device Start block: device block 1024 lies beyond the device's last block 1023"},
        {"boot region above the device FS start", "x16", 1000, 999, 999,
         "EFS: Boot/Code Partition Size: 1000 blocks do not fit below the device FS start 999"},
        {"file-system region past the device", "x16", 10, 20, 981,
         "EFS: Device Start block: the file-system region's 44 image blocks do not fit in the 43 blocks from "
         "device block 981 to the device's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRegions(c.boot, c.imgFs, c.devFs);
        BB_SCHEME_PARAMS p = smallImageParams();
        if (c.geometry == nullptr)
            p.dev_blocks = 512;
        else if (std::string(c.geometry) == "x16-2048")
            p = bigParams();
        host().clearFlagLog();
        // Counted before any scheme is built. It is compared while the refused scheme still
        // exists, so Initialize itself must leave no allocation behind; the destructor can't hide
        // one.
        const size_t allocs = host().outstandingAllocs();
        for (const SchemeCase& s : {kEfs, k6280, kSkipEfs}) {
            SchemePtr m(s.ctor(&p));
            // Initialize reports a refusal by raising an error through the host, and host().call
            // turns that into a result. That is why the scheme is built directly here and not with
            // make().
            auto r = host().call([&] { return m->Initialize(); });
            ASSERT_TRUE(r.error.has_value()) << s.name;
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.text) << s.name;
            EXPECT_EQ(host().outstandingAllocs(), allocs) << s.name;
        }
        // An empty log shows that the regions are checked before the padding is deselected, so a
        // refused setting leaves the host's block selection untouched.
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmQualcommEFS, RegionsAtTheirLimitsAreAccepted)
{
    struct Case {
        const char* what;
        bool big;
        u32 boot, imgFs, devFs;
        std::string flags;
    };
    // Equality is allowed at each border. From device block 980, the 44 blocks end at 980 + 44 - 1
    // = 1023, the last one. An image start of 64 equals the image size, so the file system is
    // empty and may even start on block 1023; image blocks 10 to 63 are then all padding.
    const Case cases[] = {
        {"image and device FS start equal", true, 900, 1100, 1100, "900-1099:0"},
        {"boot region up to the device FS start", false, 30, 30, 30, ""},
        {"file-system region up to the device's last block", false, 10, 20, 980, "10-19:0"},
        {"device FS start on the device's last block, empty file system", false, 10, 64, 1023, "10-63:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRegions(c.boot, c.imgFs, c.devFs);
        host().clearFlagLog();
        SchemePtr m = make(kEfs, c.big ? bigParams() : smallImageParams());
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(FlagRuns(host()), c.flags);
    }
}

TEST_F(BbmQualcommEFS, ASocketWhoseFileSystemRegionWouldPassTheDeviceFails)
{
    // 44 file-system image blocks (20 to 63) on device blocks 980 to 1023: no room for a bad
    // block there.
    setRegions(10, 20, 980);
    for (const SchemeCase& c : {kEfs, k6280, kSkipEfs}) {
        SCOPED_TRACE(c.name);
        // The end of each pass narrows the run to socket index 1, so the next scheme needs all
        // four back.
        host().setRunSockets(0xF);
        SchemePtr m = make(c, smallImageParams());
        ASSERT_NE(m, nullptr);
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        // Each bad block inside the region pushes its end one block further. Socket index 1 is
        // short by one block and socket index 3 by two, also when the bad block is the device's
        // last.
        const PerSocket<std::vector<u32>> bad = {{{}, {990}, {}, {1000, 1023}}};
        ASSERT_EQ(SchemePowerUp(*m, 1024, bad).readNotify, 0);
        EXPECT_EQ(SchemeMessagesFrom(host(), logFrom),
                  (std::vector<std::string>{
                      "The FS region runs past the end of the device need:1 more blocks on DUT3 \n",
                      "The FS region runs past the end of the device need:2 more blocks on DUT1 \n"}));
        EXPECT_EQ(FailCallsFrom(host(), callsFrom), (std::vector<std::string>{"6/0x2/0/1", "6/0x8/0/1"}));
        // The sockets that pass keep their file-system region on the device.
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 64);
        // Image block 20 goes to 980 and 63 to 1023, so the offset is 960 throughout. This holds
        // for the two sockets without bad blocks, whose region fills the device to its end.
        for (u32 k = 20; k < 64; ++k) {
            EXPECT_EQ(got[k][0], 960 + k);
            EXPECT_EQ(got[k][2], 960 + k);
        }
        // The last socket of the run failing so is answered.
        host().setRunSockets(0x2);
        EXPECT_EQ(SchemePowerUp(*m, 1024, bad).readNotify, 1);
    }
}

// ---------------------------------------------------------------- memory and destruction

TEST_F(BbmQualcommEFS, NoHostMemoryForAMapIsRefused)
{
    // Initialize makes four allocations for the maps. Granting 0 refuses the first and granting 3
    // the last, when three maps have already been obtained.
    for (u32 granted : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << granted << " allocations granted");
        BB_SCHEME_PARAMS p = bigParams();
        SchemePtr m(BBMgr_QualcommEFS::Construct(&p));
        host().clearFlagLog();
        // The limit is set after construction, so the count applies to the allocations of
        // Initialize alone.
        host().failAllocs(granted);
        auto r = host().call([&] { return m->Initialize(); });
        // Lifted before the assertions, because a failing ASSERT leaves the function at once and
        // would leave the host refusing memory during cleanup.
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmQualcommEFS, DestructionGivesTheMapsBackAndNamesEachClass)
{
    struct Case {
        SchemeCase scheme;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> tail = {"BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"};
    // Builds the expected output for one class: its own lines first, then those of the shared
    // bases. Destructors run from the most derived class down, so the order is fixed by the class
    // hierarchy. The 6280 scheme derives from the EFS one and therefore has two lines in front.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {kEfs, with({"BBMgr_QualcommEFS: dtor\n"})},
        {k6280, with({"BBMgr_Qualcomm6280EFS: dtor\n", "BBMgr_QualcommEFS: dtor\n"})},
        {kSkipEfs, with({"BBMgr_QualcommSkipEFS: dtor\n"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.name);
        const size_t before = host().outstandingAllocs();
        SchemePtr m = make(c.scheme, bigParams());
        ASSERT_NE(m, nullptr);
        // Four allocations are held by an initialized scheme, one map for each socket. All must be
        // returned when it is destroyed.
        EXPECT_EQ(host().outstandingAllocs(), before + 4);
        // Capture starts after initialization, so only the destructors' output is compared.
        DebugCapture debug;
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), before);
        EXPECT_EQ(debug.pieces(), c.lines);
    }
}

}  // namespace
