#include "tools/nandprog/SchemeCatalog.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/nandprog/Options.h"

namespace nandprog {

namespace {

// The registry table with each scheme's family; the geometries are those the built schemes
// accept (their Initialize and page handling refuse the others) and those the descriptions of
// the others name, "any" where nothing narrows them.
const std::vector<SchemeRow> kCatalog = {
    {1, 0x0, "None", "BBMgr_None", SchemeFamily::Elementary, "any"},
    {2, 0x1, "Skip Bad Blocks", "BBMgr_Skip", SchemeFamily::Elementary, "any"},
    {3, 0x35, "Techsonic Mode4 style", "BBMgr_MODE4", SchemeFamily::Table, "any"},
    {4, 0x48, "Techsonic Mode5 style", "BBMgr_MODE5", SchemeFamily::Table, "any"},
    {5, 0xB, "File System style", "BBMgr_FS", SchemeFamily::Replacement, "any"},
    {6, 0x21, "Samsung GBBM2", "BBMgr_GBBM2", SchemeFamily::Replacement, "x16 x16-2048 x8-512"},
    {7, 0x1C, "Samsung GBBM2_UPCB", "BBMgr_GBBM2_UPCB", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {8, 0x27, "Skip PalmOne", "BBMgr_Skip_PalmOne", SchemeFamily::Table, "any"},
    {9, 0x33, "Voicemate2", "BBMgr_Voicemate2", SchemeFamily::Format, "x16-2048"},
    {10, 0x3C, "Skip with Specail Bad Block Mark", "BBMgr_Skip_BBMark", SchemeFamily::Skip, "any"},
    {11, 0x10, "Samsung Windows CE style", "BBMgr_SamMS", SchemeFamily::Format, "x16 x16-2048"},
    {12, 0x15, "1000 Logical Block Skip", "BBMgr_1000_Logical_Block_Skip", SchemeFamily::Skip, "any"},
    {13, 0x36, "1000 Logical Block Skip 2.0", "BBMgr_1000_Logical_Block_Skip_2", SchemeFamily::Skip, "any"},
    {14, 0x41, "Voicemate2", "BBMgr_Voicemate2_1_27", SchemeFamily::Format, "x16-2048"},
    {15, 0x42, "Skip with Partition style", "BBMgr_Skip_Partition", SchemeFamily::Skip, "any"},
    {16, 0x6, "Qualcomm MSM6100 style", "BBMgr_Qualcomm", SchemeFamily::Skip, "any"},
    {17, 0x1A, "Qualcomm Multiple Partition style", "BBMgr_QualcommMPF", SchemeFamily::Skip, "any"},
    {18, 0x9, "Qualcomm MSM6100 EFS style", "BBMgr_QualcommEFS", SchemeFamily::Skip, "any"},
    {19, 0x58, "Skip_Inventec", "BBMgr_Skip_Inventec", SchemeFamily::Skip, "x8-2k"},
    {20, 0x54, "Skip with DPS", "BBMgr_Skip_DPS", SchemeFamily::Table, "x8-2k"},
    {21, 0x5D, "Palm MultiPartition", "BBMgr_Palm_MultiPartition", SchemeFamily::Skip, "any"},
    {22, 0x5E, "Skip with Required Good Blocks", "BBMgr_Skip_RGB", SchemeFamily::Skip, "x8-2k"},
    {23, 0x74, "Generic Multiple Partition", "BBMgr_GenericMPF", SchemeFamily::Skip, "any"},
    {24, 0x72, "X-Loader Skip", "BBMgr_X-Loader_Skip", SchemeFamily::Skip, "any"},
    {25, 0x73, "Qualcomm Multiple Partition v2.1", "BBMgr_QualcommMPF_21", SchemeFamily::Skip, "any"},
    {26, 0x62, "Skip Bad Blocks for MLC", "BBMgr_Skip_MLC", SchemeFamily::Skip, "any"},
    {27, 0x5F, "GBBM v2.2 for SMD Image Format", "BBMgr_GBBM22_SMDImageFormat", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {28, 0x6B, "Skip Bad Blocks within PrivateArea", "BBMgr_Skip_PrivateArea", SchemeFamily::Skip, "x8-2k"},
    {29, 0x6C, "Monahans BBM", "BBMgr_Monahans", SchemeFamily::Replacement, "x16 x16-2048 x8-2k"},
    {30, 0x70, "AMAX GBBM v2.2", "BBMgr_GBBM22_AMAX", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {31, 0x78, "Skip with Partition style", "BBMgr_Skip_Partition_OMAP_boot", SchemeFamily::Skip, "any"},
    {32, 0x6F, "Samsung PocketMory Filesystem", "BBMgr_SAM_PocketMory", SchemeFamily::Format, "x8-2k x8-4k"},
    {33, 0x4C, "Datalight FlashFX Pro 3.0", "BBMgr_Datalight_v3", SchemeFamily::Format, "any"},
    {34, 0x69, "Marvell File System", "BBMgr_Marvell", SchemeFamily::Skip, "any"},
    {35, 0x63, "MTK File Trans format", "BBMgr_MTK", SchemeFamily::Format, "x8-2k"},
    {36, 0x7F, "PAN No Map style", "BBMgr_PAN_No_Map", SchemeFamily::Skip, "x8-2k x8-512 x8-4k"},
    {37, 0x81, "NFC MPF", "BBMgr_NFC_ECC_Multiple_Partition", SchemeFamily::Skip, "any"},
    {38, 0x86, "Skip_MX31", "BBMgr_Skip_MX31", SchemeFamily::Table, "x16 x16-2048 x8-2k"},
    {39, 0x17, "Thales Navigation Skip", "BBMgr_Thales_Nav_Skip", SchemeFamily::Skip, "any"},
    {40, 0x38, "Qualcomm MSM6280 EFS style", "BBMgr_Qualcomm6280EFS", SchemeFamily::Skip, "any"},
    {41, 0x8A, "Skip bad blocks MLC2", "BBMgr_Skip_MLC2", SchemeFamily::Skip, "any"},
    {42, 0xB0, "Skip bad blocks MLC4", "BBMgr_Skip_MLC4", SchemeFamily::Skip, "any"},
    {43, 0xBA, "Skip bad blocks MLC5", "BBMgr_Skip_MLC5", SchemeFamily::Skip, "any"},
    {44, 0x8C, "BBM_ReadBack", "BBMgr_ReadBack", SchemeFamily::Skip, "any"},
    {45, 0x8D, "TI X-Loader and FFX3.0", "BBMgr_TI_XL_FFX3", SchemeFamily::Format, "any"},
    {46, 0x8E, "FlashFX Pro 3.0 with MarvelECC", "BBMgr_Datalight_v3_MVECC", SchemeFamily::Format, "x16 x16-2048 x8-2k x8-4k"},
    {47, 0x95, "Skip with Partition style", "BBMgr_Skip_Partition_NO_OMAP_boot", SchemeFamily::Skip, "any"},
    {48, 0x96, "Magellan Navigation large blocks", "BBMgr_Magellan_Nav_Skip", SchemeFamily::Skip, "x8-2k x8-512 x8-4k"},
    {49, 0x2B, "Qualcomm MSM EFS Skip", "BBMgr_QualcommSkipEFS", SchemeFamily::Skip, "any"},
    {50, 0x98, "BBM ICERA", "BBMgr_ICERA", SchemeFamily::Format, "any"},
    {51, 0x88, "Infinion Multiple Partitions style", "BBMgr_InfinionMPF", SchemeFamily::Skip, "any"},
    {52, 0x99, "Multiple Parition Skip for MLC", "BBMgr_SkipMPF_MLC", SchemeFamily::Skip, "any"},
    {53, 0x8B, "Skip bad blocks MLC3", "BBMgr_Skip_MLC3", SchemeFamily::Skip, "any"},
    {54, 0x9C, "Mixed style Multiple Partition", "BBMgr_MixedStyleMPF", SchemeFamily::Table, "any"},
    {55, 0x9D, "MTK NAND FDM 4.5", "BBMgr_MTK_FDM45", SchemeFamily::Format, "x8-2k"},
    {56, 0xA0, "Multi-Partition w NFC an BBT", "BBMgr_NFC_GMPF_LinBBT", SchemeFamily::Table, "x16 x16-2048 x8-2k x8-4k"},
    {57, 0x4D, "Samsung GBBM2.2 For PIA File", "BBMgr_GBBM2_PIA_RFS121", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {58, 0xA6, "Skip HCC EFFS", "BBMgr_Skip_HCC_EFFS", SchemeFamily::Table, "x16 x16-2048 x8-2k"},
    {59, 0xAD, "Generic MPF NFC_IMX_ECC & BBT", "BBMgr_GMPF_NFC_IMX_ECC_BBT", SchemeFamily::Table, "x16 x8-2k x8-4k"},
    {60, 0xAE, "Motorola NAND", "BBMgr_Motorola_NAND", SchemeFamily::Replacement, "x8-2k x8-4k"},
    {61, 0x92, "EMP File System for SDKR2A", "BBMgr_EMP_SDKR2A", SchemeFamily::Skip, "any"},
    {62, 0xB5, "Skip with Atmel BBM Largepage", "BBMgr_Skip_Atmel_Largepage", SchemeFamily::Skip, "any"},
    {63, 0x56, "BroadCom XOR Remapping", "BBMgr_BH200_Broadcom", SchemeFamily::Skip, "x16 x16-2048 x8-2k x8-4k"},
    {64, 0xB1, "Skip_MX51", "BBMgr_Skip_MX51", SchemeFamily::Table, "x8-4k-224"},
    {65, 0xC5, "Skip_iMX51_2Kpage", "BBMgr_Skip_iMX51_2Kpage", SchemeFamily::Table, "x16 x16-2048 x8-2k"},
    {66, 0xB8, "Multiple Partition Uboot", "BBMgr_MPF_Uboot", SchemeFamily::Table, "x8-2k"},
    {67, 0xB7, "Skip in Partitions with Table", "BBMgr_Skip_Partition_Table", SchemeFamily::Table, "x8-4k-224"},
    {68, 0xBE, "Harman Multiple Partition style", "BBMgr_HarmanMPF", SchemeFamily::Skip, "any"},
    {69, 0xC0, "Skip With Monahans ECC", "BBMgr_Skip_Monahans_ECC", SchemeFamily::Skip, "any"},
    {70, 0xC9, "Monahans with AtmelECC", "BBMgr_Monahans_AtmelECC", SchemeFamily::Replacement, "x16 x16-2048 x8-2k"},
    {71, 0xCE, "Datalight FlashFX Pro 3.3", "BBMgr_Datalight_v33", SchemeFamily::Format, "any"},
    {72, 0xCB, "Mixed style Multiple Partition", "BBMgr_PhoenixSkipType", SchemeFamily::Skip, "any"},
    {73, 0xD0, "FlashFX Pro 3.3 with BCM5892", "BBMgr_Datalight_v33_BCM5892", SchemeFamily::Format, "x8-2k x8-512"},
    {74, 0xD1, "Block 0 Only", "BBMgr_Block0Only", SchemeFamily::Skip, "any"},
    {75, 0xAC, "XSR with ADI solution", "BBMgr_ADI_XSR", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {76, 0xB2, "MTK WCT/SE2/CS5 Style", "BBMgr_MTK_WCT", SchemeFamily::Format, "x16 x16-2048 x8-2k x8-512"},
    {77, 0x94, "WSP NAND Training", "BBMgr_MTK_WSP", SchemeFamily::Replacement, "any"},
    {78, 0xD2, "Datalight FlashFX Pro 4.1", "BBMgr_Datalight_v41", SchemeFamily::Format, "any"},
    {79, 0xD4, "FlashFX Pro 4.1 with OMAP", "BBMgr_Datalight_v41_OMAP", SchemeFamily::Format, "any"},
    {80, 0xD5, "MTK_MTD_MP", "BBMgr_MTK_MTD_MP", SchemeFamily::Format, "any"},
    {81, 0xD6, "MTK_MTD_MP", "BBMgr_TD_HIFFS", SchemeFamily::Format, "any"},
    {82, 0xD7, "Skip with Partition V21 style", "BBMgr_Skip_Partition_V21", SchemeFamily::Skip, "any"},
    {83, 0xD9, "Qualcomm Multiple Partition style", "BBMgr_Skip_MPF_OMAP", SchemeFamily::Skip, "any"},
    {84, 0xA9, "PAN No Map Config style", "BBMgr_PAN_No_Map_Config", SchemeFamily::Skip, "x8-2k x8-512 x8-4k"},
    {85, 0xDC, "Generic MPF NFC_IMX35_ECC & BBT", "BBMgr_GMPF_NFC_IMX35_BBT", SchemeFamily::Table, "x16 x16-2048 x8-2k x8-4k"},
    {86, 0xDB, "QMP with Special BB Mark", "BBMgr_QMPwithSpecialBBM", SchemeFamily::Skip, "any"},
    {87, 0xB6, "NComputing L300 0.4", "BBMgr_NC_L300_04", SchemeFamily::Skip, "any"},
    {88, 0xDE, "Lexmark RBA style", "BBMgr_Lexmark_RBA", SchemeFamily::Replacement, "x16 x16-2048 x8-2k x8-512"},
    {89, 0xDD, "Harman Multiple Partition V2 style", "BBMgr_HarmanMPF_V2", SchemeFamily::Skip, "any"},
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// "x16, x16-2048, x8-512" or "any".
std::string geometryText(const SchemeRow& row)
{
    std::string out;
    for (const std::string& w : words(row.geometries))
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

}  // namespace

const std::vector<SchemeRow>& schemeCatalog() { return kCatalog; }

const SchemeRow* catalogRow(u32 number)
{
    for (const SchemeRow& r : kCatalog)
        if (r.number == number)
            return &r;
    return nullptr;
}

const char* familyName(SchemeFamily family)
{
    switch (family) {
    case SchemeFamily::Elementary: return "elementary";
    case SchemeFamily::Skip: return "skip";
    case SchemeFamily::Table: return "table";
    case SchemeFamily::Replacement: return "replacement";
    case SchemeFamily::Format: return "format";
    }
    return "?";
}

const char* familyDocs(SchemeFamily family)
{
    switch (family) {
    case SchemeFamily::Elementary:
    case SchemeFamily::Skip: return "docs/schemes/skip.md";
    case SchemeFamily::Table: return "docs/schemes/table.md";
    case SchemeFamily::Replacement: return "docs/schemes/replace.md";
    case SchemeFamily::Format: return "docs/schemes/format.md";
    }
    return "";
}

std::vector<std::string> schemeGeometries(const SchemeRow& row)
{
    const std::string g = row.geometries;
    return g == "any" ? geometryNames() : words(g);
}

bool runsOn(const SchemeRow& row, const std::string& geometry)
{
    const std::vector<std::string> names = schemeGeometries(row);
    return std::find(names.begin(), names.end(), geometry) != names.end();
}

bool schemeBuilt(u32 number)
{
    for (const auto& s : schemeList())
        if (s.first == number)
            return true;
    return false;
}

std::string schemeTable(bool registryOrder)
{
    std::vector<const SchemeRow*> rows;
    for (const SchemeRow& r : kCatalog)
        rows.push_back(&r);
    if (!registryOrder)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SchemeRow* a, const SchemeRow* b) { return a->number < b->number; });
    const auto built = schemeList();
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%6s %5s  %-35s %-12s %-6s %s\n", "number", "hex", "name", "family", "built",
                  "geometries");
    out += line;
    for (const SchemeRow* r : rows) {
        const bool isBuilt = std::any_of(built.begin(), built.end(), [&](const auto& s) { return s.first == r->number; });
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02X", r->number);
        std::snprintf(line, sizeof line, "%6u %5s  %-35s %-12s %-6s %s\n", r->number, hex, r->name,
                      familyName(r->family), isBuilt ? "yes" : "no", geometryText(*r).c_str());
        out += line;
    }
    return out;
}

std::string geometryHint(const SchemeRow& row)
{
    const std::vector<std::string> names = schemeGeometries(row);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return "this scheme runs on --geometry " + list;
}

std::string schemeAbsence(u32 number)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", number);
    const SchemeRow* row = catalogRow(number);
    if (row == nullptr)
        return "scheme " + std::to_string(number) + " (" + hex +
               ") is not in the registry: no scheme has that number (see --list-schemes)";
    if (schemeBuilt(number))
        return "";
    return "scheme " + std::to_string(number) + " (" + hex + ", \"" + row->name +
           "\") is in the registry but not built into this module (see --list-schemes)";
}

}  // namespace nandprog
