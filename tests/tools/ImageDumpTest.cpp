// Images (generated and read from files) and device dumps: their byte layout, and that a dump
// loaded into a device gives back the same device.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/NandDevice.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Dump.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace nandprog;

// 4 blocks of 2 pages of 8 main and 2 spare words: 20 bytes a page, 40 a block.
Geometry smallGeometry()
{
    Geometry g;
    g.blocks = 4;
    g.pagesPerBlock = 2;
    g.mainItems = 8;
    g.spareItems = 2;
    g.dataWidth = 16;
    return g;
}

sim::NandConfig smallDevice()
{
    sim::NandConfig c;
    c.blocks = 4;
    c.pagesPerBlock = 2;
    c.mainItems = 8;
    c.spareItems = 2;
    return c;
}

TEST(NandprogImage, GeneratedImageIsTheSeedsPatternWithErasedSpareAreas)
{
    const Geometry g = deviceGeometry();
    EXPECT_EQ(g.pageBytes(), 2112u);
    EXPECT_EQ(g.blockBytes(), 64u * 2112u);

    const Image a = generateImage(3, 0, g);
    ASSERT_EQ(a.bytes.size(), 3u * g.blockBytes());
    EXPECT_EQ(a.blocks, 3u);
    EXPECT_EQ(a.userBytes, a.bytes.size());
    // The first value of the splitmix64 sequence of seed 0 is 0xE220A8397B1DCDAF.
    const std::vector<u8> first(a.bytes.begin(), a.bytes.begin() + 8);
    EXPECT_EQ(first, (std::vector<u8>{0xE2, 0x20, 0xA8, 0x39, 0x7B, 0x1D, 0xCD, 0xAF}));

    size_t mainFF = 0;
    for (size_t page = 0; page < 3u * g.pagesPerBlock; ++page) {
        const u8* p = a.bytes.data() + page * g.pageBytes();
        for (u32 i = g.mainBytes(); i < g.pageBytes(); ++i)
            ASSERT_EQ(p[i], 0xFF) << "spare byte " << i << " of page " << page;
        for (u32 i = 0; i < g.mainBytes(); ++i)
            mainFF += p[i] == 0xFF;
    }
    EXPECT_LT(mainFF, 3u * g.pagesPerBlock * g.mainBytes() / 128);  // a random pattern, not an erased one

    EXPECT_EQ(generateImage(3, 0, g).bytes, a.bytes);
    const Image b = generateImage(3, 1, g);
    EXPECT_NE(b.bytes, a.bytes);
    // The sequence runs on across pages: page 1 is not a copy of page 0.
    EXPECT_FALSE(std::equal(a.bytes.begin(), a.bytes.begin() + g.mainBytes(), a.bytes.begin() + g.pageBytes()));
}

// The main areas together are one byte stream of the seed's sequence, whatever the page's
// size: a value cut by the end of a page goes on in the next one.
TEST(NandprogImage, TheSequenceRunsOnAcrossPagesOfAnySize)
{
    for (const u32 mainItems : {5u, 4u, 13u}) {
        Geometry g = smallGeometry();
        g.mainItems = mainItems;  // 10, 8 and 26 bytes
        const Image img = generateImage(3, 7, g);
        std::vector<u8> stream;  // splitmix64 of seed 7, most significant byte first
        u64 state = 7;
        while (stream.size() < 3 * g.pagesPerBlock * g.mainBytes()) {
            u64 z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            for (int k = 7; k >= 0; --k)
                stream.push_back(static_cast<u8>(z >> (8 * k)));
        }
        std::vector<u8> expected;
        for (u32 p = 0; p < 3 * g.pagesPerBlock; ++p) {
            expected.insert(expected.end(), stream.begin() + p * g.mainBytes(), stream.begin() + (p + 1) * g.mainBytes());
            expected.insert(expected.end(), g.spareItems * g.itemBytes(), 0xFF);
        }
        EXPECT_EQ(img.bytes, expected) << mainItems;
    }
}

