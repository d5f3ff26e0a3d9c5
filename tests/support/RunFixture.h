// Shared pieces of the tests of a programming run (erase, blank check, program, verify, read): a
// scheme whose page data a test steers, images with a known pattern, the host's windows over
// them, and the device contents each socket should hold afterwards.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "include/ByteOrder.h"
#include "tests/support/Geometries.h"
#include "tests/support/NandAlgFixture.h"
#include "tests/support/RegistryGuard.h"

namespace testkit {

// "Skip Bad Blocks" with answers a test chooses: the zero fill and its erase, disturb handling,
// on-chip ECC, the words per page, page data per socket, image blocks without a device block on
// some sockets, and the destination of read pages. It records the blank-check requests it is
// handed.
class RunScheme : public BBMgr_Skip {
public:
    static constexpr u32 kUniqueId = 0xE6;
    struct Script {
        int fillWithZeros = 0;
        int eraseBeforeFill = 0;
        int disturb = 0;
        int chipEcc = 0;
        // 0: the base count (main and spare words).
        u32 progWords = 0;
        // One buffer per socket: socket s gets the image page with its first byte XOR (s + 1).
        bool perSocket = false;
        // With perSocket: (block, page) -> sockets handed NULL for that page.
        std::map<std::pair<u32, u32>, u8> nullSockets;
        // With perSocket: when not empty, only these pages (block, page) come per socket.
        std::set<std::pair<u32, u32>> perSocketPages;
        // Page 0 requests made by the blank check (FirstSector, BufStart, BufLast).
        std::vector<ImagePageInfo> blankRequests;
        // When set, the destination of a read page, given the base's.
        std::function<u8*(u32 blk, u32 page, u8* base, ImagePageInfo& info)> readDest;
        // Image block -> sockets on which it has no device block.
        std::map<u32, u8> unmapped;
        // Set at Initialize when given: the image blocks the layout writes itself (first, last),
        // and the pages read from outside the range (block, first page, pages).
        std::optional<std::pair<u32, u32>> layoutBlocks;
        std::optional<std::array<u32, 3>> outsidePages;
        // Set at Initialize when given: the image blocks whose place the scheme's data takes.
        std::optional<std::pair<u32, u32>> replacedBlocks;
        // Set at Initialize when given: image pages (block, first page, pages) and byte ranges of
        // image pages that the scheme writes with its own data.
        std::optional<std::array<u32, 3>> replacedPages;
        std::vector<ImagePages> replacedBytes;
    };
    static Script& script()
    {
        static Script s;
        return s;
    }

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* p) { return ConstructInPool<RunScheme>(p, 0); }
    static bool Query(BB_SUPPORT_QUERY_E q, void** answer)
    {
        return BBSchemeQueryAnswer(q, answer, "Run Scheme", kUniqueId, "RunScheme", Construct);
    }

    int Initialize() override
    {
        const int r = BBMgr_Skip::Initialize();
        if (script().layoutBlocks)
            LayoutImageBlocksSet(script().layoutBlocks->first, script().layoutBlocks->second);
        if (script().outsidePages)
            ImagePagesOutsideSet((*script().outsidePages)[0], (*script().outsidePages)[1], (*script().outsidePages)[2]);
        if (script().replacedBlocks)
            ReplacedImageBlocksSet(script().replacedBlocks->first, script().replacedBlocks->second);
        if (script().replacedPages)
            ImagePagesReplacedSet((*script().replacedPages)[0], (*script().replacedPages)[1],
                                  (*script().replacedPages)[2]);
        m_replacedBytes = script().replacedBytes;
        if (!m_replacedBytes.empty())
            ImagePageBytesReplacedSet(m_replacedBytes.data(), static_cast<u32>(m_replacedBytes.size()));
        return r;
    }
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override
    {
        const int r = BBMgr_Skip::BlockNumTranslate(blk, dev);
        const auto it = script().unmapped.find(blk);
        if (it != script().unmapped.end())
            for (int s = 0; s < 4; ++s)
                if (it->second & (1u << s))
                    dev[s] = StdNand::NO_DEVICE_BLOCK;
        return r;
    }
    int FillBadBlocksWithZeros() override { return script().fillWithZeros; }
    int EraseBadBlockBeforeFillWithZeros() override { return script().eraseBeforeFill; }
    int BBMDisturbBlankCheck() override { return script().disturb; }
    int QueryExpOnChipECCState(int) override { return script().chipEcc; }
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override
    {
        return script().progWords != 0 ? script().progWords : BBMgr_Skip::NumWordsProgPerPageGet(blk, page);
    }
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override
    {
        if (info.HostFields[3] == 0xFFFFFFFFu && page == 0)
            script().blankRequests.push_back(info);
        const int r = BBMgr_Skip::PageDataGet(blk, page, mode, buf, info);
        if (!script().perSocket ||
            (!script().perSocketPages.empty() && script().perSocketPages.count({blk, page}) == 0))
            return r;
        mode = DATA_MODE_PER_DUT;
        const auto it = script().nullSockets.find({blk, page});
        const u8 nulls = it == script().nullSockets.end() ? 0 : it->second;
        for (int s = 0; s < 4; ++s) {
            m_socketPage[s].assign(buf[0], buf[0] + m_page_sz_bytes);
            m_socketPage[s][0] = static_cast<u8>(m_socketPage[s][0] ^ (s + 1));
        }
        for (int s = 0; s < 4; ++s)
            buf[s] = (nulls & (1u << s)) ? nullptr : m_socketPage[s].data();
        return r;
    }
    int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info) override
    {
        const int r = BBMgr_Skip::PageDataGetRead(blk, page, buf, info);
        if (script().readDest)
            buf = script().readDest(blk, page, buf, info);
        return r;
    }

