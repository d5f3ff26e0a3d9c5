#include "bbm/BadBlockMgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

// Event-log lines of the bad-block lists are at most this long.
constexpr size_t kLogLineMax = 85;

// The lists come from the platform heap, which on the controller board holds a few megabytes:
// larger requests are refused as out of memory instead of being attempted.
constexpr u64 kMaxListEntries = 0x00FFFFFFu;

// Job parameter that holds the user-data image size as decimal text.
constexpr int kJobParamImageSize = 18;

// Unsigned decimal text, blanks around it allowed; false for a missing, empty, non-numeric or
// too large text.
bool parseU32(const char* text, u32* value)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    u64 v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<u64>(*p - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p != '\0')
        return false;
    *value = static_cast<u32>(v);
    return true;
}

const char* spareAreaName(u32 value)
{
    static const char* const names[] = {"unused", "enabled", "ecc", "ecc linux", "update ecc field", "ecc imx31"};
    return value < sizeof names / sizeof names[0] ? names[value] : "unkonw option";
}

}  // namespace

// ---------------------------------------------------------------- static data

const char* const BadBlockMgr::m_spec_func_BB_type = "Bad block handling type";
const char* const BadBlockMgr::m_spec_func_spare_area_type = "Spare area";
const char* const BadBlockMgr::m_spec_func_needed_good_blk_start = "Required good block area: Start block";
const char* const BadBlockMgr::m_spec_func_needed_good_blk_size = "Required good block area: Number of blocks";
const char* const BadBlockMgr::m_spec_func_RBA_start = "RBA area: Start block";
const char* const BadBlockMgr::m_spec_func_RBA_size = "RBA area: Number of blocks";
const char* const BadBlockMgr::m_spec_func_UBA_start = "UBA area: Start block";


// ---------------------------------------------------------------- construction

BadBlockMgr::BadBlockMgr(u32 dev_blocks, u32 img_blocks, u32 pages_per_blk, u32 blk_bad_max, u32 page_size,
                         u32 spare_sz, FlashProgAPI* api, u8 data_width, u32 die_avail_start, u32 die_img_start,
                         u32 die_avail_end, u32 die_img_end, u32 dev_avail_size, u32 bbmark_offset)
    : m_dev_blocks(dev_blocks),
      m_img_blocks(img_blocks),
      m_die_avail_start(die_avail_start),
      m_die_img_start(die_img_start),
      m_dev_avail_size(dev_avail_size),
      m_die_avail_end(die_avail_end),
      m_die_img_end(die_img_end),
      m_pages_per_blk(pages_per_blk),
      m_page_size(page_size),
      m_mainarea_sz(page_size),
      m_spare_sz(spare_sz),
      m_fullpage_sz(page_size + spare_sz),
      m_mainarea_sz_bytes(static_cast<u32>(static_cast<u64>(page_size) * data_width / 8)),
      m_spare_sz_bytes(static_cast<u32>(static_cast<u64>(spare_sz) * data_width / 8)),
      m_fullpage_sz_bytes(0),
      m_page_sz_bytes(0),
      m_dev_word_size(data_width / 8u),
      m_data_width(data_width),
      m_prog_spare_area(0),
      m_blk_bad_max(blk_bad_max),
      m_needed_good_blk_start(0),
      m_needed_good_blk_size(0),
      m_initialized(false),
      m_flash_api(api),
      m_bad_blk_table{nullptr, nullptr, nullptr, nullptr},
      m_bad_blk_cnt{0, 0, 0, 0},
      m_bad_blk_found{0, 0, 0, 0},
      m_bbmark_offset(bbmark_offset),
      m_post_info_cnt(0),
      m_bad_blk_entries(0)
{
    m_fullpage_sz_bytes = m_page_sz_bytes =
        static_cast<u32>(static_cast<u64>(m_dev_word_size) * (static_cast<u64>(page_size) + spare_sz));
}

BadBlockMgr::BadBlockMgr(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p.dev_blocks, p.img_blocks, p.pages_per_blk, p.blk_bad_max, p.page_size, p.spare_sz, p.flash_api,
                  p.data_width, p.die_avail_start, p.die_img_start, p.die_avail_end, p.die_img_end, p.dev_avail_size,
                  bbmark_offset)
{
}

