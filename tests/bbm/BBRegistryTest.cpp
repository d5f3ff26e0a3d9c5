// The scheme registry: its order against the registry table, the debug listing, the 256-entry
// limit, the lookup helpers and the selection and construction of a scheme by its number.
#include <iterator>
#include <string>
#include <vector>

#include "bbm/BBMgr_None.h"
#include "bbm/BBMgr_Skip.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RegistryGuard.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Q = BadBlockMgr::BB_SUPPORT_QUERY_E;

// The registry table: order, unique ID, display name, source file.
struct RegistryRow {
    int order;
    u32 id;
    const char* name;
    const char* file;
};
const RegistryRow kRegistryTable[] = {
    {1, 0x0, "None", "BBMgr_None"},
    {2, 0x1, "Skip Bad Blocks", "BBMgr_Skip"},
    {3, 0x35, "Techsonic Mode4 style", "BBMgr_MODE4"},
    {4, 0x48, "Techsonic Mode5 style", "BBMgr_MODE5"},
    {5, 0xB, "File System style", "BBMgr_FS"},
    {6, 0x21, "Samsung GBBM2", "BBMgr_GBBM2"},
    {7, 0x1C, "Samsung GBBM2_UPCB", "BBMgr_GBBM2_UPCB"},
    {8, 0x27, "Skip PalmOne", "BBMgr_Skip_PalmOne"},
    {9, 0x33, "Voicemate2", "BBMgr_Voicemate2"},
    {10, 0x3C, "Skip with Specail Bad Block Mark", "BBMgr_Skip_BBMark"},
    {11, 0x10, "Samsung Windows CE style", "BBMgr_SamMS"},
    {12, 0x15, "1000 Logical Block Skip", "BBMgr_1000_Logical_Block_Skip"},
    {13, 0x36, "1000 Logical Block Skip 2.0", "BBMgr_1000_Logical_Block_Skip_2"},
    {14, 0x41, "Voicemate2", "BBMgr_Voicemate2_1_27"},
    {15, 0x42, "Skip with Partition style", "BBMgr_Skip_Partition"},
    {16, 0x6, "Qualcomm MSM6100 style", "BBMgr_Qualcomm"},
    {17, 0x1A, "Qualcomm Multiple Partition style", "BBMgr_QualcommMPF"},
    {18, 0x9, "Qualcomm MSM6100 EFS style", "BBMgr_QualcommEFS"},
    {19, 0x58, "Skip_Inventec", "BBMgr_Skip_Inventec"},
    {20, 0x54, "Skip with DPS", "BBMgr_Skip_DPS"},
    {21, 0x5D, "Palm MultiPartition", "BBMgr_Palm_MultiPartition"},
    {22, 0x5E, "Skip with Required Good Blocks", "BBMgr_Skip_RGB"},
    {23, 0x74, "Generic Multiple Partition", "BBMgr_GenericMPF"},
    {24, 0x72, "X-Loader Skip", "BBMgr_X-Loader_Skip"},
    {25, 0x73, "Qualcomm Multiple Partition v2.1", "BBMgr_QualcommMPF_21"},
    {26, 0x62, "Skip Bad Blocks for MLC", "BBMgr_Skip_MLC"},
    {27, 0x5F, "GBBM v2.2 for SMD Image Format", "BBMgr_GBBM22_SMDImageFormat"},
    {28, 0x6B, "Skip Bad Blocks within PrivateArea", "BBMgr_Skip_PrivateArea"},
    {29, 0x6C, "Monahans BBM", "BBMgr_Monahans"},
    {30, 0x70, "AMAX GBBM v2.2", "BBMgr_GBBM22_AMAX"},
    {31, 0x78, "Skip with Partition style", "BBMgr_Skip_Partition_OMAP_boot"},
    {32, 0x6F, "Samsung PocketMory Filesystem", "BBMgr_SAM_PocketMory"},
    {33, 0x4C, "Datalight FlashFX Pro 3.0", "BBMgr_Datalight_v3"},
    {34, 0x69, "Marvell File System", "BBMgr_Marvell"},
    {35, 0x63, "MTK File Trans format", "BBMgr_MTK"},
    {36, 0x7F, "PAN No Map style", "BBMgr_PAN_No_Map"},
    {37, 0x81, "NFC MPF", "BBMgr_NFC_ECC_Multiple_Partition"},
    {38, 0x86, "Skip_MX31", "BBMgr_Skip_MX31"},
    {39, 0x17, "Thales Navigation Skip", "BBMgr_Thales_Nav_Skip"},
    {40, 0x38, "Qualcomm MSM6280 EFS style", "BBMgr_Qualcomm6280EFS"},
    {41, 0x8A, "Skip bad blocks MLC2", "BBMgr_Skip_MLC2"},
    {42, 0xB0, "Skip bad blocks MLC4", "BBMgr_Skip_MLC4"},
    {43, 0xBA, "Skip bad blocks MLC5", "BBMgr_Skip_MLC5"},
    {44, 0x8C, "BBM_ReadBack", "BBMgr_ReadBack"},
    {45, 0x8D, "TI X-Loader and FFX3.0", "BBMgr_TI_XL_FFX3"},
    {46, 0x8E, "FlashFX Pro 3.0 with MarvelECC", "BBMgr_Datalight_v3_MVECC"},
    {47, 0x95, "Skip with Partition style", "BBMgr_Skip_Partition_NO_OMAP_boot"},
    {48, 0x96, "Magellan Navigation large blocks", "BBMgr_Magellan_Nav_Skip"},
    {49, 0x2B, "Qualcomm MSM EFS Skip", "BBMgr_QualcommSkipEFS"},
    {50, 0x98, "BBM ICERA", "BBMgr_ICERA"},
    {51, 0x88, "Infinion Multiple Partitions style", "BBMgr_InfinionMPF"},
    {52, 0x99, "Multiple Parition Skip for MLC", "BBMgr_SkipMPF_MLC"},
    {53, 0x8B, "Skip bad blocks MLC3", "BBMgr_Skip_MLC3"},
    {54, 0x9C, "Mixed style Multiple Partition", "BBMgr_MixedStyleMPF"},
    {55, 0x9D, "MTK NAND FDM 4.5", "BBMgr_MTK_FDM45"},
    {56, 0xA0, "Multi-Partition w NFC an BBT", "BBMgr_NFC_GMPF_LinBBT"},
    {57, 0x4D, "Samsung GBBM2.2 For PIA File", "BBMgr_GBBM2_PIA_RFS121"},
    {58, 0xA6, "Skip HCC EFFS", "BBMgr_Skip_HCC_EFFS"},
    {59, 0xAD, "Generic MPF NFC_IMX_ECC & BBT", "BBMgr_GMPF_NFC_IMX_ECC_BBT"},
    {60, 0xAE, "Motorola NAND", "BBMgr_Motorola_NAND"},
    {61, 0x92, "EMP File System for SDKR2A", "BBMgr_EMP_SDKR2A"},
    {62, 0xB5, "Skip with Atmel BBM Largepage", "BBMgr_Skip_Atmel_Largepage"},
    {63, 0x56, "BroadCom XOR Remapping", "BBMgr_BH200_Broadcom"},
    {64, 0xB1, "Skip_MX51", "BBMgr_Skip_MX51"},
    {65, 0xC5, "Skip_iMX51_2Kpage", "BBMgr_Skip_iMX51_2Kpage"},
    {66, 0xB8, "Multiple Partition Uboot", "BBMgr_MPF_Uboot"},
    {67, 0xB7, "Skip in Partitions with Table", "BBMgr_Skip_Partition_Table"},
    {68, 0xBE, "Harman Multiple Partition style", "BBMgr_HarmanMPF"},
    {69, 0xC0, "Skip With Monahans ECC", "BBMgr_Skip_Monahans_ECC"},
    {70, 0xC9, "Monahans with AtmelECC", "BBMgr_Monahans_AtmelECC"},
    {71, 0xCE, "Datalight FlashFX Pro 3.3", "BBMgr_Datalight_v33"},
    {72, 0xCB, "Mixed style Multiple Partition", "BBMgr_PhoenixSkipType"},
    {73, 0xD0, "FlashFX Pro 3.3 with BCM5892", "BBMgr_Datalight_v33_BCM5892"},
    {74, 0xD1, "Block 0 Only", "BBMgr_Block0Only"},
    {75, 0xAC, "XSR with ADI solution", "BBMgr_ADI_XSR"},
    {76, 0xB2, "MTK WCT/SE2/CS5 Style", "BBMgr_MTK_WCT"},
    {77, 0x94, "WSP NAND Training", "BBMgr_MTK_WSP"},
    {78, 0xD2, "Datalight FlashFX Pro 4.1", "BBMgr_Datalight_v41"},
    {79, 0xD4, "FlashFX Pro 4.1 with OMAP", "BBMgr_Datalight_v41_OMAP"},
    {80, 0xD5, "MTK_MTD_MP", "BBMgr_MTK_MTD_MP"},
    {81, 0xD6, "MTK_MTD_MP", "BBMgr_TD_HIFFS"},
    {82, 0xD7, "Skip with Partition V21 style", "BBMgr_Skip_Partition_V21"},
    {83, 0xD9, "Qualcomm Multiple Partition style", "BBMgr_Skip_MPF_OMAP"},
    {84, 0xA9, "PAN No Map Config style", "BBMgr_PAN_No_Map_Config"},
    {85, 0xDC, "Generic MPF NFC_IMX35_ECC & BBT", "BBMgr_GMPF_NFC_IMX35_BBT"},
    {86, 0xDB, "QMP with Special BB Mark", "BBMgr_QMPwithSpecialBBM"},
    {87, 0xB6, "NComputing L300 0.4", "BBMgr_NC_L300_04"},
    {88, 0xDE, "Lexmark RBA style", "BBMgr_Lexmark_RBA"},
    {89, 0xDD, "Harman Multiple Partition V2 style", "BBMgr_HarmanMPF_V2"},
};