TEST(NandprogImage, FileIsPaddedToWholeBlocksWithErasedBytes)
{
    TempDir dir;
    const Geometry g = smallGeometry();
    std::vector<u8> data(40 + 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<u8>(i);
    writeBytes(dir.path("img.bin"), data);

    const Image img = loadImage(dir.path("img.bin"), g);
    EXPECT_EQ(img.blocks, 2u);
    EXPECT_EQ(img.userBytes, 47u);
    ASSERT_EQ(img.bytes.size(), 80u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), img.bytes.begin()));
    for (size_t i = 47; i < 80; ++i)
        EXPECT_EQ(img.bytes[i], 0xFF) << i;

    writeBytes(dir.path("exact.bin"), std::vector<u8>(160, 0x5A));
    EXPECT_EQ(loadImage(dir.path("exact.bin"), g).blocks, 4u);
}

TEST(NandprogImage, UnusableFilesAreRefused)
{
    TempDir dir;
    const Geometry g = smallGeometry();
    writeBytes(dir.path("empty.bin"), {});
    writeBytes(dir.path("big.bin"), std::vector<u8>(161, 0));
    // Far more than this process could hold: told by its size, never read.
    writeBytes(dir.path("huge.bin"), {});
    std::filesystem::resize_file(dir.path("huge.bin"), 1ull << 36);
    const struct {
        std::string path;
        const char* expect;
    } cases[] = {
        {dir.path("missing.bin"), "cannot read image"},
        {dir.path("empty.bin"), "is empty"},
        {dir.path("big.bin"), "5 blocks of 40 bytes; the device has 4 blocks"},
        {dir.path("huge.bin"), "is 68719476736 bytes, 1717986919 blocks of 40 bytes; the device has 4 blocks"},
        {dir.path(), "is a directory"},
    };
    for (const auto& c : cases) {
        try {
            loadImage(c.path, g);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
        }
    }
}

class NandprogDump : public ::testing::Test {
protected:
    NandprogDump() : dev(smallDevice()) {}

    // Item i of a page with tag t is 0xT00i, but for the first spare word (item 8), which stays
    // erased so that the page does not carry a bad-block mark.
    static std::vector<u16> page(u16 tag)
    {
        std::vector<u16> v(10);
        for (u16 i = 0; i < 10; ++i)
            v[i] = i == 8 ? 0xFFFF : static_cast<u16>(tag << 12 | i);
        return v;
    }

    TempDir dir;
    sim::NandDevice dev;
};

TEST_F(NandprogDump, PagesInOrderMainThenSpareHighByteFirstUnwrittenAsOnes)
{
    dev.setPage(1, 1, page(0xA));
    dev.setPage(3, 0, {0x1234});  // the rest of the page stays erased
    dev.setFactoryBad(2);         // mark: first spare word of page 0
    const std::string file = dir.path("d.bin");
    dumpDevice(dev, file);

    const std::vector<u8> bytes = readBytes(file);
    ASSERT_EQ(bytes.size(), dumpBytes(dev.config()));
    ASSERT_EQ(bytes.size(), 160u);
    std::vector<u8> expected(160, 0xFF);
    for (u8 i = 0; i < 10; ++i) {  // block 1 page 1 = page 3 of the device: bytes 60..79
        if (i == 8)
            continue;
        expected[60 + 2 * i] = 0xA0;
        expected[61 + 2 * i] = i;
    }
    expected[120] = 0x12;  // block 3 page 0
    expected[121] = 0x34;
    expected[80 + 16] = 0x00;  // block 2 page 0, spare word 0
    expected[80 + 17] = 0x00;
    EXPECT_EQ(bytes, expected);
}