BadBlockMgr::~BadBlockMgr()
{
    dbgprintf("BadBlockMgr: dtor\n");
    FreeLists();
    delete m_input_blocks;
}

void BadBlockMgr::FreeLists()
{
    for (BadBlkTable*& list : m_bad_blk_table) {
        delete[] list;
        list = nullptr;
    }
    m_bad_blk_entries = 0;
}

void* BadBlockMgr::PoolBlockGet(size_t size)
{
    return LM_Phapi::AlignedBufGet(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(size));
}

void* BadBlockMgr::operator new(size_t size, ALIGNED_BUF_E)
{
    return PoolBlockGet(size);
}

void BadBlockMgr::operator delete(void* p, ALIGNED_BUF_E)
{
    if (p != nullptr)
        LM_Phapi::AlignedBufFree(p);
}

void BadBlockMgr::operator delete(void* p)
{
    if (p != nullptr)
        LM_Phapi::AlignedBufFree(p);
}

void BadBlockMgr::DeleteObj()
{
    void* block = this;
    this->~BadBlockMgr();
    LM_Phapi::AlignedBufFree(block);
}

// ---------------------------------------------------------------- Initialize

int BadBlockMgr::Initialize()
{
    u32 start = 0;
    u32 size = 0;
    m_flash_api->SFValueGet(m_spec_func_needed_good_blk_start, &start);
    m_flash_api->SFValueGet(m_spec_func_needed_good_blk_size, &size);
    m_needed_good_blk_start = start;
    m_needed_good_blk_size = size;
    // start + size > m_dev_blocks, without 32-bit wrap-around.
    if (start > m_dev_blocks || size > m_dev_blocks - start) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "NeededGoodBlock area exceeds device size.");
        return 1;
    }

    // The base always programs the spare area; "Spare area" is only announced.
    m_prog_spare_area = 1;
    u32 spare = 0;
    if (m_flash_api->SFValueGet(m_spec_func_spare_area_type, &spare)) {
        const std::string line = std::string("Spare Area settings = ") + spareAreaName(spare);
        m_flash_api->EvtLogWrite(line.c_str());
        dbgprintf("Please note spare area will normally programmed even set as DISABLED unless BBM has other handling\n");
    }
    dbgprintf("BadBlockMgr: _BB_DEBUG defined, parameterchecks are enabled\n");

    // One entry more than allowed, so that the check can see the excess.
    FreeLists();
    const u64 entries = static_cast<u64>(m_blk_bad_max) + 1;
    for (BadBlkTable*& list : m_bad_blk_table) {
        list = entries <= kMaxListEntries ? new (std::nothrow) BadBlkTable[entries]() : nullptr;
        if (list == nullptr) {
            FreeLists();
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Not enough memory for the bad block lists");
            return 1;
        }
    }
    m_bad_blk_entries = static_cast<u32>(entries);
    for (int s = 0; s < kNumSockets; ++s)
        m_bad_blk_cnt[s] = m_bad_blk_found[s] = 0;

    m_post_info_cnt = 0;
    // The scheme's own Initialize names what its layout needs after this.
    m_layout_blocks = {1, 0};
    m_outside_pages = {0, 0, 0};
    m_replaced_blocks = {1, 0};
    m_replaced_pages = {0, 0, 0};
    m_replaced_bytes = nullptr;
    m_replaced_bytes_cnt = 0;
    if (m_input_blocks != nullptr)
        m_input_blocks->clear();
    m_image_read_out = false;
    m_initialized = true;
    return 0;
}