// The rows (by order) whose scheme files are built so far: exactly these must be registered, in
// this order. A scheme file added to the build is added here too.
const int kBuiltRows[] = {
    1,   // BBMgr_None
    2,   // BBMgr_Skip
    3,   // BBMgr_MODE4
    4,   // BBMgr_MODE5
    5,   // BBMgr_FS
    6,   // BBMgr_GBBM2
    7,   // BBMgr_GBBM2_UPCB
    8,   // BBMgr_Skip_PalmOne
    9,   // BBMgr_Voicemate2
    10,  // BBMgr_Skip_BBMark
    11,  // BBMgr_SamMS
    12,  // BBMgr_1000_Logical_Block_Skip
    13,  // BBMgr_2_1000_LogBlock_Skip
    14,  // BBMgr_Voicemate2_1_27
    15,  // BBMgr_SkipMPF
    16,  // BBMgr_Qualcomm
    17,  // BBMgr_QualcommMPF
    18,  // BBMgr_QualcommEFS
    19,  // BBMgr_Skip_Inventec
    20,  // BBMgr_Skip_DPS
    21,  // BBMgr_PalmMP
    22,  // BBMgr_Skip_RGB
    23,  // BBMgr_GenericMPF
    24,  // BBMgr_XLoader_Skip
    25,  // BBMgr_QualcommMPF_21
    26,  // BBMgr_Skip_MLC
    27,  // BBMgr_GBBM22_SMDImageFormat
    28,  // BBMgr_Skip_PRA
    29,  // BBMgr_Monahans
    30,  // BBMgr_GBBM22_AMAX
    31,  // BBMgr_SkipMPF_OMAP
    32,  // BBMgr_SAMSUNG_Pocketmory
    33,  // BBMgrDatalight_v3
    34,  // BBMgr_Marvell
    35,  // BBMgr_MTK
    36,  // BBMgrPAN_No_Map
    37,  // BBMgr_NFC_ECC_Multiple_Parition
    38,  // BBMgr_Skip_MX31
    39,  // BBMgr_Thales_Nav_Skip
    40,  // BBMgr_Qualcomm6280EFS
    41,  // BBMgr_Skip_MLC2
    42,  // BBMgr_Skip_MLC4
    43,  // BBMgr_Skip_MLC5
    44,  // BBMgr_ReadBack
    45,  // BBMgr_TI_XL_FFX3
    46,  // BBMgrDatalight_v3MVECC
    47,  // BBMgr_SkipMPF_No_OMAP
    48,  // BBMgr_Magellan_Nav_Skip
    49,  // BBMgr_QualcommSkipEFS
    50,  // BBMgr_ICERA
    51,  // BBMgr_InfinionMPF
    52,  // BBMgr_SkipMPF_MLC
    53,  // BBMgr_Skip_MLC3
    54,  // BBMgr_MixedStyleMPF
    55,  // BBMgr_MTK_FDM45
    56,  // BBMgr_NFC_GMPF_LinBBT
    57,  // BBMgr_GBBM2_PIA_RFS121
    58,  // BBMgr_Skip_HCC_EFFS
    59,  // BBMgr_GMPF_NFC_IMX_ECC_BBT
    60,  // BBMgr_Motorola_NAND
    61,  // BBMgr_EMP_SDKR2A
    62,  // BBMgr_Skip_Atmel_Largepage (builds BBMgr_Skip)
    63,  // BBMgr_BH200_Broadcom
    64,  // BBMgr_Skip_MX51
    65,  // BBMgr_Skip_iMX51_2Kpage
    66,  // BBMgr_MPF_Uboot
    67,  // BBMgr_Skip_Partition_Table
    68,  // BBMgr_HarmanMPF
    69,  // BBMgr_Skip_Monahans_ECC
    70,  // BBMgr_Monahans_AtmelECC
    71,  // BBMgrDatalight_v33
    72,  // BBMgr_PhoenixSkipType
    73,  // BBMgrDatalight_v33_BCM5892
    74,  // BBMgr_Block0OnlyType
    75,  // BBMgr_ADI_XSR
    76,  // BBMgr_MTK_WCT
    77,  // BBMgr_MTK_WSP
    78,  // BBMgrDatalight_v41
    79,  // BBMgrDatalight_v41_OMAP
    80,  // BBMgr_MTK_MTD_MP
    81,  // BBMgr_TD_HIFFS
    82,  // BBMgr_SkipMPF_V21
    83,  // BBMgr_Skip_MPF_OMAP
    84,  // BBMgrPAN_No_Map_Config
    85,  // BBMgr_GMPF_NFC_IMX35_BBT
    86,  // BBMgr_QMP_spBBM
    87,  // BBMgr_NC_L300_04
    88,  // BBMgrLexmarkRBA
    89,  // BBMgr_HarmanMPF_V2
};

