// StdNand construction, Initialize with its settings, and destruction.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NandAlgFixture.h"
#include "bbm/BBMgr_Skip.h"
#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "frame/LmAlgMain.h"
#include "sim/BusMap.h"

namespace dev = TOS_TY9A0A111300KA_TFBGA130;

namespace {

using nandtest::smallParams;
using nandtest::smallParms;

// Rounds a size up to the next multiple of the pool's alignment, the space one object is expected
// to take there. Adding the alignment less one and masking the low bits works only for a power of
// two: were it 16, 17 would give 32 and 16 would stay 16.
u32 roundedToPool(size_t n)
{
    // The constant is widened to size_t before the complement, so the mask also covers the upper
    // bits of a 64-bit size.
    return static_cast<u32>((n + LM_Phapi::BUF_POOL_ALIGN - 1) & ~size_t(LM_Phapi::BUF_POOL_ALIGN - 1));
}

// ---------------------------------------------------------------- the device file

class NandInitDeviceFile : public NandAlgFixture {
protected:
    // Takes the simulator's default geometry in place of the small device of the other tests. The
    // expectations of this class, such as last block 1023, belong to that larger device.
    sim::NandConfig deviceConfig() const override { return sim::NandConfig(); }

    // The device file's records, as its factory hands them over.
    StdNandProbe* createFromDeviceFile()
    {
        alg = StdNandProbe::Create(&dev::_parms, dev::_pins.data(), dev::_sects, &dev::alg_params, 0u, 0u, 0u, 0u, 0u,
                                   false);
        // The host has to be set before initialize(), which reads its settings from the host and
        // posts to the host's event log.
        alg->ProgApiPtrSet(&host());
        return alg;
    }
};

// The object the device file's factory builds, initialized by the host.
TEST_F(NandInitDeviceFile, EventLogInOrder)
{
    // This object is held in a local and not in alg, so the test hands it to AlgorithmDestruct
    // itself at the end.
    KvAlgorithm* kv = AlgoCreate();
    ASSERT_NE(kv, nullptr);
    kv->ProgApiPtrSet(&host());
    // host().call turns an error raised inside the lambda into a result with ok false, so a
    // refusal shows up as a failed assertion and not as an exception leaving the test.
    ASSERT_TRUE(host().call([&] { kv->Initialize(); }).ok);
    // The whole log is compared, so an additional, missing or reordered line fails the test.
    const std::vector<std::string> want = {
        "FPGA version (0x8; revision 0)",
        "Using standard FPGA (0x8)",
        "Bad blocking scheme = Skip Bad Blocks",
        "While an addressed error report, The address is formatted as:\n",
        "BITS[31~12] == block index, BITS[11 ~ 0] == page index with in the block\n",
    };
    EXPECT_EQ(host().eventLog(), want);
    EXPECT_TRUE(host().callErrors().empty());
    KvAlgorithm::AlgorithmDestruct(kv);
}

TEST_F(NandInitDeviceFile, EventLogWithEveryPostingSetting)
{
    host().setFeature("Error bits allowed in one page", 3);
    host().setFeature("Verify After Programming", 1);
    host().setFeature("Verify Level", 50);
    host().setFeature("bad block detection", 1);
    host().setFeature("forcely close safety ID check", 1);
    createFromDeviceFile();
    ASSERT_TRUE(initialize().ok);
    // The lines follow the order in which Initialize deals with the settings, not the order in
    // which they were set. The detection setting puts its three lines ahead of the address format,
    // and the safety check line comes last.
    const std::vector<std::string> want = {
        "FPGA version (0x8; revision 0)",
        "Using standard FPGA (0x8)",
        "Bad blocking scheme = Skip Bad Blocks",
        "Error bits allowed in one page=3",
        "Verify After Programming=1",
        "Verify Level=50",
        "WARNNING! Use BBM specified BB mark style, this should normally only be for RE-PROGRAMMING!\n",
        "Please NOT put on programmed chips and blank chips together!\n",
        "BBM Use BBMARK_DEFAULT BB mark style\n",
        "While an addressed error report, The address is formatted as:\n",
        "BITS[31~12] == block index, BITS[11 ~ 0] == page index with in the block\n",
        "safety ID check(what is designed to make sure the chip is properly working while detect BB) had been "
        "forcely closed, NOT recommend!\n",
    };
    EXPECT_EQ(host().eventLog(), want);
}

TEST_F(NandInitDeviceFile, DefaultsOfEverySetting)
{
    createFromDeviceFile();
    ASSERT_TRUE(initialize().ok);
    const StdNandProbe& a = *alg;
    EXPECT_TRUE(a.m_bInitialized);
    EXPECT_NE(a.m_bb_mgr_p, nullptr);
    EXPECT_NE(a.m_nand_hw_p, nullptr);
    EXPECT_EQ(a.m_BlkBadMax, 20u);
    EXPECT_EQ(a.m_BadBlkmarkOffset, 0);
    EXPECT_EQ(a.m_BBMarkCompare, 0);
    EXPECT_EQ(a.m_BBMarkCompMask, 0);
    EXPECT_EQ(a.m_uSdelayBusyPoll, 0u);
    EXPECT_TRUE(a.m_bCheckBBMarkInDataFile);
    EXPECT_EQ(a.m_ErrBitsAllowed, 0u);
    EXPECT_FALSE(a.m_bForceOTPBlankCheck);
    EXPECT_EQ(a.m_BBHandlingType, 1u);
    EXPECT_FALSE(a.m_bFill00InitialBB);
    // Bit 6, which is the ready bit of the standard NAND status byte.
    EXPECT_EQ(a.m_ReadyBitMask, 0x40);
    EXPECT_FALSE(a.m_bVerifyAfterProg);
    EXPECT_EQ(a.m_VerifyLevelDiv, 1);
    EXPECT_FALSE(a.m_bSkipFreePages);
    EXPECT_FALSE(a.m_bSkipLastFreeSpace);
    EXPECT_EQ(a.m_pPageFreeStatus, nullptr);
    EXPECT_EQ(a.m_pBlockLastFreeSpaceBgnPage, nullptr);
    EXPECT_EQ(a.m_BBMarkStyle, 0u);
    EXPECT_EQ(a.m_BBDetection, 0u);
    EXPECT_EQ(a.m_pPreProgBlocks, nullptr);
    EXPECT_FALSE(a.m_bSafetyIDCheckOff);
    EXPECT_EQ(a.m_ChipECCState, 0xF0);
    EXPECT_EQ(a.m_PageWords, 1056u);
    EXPECT_EQ(a.m_PageBytes, 2112u);
    // Each socket has its own read register, and the four are consecutive: socket 0 reads register
    // 13 and socket 3 register 16.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(a.m_pSktReadReg[s], sim::busmap::reg(13 + s)) << s;
    // The buffer spans one full page, 1056 words or 2112 bytes. It starts as 0xFF, the erased
    // state, so bytes nobody changes would leave the cells as they are when programmed.
    ASSERT_NE(a.m_pMarkPageBuf, nullptr);
    EXPECT_TRUE(std::all_of(a.m_pMarkPageBuf, a.m_pMarkPageBuf + 2112, [](u8 b) { return b == 0xFF; }));
    ASSERT_NE(a.m_pDieInfo, nullptr);
    // No die table was passed to Create, so Initialize supplies a single entry that spans the
    // device. The three host allocations counted below are accounted for by other arrays, so this
    // entry takes no host memory.
    EXPECT_EQ(a.m_pDieInfo[0].DevCode, 0xB1u);
    EXPECT_EQ(a.m_pDieInfo[0].PinCE, u32(PIN_CE));
    EXPECT_EQ(a.m_pDieInfo[0].FirstBlock, 0u);
    EXPECT_EQ(a.m_pDieInfo[0].LastBlock, 1023u);
    // Two bad-block arrays of one byte per block and one page of mark data.
    EXPECT_EQ(host().outstandingAllocs(), 3u);
    // The sum is 4160 bytes; a change to any of the three array sizes shows here even when the
    // number of allocations stays the same.
    EXPECT_EQ(host().outstandingBytes(), 1024u + 1024u + 2112u);
    // The algorithm, the controller driver and the scheme.
    EXPECT_EQ(LM_Phapi::BufPoolCount, 3u);
    EXPECT_TRUE(debugHas("bad block detection is #0\n"));
    EXPECT_TRUE(debugHas("StdNand::Initialize DieNumber = #1\n"));
}

// The object, the controller driver and the largest scheme share the 14,336-byte buffer pool.
TEST_F(NandInitDeviceFile, AlgorithmDriverAndLargestSchemeFitThePool)
{
    // Each size is rounded by itself before adding, because each object starts on an aligned
    // address. Rounding the sum once could come out too small.
    const u32 need = roundedToPool(sizeof(StdNand)) + roundedToPool(sizeof(NANDHardwareAPI)) +
                     roundedToPool(sizeof(BBMgr_Skip));
    // Puts the figure into the test report even when the test passes, so the room left in the pool
    // can be followed as the classes grow.
    RecordProperty("pool_bytes_needed", static_cast<int>(need));
    EXPECT_LE(need, LM_Phapi::BUF_POOL_SIZE);

    createFromDeviceFile();
    ASSERT_TRUE(initialize().ok);
    ASSERT_EQ(LM_Phapi::BufPoolCount, 3u);
    // With three blocks in the pool, entry 0 is where the first begins and entry 3 is where the
    // third ends. The count is asserted first because entry 3 has that meaning only then. The
    // equality also requires the probe to take the same rounded size as StdNand.
    EXPECT_EQ(LM_Phapi::BufPoolEntries[3] - LM_Phapi::BufPoolEntries[0], need);
}

TEST_F(NandInitDeviceFile, DestructionReturnsPoolAndHostMemory)
{
    host().setFeature("Skip Free Pages", 1);
    host().setFeature("Skip Last Free Space", 1);
    createFromDeviceFile();
    ASSERT_TRUE(initialize().ok);
    // The three arrays of a plain set-up plus the page bitmap and the per-block page array that
    // the skip settings call for.
    ASSERT_EQ(host().outstandingAllocs(), 5u);
    // Drops the messages of creation and Initialize, so what is collected below comes from
    // destruction alone.
    debug.clear();
    destroy();
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_TRUE(host().memErrors().empty());
    // Despite its name this list is a filter: it picks the messages that count, and others in
    // between are passed over. The sequence required is the one in the last check, where the pool
    // message comes first and the algorithm's destructor runs before the scheme's.
    const std::vector<std::string> order = {"StdNand dtor\n", "BBMgr_Skip: dtor\n",
                                            "KvAlg Destruct: manual delete from LM_Phapi buffer\n"};
    std::vector<std::string> seen;
    for (const std::string& d : debug)
        if (std::find(order.begin(), order.end(), d) != order.end())
            seen.push_back(d);
    EXPECT_EQ(seen, (std::vector<std::string>{"KvAlg Destruct: manual delete from LM_Phapi buffer\n",
                                              "StdNand dtor\n", "BBMgr_Skip: dtor\n"}));
}

// ---------------------------------------------------------------- settings

class NandInitSettings : public NandAlgFixture {};

// One row of the accepted settings. The two trailing members default to null, so a row may end
// after its check, and a null one is not looked for.
struct AcceptedCase {
    const char* name;
    std::vector<std::pair<const char*, u32>> settings;
    // Runs on the initialized object. The EXPECT macros inside do not stop the test, so one bad
    // row leaves the remaining rows to run.
    std::function<void(const StdNandProbe&)> check;
    const char* post = nullptr;   // event-log line expected
    const char* debug = nullptr;  // debug line expected
};

TEST_F(NandInitSettings, AcceptedValues)
{
    // The small device has 8 blocks and 32 spare words, and a value equal to the size is the first
    // one ignored: 7 would be the highest block limit, 31 is the highest mark position. An ignored
    // value leaves what the record gave, here a limit of 2. A verify level becomes the divisor 100
    // / level, so 25 gives 4.
    const AcceptedCase cases[] = {
        {"max allowed below blocks", {{"BB: max allowed", 5}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_BlkBadMax, 5u); }},
        {"max allowed 0", {{"BB: max allowed", 0}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_BlkBadMax, 0u); }},
        {"max allowed = blocks ignored", {{"BB: max allowed", 8}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_BlkBadMax, 2u); }},
        {"mark position", {{"BB: mark position", 31}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_BadBlkmarkOffset, 31); }},
        {"mark position = spare words ignored", {{"BB: mark position", 32}},
         [](const StdNandProbe& a) { EXPECT_EQ(a.m_BadBlkmarkOffset, 0); }},
        {"mark mask", {{"BB: mark mask", 0x00FF}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_BBMarkCompMask, 0x00FF); }},
        {"mark mask 0xFFFF ignored", {{"BB: mark mask", 0xFFFF}},
         [](const StdNandProbe& a) { EXPECT_EQ(a.m_BBMarkCompMask, 0); }},
        {"check marks off", {{"Check BB Marker In DataFile", 0}},
         [](const StdNandProbe& a) { EXPECT_FALSE(a.m_bCheckBBMarkInDataFile); }},
        {"check marks other value", {{"Check BB Marker In DataFile", 2}},
         [](const StdNandProbe& a) { EXPECT_TRUE(a.m_bCheckBBMarkInDataFile); }},
        {"error bits 16", {{"Error bits allowed in one page", 16}},
         [](const StdNandProbe& a) { EXPECT_EQ(a.m_ErrBitsAllowed, 16u); }, "Error bits allowed in one page=16"},
        {"force OTP blank check", {{"Force OTP Blank Check", 1}},
         [](const StdNandProbe& a) { EXPECT_TRUE(a.m_bForceOTPBlankCheck); }, nullptr, "Force OTP Blank Check Enabled \n"},
        {"None scheme", {{"Bad block handling type", 0}},
         [](const StdNandProbe& a) { EXPECT_EQ(a.m_BBHandlingType, 0u); }, "Bad blocking scheme = None",
         "Erase Bad Blocks will be allowed in EraseFullDevice as None BBM selected.\n"},
        {"fill00", {{"Fill00 to Initial BB", 1}}, [](const StdNandProbe& a) { EXPECT_TRUE(a.m_bFill00InitialBB); },
         nullptr, "For intial bad blocks, Fill main area of the pages which exist BB mark to 0x00\n"},
        {"verify after programming 0", {{"Verify After Programming", 0}},
         [](const StdNandProbe& a) { EXPECT_FALSE(a.m_bVerifyAfterProg); }, "Verify After Programming=0"},
        {"verify after programming 1", {{"Verify After Programming", 1}},
         [](const StdNandProbe& a) { EXPECT_TRUE(a.m_bVerifyAfterProg); }, "Verify After Programming=1"},
        {"verify level 10", {{"Verify Level", 10}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_VerifyLevelDiv, 10); },
         "Verify Level=10"},
        {"verify level 25", {{"Verify Level", 25}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_VerifyLevelDiv, 4); }},
        {"verify level 50", {{"Verify Level", 50}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_VerifyLevelDiv, 2); }},
        {"verify level 100", {{"Verify Level", 100}}, [](const StdNandProbe& a) { EXPECT_EQ(a.m_VerifyLevelDiv, 1); }},
        {"bad block detection", {{"bad block detection", 3}},
         [](const StdNandProbe& a) {
             // The detection number is kept as given, while the mark style is the scheme's answer,
             // so the two need not match.
             EXPECT_EQ(a.m_BBDetection, 3u);
             EXPECT_EQ(a.m_BBMarkStyle, 0u);
         },
         "BBM Use BBMARK_DEFAULT BB mark style\n", "bad block detection is #3\n"},
        {"safety ID check off", {{"forcely close safety ID check", 1}},
         [](const StdNandProbe& a) { EXPECT_TRUE(a.m_bSafetyIDCheckOff); }},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row that selects the None scheme also clears this key at its end, and Initialize
        // refuses to run without it. It is therefore set again in each pass, before the row's own
        // settings, which may replace it.
        host().setFeature("Bad block handling type", 1);
        for (const auto& s : c.settings)
            host().setFeature(s.first, s.second);
        debug.clear();
        // The event log keeps growing over the rows, unlike the debug list cleared above.
        // Remembering its length limits the search to lines posted by this row, so an equal line
        // of an earlier row cannot satisfy it.
        const size_t logStart = host().eventLog().size();
        ready();
        ASSERT_TRUE(alg->m_bInitialized);
        c.check(*alg);
        if (c.post != nullptr) {
            const std::vector<std::string> log(host().eventLog().begin() + static_cast<long>(logStart),
                                               host().eventLog().end());
            EXPECT_NE(std::find(log.begin(), log.end(), c.post), log.end()) << c.post;
        }
        if (c.debug != nullptr) {
            EXPECT_TRUE(debugHas(c.debug)) << c.debug;
        }
        // The settings outlive the object, so both have to go before the next row: the object
        // through destroy(), the settings by clearing each key the row used.
        destroy();
        for (const auto& s : c.settings)
            host().clearFeature(s.first);
    }
}