void BadBlockMgr::ImageBytesReadAsInput(u64 offset, u64 bytes)
{
    const u64 blockBytes = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk;
    if (bytes == 0 || blockBytes == 0)
        return;
    const u64 first = offset / blockBytes;
    const u64 last = (offset + bytes - 1) / blockBytes;
    if (first > 0xFFFFFFFFull)
        return;
    const ImageBlockSpan span{static_cast<u32>(first), static_cast<u32>(std::min<u64>(last, 0xFFFFFFFFull))};
    if (m_input_blocks == nullptr) {
        m_input_blocks = new (std::nothrow) std::vector<ImageBlockSpan>();
        if (m_input_blocks == nullptr)
            return;  // unrecorded: the power-up check then counts the block's data as left behind
    }
    // Reads in order run on from the last span.
    if (!m_input_blocks->empty()) {
        ImageBlockSpan& back = m_input_blocks->back();
        if (span.first <= u64{back.last} + 1 && span.last + u64{1} >= back.first) {
            back.first = std::min(back.first, span.first);
            back.last = std::max(back.last, span.last);
            return;
        }
    }
    try {
        m_input_blocks->push_back(span);
    } catch (const std::bad_alloc&) {
        // Unrecorded: the power-up check then counts the block's data as left behind.
    }
}

// ---------------------------------------------------------------- defaults

u32 BadBlockMgr::NumWordsProgPerPageGet(u32, u32)
{
    return m_prog_spare_area ? m_page_size + m_spare_sz : m_page_size;
}

u32 BadBlockMgr::NumWordsReadPerPageGet(u32 blk, u32 page)
{
    return NumWordsProgPerPageGet(blk, page);
}

int BadBlockMgr::ReportBackBadBlock(u8*) { return 0; }
void BadBlockMgr::NewImageDataNotify() {}
u32 BadBlockMgr::GetBadBlockMarkOffset() { return m_bbmark_offset; }
int BadBlockMgr::GetBlocksToMarkBad(int*, u32**, u8*, int*) { return 2; }
void BadBlockMgr::CleanUpGetBlocksToMarkBad(int*, u32**) {}
int BadBlockMgr::FillBadBlocksWithZeros() { return 0; }
int BadBlockMgr::EraseBadBlockBeforeFillWithZeros() { return 0; }
int BadBlockMgr::HasSpecialBBmark() { return 0; }
BBMarkDescriptor* BadBlockMgr::GetSpecialBBmark() { return nullptr; }
u32 BadBlockMgr::GetNumBlocksPreProg() { return 0; }
int BadBlockMgr::GetPreProgBlock(u32, u32*) { return -1; }
int BadBlockMgr::BBMDisturbBlankCheck() { return 0; }
int BadBlockMgr::BB_QueryStyle() { return BBMARK_DEFAULT; }
int BadBlockMgr::BB_InitialHandleBBMark() { return 1; }
int BadBlockMgr::BB_MarkQueryPage(int, int, int&, u16*, u16*) { return 0; }
int BadBlockMgr::BB_MarkAnalyzePageResult(int, int, u16*) { return 0xFF00; }
int BadBlockMgr::BB_MarkGetNumPages(int) { return 0; }
int BadBlockMgr::BB_TableQueryPage(int, int&, int&) { return 0; }
int BadBlockMgr::BB_TableAnalyzeResult(int, u16**) { return 0; }
int BadBlockMgr::BB_TableGetNumPages() { return 0; }
int BadBlockMgr::BB_GetBadBlockInfo(u8*) { return 0; }
int BadBlockMgr::GetPIValue(u32*, u32) { return 0; }
int BadBlockMgr::QueryExpOnChipECCState(int) { return 0; }

// ---------------------------------------------------------------- bad-block lists

int BadBlockMgr::ReportBadBlock(u16 socketMask, u32 blk)
{
    if (!m_initialized) {
        ALG_RAISE(m_flash_api, ALG_ERR_ASSERT, "not intialized");
        return 1;
    }
    for (int s = 0; s < kNumSockets; ++s) {
        if (!(socketMask & (1u << s)))
            continue;
        u32& cnt = m_bad_blk_cnt[s];
        if (cnt <= m_blk_bad_max && cnt < m_bad_blk_entries) {
            m_bad_blk_table[s][cnt].blk_num = blk;
            ++cnt;
        }
        ++m_bad_blk_found[s];
    }
    return 0;
}