struct Entry {
    u32 id;
    std::string name;
    std::string file;
    bool hasCtor;
};

std::vector<Entry> registeredEntries()
{
    BBSchemesRegister();
    std::vector<Entry> out;
    for (int i = 0; i < BadBlockMgr::iNumBBQEntries; ++i) {
        void* name = nullptr;
        void* id = nullptr;
        void* file = nullptr;
        void* ctor = nullptr;
        const BadBlockMgr::BBSchemeQuery q = BadBlockMgr::BBQ_Ptrs[i];
        EXPECT_TRUE(q(Q::BB_SUPPORT_QUERY_NAME, &name) && q(Q::BB_SUPPORT_QUERY_UNIQUE_ID, &id) &&
                    q(Q::BB_SUPPORT_QUERY_FILE_NAME, &file) && q(Q::BB_SUPPORT_QUERY_CONSTRUCTOR, &ctor))
            << "entry " << i;
        out.push_back(Entry{static_cast<u32>(reinterpret_cast<uintptr_t>(id)), name ? static_cast<const char*>(name) : "",
                            file ? static_cast<const char*>(file) : "", ctor != nullptr});
    }
    return out;
}

// One listing line, formatted without printf.
std::string listingLine(const std::string& name, u32 id, const std::string& file)
{
    auto pad = [](std::string s, size_t w) {
        if (s.size() < w)
            s.append(w - s.size(), ' ');
        return s;
    };
    std::string hex;
    do {
        hex.insert(hex.begin(), "0123456789ABCDEF"[id & 15]);
        id >>= 4;
    } while (id != 0);
    if (hex.size() < 2)
        hex.insert(0, 2 - hex.size(), ' ');
    return "    " + pad(name, 30) + "\tID=0x" + hex + "  FileName=" + pad(file, 20) + "\n";
}