struct RefusedCase {
    const char* key;
    u32 value;
    u32 code;
    const char* text;
};

TEST_F(NandInitSettings, RefusedValues)
{
    // Values just outside the accepted ones: 17 follows the accepted 16, and a verify level must
    // be one of the listed steps, so 0 and 75 are both errors. These settings stop Initialize,
    // whereas an unusable block limit or mark position is passed over.
    const RefusedCase cases[] = {
        {"Error bits allowed in one page", 17, 553, "Error bits allowed in one page exceeds maximum of 16"},
        {"Verify After Programming", 2, 553, "Unexpected setting for Verify After Programming"},
        {"Verify Level", 75, 553, "Unexpected setting for Verify Level"},
        {"Verify Level", 0, 553, "Unexpected setting for Verify Level"},
        {"Bad block handling type", 0x77, 553, "Unsupported Bad block handling type ID=0x77"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value));
        host().setFeature(c.key, c.value);
        create();
        const auto r = initialize();
        // A fatal assertion, because r.error is dereferenced next and is there only after a
        // refusal.
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->text, c.text);
        destroy();
        host().clearFeature(c.key);
        // When the row tested the scheme key itself, clearing it removed the setting the next
        // Initialize needs.
        host().setFeature("Bad block handling type", 1);
    }
}