private:
    std::array<std::vector<u8>, 4> m_socketPage;
    std::vector<ImagePages> m_replacedBytes;
};

// A controller a job runs on: the standard one (CPU-driven passes) or an accelerated one, whose
// page state machine the passes use (revision 3 keeps its second page buffer in the upper half
// of data RAM 1, revision 6 in data RAM 2).
struct Controller {
    const char* name;
    u16 version;
    u8 revision;
    bool accelerated() const { return version == 0xF110 || version == 0xF111; }
};
inline constexpr Controller kStandard{"standard", sim::FpgaController::DEFAULT_VERSION, 0};
inline constexpr Controller kF110Rev3{"f110_rev3", 0xF110, 3};
inline constexpr Controller kF111Rev6{"f111_rev6", 0xF111, 6};
inline constexpr std::array<Controller, 3> kControllers{{kStandard, kF110Rev3, kF111Rev6}};

inline void PrintTo(const Controller& c, std::ostream* os) { *os << c.name; }
inline std::string ControllerName(const testing::TestParamInfo<Controller>& i) { return i.param.name; }
// Test names of a case table over the controllers: the controller, then the case's name.
template <class Case>
std::string ControllerCaseName(const testing::TestParamInfo<std::tuple<Controller, Case>>& i)
{
    return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
}
template <class Case>
auto OverControllers(std::initializer_list<Case> cases)
{
    return testing::Combine(testing::ValuesIn(kControllers), testing::ValuesIn(std::vector<Case>(cases)));
}

// Byte i of image page (blk, page): a pattern that differs from page to page; the factory-mark
// word (spare word 0) reads erased so that the image carries no bad-block mark.
inline u8 imageByte(u32 blk, u32 page, u32 i, u32 mainBytes)
{
    if (i == mainBytes || i == mainBytes + 1)
        return 0xFF;
    return static_cast<u8>((i * 7 + blk * 31 + page * 13 + (i >> 8)) & 0xFF);
}

// The good blocks of a socket in ascending order: where Skip Bad Blocks puts the image.
inline std::vector<u32> goodBlocks(sim::NandDevice& d)
{
    std::vector<u32> good;
    const std::vector<u32> bad = d.factoryBadBlocks();
    for (u32 b = 0; b < d.config().blocks; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end())
            good.push_back(b);
    return good;
}

}  // namespace testkit

class NandRunFixture : public NandAlgFixture {
protected:
    // The controller the test runs on: the standard one unless the test is one of a table
    // over the controllers.
    virtual testkit::Controller controller() const { return testkit::kStandard; }
    bool accelerated() const { return controller().accelerated(); }

    void SetUp() override
    {
        config.fpgaVersion = controller().version;
        config.fpgaRevision = controller().revision;
        NandAlgFixture::SetUp();
    }
    void TearDown() override
    {
        NandAlgFixture::TearDown();
        m_registry.reset();
    }

    // The scheme of the tests that steer the page data, selected by the setting.
    void useRunScheme()
    {
        testkit::RunScheme::script() = testkit::RunScheme::Script();
        m_registry.emplace();
        BadBlockMgr::AddBBScheme(testkit::RunScheme::Query);
        host().setFeature("Bad block handling type", testkit::RunScheme::kUniqueId);
    }