// ---------------------------------------------------------------- fake schemes

BadBlockMgr* noScheme(BB_SCHEME_PARAMS*) { return nullptr; }

bool fakeLong(Q q, void** a)
{
    return BadBlockMgr::BBSchemeQueryAnswer(q, a, "Fake scheme with a rather long display name", 0xA1, "BBMgr_FakeLong",
                                            noScheme);
}
bool fakeShort(Q q, void** a) { return BadBlockMgr::BBSchemeQueryAnswer(q, a, "Fake", 0xA2, "F", noScheme); }
bool fakeNoFile(Q q, void** a)
{
    return q == Q::BB_SUPPORT_QUERY_FILE_NAME ? false
                                              : BadBlockMgr::BBSchemeQueryAnswer(q, a, "No file", 0xA3, "x", noScheme);
}
bool fakeNoName(Q q, void** a)
{
    return q == Q::BB_SUPPORT_QUERY_NAME ? false
                                         : BadBlockMgr::BBSchemeQueryAnswer(q, a, "x", 0x7FFF0001, "NoName", noScheme);
}
bool fakeNullCtor(Q q, void** a)
{
    return BadBlockMgr::BBSchemeQueryAnswer(q, a, "Null constructor", 0x7FFF0002, "NullCtor", nullptr);
}
bool fakeNullName(Q q, void** a)
{
    return BadBlockMgr::BBSchemeQueryAnswer(q, a, nullptr, 0x7FFF0003, "NullName", noScheme);
}
bool fakeSecondSkip(Q q, void** a)
{
    return BadBlockMgr::BBSchemeQueryAnswer(q, a, "Second skip", 0x01, "Second", BBMgr_None::Construct);
}