TEST_F(NandInitSettings, MissingSchemeSettingIsRefused)
{
    // The fixture provides this setting, so it has to be taken away to reach the refusal.
    host().clearFeature("Bad block handling type");
    create();
    const auto r = initialize();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Missing parameter: Bad block handling type");
}

TEST_F(NandInitSettings, SchemeChosenByTheParameterSetsOwnSetting)
{
    // The parameter set names the key from which the scheme is chosen. The standard key is given
    // 0x77, which is refused when it is used for that choice, so a successful ready() already
    // shows that the other key was read.
    params.DefaultBBScheme = "Boot scheme";
    host().setFeature("Bad block handling type", 0x77);  // not the one read
    host().setFeature("Boot scheme", 0);
    ready();
    EXPECT_NE(std::find(host().eventLog().begin(), host().eventLog().end(), "Bad blocking scheme = None"),
              host().eventLog().end());
    // The algorithm's own reading of the standard key is unchanged.
    EXPECT_EQ(alg->m_BBHandlingType, 0x77u);
}

// Busy-poll delay codes of the reset options, and the ready bit of the access options.
TEST_F(NandInitSettings, DelayAndReadyBitFromTheDeviceRecord)
{
    // Pairs of delay code and resulting delay. The steps are not proportional to the code: 2 gives
    // 150 and 3 gives 350.
    const std::pair<u32, u32> delays[] = {{0, 0}, {1, 50}, {2, 150}, {3, 350}};
    for (const auto& d : delays) {
        parms.ResetFlags = d.first << RESET_POLL_DELAY_SHIFT;
        ready();
        EXPECT_EQ(alg->m_uSdelayBusyPoll, d.second) << d.first;
        destroy();
    }
    parms.ResetFlags = 0;
    // The field holds a bit number and not a mask: 5 becomes 1 << 5 = 0x20 in m_ReadyBitMask.
    parms.AccessFlags = ACCESS_TWO_CYCLE_READ | ACCESS_READY_BIT_VALID | (5u << ACCESS_READY_BIT_SHIFT);
    debug.clear();
    ready();
    EXPECT_EQ(alg->m_ReadyBitMask, 0x20);
    EXPECT_TRUE(debugHas("Ready Bit status is 0x20\n"));
}

TEST_F(NandInitSettings, RecordOptionsShownOnTheDebugPrinter)
{
    // The 32 spare words make up the rest of the page, and 2110 leaves a remainder of 2 when
    // divided by 4. This is only a warning: ready() still has to succeed.
    params.MainWordsPerPage = 1023;  // 1055 words: 2110 bytes
    parms.AlgFlags = SUBTRACT_STARTBLK | ALGF_FORCE_CPU_MODE;
    ready();
    EXPECT_TRUE(debugHas("SUBTRACT_STARTBLK for die block translate = true\n"));
    EXPECT_TRUE(debugHas("Force ORX2 to use std mode\n"));
    EXPECT_TRUE(debugHas("Warnning, pagesize = #2110B not 4bytes aligned!\n"));
}