TEST_F(NandprogDump, LoadingADumpGivesBackTheDeviceItsMarksIncluded)
{
    dev.setPage(0, 0, page(1));
    dev.setPage(0, 1, page(2));
    dev.setPage(3, 1, page(3));
    dev.setFactoryBad(1);
    dev.setFactoryBad(2, 0x00F0);
    dumpDevice(dev, dir.path("a.bin"));

    sim::NandDevice copy(smallDevice());
    copy.setPage(2, 1, page(7));  // replaced by the load
    copy.setFactoryBad(3);
    loadDevice(copy, dir.path("a.bin"));
    for (u32 b = 0; b < 4; ++b)
        EXPECT_EQ(copy.readBlock(b), dev.readBlock(b)) << "block " << b;
    EXPECT_EQ(copy.factoryBadBlocks(), (std::vector<u32>{1, 2}));
    EXPECT_EQ(copy.storedPages(), 3u + 2u);  // erased pages are not stored; the marks are pages
    dumpDevice(copy, dir.path("b.bin"));
    EXPECT_EQ(readBytes(dir.path("b.bin")), readBytes(dir.path("a.bin")));
}

TEST_F(NandprogDump, ALoadedMarkSurvivesEraseAndAnErasedMarkIsGood)
{
    std::vector<u16> marked(10, 0xFFFF);
    marked[8] = 0x00FF;  // first spare word of page 0
    dev.setPage(2, 0, marked);
    std::vector<u16> dataOnly(10, 0x0000);
    dataOnly[8] = 0xFFFF;  // the mark word erased: a good block with data
    dev.setPage(1, 0, dataOnly);
    dev.setPage(3, 1, std::vector<u16>(10, 0));  // a mark word outside page 0 is data
    dumpDevice(dev, dir.path("a.bin"));

    sim::NandDevice copy(smallDevice());
    loadDevice(copy, dir.path("a.bin"));
    EXPECT_EQ(copy.factoryBadBlocks(), (std::vector<u32>{2}));
    copy.eraseBlock(2);
    copy.eraseBlock(1);
    EXPECT_EQ(copy.readPage(2, 0)[8], 0x00FF);
    EXPECT_TRUE(copy.isErased(1));
}

// An x8 device of 4 blocks of 4 pages of 8 main and 8 spare bytes, its records' mark in spare
// byte 5.
sim::NandConfig smallX8Device()
{
    sim::NandConfig c;
    c.blocks = 4;
    c.pagesPerBlock = 4;
    c.mainItems = 8;
    c.spareItems = 8;
    c.dataWidth = 8;
    return c;
}

MarkForm wideForm(u32 recordItem)
{
    MarkForm f;
    f.item = recordItem;
    return f;
}

MarkForm narrowForm(u32 item, u32 page)
{
    MarkForm f;
    f.wide = false;
    f.item = item;
    f.page = page;
    return f;
}

// The marks --bad makes, as the dump shows them: in the wide form every spare item of pages 0
// and 1 reads 0x00 (each scheme's mark position sees it), in the narrow form one item of one page.
TEST(NandprogMarks, TheWideFormCoversEverySpareItemOfPagesZeroAndOneTheNarrowOneItem)
{
    TempDir dir;
    sim::NandDevice dev(smallX8Device());
    dev.setPage(2, 0, std::vector<u16>(16, 0x5A));  // data under a mark: the mark ANDs it
    markFactoryBad(dev, 2, wideForm(5));
    markFactoryBad(dev, 3, narrowForm(6, 2));
    dumpDevice(dev, dir.path("d.bin"));
    std::vector<u8> expected(4 * 4 * 16, 0xFF);
    for (size_t i = 0; i < 8; ++i)
        expected[2 * 64 + i] = 0x5A;
    for (size_t page = 0; page < 2; ++page)
        for (size_t i = 8; i < 16; ++i)
            expected[2 * 64 + page * 16 + i] = 0x00;
    expected[3 * 64 + 2 * 16 + 8 + 6] = 0x00;
    EXPECT_EQ(readBytes(dir.path("d.bin")), expected);
    EXPECT_EQ(dev.factoryBadBlocks(), (std::vector<u32>{2, 3}));
    dev.eraseBlock(2);
    dev.eraseBlock(3);
    EXPECT_EQ(dev.readPage(2, 1), (std::vector<u16>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dev.readPage(3, 2)[8 + 6], 0x00);

    // On an x16 device the marks are whole words.
    sim::NandDevice wide16(smallDevice());
    markFactoryBad(wide16, 1, wideForm(0));
    for (u32 page = 0; page < 2; ++page)
        EXPECT_EQ(wide16.readPage(1, page),
                  (std::vector<u16>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0x0000}));
}