// ---------------------------------------------------------------- order and listing

TEST(BbmRegistry, RegisteredSchemesFollowTheRegistryTable)
{
    const std::vector<Entry> registered = registeredEntries();
    std::vector<const RegistryRow*> expected;
    for (int order : kBuiltRows) {
        ASSERT_TRUE(order >= 1 && order <= static_cast<int>(std::size(kRegistryTable)));
        const RegistryRow& row = kRegistryTable[order - 1];
        ASSERT_EQ(row.order, order);
        if (!expected.empty()) {
            ASSERT_LT(expected.back()->order, order) << "built rows out of the table's order";
        }
        expected.push_back(&row);
    }
    // Exactly the built schemes are registered, in the table's order.
    ASSERT_EQ(registered.size(), expected.size());
    for (size_t k = 0; k < registered.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "registry order " << expected[k]->order);
        EXPECT_EQ(registered[k].id, expected[k]->id);
        EXPECT_EQ(registered[k].name, expected[k]->name);
        EXPECT_EQ(registered[k].file, expected[k]->file);
        EXPECT_TRUE(registered[k].hasCtor);
    }
    // The elementary schemes exist.
    ASSERT_GE(registered.size(), 2u);
    EXPECT_EQ(registered[0].file, "BBMgr_None");
    EXPECT_EQ(registered[1].file, "BBMgr_Skip");
    // Registering again later changes nothing.
    BBSchemesRegister();
    EXPECT_EQ(static_cast<size_t>(BadBlockMgr::iNumBBQEntries), registered.size());
}