// The free-page bitmap holds one bit per image page, rounded up to whole bytes.
TEST_F(NandInitSettings, FreePageArraysRoundUp)
{
    params.NumImageBlocks = 3;  // 12 pages: 2 bytes, not 1
    host().setFeature("Skip Free Pages", 1);
    ready();
    EXPECT_TRUE(alg->m_bSkipFreePages);
    // Either of the two settings is enough to have both arrays made. With Skip Free Pages alone
    // the last-free-space flag stays false, yet its array exists.
    EXPECT_FALSE(alg->m_bSkipLastFreeSpace);
    EXPECT_TRUE(debugHas("Within a block, Free Pages which is filled with all 0xFF will skip programming\n"));
    ASSERT_NE(alg->m_pPageFreeStatus, nullptr);
    ASSERT_NE(alg->m_pBlockLastFreeSpaceBgnPage, nullptr);
    // Two bad-block arrays of 8 bytes, the page of mark data, the 2-byte bitmap and one 16-bit
    // page number for each of the 3 image blocks: 2136 bytes. The bad-block arrays follow the
    // device's blocks, not the image's.
    EXPECT_EQ(host().outstandingBytes(), 8u + 8u + 2112u + 2u + 3u * 2u);
    EXPECT_EQ(alg->m_pPageFreeStatus[0], 0);
    EXPECT_EQ(alg->m_pPageFreeStatus[1], 0);
    // 0xFFFF is no page of a 4-page block, so it can stand for an entry not yet filled in.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(alg->m_pBlockLastFreeSpaceBgnPage[b], 0xFFFF);

    // A second Initialize keeps the arrays, the controller and the scheme, and refills them.
    alg->m_pPageFreeStatus[0] = 0x5A;
    // Kept to show by address that the second Initialize goes on with the same scheme object.
    BadBlockMgr* const scheme = alg->m_bb_mgr_p;
    host().setFeature("Skip Last Free Space", 1);
    // initialize() runs again on the object at hand; ready() would have made a new one. The 0x5A
    // written above must be gone afterwards, while the pool and allocation counts stay as they
    // were.
    ASSERT_TRUE(initialize().ok);
    EXPECT_EQ(alg->m_bb_mgr_p, scheme);
    EXPECT_EQ(LM_Phapi::BufPoolCount, 3u);
    EXPECT_EQ(host().outstandingAllocs(), 5u);
    EXPECT_EQ(alg->m_pPageFreeStatus[0], 0);
    EXPECT_TRUE(alg->m_bSkipLastFreeSpace);
}

// Every host allocation is checked; each failure names the array.
TEST_F(NandInitSettings, HostMemoryExhausted)
{
    useScriptedScheme();
    // The sixth allocation, the list of pre-programmed blocks, is reached here because the scheme
    // asks for such blocks. A count of 3 makes all six failures possible.
    ScriptedScheme::script().preProg = 3;
    host().setFeature("Skip Free Pages", 1);
    // The order is that of the allocations, since the index is the number of allocations that
    // succeed before the failing one.
    const char* const texts[] = {
        "No enough memory m_PrimaryBadBlockInfo_p", "No enough memory m_SecondaryBadBlockInfo_p",
        "No enough memory m_pMarkPageBuf",          "No enough space for m_pPageFreeStatus",
        "No enough space for m_pBlockLastFreeSpaceBgnPage", "No enough memory m_pPreProgBlocks",
    };
    for (u32 after = 0; after < 6; ++after) {
        SCOPED_TRACE(texts[after]);
        // Lets the given number of allocations through and fails the next. With 2, both bad-block
        // arrays are obtained and m_pMarkPageBuf is refused.
        host().failAllocs(after, 1);
        create();
        const auto r = initialize();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, texts[after]);
        host().clearAllocFailures();
        destroy();
        // An object whose Initialize broke off half-way must still give back whatever it had
        // obtained by then.
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    // With memory, the pre-programmed block list is the scheme's count plus five bytes, zeroed.
    ready();
    ASSERT_NE(alg->m_pPreProgBlocks, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(alg->m_pPreProgBlocks[i], 0) << i;
    EXPECT_TRUE(debugHas("#3 blocks needs to be pre-programmed!\n"));
    // Two arrays of 8 bytes and the 2112-byte page; then 8 blocks of 4 pages make 32 bits or 4
    // bytes of bitmap, 8 page numbers take 16 bytes, and the list takes 3 + 5 = 8. Together 2156
    // bytes.
    EXPECT_EQ(host().outstandingBytes(), 8u + 8u + 2112u + 4u + 16u + 8u);
}

TEST_F(NandInitSettings, SchemeAnswersMarkStyleDisturbAndMarkOffset)
{
    useScriptedScheme();
    host().setFeature("bad block detection", 1);
    const std::pair<int, const char*> styles[] = {{1, "BBM Use BBMARK_PAGECHECK BB mark style\n"},
                                                  {2, "BBM Use BBMARK_TABLE BB mark style\n"}};
    for (const auto& st : styles) {
        // The script is filled in before ready(), because the scheme is asked for its style during
        // Initialize.
        ScriptedScheme::script().style = st.first;
        ready();
        EXPECT_EQ(alg->m_BBMarkStyle, static_cast<u32>(st.first));
        // The last line belongs to the address format, so the style line must have been posted
        // before it.
        EXPECT_EQ(host().eventLog().back().substr(0, 5), "BITS[");
        EXPECT_NE(std::find(host().eventLog().begin(), host().eventLog().end(), st.second), host().eventLog().end());
        destroy();
    }
    // The first style number without a meaning. It stops Initialize instead of falling back to the
    // default style.
    ScriptedScheme::script().style = 3;
    create();
    const auto r = initialize();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Error: Unknown BB MARK STYLE");
    destroy();

    // Without "bad block detection" the scheme is not asked.
    host().clearFeature("bad block detection");
    // The script still answers style 3, which was refused a moment ago, so ready() can succeed
    // only when the scheme is not asked.
    ready();
    EXPECT_EQ(alg->m_BBMarkStyle, 0u);
    destroy();

    // Puts the script back to its defaults, so the refused style does not carry over into the next
    // checks.
    ScriptedScheme::script() = ScriptedScheme::Script();
    ScriptedScheme::script().disturb = 1;
    ScriptedScheme::script().markOffset = 6;
    debug.clear();
    ready();
    EXPECT_TRUE(debugHas("BBMDisturbBlankCheck return true, Please note it might not work properly while "
                         "multi-die supportted!\n"));
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 6);
    destroy();

    // A scheme's mark word outside the spare area is not taken.
    ScriptedScheme::script().markOffset = 32;
    // With 32 spare words the highest mark word is 31, so the scheme's 32 is dropped and the
    // position from this setting stays in force.
    host().setFeature("BB: mark position", 4);
    ready();
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 4);
}

// ---------------------------------------------------------------- refused set-ups

class NandInitRefused : public NandAlgFixture {};

TEST_F(NandInitRefused, AddressStyleAboveSevenOnTheStandardController)
{
    // Address styles run from 0 to 7, so 8 is the first without a meaning.
    params.AleStyle = 8;
    create();
    const auto r = initialize();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 552u);
    EXPECT_EQ(r.error->text, "m_AleStyle invalid");
    EXPECT_EQ(r.error->file, "StdNand.cpp");
}

TEST_F(NandInitRefused, SeveralDiesWithoutADieTable)
{
    // A field value of 1 already means more than one die, which cannot be handled without a table
    // saying which blocks belong to which die.
    parms.AlgFlags = 1u << ALGF_DIES_SHIFT;
    create();
    const auto r = initialize();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Error: No die info while die numbers > 1");
}