// A load looks for the mark where the form says (wide: the records' mark item of page 0) and
// keeps what is not erased in the pages the form covers as marks, which survive an erase.
TEST(NandprogMarks, ALoadTakesTheMarksTheFormLooksAt)
{
    TempDir dir;
    sim::NandDevice dev(smallX8Device());
    std::vector<u16> page(16, 0xFF);
    page[8 + 5] = 0x00;  // block 1: the records' mark, page 0
    page[8 + 2] = 0x0F;
    dev.setPage(1, 0, page);
    std::vector<u16> page1(16, 0xFF);
    page1[8 + 7] = 0xF0;
    page1[0] = 0x11;
    dev.setPage(1, 1, page1);
    std::vector<u16> other(16, 0xFF);
    other[8 + 0] = 0x00;  // block 2: spare byte 0 of page 0, not the records' mark item
    dev.setPage(2, 0, other);
    std::vector<u16> late(16, 0xFF);
    late[8 + 3] = 0x00;  // block 3: spare byte 3 of page 2
    dev.setPage(3, 2, late);
    dumpDevice(dev, dir.path("a.bin"));

    sim::NandDevice w(smallX8Device());
    loadDevice(w, dir.path("a.bin"), wideForm(5));
    EXPECT_EQ(w.factoryBadBlocks(), std::vector<u32>{1});
    for (u32 b = 0; b < 4; ++b)
        EXPECT_EQ(w.readBlock(b), dev.readBlock(b)) << b;
    w.eraseBlock(1);
    w.eraseBlock(2);
    std::vector<u16> kept(16, 0xFF);
    kept[8 + 5] = 0x00;
    kept[8 + 2] = 0x0F;
    EXPECT_EQ(w.readPage(1, 0), kept);
    std::vector<u16> kept1(16, 0xFF);
    kept1[8 + 7] = 0xF0;  // the spare byte is a mark, the main byte data
    EXPECT_EQ(w.readPage(1, 1), kept1);
    EXPECT_TRUE(w.isErased(2));

    // The narrow form at spare byte 3 of page 2 sees block 3 only, and only that byte is a mark.
    sim::NandDevice n(smallX8Device());
    loadDevice(n, dir.path("a.bin"), narrowForm(3, 2));
    EXPECT_EQ(n.factoryBadBlocks(), std::vector<u32>{3});
    n.eraseBlock(3);
    EXPECT_EQ(n.readPage(3, 2), late);
    EXPECT_FALSE(n.isErased(1));  // the load kept block 1's data, not as marks
    n.eraseBlock(1);
    EXPECT_TRUE(n.isErased(1));

    // Dumped again, a load gives back the file it read.
    sim::NandDevice again(smallX8Device());
    loadDevice(again, dir.path("a.bin"), wideForm(5));
    dumpDevice(again, dir.path("w.bin"));
    EXPECT_EQ(readBytes(dir.path("w.bin")), readBytes(dir.path("a.bin")));
}

TEST_F(NandprogDump, FilesThatAreNoDumpOfThisDeviceAreRefused)
{
    writeBytes(dir.path("short.bin"), std::vector<u8>(159, 0xFF));
    writeBytes(dir.path("long.bin"), std::vector<u8>(161, 0xFF));
    for (const std::string& f : {dir.path("short.bin"), dir.path("long.bin"), dir.path("missing.bin")})
        EXPECT_THROW(loadDevice(dev, f), UsageError) << f;
    EXPECT_THROW(dumpDevice(dev, dir.path("no/such/dir/x.bin")), std::runtime_error);
    // A directory is named as one, not by the size a stream makes up for it.
    std::filesystem::create_directories(dir.path("d.bin"));
    try {
        loadDevice(dev, dir.path("d.bin"));
        ADD_FAILURE() << "a directory loaded";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + dir.path("d.bin") + ": is a directory");
    }
    EXPECT_EQ(socketFile("out", 0), "out/socket1.bin");
    EXPECT_EQ(socketFile("out", 3), "out/socket4.bin");
}

}  // namespace