TEST(BbmRegistry, ListingShowsEveryEntry)
{
    const std::vector<Entry> registered = registeredEntries();
    std::string expect = "Registered Bad Blocking schemes are:\n";
    for (const Entry& e : registered)
        expect += listingLine(e.name, e.id, e.file);
    DebugCapture debug;
    EXPECT_EQ(BadBlockMgr::GetAllBBSchemes(), static_cast<int>(registered.size()));
    EXPECT_EQ(debug.all(), expect);
    EXPECT_NE(expect.find("    None                          \tID=0x 0  FileName=BBMgr_None          \n"),
              std::string::npos);
    EXPECT_NE(expect.find("    Skip Bad Blocks               \tID=0x 1  FileName=BBMgr_Skip          \n"),
              std::string::npos);
}

TEST(BbmRegistry, LongListingIsPrintedInChunksOf1024)
{
    RegistryGuard guard;
    BadBlockMgr::iNumBBQEntries = 0;
    std::string expect = "Registered Bad Blocking schemes are:\n";
    for (int i = 0; i < 15; ++i) {
        BadBlockMgr::AddBBScheme(fakeLong);
        BadBlockMgr::AddBBScheme(fakeShort);
        BadBlockMgr::AddBBScheme(fakeNoFile);
        expect += listingLine("Fake scheme with a rather long display name", 0xA1, "BBMgr_FakeLong");
        expect += listingLine("Fake", 0xA2, "F");
        expect += "Error querying BadBlocking Scheme\n";
    }
    DebugCapture debug;
    EXPECT_EQ(BadBlockMgr::GetAllBBSchemes(), 45);
    EXPECT_EQ(debug.all(), expect);
    const std::vector<std::string> pieces = debug.pieces();
    ASSERT_GE(pieces.size(), 3u);
    for (size_t k = 0; k < pieces.size(); ++k) {
        const std::string& p = pieces[k];
        ASSERT_FALSE(p.empty());
        ASSERT_EQ(p.back(), '\n');
        const size_t lastLine = p.rfind('\n', p.size() - 2);
        const size_t before = lastLine == std::string::npos ? 0 : lastLine + 1;
        // Flushed by the line that brought it to 1024 characters, not earlier and not later.
        EXPECT_LT(before, 1024u) << "chunk " << k;
        if (k + 1 < pieces.size()) {
            EXPECT_GE(p.size(), 1024u) << "chunk " << k;
        }
    }
}

TEST(BbmRegistry, Entry257IsRefused)
{
    RegistryGuard guard;
    const int start = BadBlockMgr::iNumBBQEntries;
    for (int n = start + 1; n <= 256; ++n)
        ASSERT_EQ(BadBlockMgr::AddBBScheme(fakeShort), n);
    DebugCapture debug;
    EXPECT_EQ(BadBlockMgr::AddBBScheme(fakeLong), -1);
    EXPECT_EQ(BadBlockMgr::iNumBBQEntries, 256);
    EXPECT_EQ(BadBlockMgr::BBQ_Ptrs[255], fakeShort);
    EXPECT_EQ(debug.all(), "BadBlockMgr::AddBBScheme Over range while iNumBBQEntries = #256\n");
    // The entry that did not fit is not found.
    BadBlockMgr::BBSchemeQuery found = fakeShort;
    EXPECT_FALSE(BadBlockMgr::GetBBSchemeCallBack(0xA1, &found));
    EXPECT_EQ(found, nullptr);
}

TEST(BbmRegistry, SchemeFileRegistrationAnswersTheNewCount)
{
    RegistryGuard guard;
    const int before = BadBlockMgr::iNumBBQEntries;
    EXPECT_EQ(BBMgr_Skip_Register(), before + 1);
}