TEST_F(NandInitRefused, DieAndSizeValuesBeyond32Bits)
{
    const char* const names[] = {"m_DieAvailStart", "m_DieImgStart", "m_DieAvailEnd", "m_DieImgEnd",
                                 "m_DevAvailSize"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        u64 v[5] = {0, 0, 0, 0, 0};
        // One value at a time is 2 to the power 32, the smallest that needs 33 bits, and the
        // others stay 0. The error must therefore name just this one. The names are listed in the
        // order of the constructor's arguments.
        v[i] = 0x100000000ull;
        // The null pointers are cast because a bare nullptr has no pointer type from which to
        // choose among the constructor forms.
        alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORGROUPS*>(nullptr),
                                   &params, static_cast<NAND_OTP_Info*>(nullptr), static_cast<NandDieInfo*>(nullptr),
                                   static_cast<DEVPARMS_64*>(nullptr), AlgorithmTypes::ALGO_TYPE_FLASH64, v[0], v[1],
                                   v[2], v[3], v[4], false);
        alg->ProgApiPtrSet(&host());
        const auto r = initialize();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 552u);
        EXPECT_EQ(r.error->text, std::string(names[i]) + " does not fit 32 bits");
        // The range check comes before the scheme is created, so a scheme is not handed a
        // shortened value.
        EXPECT_EQ(alg->m_bb_mgr_p, nullptr);
        destroy();
    }
    // 0xFFFFFFFF still fits and reaches the scheme.
    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORGROUPS*>(nullptr), &params,
                               static_cast<NAND_OTP_Info*>(nullptr), static_cast<NandDieInfo*>(nullptr),
                               static_cast<DEVPARMS_64*>(nullptr), AlgorithmTypes::ALGO_TYPE_FLASH64, 1ull, 2ull,
                               0xFFFFFFFFull, 4ull, 5ull, false);
    alg->ProgApiPtrSet(&host());
    EXPECT_TRUE(initialize().ok);
}

TEST_F(NandInitRefused, DeviceRecordTimeOutsOfZero)
{
    // A ready wait of no polls answers at once: refused before anything is set up.
    for (const char* field : {"ProgTimeout", "EraseTimeout"}) {
        SCOPED_TRACE(field);
        // Restores both time-outs. Without it the zero left by the ProgTimeout pass would still be
        // there in the EraseTimeout pass, where each error is expected to name its own field.
        parms = smallParms();
        (std::string(field) == "ProgTimeout" ? parms.ProgTimeout : parms.EraseTimeout) = 0;
        create();
        const auto r = initialize();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 552u);
        EXPECT_EQ(r.error->text, std::string("Device record ") + field + " is 0");
        EXPECT_EQ(alg->m_nand_hw_p, nullptr);
        EXPECT_EQ(alg->m_bb_mgr_p, nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        destroy();
    }
    // One poll is a wait.
    parms = smallParms();
    // The lower limit of both fields: 1 must be accepted where 0 was refused.
    parms.ProgTimeout = 1;
    parms.EraseTimeout = 1;
    ready();
}

TEST_F(NandInitRefused, ConstructorRefusalMadeWithoutAHostIsRaisedAtInitialize)
{
    StdNandParams old = {8, 8, 4, 2, 1024, 32, 2, 3500, 5000};
    struct Case {
        const char* text;
        u32 adapter;
        bool obsolete;
    };
    // Two refusals found in the constructor: the old parameter set on an adapter outside the
    // legacy list, and a wrong SE pin on J418. The adapter number decides which applies, so the
    // PIN_A8 set below does no harm to the first case.
    const Case cases[] = {{"Obsolete ctor used; please use Parameterset with Pins", 733, true},
                          {"m_pinSE must be A9 on adapter J418", StdNand::ADAPTER_J418, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        parms.AdapterNum = c.adapter;
        params.PinSE = PIN_A8;
        // The object is made while no host is registered, as the start-up exchange does it.
        const size_t errorsBefore = host().errors().size();
        // With no host registered the constructor's error cannot be raised, and Create still
        // returns an object. The object has to remember the refusal until a host is there.
        LM_Phapi::LMRegisterAPI(nullptr);
        if (c.obsolete)
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr),
                                       &old, false);
        else
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr),
                                       &params, 0u, 0u, 0u, 0u, 0u, false);
        ASSERT_NE(alg, nullptr);
        alg->ProgApiPtrSet(&host());
        // Setting the host does not raise the stored error by itself; it waits for Initialize.
        ASSERT_EQ(host().errors().size(), errorsBefore);
        // Every Initialize refuses, before the controller, the scheme or host memory is taken.
        for (int i = 0; i < 2; ++i) {
            // Run twice because the refusal must stay with the object. If the first report used it
            // up, the second Initialize would go ahead with an unusable pin set-up.
            const auto r = initialize();
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, 552u);
            EXPECT_EQ(r.error->text, c.text);
            EXPECT_EQ(r.error->file, "StdNand.cpp");
        }
        EXPECT_EQ(alg->m_nand_hw_p, nullptr);
        EXPECT_EQ(alg->m_bb_mgr_p, nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        destroy();
    }
}

