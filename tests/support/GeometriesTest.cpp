// The test geometries (the simulator's presets) as the algorithm takes them: each geometry's
// records, pin table and sector list build and initialize the algorithm with the geometry's
// sizes, the scheme record of the test kit is the one the algorithm hands its scheme, and on the
// geometry's simulated devices the power-up finds each socket's factory bad block at the
// geometry's mark position and a Skip Bad Blocks run programs and verifies round it.
#include "tests/support/Geometries.h"
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

constexpr u32 kImageBlocks = 4;

class NandGeometries : public NandRunFixture, public testing::WithParamInterface<Geometry> {
protected:
    void configure() override { useGeometry(GetParam()); }
    sim::NandConfig deviceConfig() const override { return GetParam().device; }

    // The algorithm from every record of the geometry, initialized and powered up.
    void poweredUpFromRecords()
    {
        const Geometry& g = GetParam();
        // The algorithm takes the pin table as it is given and only hands it on.
        DEVPINS* pins = const_cast<DEVPINS*>(g.pins);
        alg = StdNandProbe::Create(&parms, pins, sects.data(), &params, 0u, 0u, 0u, 0u, 0u, g.use8BitMarking);
        ASSERT_NE(alg, nullptr);
        alg->ProgApiPtrSet(&host());
        const auto init = initialize();
        ASSERT_TRUE(init.ok) << init.error->text;
        host().prepareRun();
        const auto up = host().call([&] { alg->PowerUp(); });
        ASSERT_TRUE(up.ok) << up.error->text;
    }

    // Image page (blk, page) as the device holds it: one byte an item on x8, big-endian byte
    // pairs on x16.
    std::vector<u16> imageItemsOf(u32 blk, u32 page)
    {
        if (GetParam().dataWidth() == 16)
            return imageItems(blk, page);
        const u8* p = host().image().data() + (static_cast<size_t>(blk) * params.PagesPerBlock + page) * pageBytes();
        return std::vector<u16>(p, p + pageBytes());
    }

    std::array<DEVSECTORS, 2> sects = GetParam().sects;
};
INSTANTIATE_TEST_SUITE_P(Geometries, NandGeometries, testing::ValuesIn(geometries()), GeometryName);

TEST_P(NandGeometries, RecordsBuildTheAlgorithmAndTheSchemeRecordOfTheKit)
{
    const Geometry& g = GetParam();
    // Socket s has device block s + 1 bad, marked at the geometry's mark item of pages 0 and 1.
    for (int s = 0; s < 4; ++s)
        device(s)->setFactoryBad(static_cast<u32>(s) + 1, 0x0000, {0, 1}, g.markItem());
    poweredUpFromRecords();

    EXPECT_EQ(alg->m_DevBlocks, g.blocks());
    EXPECT_EQ(alg->m_PagesPerBlock, g.pagesPerBlock());
    EXPECT_EQ(alg->m_MainWords, g.mainItems());
    EXPECT_EQ(alg->m_SpareWords, g.spareItems());
    EXPECT_EQ(alg->m_DataWidth, g.dataWidth());
    EXPECT_EQ(alg->m_PageBytes, g.pageBytes());

    const BB_SCHEME_PARAMS p = schemeParams(g, &host());
    EXPECT_EQ(p.dev_blocks, alg->m_DevBlocks);
    EXPECT_EQ(p.img_blocks, alg->m_ImgBlocks);
    EXPECT_EQ(p.pages_per_blk, alg->m_PagesPerBlock);
    EXPECT_EQ(p.blk_bad_max, alg->m_BlkBadMax);
    EXPECT_EQ(p.page_size, alg->m_MainWords);
    EXPECT_EQ(p.spare_sz, alg->m_SpareWords);
    EXPECT_EQ(p.data_width, alg->m_DataWidth);

    // Identification passed on every socket; the scan found exactly the marked blocks.
    EXPECT_TRUE(host().failReports().empty()) << host().failReports().front().socket;
    std::vector<u8> want(g.blocks(), 0);
    for (int s = 0; s < 4; ++s)
        want[static_cast<size_t>(s) + 1] = static_cast<u8>(1u << s);
    EXPECT_EQ(std::vector<u8>(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + g.blocks()), want);
}

TEST_P(NandGeometries, SkipRunProgramsAndVerifiesAroundTheBadBlocks)
{
    const Geometry& g = GetParam();
    for (int s = 0; s < 4; ++s)
        device(s)->setFactoryBad(static_cast<u32>(s) + 1, 0x0000, {0, 1}, g.markItem());
    // The image's pages carry no bad-block mark: their mark item reads erased.
    setImage(kImageBlocks);
    for (size_t page = 0; page < host().image().size() / pageBytes(); ++page)
        for (u32 b = 0; b < g.itemBytes(); ++b)
            host().image()[page * pageBytes() + (g.mainItems() + g.markItem()) * g.itemBytes() + b] = 0xFF;
    // The host selects the blocks the image and the bad blocks take, for the erase and the blank
    // check alike.
    std::set<u32> selected;
    for (u32 b = 0; b < kImageBlocks + 4; ++b)
        selected.insert(b);
    selectBlocks(0, selected);
    selectBlocks(1, selected);
    poweredUpFromRecords();
    ASSERT_EQ(erase(), 0);
    ASSERT_EQ(blankCheck(), 0);
    ASSERT_EQ(program(window(0, kImageBlocks)), 0);
    ASSERT_EQ(verify(window(0, kImageBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty()) << host().failReports().front().socket;

    // Skip puts image block k into the socket's k-th good block; the bad block stays erased.
    const std::vector<u16> erasedPage(g.pageItems(), g.dataWidth() == 8 ? 0xFF : 0xFFFF);
    for (int s = 0; s < 4; ++s) {
        const std::vector<u32> good = goodBlocks(*device(s));
        for (u32 k = 0; k < kImageBlocks; ++k)
            for (u32 p = 0; p < g.pagesPerBlock(); ++p)
                ASSERT_EQ(device(s)->readPage(good[k], p), imageItemsOf(k, p))
                    << "socket " << s << " image block " << k << " page " << p;
        EXPECT_EQ(device(s)->readPage(static_cast<u32>(s) + 1, 2), erasedPage) << "socket " << s;
    }
}

}  // namespace