TEST(BbmRegistry, LookupHelpers)
{
    RegistryGuard guard;
    BadBlockMgr::AddBBScheme(fakeNoName);
    BadBlockMgr::AddBBScheme(fakeNullCtor);
    BadBlockMgr::AddBBScheme(fakeSecondSkip);

    BadBlockMgr::BBSchemeQuery q = nullptr;
    ASSERT_TRUE(BadBlockMgr::GetBBSchemeCallBack(1, &q));
    const char* name = nullptr;
    ASSERT_TRUE(BadBlockMgr::BBSchemeGetName(q, &name));
    EXPECT_STREQ(name, "Skip Bad Blocks");  // the first entry with the ID, not the later one
    // Questions other than 0..3 are not answered and leave the answer alone.
    void* answer = &q;
    EXPECT_FALSE(q(static_cast<Q>(4), &answer));
    EXPECT_EQ(answer, &q);

    EXPECT_FALSE(BadBlockMgr::GetBBSchemeCallBack(0x7777, &q));
    EXPECT_EQ(q, nullptr);

    name = "stale";
    EXPECT_FALSE(BadBlockMgr::BBSchemeGetName(fakeNoName, &name));
    EXPECT_EQ(name, nullptr);
    EXPECT_FALSE(BadBlockMgr::BBSchemeGetName(fakeNullName, &name));

    BadBlockMgr* scheme = nullptr;
    EXPECT_FALSE(BadBlockMgr::BBSchemeContruct(fakeNullCtor, nullptr, &scheme));
    EXPECT_TRUE(BadBlockMgr::BBSchemeContruct(fakeShort, nullptr, &scheme));  // noScheme answers NULL
    EXPECT_EQ(scheme, nullptr);
}

// ---------------------------------------------------------------- selection

using BbmConstruct = BbmFixture;

TEST_F(BbmConstruct, BadBlockHandlingTypeSelectsAndAnnouncesTheScheme)
{
    struct Case {
        u32 id;
        const char* name;
        u32 progBlocks;  // 64 device and image blocks, 5 bad at most
    };
    for (const Case& c : {Case{0, "None", 64}, Case{1, "Skip Bad Blocks", 59}}) {
        host().setFeature("Bad block handling type", c.id);
        BB_SCHEME_PARAMS p = params();
        SchemePtr scheme(BadBlockMgr::Construct(&p, nullptr));
        ASSERT_NE(scheme, nullptr);
        EXPECT_EQ(host().eventLog().back(), std::string("Bad blocking scheme = ") + c.name);
        EXPECT_EQ(dynamic_cast<BBMgr_None*>(scheme.get()) != nullptr, c.id == 0);
        EXPECT_EQ(dynamic_cast<BBMgr_Skip*>(scheme.get()) != nullptr, c.id == 1);
        EXPECT_EQ(scheme->NumBlocksProgGet(), c.progBlocks);
        EXPECT_EQ(scheme->GetBadBlockMarkOffset(), 0u);
    }
}

TEST_F(BbmConstruct, MissingOrUnknownNumberIsASettingError)
{
    struct Case {
        const char* settingName;
        bool set;
        u32 value;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, false, 0, "Missing parameter: Bad block handling type"},
        {nullptr, true, 2, "Unsupported Bad block handling type ID=0x 2"},
        {nullptr, true, 0xAB, "Unsupported Bad block handling type ID=0xAB"},
        {nullptr, true, 0x1234, "Unsupported Bad block handling type ID=0x1234"},
        {"Device BB scheme", false, 0, "Missing parameter: Device BB scheme"},
        {"Device BB scheme", true, 0x7FFFFFFF, "Unsupported Device BB scheme ID=0x7FFFFFFF"},
    };
    for (const Case& c : cases) {
        host().clearFeature("Bad block handling type");
        host().clearFeature("Device BB scheme");
        if (c.set)
            host().setFeature(c.settingName ? c.settingName : "Bad block handling type", c.value);
        if (c.settingName)
            host().setFeature("Bad block handling type", 1);  // not the key that counts
        BB_SCHEME_PARAMS p = params();
        const size_t log = host().eventLog().size();
        auto r = host().call([&] { return BadBlockMgr::Construct(&p, c.settingName); });
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->file, "BBRegistry.cpp");
        EXPECT_EQ(host().eventLog().size(), log);
    }
}