void BadBlockMgr::NewDevicesNotify()
{
    if (!m_initialized) {
        ALG_RAISE(m_flash_api, ALG_ERR_ASSERT, "not intialized");
        return;
    }
    for (int s = 0; s < kNumSockets; ++s) {
        for (u32 i = 0; i < m_bad_blk_entries; ++i)
            m_bad_blk_table[s][i] = BadBlkTable{0, 0};
        m_bad_blk_cnt[s] = 0;
        m_bad_blk_found[s] = 0;
    }
}

int BadBlockMgr::BadBlocksReadNotify()
{
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const unsigned shown = SocketNumChange(static_cast<u32>(s) + 1);
        std::string msg;
        if (m_bad_blk_cnt[s] > m_blk_bad_max) {
            msg = AlgFormat("To many bad blocks on Skt%u, need:%u blocks", shown, m_bad_blk_cnt[s] + 1);
            m_bad_blk_cnt[s] = m_blk_bad_max;
        } else {
            for (u32 i = 0; i < m_bad_blk_cnt[s]; ++i) {
                const u32 b = m_bad_blk_table[s][i].blk_num;
                if (b == 0) {
                    msg = AlgFormat("Block 0 is bad on Skt%u", shown);
                    break;
                }
                // start <= b < start + size, without 32-bit wrap-around.
                if (b >= m_needed_good_blk_start && b - m_needed_good_blk_start < m_needed_good_blk_size) {
                    msg = AlgFormat("Bad block in Required good block area on Skt%u", shown);
                    break;
                }
            }
        }
        if (!msg.empty() && RejectSocket(s, msg.c_str()) != 0)
            result = 1;
    }
    return result;
}

int BadBlockMgr::RejectSocket(int s, const char* text)
{
    m_flash_api->EvtLogWrite(text);
    return m_flash_api->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), 0, 1) ? 0 : 1;
}

int BadBlockMgr::PostBadBlockInfo()
{
    ++m_post_info_cnt;
    u32 longest = 0;
    for (u32 cnt : m_bad_blk_cnt)
        longest = cnt > longest ? cnt : longest;
    // The size of the text buffer this report was laid out for: above one log line, the texts
    // are cut into lines.
    const u64 layoutSize = 8ull * longest + 60;

    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        std::string text = AlgFormat("Skt%u bad blocks= ", SocketNumChange(static_cast<u32>(s) + 1));
        if (active & (1u << s)) {
            text += AlgFormat("<%2u>", m_bad_blk_found[s]);
            if (m_bad_blk_found[s] > m_bad_blk_cnt[s])
                text += AlgFormat(" found(only %2u listed)", m_bad_blk_cnt[s]);
        } else {
            text += "<disabled> ";
        }
        const u32 listed = m_bad_blk_cnt[s] < m_bad_blk_entries ? m_bad_blk_cnt[s] : m_bad_blk_entries;
        for (u32 i = 0; i < listed; ++i)
            text += AlgFormat(" %u,", m_bad_blk_table[s][i].blk_num);

        if (layoutSize > kLogLineMax || text.size() > kLogLineMax)
            MgrLogMsg(text.c_str(), static_cast<int>(text.size()));
        else
            m_flash_api->EvtLogWrite(text.c_str());
    }
    return 0;
}

void BadBlockMgr::MgrLogMsg(const char* text, int size)
{
    if (text == nullptr)
        return;
    const char* rest = text;
    size_t len = size > 0 ? strnlen(text, static_cast<size_t>(size)) : 0;
    while (len > kLogLineMax) {
        // The last comma among the first 85 characters (not the first one) ends the line; a
        // text without one is cut at 85 characters.
        size_t cut = kLogLineMax;
        for (size_t i = kLogLineMax - 1; i >= 1; --i) {
            if (rest[i] == ',') {
                cut = i + 1;
                break;
            }
        }
        m_flash_api->EvtLogWrite(std::string(rest, cut).c_str());
        rest += cut;
        len -= cut;
    }
    m_flash_api->EvtLogWrite(std::string(rest, len).c_str());
}

// ---------------------------------------------------------------- page source