TEST_F(NandInitRefused, MarkPositionThatCannotBeJudged)
{
    // The device record's position must lie in the spare area, and on a 16-bit small-page
    // device within the default table's 32 position entries; a setting may replace it.
    struct Case {
        const char* name;
        u32 main;
        u32 spare;
        u8 width;
        int record;
        int setting;         // -1: not set
        const char* refusal;  // NULL: accepted
    };
    const char* const spare = " outside the spare area";
    const char* const table = " beyond the default mark table";
    // Two limits apply. The position must be below the spare words of any device, and on a 16-bit
    // small-page device also below 32. With 48 spare words, 40 passes the first limit and fails
    // the second, while 31 passes both. In the last row the setting 3 takes the place of 40 before
    // the check, so Initialize accepts it.
    const Case cases[] = {
        {"x16_large_last_spare_word", 1024, 32, 16, 31, -1, nullptr},
        {"x16_large_beyond_spare", 1024, 32, 16, 32, -1, spare},
        {"x8_beyond_spare", 512, 16, 8, 16, -1, spare},
        {"x16_small_beyond_spare", 256, 8, 16, 8, -1, spare},
        {"x16_small_beyond_table", 256, 48, 16, 40, -1, table},
        {"x16_small_last_table_entry", 256, 48, 16, 31, -1, nullptr},
        {"setting_replaces_it", 256, 48, 16, 40, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params.MainWordsPerPage = c.main;
        params.SpareWordsPerPage = c.spare;
        parms.DataWidth = c.width;
        // The valid bit marks the position as given by the record; without it the constructor
        // chooses a default position.
        parms.BBMarkOption = BBMARKOPT_WORD_VALID | static_cast<u32>(c.record);
        if (c.setting >= 0)
            host().setFeature("BB: mark position", static_cast<u32>(c.setting));
        else
            host().clearFeature("BB: mark position");
        create();
        const auto r = initialize();
        // EXPECT and not ASSERT, so a wrong outcome in one row does not keep the others from
        // running. The error is then read only if there is one.
        EXPECT_EQ(!r.ok, c.refusal != nullptr);
        if (!r.ok && c.refusal != nullptr) {
            EXPECT_EQ(r.error->code, 552u);
            EXPECT_EQ(r.error->text, "Bad block mark position #" + std::to_string(c.record) + c.refusal);
        }
        destroy();
    }
}

// ---------------------------------------------------------------- controller state machine

class NandInitAccelerated : public NandAlgFixture {
protected:
    void configure() override
    {
        // A controller version other than the 0x8 that the device-file tests log. With it the
        // driver has its speed-up installed, which the state machine registers tested below depend
        // on.
        config.fpgaVersion = 0xF111;
        config.fpgaRevision = 6;
    }
};

TEST_F(NandInitAccelerated, StateMachineParametersFromTheRecords)
{
    params.WaitStates = 3;
    ready();
    EXPECT_TRUE(alg->m_nand_hw_p->SpeedUpInstalled());
    // Four address cycles, two-cycle read, x16, wait states 3; one page of 1056 words.
    EXPECT_EQ(regs().cell(sim::busmap::FPGA_BASE + sim::FpgaController::SM_MODE), 0x3414u);
    EXPECT_EQ(regs().cell(sim::busmap::FPGA_BASE + sim::FpgaController::SM_COUNT) & 0xFFFF, 1056u);

    // Address cycles for styles 0 to 7, indexed by the style.
    const u32 styles[8] = {3, 4, 4, 5, 4, 5, 5, 5};
    for (u32 style = 0; style < 8; ++style) {
        // Written straight into the object, so InitAPIParams can be called for each style without
        // another Initialize.
        alg->m_AleStyle = style;
        NAND_API_PARMS p;
        // Filled with a pattern that is neither zero nor an expected value, so a field
        // InitAPIParams leaves unset does not pass by chance. This matters most for
        // uSdelayBusyPoll, whose expected value is 0.
        std::memset(&p, 0xA5, sizeof p);
        alg->InitAPIParams(&p);
        EXPECT_EQ(p.NumAddrBytes, styles[style]) << style;
        EXPECT_EQ(p.PageSize, 1056u);
        EXPECT_EQ(p.DataWidth, 16u);
        EXPECT_EQ(p.WaitStates, 3u);
        EXPECT_EQ(p.TwoByteReadCmd, 1);
        EXPECT_EQ(p.uSdelayBusyPoll, 0u);
    }
    alg->m_AleStyle = 8;
    NAND_API_PARMS p;
    // Called directly, outside Initialize, so the style is checked by InitAPIParams itself.
    const auto r = host().call([&] { alg->InitAPIParams(&p); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 552u);
    EXPECT_EQ(r.error->text, "m_AleStyle invalid");
}

// ---------------------------------------------------------------- construction

class NandConstruction : public NandAlgFixture {};

TEST_F(NandConstruction, MarkPositionAndCompareFromTheRecord)
{
    struct Case {
        u32 option;
        u8 width;
        bool oneByte;
        u16 compare;
        u8 offset;
    };
    // With the valid bit the position is taken from the option word. Without it the defaults are 5
    // for 8-bit devices, 2 for one-byte marking on 16 bits and 0 otherwise. The compare value
    // depends on the width alone: 0xFF00 for 8 bits, 0 for 16.
    const Case cases[] = {
        {BBMARKOPT_WORD_VALID | 3, 16, false, 0, 3}, {BBMARKOPT_WORD_VALID | 7, 8, false, 0xFF00, 7},
        {BBMARKOPT_WORD_VALID | 1, 16, true, 0, 1},  {0, 8, false, 0xFF00, 5},
        {0, 16, true, 0, 2},                         {0, 16, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The width is a u8, which a stream would print as a character; the cast to int prints its
        // number.
        SCOPED_TRACE(testing::Message() << std::hex << c.option << " x" << std::dec << int(c.width) << " " << c.oneByte);
        parms.BBMarkOption = c.option;
        parms.DataWidth = c.width;
        // Created but not initialized, so the values checked are the constructor's own, before
        // settings or a scheme can change them.
        create(c.oneByte);
        EXPECT_EQ(alg->m_BBMarkCompare, c.compare);
        EXPECT_EQ(alg->m_BadBlkmarkOffset, c.offset);
        EXPECT_EQ(alg->m_bUse8BitBadBlockMarking, c.oneByte);
        destroy();
    }
}

TEST_F(NandConstruction, PinFormTakesTheParameterSet)
{
    params.StartBlock = 12;
    params.WaitStates = 5;
    params.PinSE = PIN_A9;
    params.DefaultBBScheme = "Scheme key";
    parms.ResetFlags = RESET_BEFORE_PROGRAM | RESET_BEFORE_READ;
    debug.clear();
    create();
    EXPECT_TRUE(debugHas("StdNand CtorInit\n"));
    const StdNandProbe& a = *alg;
    // The stored type carries a flag for objects living in the buffer pool. AlgoTypeGet must strip
    // it, so callers see plain 5.
    EXPECT_EQ(a.rawType(), 5u | KvAlgorithm::ALGO_TYPE_POOL_FLAG);
    EXPECT_EQ(alg->AlgoTypeGet(), 5u);
    EXPECT_EQ(alg->APITypeGet(), u32(PROG_API_FLASH));
    EXPECT_EQ(a.m_DevBlocks, 8u);
    EXPECT_EQ(a.m_ImgBlocks, 8u);
    EXPECT_EQ(a.m_PagesPerBlock, 4u);
    EXPECT_EQ(a.m_BlkBadMax, 2u);
    EXPECT_EQ(a.m_StartBlock, 12u);
    EXPECT_EQ(a.m_WaitStates, 5u);
    EXPECT_EQ(a.m_read_timeout, 3500u);
    EXPECT_EQ(a.m_reset_timeout, 5000u);
    EXPECT_EQ(a.m_pinCE, PIN_CE);
    EXPECT_EQ(a.m_pinWE, PIN_WE);
    EXPECT_EQ(a.m_pinOE, PIN_A27);
    EXPECT_EQ(a.m_pinALE, PIN_A28);
    EXPECT_EQ(a.m_pinCLE, PIN_A29);
    EXPECT_EQ(a.m_pinSE, PIN_A9);
    EXPECT_STREQ(a.m_DefaultBBScheme, "Scheme key");
    EXPECT_EQ(a.m_PageWords, 1056u);
    EXPECT_EQ(a.m_PageBytes, 2112u);
    EXPECT_TRUE(a.m_bResetBeforeProg);
    EXPECT_TRUE(a.m_bResetBeforeRead);
    EXPECT_FALSE(a.m_bLegacyAdapter);
    EXPECT_EQ(a.m_pOtpInfo, nullptr);
    EXPECT_EQ(a.m_pDieInfo, nullptr);
    // The scheme, the driver and the bad-block arrays stay null until Initialize, so destruction
    // has to cope with an object that was only constructed.
    EXPECT_EQ(a.m_bb_mgr_p, nullptr);
    EXPECT_EQ(a.m_nand_hw_p, nullptr);
    EXPECT_EQ(a.m_PrimaryBadBlockInfo_p, nullptr);
    EXPECT_EQ(a.m_ChipECCState, 0xF0);
    // Unlike the arrays above, these two exist from the constructor on, with one entry per socket:
    // a count of 0 and no list yet. They are not host memory, as the allocation count at the end
    // shows.
    ASSERT_NE(a.m_pMarkBadCount, nullptr);
    ASSERT_NE(a.m_pMarkBadList, nullptr);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(a.m_pMarkBadCount[s], 0);
        EXPECT_EQ(a.m_pMarkBadList[s], nullptr);
    }
    // Nothing was asked of the host.
    EXPECT_TRUE(host().eventLog().empty());
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

TEST_F(NandConstruction, FormsWithOtpDiesAndSectorGroups)
{
    NAND_OTP_Info otp{};
    // The two entries divide the 8 blocks without gap or overlap: blocks 0 to 3 and 4 to 7, each
    // die with its own code and chip enable pin.
    NandDieInfo dies[2] = {{0xB1, PIN_CE, 0, 3}, {0xB3, PIN_CE_ALT, 4, 7}};
    // A block is 4 pages of 1056 words, 4224 or 0x1080, so the single sector ends at 0x107F.
    DEVSECTORS sects[1] = {{0, 0x107F}};
    // Five different numbers, so that two swapped arguments would end up in the wrong fields and
    // be noticed.
    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), sects, &params, &otp, 1u, 2u, 3u, 4u, 5u, true);
    EXPECT_EQ(alg->m_pOtpInfo, &otp);
    EXPECT_EQ(alg->m_pDieInfo, nullptr);
    EXPECT_EQ(alg->sectors(), sects);
    EXPECT_EQ(alg->m_DieAvailStart, 1u);
    EXPECT_EQ(alg->m_DieImgStart, 2u);
    EXPECT_EQ(alg->m_DieAvailEnd, 3u);
    EXPECT_EQ(alg->m_DieImgEnd, 4u);
    EXPECT_EQ(alg->m_DevAvailSize, 5u);
    EXPECT_TRUE(alg->m_bUse8BitBadBlockMarking);
    destroy();

    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), sects, &params, &otp, dies, 0u, 0u, 0u, 0u, 0u,
                               false);
    EXPECT_EQ(alg->m_pOtpInfo, &otp);
    EXPECT_EQ(alg->m_pDieInfo, dies);
    // A given die table belongs to the device file: Initialize and destruction leave it alone.
    parms.AlgFlags = 1u << ALGF_DIES_SHIFT;
    alg->ProgApiPtrSet(&host());
    ASSERT_TRUE(initialize().ok);
    EXPECT_EQ(alg->m_pDieInfo, dies);
    destroy();

    // The same layout as a group: 8 sectors of 0x1080 words each, starting at 0.
    DEVSECTORGROUPS groups[1] = {{0, 0, 0x1080, 8}};
    DEVPARMS_64 p64{};
    // The constructor keeps the full 64 bits of a start beyond 32 bits. The range check belongs to
    // Initialize, which is not run on this object.
    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), groups, &params, &otp, dies, &p64,
                               AlgorithmTypes::ALGO_TYPE_FLASH64_B, 0x100000000ull, 0ull, 0ull, 0ull, 7ull, false);
    EXPECT_EQ(alg->AlgoTypeGet(), 8u);
    EXPECT_EQ(alg->rawType(), 8u | KvAlgorithm::ALGO_TYPE_POOL_FLAG);
    EXPECT_EQ(alg->GetDevSectorGroups(), groups);
    EXPECT_EQ(alg->GetDevParms64(), &p64);
    // A device described by groups has no plain sector list, so callers must expect null here.
    EXPECT_EQ(alg->sectors(), nullptr);
    EXPECT_EQ(alg->m_DieAvailStart, 0x100000000ull);
    EXPECT_EQ(alg->m_DevAvailSize, 7u);
}