TEST_F(BbmConstruct, SchemesOwnSettingReplacesTheStandardOne)
{
    host().setFeature("Bad block handling type", 1);
    host().setFeature("Device BB scheme", 0);
    BB_SCHEME_PARAMS p = params();
    SchemePtr scheme(BadBlockMgr::Construct(&p, "Device BB scheme"));
    ASSERT_NE(dynamic_cast<BBMgr_None*>(scheme.get()), nullptr);
    EXPECT_EQ(host().eventLog().back(), "Bad blocking scheme = None");

    // A setting name is taken up to 99 characters.
    const std::string longName(150, 'n');
    host().setFeature(longName.substr(0, 99), 1);
    SchemePtr skip(BadBlockMgr::Construct(&p, longName.c_str()));
    ASSERT_NE(dynamic_cast<BBMgr_Skip*>(skip.get()), nullptr);
    skip.reset();

    host().clearFeature(longName.substr(0, 99));
    auto r = host().call([&] { return BadBlockMgr::Construct(&p, longName.c_str()); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "Missing parameter: " + longName.substr(0, 99));
}

TEST_F(BbmConstruct, UnanswerableEntriesFail)
{
    RegistryGuard guard;
    BadBlockMgr::AddBBScheme(fakeNoName);
    BadBlockMgr::AddBBScheme(fakeNullCtor);
    BadBlockMgr::AddBBScheme(fakeShort);
    struct Case {
        u32 id;
        const char* text;
        const char* announced;
    };
    const Case cases[] = {
        {0x7FFF0001, "Error querying BadBlocking Scheme", nullptr},
        {0x7FFF0002, "Error constructing BadBlocking Scheme", "Bad blocking scheme = Null constructor"},
    };
    for (const Case& c : cases) {
        host().setFeature("Bad block handling type", c.id);
        BB_SCHEME_PARAMS p = params();
        const size_t log = host().eventLog().size();
        auto r = host().call([&] { return BadBlockMgr::Construct(&p, nullptr); });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        if (c.announced) {
            ASSERT_EQ(host().eventLog().size(), log + 1);
            EXPECT_EQ(host().eventLog().back(), c.announced);
        } else {
            EXPECT_EQ(host().eventLog().size(), log);
        }
    }
    // A constructor that answers NULL (pool exhausted) makes Construct answer NULL.
    host().setFeature("Bad block handling type", 0xA2);
    BB_SCHEME_PARAMS p = params();
    auto r = host().call([&] { return BadBlockMgr::Construct(&p, nullptr); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, nullptr);
}

TEST_F(BbmConstruct, EmptyRegistryEntryIsAnAssertInTheListingAndSkippedInTheLookup)
{
    RegistryGuard guard;
    BadBlockMgr::AddBBScheme(nullptr);
    BadBlockMgr::AddBBScheme(fakeShort);
    DebugCapture debug;
    auto r = host().call([] { return BadBlockMgr::GetAllBBSchemes(); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->text, "assert failed: fpQuery!=NULL");

    BadBlockMgr::BBSchemeQuery q = nullptr;
    EXPECT_TRUE(BadBlockMgr::GetBBSchemeCallBack(0xA2, &q));
    EXPECT_EQ(q, fakeShort);
}

// Records what the pool constructor hands over.
class Recorder : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Build(BB_SCHEME_PARAMS* p) { return ConstructInPool<Recorder>(p, 7); }
    std::vector<u32> fields() const
    {
        return {m_dev_blocks,      m_img_blocks,    m_pages_per_blk, m_blk_bad_max,   m_page_size,
                m_spare_sz,        m_data_width,    m_die_avail_start, m_die_img_start, m_die_avail_end,
                m_die_img_end,     m_dev_avail_size, m_bbmark_offset};
    }
    FlashProgAPI* api() const { return m_flash_api; }
};

TEST_F(BbmConstruct, PoolConstructionPassesTheRecordFieldByField)
{
    BB_SCHEME_PARAMS p{1001, 1002, 64, 21, 1024, 32, &host(), 16, 5001, 5002, 5003, 5004, 5005};
    SchemePtr scheme(Recorder::Build(&p));
    ASSERT_NE(scheme, nullptr);
    const Recorder* r = static_cast<const Recorder*>(scheme.get());
    EXPECT_EQ(r->fields(), (std::vector<u32>{1001, 1002, 64, 21, 1024, 32, 16, 5001, 5002, 5003, 5004, 5005, 7}));
    EXPECT_EQ(r->api(), &host());
}

}  // namespace