    u32 pageBytes() const { return (params.MainWordsPerPage + params.SpareWordsPerPage) * (parms.DataWidth / 8); }
    u32 blockBytes() const { return params.PagesPerBlock * pageBytes(); }
    u32 mainBytes() const { return params.MainWordsPerPage * (parms.DataWidth / 8); }

    // An image of the first `blocks` image blocks, given to the host.
    void setImage(u32 blocks)
    {
        std::vector<u8> img(static_cast<size_t>(blocks) * blockBytes());
        for (u32 b = 0; b < blocks; ++b)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                for (u32 i = 0; i < pageBytes(); ++i)
                    img[(static_cast<size_t>(b) * params.PagesPerBlock + p) * pageBytes() + i] =
                        testkit::imageByte(b, p, i, mainBytes());
        host().setImage(std::move(img));
    }
    // Image page (blk, page) as the device holds it: 16-bit items from big-endian byte pairs.
    std::vector<u16> imageItems(u32 blk, u32 page, u8 firstByteXor = 0)
    {
        const u8* p = host().image().data() + (static_cast<size_t>(blk) * params.PagesPerBlock + page) * pageBytes();
        std::vector<u16> items(pageBytes() / 2);
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = LoadBE16(p + 2 * i);
        items[0] = static_cast<u16>(items[0] ^ (firstByteXor << 8));
        return items;
    }

    // The host's request for sectors first .. first + count - 1 of its image.
    ImagePageInfo window(u32 first, u32 count)
    {
        const sim::ImageWindow w = host().windows(first, count, blockBytes(), 0).at(0);
        return ImagePageInfo{w.bufStart, w.bufLast, w.bufImageOffset, w.firstSector, w.numSectors, {0, 0, 0, 0}};
    }
    // A request over a buffer of the caller's, for Read.
    ImagePageInfo readWindow(std::vector<u8>& buf, u32 first, u32 count)
    {
        buf.assign(static_cast<size_t>(count) * blockBytes(), 0x5A);
        return ImagePageInfo{buf.data(), buf.data() + buf.size() - 1, first * blockBytes(), first, count, {0, 0, 0, 0}};
    }

    // Only blocks of `selected` carry the host's flag of kind (0 erase, 1 program).
    void selectBlocks(int kind, const std::set<u32>& selected)
    {
        for (u32 b = 0; b < host().blockCount(); ++b)
            host().SetBlockFlag(kind, b, selected.count(b) ? 1 : 0);
    }

    // Initialized (once) and powered up for a new run, as the host's run driver does it; the
    // test fails when either raises.
    void poweredUp()
    {
        if (alg == nullptr)
            ready();
        host().prepareRun();
        const auto r = host().call([&] { alg->PowerUp(); });
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
    }

    // Each host operation through the host's call wrapper; a raised error fails the test and
    // answers -1.
    template <class F>
    int op(F&& f)
    {
        const auto r = host().call(std::forward<F>(f));
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
        return r.ok ? r.result : -1;
    }
    int program(ImagePageInfo info) { return op([&] { return alg->Program(info); }); }
    int verify(ImagePageInfo info) { return op([&] { return alg->Verify(info); }); }
    int read(ImagePageInfo info) { return op([&] { return alg->Read(info); }); }
    int blankCheck() { return op([&] { return alg->BlankCheck(); }); }
    int erase() { return op([&] { return alg->Erase(); }); }

    // The reports of one socket, in order.
    std::vector<sim::FailReport> reportsOf(int s)
    {
        std::vector<sim::FailReport> out;
        for (const sim::FailReport& f : host().failReports())
            if (f.socket == s)
                out.push_back(f);
        return out;
    }

private:
    std::optional<testkit::RegistryGuard> m_registry;
};

// A fixture of Base run on every controller.
template <class Base>
class OnControllers : public Base, public testing::WithParamInterface<testkit::Controller> {
protected:
    testkit::Controller controller() const override { return this->GetParam(); }
};

// A fixture of Base with a table of cases, each run on every controller.
template <class Base, class Case>
class ControllerCases : public Base, public testing::WithParamInterface<std::tuple<testkit::Controller, Case>> {
protected:
    testkit::Controller controller() const override { return std::get<0>(this->GetParam()); }
    static const Case& testCase() { return std::get<1>(ControllerCases::GetParam()); }
};

// The device file's own records and geometry: 1024 blocks of 64 pages of 1024 + 32 words.
class NandRunDeviceFile : public NandRunFixture {
protected:
    NandRunDeviceFile() { useGeometry(testkit::geometry("x16")); }
    sim::NandConfig deviceConfig() const override { return sim::NandConfig::fromDeviceRecords(parms, params); }
};