TEST_F(NandConstruction, ObsoleteParameterSetOnlyOnALegacyAdapter)
{
    StdNandParams old = {8, 8, 4, 2, 1024, 32, 2, 3500, 5000};

    // A legacy adapter: the fixed legacy pins.
    parms.AdapterNum = StdNand::LEGACY_ADAPTERS[0];
    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr), &old, false);
    EXPECT_TRUE(alg->m_bLegacyAdapter);
    EXPECT_EQ(alg->m_pinCE, PIN_CE);
    // These pins are built in for legacy adapters. They differ from the defaults of the pin form,
    // where write enable is PIN_WE and output enable PIN_A27.
    EXPECT_EQ(alg->m_pinWE, PIN_A6);
    EXPECT_EQ(alg->m_pinOE, PIN_A7);
    EXPECT_EQ(alg->m_pinALE, PIN_A5);
    EXPECT_EQ(alg->m_pinCLE, PIN_A4);
    EXPECT_EQ(alg->m_pinSE, PIN_A9);
    EXPECT_EQ(alg->m_DevBlocks, 8u);
    EXPECT_EQ(alg->m_AleStyle, 2u);
    EXPECT_EQ(alg->m_reset_timeout, 5000u);
    // The old parameter set leaves start block, wait states and scheme key at zero or null.
    EXPECT_EQ(alg->m_StartBlock, 0u);
    EXPECT_EQ(alg->m_WaitStates, 0u);
    EXPECT_EQ(alg->m_DefaultBBScheme, nullptr);
    destroy();

    // Any other adapter: refused through the host once one is registered; the pool block and
    // the constructor's arrays go back (the sanitizer build sees a leak).
    parms.AdapterNum = 733;
    // CreateObj is called without host().call here, so the raised error arrives as an exception
    // and its fields are read in the handler. Reaching ADD_FAILURE means nothing was raised.
    try {
        StdNand::CreateObj(&parms, nullptr, nullptr, &old, false);
        ADD_FAILURE() << "no error raised";
    } catch (const AlgErrorRaised& e) {
        EXPECT_EQ(e.code(), 552u);
        EXPECT_EQ(e.text(), "Obsolete ctor used; please use Parameterset with Pins");
        EXPECT_EQ(e.file(), "StdNand.cpp");
    }
    // The exception left a constructor running in pool memory, so the pool block has to be given
    // back by the factory; otherwise the count would stay at 1.
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);

    // Without a host the report goes to the debug printer and the object is made.
    LM_Phapi::LMRegisterAPI(nullptr);
    debug.clear();
    StdNand* made = StdNand::CreateObj(&parms, nullptr, nullptr, &old, false);
    ASSERT_NE(made, nullptr);
    // The message contains a source line number that changes with edits, so its beginning and its
    // end are matched separately. rfind with position 0 tests whether the string starts with the
    // text.
    bool reported = false;
    for (const std::string& d : debug)
        reported = reported || (d.rfind("Error at StdNand.cpp line ", 0) == 0 &&
                                d.find(": Obsolete ctor used; please use Parameterset with Pins\n") != std::string::npos);
    EXPECT_TRUE(reported);
    // The object is not held in alg, so nothing else would return its pool block.
    KvAlgorithm::AlgorithmDestruct(made->AsKv());
    // The host registration is global and must be back in place for whatever runs after this
    // point.
    LM_Phapi::LMRegisterAPI(&host());
}

TEST_F(NandConstruction, AdapterJ418NeedsSeOnA9)
{
    parms.AdapterNum = StdNand::ADAPTER_J418;
    params.PinSE = PIN_A8;
    try {
        StdNand::CreateObj(&parms, nullptr, nullptr, &params, 0, 0, 0, 0, 0, false);
        ADD_FAILURE() << "no error raised";
    } catch (const AlgErrorRaised& e) {
        EXPECT_EQ(e.code(), 552u);
        EXPECT_EQ(e.text(), "m_pinSE must be A9 on adapter J418");
    }
    EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);

    // The same adapter with the required pin must construct, so the refusal depends on the pin and
    // not on the adapter alone.
    params.PinSE = PIN_A9;
    create();
    EXPECT_EQ(alg->m_pinSE, PIN_A9);
}

TEST_F(NandConstruction, ExhaustedPool)
{
    std::vector<void*> blocks;
    // One entry fewer than the array holds is the most the pool can take, since the entry after
    // the last block marks its end. The blocks are small, so the entries run out and not the
    // bytes.
    while (LM_Phapi::BufPoolCount < LM_Phapi::BUF_POOL_ENTRIES - 1)
        blocks.push_back(LM_Phapi::AlignedBufGet(8));
    // With a host the pool raises error 31; without one the factory answers NULL.
    try {
        StdNand::CreateObj(&parms, nullptr, nullptr, &params, 0, 0, 0, 0, 0, false);
        ADD_FAILURE() << "no error raised";
    } catch (const AlgErrorRaised& e) {
        EXPECT_EQ(e.code(), 31u);
    }
    LM_Phapi::LMRegisterAPI(nullptr);
    // The caller must check for null here: without a host there is no one to raise the error
    // through.
    EXPECT_EQ(StdNand::CreateObj(&parms, nullptr, nullptr, &params, 0, 0, 0, 0, 0, false), nullptr);
    LM_Phapi::LMRegisterAPI(&host());
    // The pool is shared by every object, so the blocks go back, last one first. Left in place
    // they would make later constructions fail.
    while (!blocks.empty()) {
        LM_Phapi::AlignedBufFree(blocks.back());
        blocks.pop_back();
    }
}

