// Every built scheme number through the runner's job driver in this process: a short job
// (erase blank program verify read of a small image) on four sockets with different factory bad
// blocks, on a geometry the scheme runs on, with the settings it needs. Each job either passes
// on every socket, with the data read back equal to the image and, where the scheme places image
// blocks by skipping bad ones, every image block's main area at the device block the skip rule
// worked out here gives; or it stops with exit status 2 and the scheme's own refusal, before any
// device was written when the refusal is about the image or the settings.
//
// A row per scheme; a scheme whose row is missing, or that is not built, fails the completeness
// test.
#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;
using BadLists = std::array<std::vector<u32>, 4>;

// Image blocks [image, image + blocks) go to the device from block `device` on, each to the next
// block that is not factory bad.
struct SkipSpan {
    u32 image;
    u32 blocks;
    u32 device;
};

// Pages of an image block that hold the scheme's own data: erased in the image, not compared.
struct OwnPages {
    u32 block;
    u32 first;
    u32 count;
};

struct Row {
    u32 scheme;
    std::string geometry = "x16";
    u32 imageBlocks = 6;
    std::vector<std::string> settings;  // numeric KEY=VALUE lines
    std::vector<std::string> texts;     // text KEY=TEXT settings
    // The placement stated here; empty: the scheme's layout is not a skip of image blocks (its
    // family's job test checks the device blocks), only the read-back is compared.
    std::vector<SkipSpan> skip;
    // Set: the placement is a replacement instead. Image block b stays at device block b unless
    // b is bad on the socket; the socket's k-th listed bad block (ascending) takes device block
    // replaceFrom + k.
    std::optional<u32> replaceFrom;
    // Set: the device block an image block lands on, from the socket's bad blocks, as the
    // scheme's layout puts it; nullopt leaves the block to the spans above.
    std::function<std::optional<u32>(u32 block, const std::vector<u32>& bad)> place;
    // A read-only scheme: the job reads the master's device (socket 1), which holds the image at
    // blocks 0 on; the pages of a block listed bad on any socket are not read (stay 0xFF).
    bool readJob = false;
    std::vector<OwnPages> own;
    std::vector<u32> zeroed;     // image blocks whose main areas are all zeros (tables the scheme reads)
    bool readsBack = true;       // read answers the image's main areas
    std::string refusal;         // non-empty: exit 2 with this text on standard error
    bool refusedUntouched = true;  // the refusal came before any device was erased or programmed
    BadLists bad = {{{9}, {1}, {2, 3}, {4, 40}}};
    std::vector<std::string> ops = {"erase", "blank", "program", "verify", "read"};
};

std::string hex(u32 n)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", n);
    return b;
}

// 16 partitions "PREFIX Partition N Start/End/Length", the unused ones as the docs keep them.
std::vector<std::string> qmp(const std::string& prefix, const std::vector<Partition>& parts, u32 count = 16,
                             u32 first = 1)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < count; ++i) {
        const std::string key = prefix + " Partition " + std::to_string(first + i) + " ";
        const Partition p = i < parts.size() ? parts[i] : Partition{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        out.push_back(key + "Start=" + std::to_string(p.start));
        out.push_back(key + "End=" + std::to_string(p.end));
        out.push_back(key + "Length=" + std::to_string(p.length));
    }
    return out;
}

// Partitions in blocks, given in pages as the keys take them.
std::vector<std::string> smp(const std::vector<Partition>& parts, u32 pagesPerBlock = 64)
{
    std::vector<std::string> out = {"SMP Partition Number=" + std::to_string(parts.size())};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string key = "SMP Partition " + std::to_string(i + 1) + " ";
        out.push_back(key + "Start=" + std::to_string(parts[i].start * pagesPerBlock));
        out.push_back(key + "End=" + std::to_string((parts[i].end + 1) * pagesPerBlock - 1));
        out.push_back(key + "Length=" + std::to_string(parts[i].length * pagesPerBlock));
    }
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Row skipRow(u32 scheme, std::string geometry = "x16")
{
    Row r;
    r.scheme = scheme;
    r.geometry = std::move(geometry);
    r.skip = {{0, r.imageBlocks, 0}};
    return r;
}

Row refusedRow(u32 scheme, std::string geometry, std::string text)
{
    Row r;
    r.scheme = scheme;
    r.geometry = std::move(geometry);
    r.refusal = std::move(text);
    return r;
}

Row withSettings(Row r, std::vector<std::string> settings)
{
    r.settings = std::move(settings);
    return r;
}

// The image of 6 blocks is too small for the schemes whose own blocks lie at image blocks near
// the device's end: they refuse it before a device is touched.
std::string beyond(u32 first, u32 last, u32 blocks = 6)
{
    return "Image blocks " + std::to_string(first) + " to " + std::to_string(last) +
           " hold the bad block scheme's own data, beyond the " + std::to_string(blocks) + " blocks of the image";
}