u8* BadBlockMgr::ImagePageAddress(u32 blk, u32 page, const ImagePageInfo& info, u32 blocks) const
{
    const u64 pageBytes = m_page_sz_bytes;

    // The image holds main and spare area of every page, page after page, block after block.
    // Page numbers fit in 64 bits; the byte offset is formed only once it is known to fit.
    const u64 pageIndex = static_cast<u64>(blk) * m_pages_per_blk + page;
    const u64 imagePages = static_cast<u64>(m_img_blocks) * m_pages_per_blk;
    if (pageBytes == 0 || pageIndex >= imagePages || blk >= blocks || page >= m_pages_per_blk ||
        pageIndex > ~0ull / pageBytes)
        return nullptr;
    const u64 offset = pageIndex * pageBytes;

    // The page must lie wholly inside the host's window.
    const uintptr_t start = reinterpret_cast<uintptr_t>(info.BufStart);
    const uintptr_t last = reinterpret_cast<uintptr_t>(info.BufLast);
    if (info.BufStart == nullptr || last < start || offset < info.BufImageOffset)
        return nullptr;
    const u64 rel = offset - info.BufImageOffset;
    const u64 windowBytes = static_cast<u64>(last - start) + 1;
    if (rel > windowBytes || pageBytes > windowBytes - rel)
        return nullptr;
    return info.BufStart + rel;
}

int BadBlockMgr::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    mode = DATA_MODE_GANG;
    const u32 progBlocks = NumBlocksProgGet();
    const u32 readBlocks = NumBlocksReadGet();
    u8* const address = ImagePageAddress(blk, page, info, progBlocks > readBlocks ? progBlocks : readBlocks);
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = address;
    if (address == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    return 0;
}

int BadBlockMgr::PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info)
{
    DATA_MODE_E mode = DATA_MODE_GANG;
    u8* bufs[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, bufs, info);
    buf = bufs[0];
    return r;
}

// ---------------------------------------------------------------- translation

u64 BadBlockMgr::SkipTranslateSocket(int s, u32 blk, u32 start) const
{
    const BadBlkTable* list = m_bad_blk_table[s];
    const u32 listed = ListedCount(s);
    u64 cur = blk;
    u64 low = start;
    // Each round counts the listed blocks in (previous end, cur] and moves cur on by that many;
    // the ranges are disjoint, so there are at most listed + 1 rounds.
    for (;;) {
        u32 k = 0;
        for (u32 i = 0; i < listed; ++i) {
            const u64 b = list[i].blk_num;
            if (b >= low && b <= cur)
                ++k;
        }
        if (k == 0)
            return cur;
        low = cur + 1;
        cur += k;
    }
}

bool BadBlockMgr::SkipTranslateSockets(u32 blk, u32* dev, u32 start) const
{
    bool outside = false;
    for (int s = 0; s < kNumSockets; ++s) {
        const u64 d = SkipTranslateSocket(s, blk, start);
        dev[s] = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(d);
        outside = outside || d >= m_dev_blocks;
    }
    return outside;
}

int BadBlockMgr::SkipTranslate(u32 blk, u32* dev, u32 start, u16 line, const char* file)
{
    if (!SkipTranslateSockets(blk, dev, start))
        return 0;
    m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, line, file, nullptr);
    return 1;
}

int BadBlockMgr::BlockNumTranslate_Skip(u32 blk, u32* dev, u32 start)
{
    u64 result[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        result[s] = SkipTranslateSocket(s, blk, start);
        dev[s] = result[s] > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(result[s]);
    }
    // Past the device is an error only on sockets that take part in the run.
    for (int s = 0; s < kNumSockets; ++s) {
        if (result[s] < m_dev_blocks)
            continue;
        if (LM_PhapiInitialized().ActiveDUTMaskGet() & (1u << s)) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- byte-order helpers

int BadBlockMgr::BBMgr_SwapEndian(u8* src, u32 count, u8* dst, u8 width)
{
    if (src == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "wrong parameters 1\n");
        return 1;
    }
    if (dst == nullptr)
        dst = src;
    if (width == 0)
        width = static_cast<u8>(m_dev_word_size * 8);
    if (count == 0)
        count = m_page_sz_bytes;

    switch (width) {
    case 8:
        if (dst != src)
            std::memmove(dst, src, count);
        return 0;
    case 16:
    case 32: {
        const u32 group = width / 8u;
        if (count % group != 0) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "wrong parameters A\n");
            return 1;
        }
        // Each group is read whole before it is written, so in-place use is safe.
        for (u32 i = 0; i < count; i += group) {
            u8 g[4];
            std::memcpy(g, src + i, group);
            for (u32 k = 0; k < group; ++k)
                dst[i + k] = g[group - 1 - k];
        }
        return 0;
    }
    default:
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "wrong parameters 2\n");
        return 1;
    }
}