// ---------------------------------------------------------------- the default mark table

class NandInitMarkTable : public NandAlgFixture {
protected:
    // A 16-bit small-page device: 256 main and 8 spare words.
    void configure() override
    {
        params.MainWordsPerPage = 256;
        params.SpareWordsPerPage = 8;
    }
    // Returns a copy of the global table, so a snapshot stays valid when a later Initialize
    // rewrites the table.
    std::vector<u16> table() const
    {
        return std::vector<u16>(std::begin(default_BBmark_16bitsmallpage), std::end(default_BBmark_16bitsmallpage));
    }
    // Builds a table to compare with: zeros, the end mark 15 at index end, then the given entries.
    // The additional slot leaves room for an end mark behind the last position. For example {{3,
    // 2}} with end 32 gives 2 at index 3, 15 at index 32 and zeros elsewhere.
    static std::vector<u16> expected(std::initializer_list<std::pair<u32, u16>> entries, u32 end)
    {
        std::vector<u16> t(DEFAULT_BBMARK_POSITIONS + 1, 0);
        t[end] = 15;
        for (const auto& e : entries)
            t[e.first] = e.second;
        return t;
    }
};

TEST_F(NandInitMarkTable, InitialTable)
{
    // The untouched table has its mark entry at position 0 and ends at index 6.
    EXPECT_EQ(table(), expected({{0, 2}}, 6));
}

TEST_F(NandInitMarkTable, PositionAndMaskRewriteTheTable)
{
    struct Case {
        const char* name;
        int position;  // -1: not set
        int mask;      // -1: not set
        std::vector<u16> table;
        u8 offset;
        u16 compMask;
    };
    // The entry value follows the mask: 2 with none or 0, 4 for 0xFF00, 6 for 0x00FF; another mask
    // such as 0x0F0F is stored but leaves the entry alone. A position moves the entry and
    // stretches the table to end at 32, whereas a mask alone changes the entry in place and keeps
    // the end at 6.
    const Case cases[] = {
        {"position 3", 3, -1, expected({{3, 2}}, 32), 3, 0},
        {"position 3, mask 0xFF00", 3, 0xFF00, expected({{3, 4}}, 32), 3, 0xFF00},
        {"position 5, mask 0x00FF", 5, 0x00FF, expected({{5, 6}}, 32), 5, 0x00FF},
        {"mask 0x0000", -1, 0x0000, expected({{0, 2}}, 6), 0, 0},
        {"mask 0x00FF", -1, 0x00FF, expected({{0, 6}}, 6), 0, 0x00FF},
        {"mask 0x0F0F keeps the entries", -1, 0x0F0F, expected({{0, 2}}, 6), 0, 0x0F0F},
        {"position 8 = spare words ignored", 8, -1, expected({{0, 2}}, 6), 0, 0},
    };
    const std::vector<u16> initial = table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Initialize writes into the global table, so each row starts from the snapshot. Without
        // this the row with only a mask would still find the position of the row before it.
        std::copy(initial.begin(), initial.end(), default_BBmark_16bitsmallpage);
        if (c.position >= 0)
            host().setFeature("BB: mark position", static_cast<u32>(c.position));
        if (c.mask >= 0)
            host().setFeature("BB: mark mask", static_cast<u32>(c.mask));
        ready();
        EXPECT_EQ(table(), c.table);
        EXPECT_EQ(alg->m_BadBlkmarkOffset, c.offset);
        EXPECT_EQ(alg->m_BBMarkCompMask, c.compMask);
        destroy();
        host().clearFeature("BB: mark position");
        host().clearFeature("BB: mark mask");
    }
}

TEST_F(NandInitMarkTable, PositionBeyondTheTableIsIgnored)
{
    // With 48 spare words position 40 lies inside the spare area, so it is the table's limit of 32
    // entries that is tested.
    params.SpareWordsPerPage = 48;
    host().setFeature("BB: mark position", 40);
    // Initialize succeeds here: an unusable position from a setting is reported and dropped, while
    // the same position in the device record is refused.
    ready();
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 0);
    EXPECT_EQ(table(), expected({{0, 2}}, 6));
    EXPECT_TRUE(debugHas("BB: mark position #40 cannot be used, ignored\n"));
    destroy();

    host().setFeature("BB: mark position", 31);
    ready();
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 31);
    // Position 31 is the last that fits, directly in front of the end mark at index 32.
    EXPECT_EQ(table(), expected({{31, 2}}, 32));
}

TEST_F(NandInitMarkTable, SchemeOffsetBeyondTheTableIsIgnored)
{
    params.SpareWordsPerPage = 48;
    useScriptedScheme();
    // The scheme's answer is held to the same limit as the setting: 40 is within the 48 spare
    // words but beyond the table.
    ScriptedScheme::script().markOffset = 40;
    ready();
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 0);
    EXPECT_TRUE(debugHas("scheme mark offset #40 outside the spare area, ignored\n"));
}

TEST_F(NandInitMarkTable, SchemeOffsetDoesNotRewriteTheTable)
{
    useScriptedScheme();
    // The scheme's position is taken over for the object, but the table still describes position
    // 0; only the setting rewrites it.
    ScriptedScheme::script().markOffset = 4;
    ready();
    EXPECT_EQ(alg->m_BadBlkmarkOffset, 4);
    EXPECT_EQ(table(), expected({{0, 2}}, 6));
}

TEST_F(NandInitMarkTable, OtherDevicesChangeThePositionOnly)
{
    // Large pages and 8-bit devices keep the table; the mask is ignored on 8-bit devices and
    // with one-byte marking, whose position still rewrites the table.
    struct Case {
        const char* name;
        u32 main;
        u8 width;
        bool oneByte;
        u16 compMask;
        std::vector<u16> table;
    };
    // In the 8-bit row the mask setting has no effect and 0xFF00 stays. In the one-byte row the
    // entry becomes 2, where an honoured mask of 0x00FF would have made it 6.
    const Case cases[] = {{"x16 1024 main words", 1024, 16, false, 0x00FF, expected({{0, 2}}, 6)},
                          {"x8", 256, 8, false, 0xFF00, expected({{0, 2}}, 6)},
                          {"one-byte marking", 256, 16, true, 0, expected({{3, 2}}, 32)}};
    const std::vector<u16> initial = table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params.MainWordsPerPage = c.main;
        parms.DataWidth = c.width;
        host().setFeature("BB: mark position", 3);
        host().setFeature("BB: mark mask", 0x00FF);
        // Written out as two steps because the kind of marking has to be passed to create().
        create(c.oneByte);
        ASSERT_TRUE(initialize().ok);
        EXPECT_EQ(alg->m_BadBlkmarkOffset, 3);
        EXPECT_EQ(alg->m_BBMarkCompMask, c.compMask);
        EXPECT_EQ(table(), c.table);
        destroy();
        // Restores the global table after the row, since the one-byte row rewrites it and the rows
        // expect to begin with the initial contents.
        std::copy(initial.begin(), initial.end(), default_BBmark_16bitsmallpage);
    }
}

}  // namespace