bool listed(const std::vector<u32>& bad, u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); }

// The first block from `from` on that starts `run` consecutive good blocks.
u32 firstGoodRun(u32 from, u32 run, const std::vector<u32>& bad)
{
    for (u32 d = from;; ++d) {
        u32 k = 0;
        while (k < run && !listed(bad, d + k))
            ++k;
        if (k == run)
            return d;
    }
}

// Image blocks [first, first + count) stay at device block offset + b where that block is good
// (a bad one's replacement is its family test's).
std::function<std::optional<u32>(u32, const std::vector<u32>&)> inPlace(u32 offset, u32 first, u32 count)
{
    return [=](u32 b, const std::vector<u32>& bad) -> std::optional<u32> {
        if (b < first || b - first >= count || listed(bad, b + offset))
            return std::nullopt;
        return b + offset;
    };
}

// Whole image blocks [first, first + count) the scheme keeps for its own data or leaves
// unprogrammed: erased in the image, not compared.
std::vector<OwnPages> ownBlocks(u32 first, u32 count, u32 pages = 64)
{
    std::vector<OwnPages> out;
    for (u32 b = first; b < first + count; ++b)
        out.push_back({b, 0, pages});
    return out;
}

std::vector<OwnPages> operator+(std::vector<OwnPages> a, const std::vector<OwnPages>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Row> rows()
{
    std::vector<Row> t;
    // The None scheme neither skips nor hides a factory bad block: the blocks lie outside the
    // image, and blank check, which covers the whole device, is left out (a marked block is not blank).
    {
        Row r;
        r.scheme = 0x00;
        r.bad = {{{9}, {40}, {12, 13}, {700}}};
        r.skip = {{0, r.imageBlocks, 0}};
        r.ops = {"erase", "program", "verify", "read"};
        t.push_back(r);
    }
    for (u32 n : {0x01u, 0x06u, 0x17u, 0x8Bu, 0xB5u, 0xC0u})
        t.push_back(skipRow(n));
    {
        // The MLC page rules: these pages of image block 0 stay erased.
        Row r = skipRow(0x62);
        r.own = {{0, 2, 4}};
        t.push_back(r);
        for (u32 n : {0x8Au, 0xB0u, 0xBAu}) {
            r = skipRow(n);
            r.own = {{0, 4, 6}};
            t.push_back(r);
        }
    }
    // A boot region of image blocks 0-3 from device block 0, the file system's image blocks
    // from 4 on at device block 20 on every socket.
    for (u32 n : {0x09u, 0x38u, 0x2Bu}) {
        Row r = withSettings(skipRow(n), {"EFS: Boot/Code Partition Size=4", "EFS: Image Start block=4",
                                          "EFS: Device Start block=20"});
        r.skip = {{0, 4, 0}, {4, 2, 20}};
        t.push_back(r);
    }
    {
        // Page 0 of block 0 is the socket's map (the image's first 8 bytes, then the pairs); the
        // reserved area is the device's last 20 blocks ("BB: max allowed").
        Row r = skipRow(0x0B);
        r.own = {{0, 0, 1}};
        r.skip.clear();
        r.replaceFrom = 1004;
        t.push_back(r);
    }
    t.push_back(refusedRow(0x10, "x16", beyond(1003, 1003)));
    t.push_back(withSettings(skipRow(0x15, "x8-2k"), {"Bad Block Marker Offset=1"}));
    t.push_back(withSettings(skipRow(0x1A), qmp("QMP", {{0, 31, 6}})));
    // The GBBM schemes: the user area from block 2 (image block b at device block 2 + b), the
    // unlocked area from 4, the reserved area from 8 to the device's end; the image blocks behind
    // the user area's stand for the control blocks.
    for (u32 n : {0x1Cu, 0x21u}) {
        Row r;
        r.scheme = n;
        r.imageBlocks = 9;
        r.settings = {"Unlocked area: Start block=4", "RBA area: Number of blocks=1016", "RBA area: Start block=8",
                      "UBA area: Start block=2", "OS: Start block=0", "OS: Number of blocks=0"};
        if (n == 0x1C)
            r.settings.push_back("LPCB location in image file=0");
        r.own = ownBlocks(6, 3);
        r.place = inPlace(2, 0, 6);
        t.push_back(r);
    }
    {
        // Page 15 of block 0 is the scheme's bad-block list page.
        Row r = skipRow(0x27);
        r.own = {{0, 15, 1}};
        t.push_back(r);
    }
    t.push_back(refusedRow(0x35, "x16", beyond(1004, 1004)));
    t.push_back(skipRow(0x36));
    t.push_back(withSettings(skipRow(0x3C), {"Bad Block Marker Offset=1"}));
    // Partition 1 is block 0 (scheme 0x78 writes image block 0 into all its blocks but the last),
    // partition 2 blocks 1-31 with image blocks 1-5.
    for (u32 n : {0x42u, 0x78u, 0x95u, 0xD7u}) {
        Row r = withSettings(skipRow(n), smp({{0, 0, 1}, {1, 31, 5}}));
        r.skip = {{0, 1, 0}, {1, 5, 1}};
        if (n == 0x78) {
            // Its boot area takes image block 0 in every block but the last: blocks 0-1, the
            // last holding nothing of the image.
            r.settings = smp({{0, 1, 1}, {2, 31, 4}});
            r.own = {{1, 0, 64}};
            r.skip = {{0, 1, 0}, {2, 4, 2}};
        }
        t.push_back(r);
    }
    t.push_back(refusedRow(0x48, "x16", beyond(1004, 1004)));
    t.push_back(refusedRow(0x4C, "x16", beyond(1000, 1001)));
    {
        Row r;
        r.scheme = 0x4D;
        r.imageBlocks = 12;
        r.settings = {"Partition 1 ID=1", "Partition 1 Attribute=0", "Partition 1 Start=0", "Partition 1 Length=4",
                      "Partition 2 ID=2", "Partition 2 Attribute=0", "Partition 2 Start=4", "Partition 2 Length=2",
                      "Partition Table Format start size=0", "Unlocked area: Start block=4",
                      "RBA area: Number of blocks=1016", "RBA area: Start block=8", "UBA area: Start block=2"};
        r.own = ownBlocks(6, 6);
        r.place = inPlace(2, 0, 6);
        t.push_back(r);
    }
    t.push_back(refusedRow(0x54, "x8-2k", beyond(1000, 1003)));
    // The XOR remapping and the PAN boot area's reserve are no skip: their family tests place the blocks.
    {
        Row r = withSettings(skipRow(0x56), qmp("QMP", {{0, 31, 6}}));
        r.skip.clear();
        t.push_back(r);
    }
    {
        Row r = skipRow(0x58, "x8-2k");
        // Blocks 0-9 must be good: a socket with a bad one there is failed at power-up.
        r.imageBlocks = 14;
        r.skip = {{0, 14, 0}};
        r.bad = {{{12}, {10}, {11, 13}, {14, 40}}};
        t.push_back(r);
    }
    t.push_back(withSettings(skipRow(0x5D), {"PMP: Tokens Parition Physical Block starts=8",
                                             "PMP: OS Image Parition Physical Block starts=16",
                                             "PMP: BootCode Parition MaxBB=2", "PMP: Tokens Parition MaxBB=2"}));
    t.push_back(withSettings(skipRow(0x5E, "x8-2k"), {"Required good block area: Start block=0",
                                                     "Required good block area: Number of blocks=0"}));
    for (u32 n : {0x5Fu, 0x70u}) {
        Row r;
        r.scheme = n;
        r.imageBlocks = 12;
        r.settings = {"NumOfPartEntry=1", "Partition 1 ID=1", "Partition 1 Attribute=0", "Partition 1 Start=2",
                      "Partition 1 Length=6", "Unlocked area: Start block=4", "RBA area: Number of blocks=1016",
                      "RBA area: Start block=8", "UBA area: Start block=2", "EPIAID=1", "EPIASize=2048"};
        r.texts = {"EPIAInf1=board B", "EPIAInf2=rev 2"};
        r.own = ownBlocks(6, 6);
        r.place = inPlace(2, 0, 6);
        t.push_back(r);
    }
    {
        // FDM 4.x: boot code 0-2, partition 2 at 3-4 with map pages, the file system from block 8
        // with two regions and four logical blocks; the position table (image block 14) all
        // zeros. The scheme's pages: the boot map, partition 2's first block, the pattern pages.
        Row r;
        r.scheme = 0x63;
        r.geometry = "x8-2k";
        r.imageBlocks = 15;
        for (u32 n = 1; n <= 16; ++n) {
            const std::string k = "MTK Partition " + std::to_string(n) + " ";
            const std::array<std::string, 4> v = n == 1   ? std::array<std::string, 4>{"0", "3", "1", "0"}
                                                 : n == 2 ? std::array<std::string, 4>{"3", "2", "1", "1"}
                                                 : n == 3 ? std::array<std::string, 4>{"8", "512", "0", "4"}
                                                          : std::array<std::string, 4>{"0xFFFFFFFF", "0", "1", "0"};
            r.settings.insert(r.settings.end(), {k + "Start=" + v[0], k + "Size=" + v[1], k + "CodeFlag=" + v[2],
                                                 k + "MFlag=" + v[3]});
        }
        r.settings.push_back("Check BB Marker In DataFile=0");
        r.zeroed = {14};
        r.own = std::vector<OwnPages>{{0, 0, 1}, {12, 0, 1}, {13, 0, 1}} + ownBlocks(3, 1) + ownBlocks(5, 3) +
                ownBlocks(14, 1);
        r.skip = {{0, 3, 0}};
        t.push_back(r);
    }
    t.push_back(withSettings(skipRow(0x69), qmp("QMP", {{0, 31, 6}})));
    t.push_back(withSettings(skipRow(0x6B, "x8-2k"), {"Blocks of Private Area=64"}));
    // The relocation-table schemes: the reserve and its table at the device's end; their family
    // tests place the replaced blocks.
    for (u32 n : {0x6Cu, 0xC9u}) {
        Row r;
        r.scheme = n;
        r.settings = {"MON: Number of Reserved blocks=16", "Spare area=1"};
        r.own = {{0, 63, 1}};  // each socket's relocation table
        t.push_back(r);
    }
    {
        // PocketMory as its docs lay it out: partition 1 blocks 0-1 in place, the TOC's block 2 on
        // the first good block from 2, pairs from 10, units from 18, the context block 26; the
        // blocks behind each partition's data are not programmed.
        Row r;
        r.scheme = 0x6F;
        r.geometry = "x8-2k";
        r.imageBlocks = 27;
        const std::vector<std::string> parts = {"1 Start=0",   "1 End=1",    "1 Length=2",   "1 Option=0", "2 Start=2",
                                                "2 End=9",     "2 Length=1", "2 Option=0",   "3 Start=10", "3 End=17",
                                                "3 Length=4",  "3 Option=0", "4 Start=18",   "4 End=25",   "4 Length=6",
                                                "4 Option=0",  "5 Start=26", "5 End=29",     "5 Length=4", "5 Option=0",
                                                "6 Start=30",  "6 End=39",   "6 Length=10",  "6 Option=0", "7 Start=40",
                                                "7 End=1023",  "7 Length=984", "7 Option=0"};
        for (const std::string& k : parts)
            r.settings.push_back("PocketMory " + k);
        r.bad = {{{12}, {20, 500}, {2, 3}, {4, 40}}};
        r.own = ownBlocks(3, 7) + ownBlocks(14, 4) + ownBlocks(24, 3);
        r.skip = {{2, 1, 2}};
        r.place = inPlace(0, 0, 2);
        t.push_back(r);
    }
    t.push_back(withSettings(skipRow(0x72), qmp("QMP", {{0, 31, 6}})));
    t.push_back(withSettings(skipRow(0x73), std::vector<std::string>{"QMP Max Partitions=1", "QMP Data Offset=0"} +
                                                qmp("QMP", {{0, 31, 6}}, 1, 0)));
    t.push_back(withSettings(skipRow(0x74), qmp("QMP", {{0, 31, 6}})));
    for (u32 n : {0x7Fu, 0xA9u}) {
        Row r = skipRow(n, "x8-2k");
        r.skip.clear();
        t.push_back(r);
    }
    t.push_back(withSettings(skipRow(0x81), qmp("QMP", {{0, 31, 6}})));
    t.push_back(refusedRow(0x86, "x16", "ImageBufGet Failed"));
    t.push_back(withSettings(skipRow(0x88), qmp("IMP", {{0, 31, 6}})));
    {
        Row r;
        r.scheme = 0x8C;
        r.readJob = true;
        r.settings = {"BBM RB: Total Read Blocks=6"};
        r.ops = {"read"};
        t.push_back(r);
    }
    t.push_back(refusedRow(0x8D, "x16", beyond(1004, 1005)));
    t.push_back(refusedRow(0x8E, "x16", beyond(1000, 1001)));
    {
        // Block 1 (IFBS) must be good on every socket.
        Row r = skipRow(0x92);
        r.bad = {{{9}, {6}, {2, 3}, {4, 40}}};
        t.push_back(r);
    }
    // The tables go with the image's last two blocks: the image must span the device.
    t.push_back(withSettings(refusedRow(0x94, "x16", beyond(1022, 1023)), {"Bad Block Table Size=22", "Bit Mask Table Size=128"}));
    t.push_back(skipRow(0x96, "x8-2k"));
    {
        Row r;
        r.scheme = 0x98;
        r.bad = {{{}, {5}, {20, 33}, {34}}};
        // Pages 0 and 1 of the four header copies hold each socket's header and bitmap.
        r.own = {{0, 0, 2}, {1, 0, 2}, {2, 0, 2}, {3, 0, 2}};
        t.push_back(r);
    }
    t.push_back(withSettings(skipRow(0x99), qmp("QMP", {{0, 31, 6}})));
    {
        // One partition of style 0 (one to one): a bad block's pages are not programmed there.
        Row r = withSettings(skipRow(0x9C), qmp("QMP", {{0, 31, 6}}));
        r.skip.clear();
        r.bad = {{{9}, {6}, {12, 13}, {40}}};
        r.skip = {{0, 6, 0}};
        t.push_back(r);
    }
    {
        // FDM 4.5 with the FOTA layout: boot code 0-2, the super block in partition 2 at 3-4,
        // partition 3 at 5-7 with 5 reserved blocks and map pages, partition 4 at 8-9 with 4,
        // partition 5 at 10-11, the file system from block 20 with one region and four logical
        // blocks; image blocks 12-19 stay unplaced, the position table (25) all zeros.
        Row r;
        r.scheme = 0x9D;
        r.geometry = "x8-2k";
        r.imageBlocks = 26;
        const std::array<std::array<const char*, 5>, 7> parts = {{{"0", "3", "1", "0", "0"},
                                                                  {"3", "2", "1", "2", "0"},
                                                                  {"5", "3", "1", "1", "5"},
                                                                  {"8", "2", "1", "2", "4"},
                                                                  {"10", "2", "1", "0", "0"},
                                                                  {"20", "256", "0", "0", "4"},
                                                                  {"0xFFFFFFFF", "0", "1", "0", "0"}}};
        const std::array<const char*, 5> keys = {"Start", "Size", "CodeFlag", "MRFlag", "Max blocks"};
        for (u32 n = 1; n <= 16; ++n)
            for (size_t k = 0; k < keys.size(); ++k)
                r.settings.push_back("MTK Partition " + std::to_string(n) + " " + keys[k] + "=" +
                                     parts[std::min<size_t>(n - 1, 6)][k]);
        r.settings.insert(r.settings.end(), {"Version=2", "Feature set=0", "Check BB Marker In DataFile=0"});
        r.bad = {{{9}, {4}, {6, 11}, {5, 21}}};
        r.zeroed = {25};
        r.own = std::vector<OwnPages>{{0, 0, 1}, {24, 0, 1}} + ownBlocks(3, 1) + ownBlocks(5, 1) + ownBlocks(12, 8) +
                ownBlocks(25, 1);
        r.skip = {{0, 3, 0}};
        t.push_back(r);
    }
    {
        // Partition 1 blocks 0-9 with 3 blocks of data, partition 2 blocks 10-31 with 3: page 0 of
        // each of its programmed blocks is the socket's controller table.
        Row r = withSettings(skipRow(0xA0), qmp("QMP", {{0, 9, 3}, {10, 31, 3}}));
        r.imageBlocks = 13;
        r.own = ownBlocks(3, 7) + std::vector<OwnPages>{{10, 0, 1}, {11, 0, 1}, {12, 0, 1}};
        r.skip = {{0, 3, 0}, {10, 3, 10}};
        t.push_back(r);
    }
    {
        // Page 63 of block 0 is the scheme's bad-block list page.
        Row r = skipRow(0xA6);
        r.own = {{0, 63, 1}};
        t.push_back(r);
    }
    {
        // Boot code of 4 blocks skipped from 0 (image blocks 4-7 unprogrammed), the locked area
        // 8-9 and the unlocked 10-11 in place, the control blocks' image blocks 12-17.
        Row r;
        r.scheme = 0xAC;
        r.imageBlocks = 18;
        r.settings = {"Unlocked area: Start block=10", "RBA area: Number of blocks=1012", "RBA area: Start block=12",
                      "BootCode SizeBlock=4", "Partition Table Format start size=0", "Partition 1 ID=1",
                      "Partition 1 Attribute=0", "Partition 1 Start=8", "Partition 1 Length=4"};
        r.own = ownBlocks(4, 4) + ownBlocks(12, 6);
        r.skip = {{0, 4, 0}};
        r.place = inPlace(0, 8, 4);
        t.push_back(r);
    }
    // The table block is the image's last: the last partition, and so the image, reach the
    // device's end.
    t.push_back(withSettings(refusedRow(0xAD, "x16", beyond(1023, 1023)), qmp("QMP", {{0, 99, 4}, {1000, 1023, 24}})));
    t.push_back(refusedRow(0xAE, "x8-2k", beyond(999, 1003)));
    t.push_back(refusedRow(0xB1, "x8-4k-224", "ImageBufGet Failed"));
    t.push_back(refusedRow(0xB2, "x16", "Image Error: Number of Partitions set to 0."));
    {
        // Partition 0 one to one, its bad blocks left alone (its family test has the layout).
        Row r = withSettings(skipRow(0xB6), std::vector<std::string>{"QMP Max Partitions=1", "QMP Data Offset=0"} +
                                                qmp("QMP", {{0, 31, 6}}, 1, 0));
        r.skip.clear();
        t.push_back(r);
    }
    {
        // Partition 1 from block 2 in pairs of good blocks, the records in image blocks 2-9, the
        // data lists from image block 10; partition 0 (blocks 0-1) is not programmed.
        Row r;
        r.scheme = 0xB7;
        r.geometry = "x8-4k-224";
        r.imageBlocks = 16;
        r.settings = {"SPWT:Table Partition Start Block=2", "SPWT:Data Partition Start Block=10",
                      "SPWT:Table Partition Block Number=814"};
        r.own = ownBlocks(0, 8, 128) + std::vector<OwnPages>{{8, 0, 88}, {9, 0, 88}};
        r.place = [](u32 b, const std::vector<u32>& bad) -> std::optional<u32> {
            if (b < 2)
                return std::nullopt;
            u32 pair = 2;
            for (u32 k = 0;; pair += 2)
                if (!listed(bad, pair) && !listed(bad, pair + 1) && k++ == (b - 2) / 2)
                    return pair + (b & 1);
        };
        t.push_back(r);
    }
    // The tables go with the device's last two blocks: the image must span the device.
    t.push_back(withSettings(refusedRow(0xB8, "x8-2k", beyond(1022, 1023)), qmp("QMP", {{0, 999, 4}}, 16)));
    t.push_back(withSettings(skipRow(0xBE), qmp("QMP", {{0, 31, 6}})));
    // The tables go with the image's last two blocks: the image must span the device.
    t.push_back(withSettings(refusedRow(0xC5, "x16", beyond(1022, 1023)), {"SMP Partition Number=1", "SMP Partition 1 Start=0",
                                                           "SMP Partition 1 End=1310719", "SMP Partition 1 Length=524288"}));
    {
        // Boot partition: image blocks 0-3 in device blocks 0-7; the file system from block 8.
        Row r = withSettings(skipRow(0xCB), {"Phoenix FileSystem Partition Length=56"});
        r.skip = {{0, 4, 0}, {4, 2, 8}};
        t.push_back(r);
    }
    t.push_back(refusedRow(0xCE, "x16", beyond(1022, 1022)));
    t.push_back(refusedRow(0xD0, "x8-2k", beyond(1022, 1022)));
    {
        // The last block keeps the host's selection; with a bad block on any socket its
        // translation passes the device's end. Image blocks 1-5 are erased: the scheme
        // deselects every block but 0 and the last, and data there is refused at power-up.
        Row r = refusedRow(0xD1, "x16", "raised error 40 in blank (BBMgr_Skip.cpp");
        r.refusedUntouched = false;
        r.own = ownBlocks(1, 5);
        t.push_back(r);
    }
    t.push_back(refusedRow(0xD2, "x16", beyond(1000, 1001)));
    t.push_back(refusedRow(0xD4, "x16", beyond(1000, 1001)));
    t.push_back(withSettings(skipRow(0xD9), qmp("QMP", {{0, 31, 6}})));
    t.push_back(withSettings(skipRow(0xDB), qmp("QMP", {{0, 31, 6}})));
    // The table block is the image's last, in the last partition: the image must span the device.
    t.push_back(withSettings(refusedRow(0xDC, "x16", beyond(1022, 1023)), qmp("QMP", {{0, 99, 4}, {1000, 1023, 24}})));
    t.push_back(withSettings(skipRow(0xDD), qmp("QMP", {{0, 31, 6}})));
    {
        Row r;
        r.scheme = 0xDE;
        r.settings = {"Lex: Manufactory ID=0xEC", "Lex: Device ID=0x75", "Lex: Number of Reserved blocks=16",
                      "Check BB Marker In DataFile=0"};
        r.own = {{0, 0, 1}, {0, 63, 1}};  // each socket's table and its list copy
        t.push_back(r);
    }
    // Voicemate2 on the 2048-block device, the image reaching the management block 65: block 0,
    // blocks 1-64 skipped from 1 (image block 64 left erased, so a bad block there only clamps
    // an empty block), block 65 on the first good pair from 65; page 0 of blocks 0 and 65 is
    // each socket's management page.
    for (u32 n : {0x33u, 0x41u}) {
        Row r;
        r.scheme = n;
        r.geometry = "x16-2048";
        r.imageBlocks = 66;
        if (n == 0x41)
            r.settings = {"Voicemate2 - language cnt=4"};
        r.bad = {{{66}, {3}, {70, 1000}, {65, 200}}};
        r.own = {{0, 0, 1}, {64, 0, 64}, {65, 0, 1}};
        r.skip = {{0, 1, 0}, {1, 64, 1}};
        // 0x33: image block 65 is the first block of pair P1; 0x41: S0, the first good block.
        const u32 run = n == 0x33 ? 2 : 1;
        r.place = [run](u32 b, const std::vector<u32>& bad) -> std::optional<u32> {
            if (b != 65)
                return std::nullopt;
            return firstGoodRun(65, run, bad);
        };
        t.push_back(r);
    }
    // MTD partitions: 0 at block 0 with 4 blocks of data, 1 at block 10 with 2 (image blocks 4-5).
    t.push_back(withSettings(skipRow(0xD5), {"Partition 0 Physical Start=0", "Partition 0 Data Size=524288",
                                             "Partition 1 Physical Start=1310720", "Partition 1 Data Size=262144"}));
    t.back().skip = {{0, 4, 0}, {4, 2, 10}};
    // HIFFS: the map sectors' image blocks lie M + 1 and M + 2 blocks below the job's end, the
    // device's 1024 blocks (M at most 118): an image of at least 906 blocks, too large here. Its
    // family test runs the job.
    t.push_back(refusedRow(0xD6, "x16", beyond(1002, 1003)));
    return t;
}

void PrintTo(const Row& r, std::ostream* os)
{
    *os << hex(r.scheme) << " on " << r.geometry;
}

const std::vector<Row>& table()
{
    static const std::vector<Row> t = rows();
    return t;
}

// Random main areas, erased spare areas.
std::vector<u8> makeImage(const nandprog::Geometry& g, u32 blocks, u32 seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> img(static_cast<size_t>(blocks) * g.blockBytes(), 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % g.pageBytes() < g.mainBytes())
            img[i] = static_cast<u8>(gen());
    return img;
}

// The device block of image block b by the skip rule: the next good block after each one taken.
u32 skipPlace(const SkipSpan& span, u32 b, const std::vector<u32>& bad)
{
    u32 d = span.device;
    for (u32 k = 0;; ++d)
        if (std::find(bad.begin(), bad.end(), d) == bad.end() && k++ == b - span.image)
            return d;
}

// The pages of block `block` of `data` (dump or image layout) whose main areas differ from those
// of image block `imageBlock`.
std::string mainDiffers(const nandprog::Geometry& g, const std::vector<u8>& data, size_t block,
                        const std::vector<u8>& image, size_t imageBlock, const std::function<bool(u32)>& skipPage)
{
    std::string wrong;
    for (u32 p = 0; p < g.pagesPerBlock; ++p) {
        if (skipPage(p))
            continue;
        const size_t at = block * g.blockBytes() + static_cast<size_t>(p) * g.pageBytes();
        const size_t from = imageBlock * g.blockBytes() + static_cast<size_t>(p) * g.pageBytes();
        if (at + g.mainBytes() > data.size() || !std::equal(data.begin() + static_cast<long>(at),
                                                            data.begin() + static_cast<long>(at + g.mainBytes()),
                                                            image.begin() + static_cast<long>(from)))
            wrong += " " + std::to_string(p);
    }
    return wrong;
}

class AllSchemesJobs : public ::testing::TestWithParam<Row> {
protected:
    TempDir dir;
};

TEST_P(AllSchemesJobs, EndsPassedWithTheLayoutOrRefused)
{
    const Row& row = GetParam();
    const nandprog::Geometry g = nandprog::geometryNamed(row.geometry);
    std::vector<u8> image = makeImage(g, row.imageBlocks, row.scheme);
    const auto own = [&](u32 b, u32 p) {
        return std::any_of(row.own.begin(), row.own.end(),
                           [&](const OwnPages& o) { return o.block == b && p >= o.first && p - o.first < o.count; });
    };
    for (const OwnPages& o : row.own)
        for (u32 p = o.first; p < o.first + o.count; ++p)
            std::fill_n(image.begin() + static_cast<long>(o.block * g.blockBytes() + p * g.pageBytes()), g.pageBytes(), 0xFF);
    for (u32 b : row.zeroed)
        for (u32 p = 0; p < g.pagesPerBlock; ++p)
            std::fill_n(image.begin() + static_cast<long>(b * g.blockBytes() + p * g.pageBytes()), g.mainBytes(), 0);
    writeBytes(dir.path("img.bin"), image);
    {
        std::ofstream out(dir.path("settings.txt"));
        for (const std::string& s : row.settings)
            out << s << "\n";
    }
    std::vector<std::string> args = {"-q", "--scheme", std::to_string(row.scheme), "--geometry", row.geometry,
                                     "--image", "img.bin", "--settings", "settings.txt", "--json", "job.json",
                                     "--read-out", "read.bin"};
    for (const std::string& t : row.texts)
        args.insert(args.end(), {"--set-text", t});
    const std::vector<std::string> bad = badArgs(row.bad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), row.ops.begin(), row.ops.end());

    std::function<void(sim::Programmer&)> prepared;
    if (row.readJob)
        prepared = [&](sim::Programmer& p) {
            sim::NandDevice& dev = *p.device(0);
            const nandprog::MarkForm form = nandprog::MarkForm{};
            for (u32 b = 0; b < row.imageBlocks; ++b)
                if (std::find(row.bad[0].begin(), row.bad[0].end(), b) == row.bad[0].end())
                    nandprog::loadBlock(dev, b, image.data() + static_cast<size_t>(b) * g.blockBytes(), form);
        };
    const InProcessResult r = runInProcess(args, dir.path(), prepared);
    const json j = json::parse(readText(dir.path("job.json")), nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out << r.err;

    if (!row.refusal.empty()) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
        if (row.refusedUntouched) {
            for (size_t s = 0; s < 4; ++s) {
                const DeviceContents& dev = r.devices[s];
                std::string written;
                for (size_t b = 0; dev.present() && b < dev.blocks(); ++b)
                    if (!dev.erased(b) && std::find(row.bad[s].begin(), row.bad[s].end(), b) == row.bad[s].end())
                        written += " " + std::to_string(b);
                EXPECT_EQ(written, "") << "socket " << s + 1 << ": blocks written before the refusal";
            }
        }
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err << j["error"].dump() << "\n" << json(operationResults(j)).dump() << "\n" << j["sockets"].dump();
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << "socket " << s + 1;

    if (row.readJob) {
        const std::vector<u8> read = readBytes(dir.path("read.bin"));
        const std::vector<u8> erased(g.blockBytes(), 0xFF);
        for (u32 b = 0; b < row.imageBlocks; ++b) {
            bool listed = false;
            for (const std::vector<u32>& l : row.bad)
                listed = listed || std::find(l.begin(), l.end(), b) != l.end();
            EXPECT_EQ(mainDiffers(g, read, b, listed ? erased : image, listed ? 0 : b, [](u32) { return false; }), "")
                << "read-out block " << b << (listed ? " (listed bad: not read)" : "");
        }
        return;
    }
    if (row.readsBack && std::find(row.ops.begin(), row.ops.end(), "read") != row.ops.end()) {
        const std::vector<u8> read = readBytes(dir.path("read.bin"));
        for (u32 b = 0; b < row.imageBlocks; ++b)
            EXPECT_EQ(mainDiffers(g, read, b, image, b, [&](u32 p) { return own(b, p); }), "") << "read back, image block " << b << ": pages differ";
    }
    for (size_t s = 0; s < 4; ++s) {
        const DeviceContents& dev = r.devices[s];
        ASSERT_TRUE(dev.present()) << "socket " << s + 1;
        if (row.replaceFrom) {
            std::vector<u32> listed = row.bad[s];
            std::sort(listed.begin(), listed.end());
            for (u32 b = 0; b < row.imageBlocks; ++b) {
                const auto at = std::find(listed.begin(), listed.end(), b);
                const u32 d = at == listed.end() ? b : *row.replaceFrom + static_cast<u32>(at - listed.begin());
                EXPECT_EQ(mainDiffers(g, dev.block(d), 0, image, b, [&](u32 p) { return own(b, p); }), "")
                    << "socket " << s + 1 << ": image block " << b << " at device block " << d << ": pages differ";
            }
        }
        for (u32 b = 0; row.place && b < row.imageBlocks; ++b)
            if (const std::optional<u32> d = row.place(b, row.bad[s])) {
                EXPECT_EQ(mainDiffers(g, dev.block(*d), 0, image, b, [&](u32 p) { return own(b, p); }), "")
                    << "socket " << s + 1 << ": image block " << b << " at device block " << *d << ": pages differ";
            }
        for (const SkipSpan& span : row.skip)
            for (u32 b = span.image; b < span.image + span.blocks; ++b) {
                const u32 d = skipPlace(span, b, row.bad[s]);
                EXPECT_EQ(mainDiffers(g, dev.block(d), 0, image, b, [&](u32 p) { return own(b, p); }), "")
                    << "socket " << s + 1 << ": image block " << b << " at device block " << d << ": pages differ";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltScheme, AllSchemesJobs, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row>& info) { return "x" + hex(info.param.scheme).substr(2); });

// Every registered scheme is built and has its row, on a geometry it runs on.
TEST(AllSchemesTable, EveryBuiltSchemeHasARowOnItsGeometry)
{
    std::vector<u32> numbers;
    for (const Row& r : table())
        numbers.push_back(r.scheme);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a scheme with two rows";
    std::string missing;
    for (const nandprog::SchemeRow& c : nandprog::schemeCatalog()) {
        EXPECT_TRUE(nandprog::schemeBuilt(c.number)) << hex(c.number) << " is not built";
        const auto row = std::find_if(table().begin(), table().end(), [&](const Row& r) { return r.scheme == c.number; });
        if (row == table().end())
            missing += " " + hex(c.number);
        else
            EXPECT_TRUE(nandprog::runsOn(c, row->geometry)) << hex(c.number) << " on " << row->geometry;
    }
    EXPECT_EQ(missing, "") << "schemes without a row";
    EXPECT_EQ(table().size(), nandprog::schemeCatalog().size()) << "a row for a scheme not in the catalog";
}

}  // namespace