int BadBlockMgr::BBTable_Flexmemcpy(u8* dst, const u16* src, u32 count, u8 width)
{
    if (width == 0)
        width = static_cast<u8>(m_dev_word_size * 8);
    if (count == 0)
        count = m_page_size + m_spare_sz;
    if (dst == nullptr || src == nullptr || (width != 8 && width != 16)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "BBTable_Flexmemcpy Error\n");
        return 1;
    }
    if (width == 16) {
        // Each item as the bus carried it: high byte first.
        for (u32 i = 0; i < count; ++i) {
            dst[2 * i] = static_cast<u8>(src[i] >> 8);
            dst[2 * i + 1] = static_cast<u8>(src[i] & 0xFF);
        }
    } else {
        // An 8-bit device's data byte is the low byte of each item.
        for (u32 i = 0; i < count; ++i)
            dst[i] = static_cast<u8>(src[i] & 0xFF);
    }
    return 0;
}

// ---------------------------------------------------------------- settings and sizes

bool BadBlockMgr::SFValueGetPrivate(const char* key, u32* value, u16 line, const char* file)
{
    if (key != nullptr && m_flash_api->SFValueGet(key, value))
        return true;
    char text[100];
    std::snprintf(text, sizeof text, "Missing parameter: %s", key != nullptr ? key : "");
    m_flash_api->ErrorRaise(ALG_ERR_SETTING, line, file, text);
    return false;
}

void* BadBlockMgr::HostMemGet(FlashProgAPI* api, u64 bytes, u16 line, const char* file)
{
    void* p = bytes <= 0xFFFFFFFFu ? api->MemAlloc(static_cast<u32>(bytes)) : nullptr;
    if (p == nullptr)
        api->ErrorRaise(ALG_ERR_SETTING, line, file, kNoMemoryText);
    return p;
}

bool BadBlockMgr::ImageSizeGet(FlashProgAPI* api, u32* bytes)
{
    return parseU32(api->ParamTextGet(kJobParamImageSize), bytes);
}

u32 BadBlockMgr::UserDataSizeCheck(u32 maxBytes)
{
    u32 size = 0;
    if (!ImageSizeGet(m_flash_api, &size)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Job parameter 18 (user data image size) is missing or not a number");
        return 0;
    }

    auto check = [this](u32 provided, u32 limit, const char* sentence, u16 line) {
        if (provided <= limit)
            return true;
        const std::string text = AlgFormat("%s (%u bytes provided, %u bytes max)", sentence, provided, limit);
        AlgRaise(m_flash_api, ALG_ERR_IMAGE_SIZE, line, AlgSourceName(__FILE__), text.c_str());
        return false;
    };

    if (m_dev_avail_size == 0) {
        check(size, maxBytes, "User data image size exceeds maximum available size", __LINE__);
        return size;
    }
    if (!check(size, m_dev_avail_size, "Whole user data image size exceeds whole maximum available size on the devic",
               __LINE__))
        return size;
    const u32 dieImage = m_die_img_end - m_die_img_start;
    const u32 dieAvail = m_die_avail_end - m_die_avail_start;
    if (!check(dieImage, dieAvail, "User data image size for the Die exceeds maximum available size on the Die",
               __LINE__))
        return size;
    check(dieAvail, maxBytes,
          "User data image size exceeds maximum available size on the Die for the requirement of the BadBlockScheme",
          __LINE__);
    return size;
}
