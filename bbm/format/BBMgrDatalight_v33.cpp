#include "bbm/format/BBMgrDatalight_v33.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/Crc.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v33, "Datalight FlashFX Pro 3.3", 0xCE, "BBMgr_Datalight_v33")

namespace {

constexpr const char* kNoMemory = "NO enough memory gotten\n";
constexpr u32 kFixedBytes = 48;
constexpr u32 kCrcAt = 44;
constexpr u32 kKindHeader = 0x10000000u;
constexpr u32 kBlockBits = 0x0FFFFFFFu;

// The header's CRC: the reflected CRC-32 of polynomial 0xEDB88320 (zlib's).
const codes::Crc& HeaderCrc()
{
    static const codes::Crc crc({32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF});
    return crc;
}

void PutLE(u8* at, u32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<u8>(value >> (8 * i));
}

// The smallest n with 2^n >= bytes.
u32 Log2Ceil(u32 bytes)
{
    u32 n = 0;
    while ((u64(1) << n) < bytes)
        ++n;
    return n;
}

// Lowers block by one for every entry equal to it, pass after pass, until a pass lowers
// nothing; answers whether it was lowered.
bool LowerPastListed(const BadBlockMgr::BadBlkTable* list, u32 n, u32& block)
{
    bool lowered = false;
    for (bool again = true; again;) {
        again = false;
        for (u32 i = 0; i < n; ++i) {
            if (list[i].blk_num == block) {
                --block;
                again = lowered = true;
            }
        }
    }
    return lowered;
}

}  // namespace

BBMgrDatalight_v33::BBMgrDatalight_v33(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset)
{
    for (int s = 0; s < kNumSockets; ++s) {
        m_HeaderPhyBlock[s] = p.dev_blocks - 2;
        m_HeaderPhyBlockNext[s] = p.dev_blocks - 1;
    }
}

int BBMgrDatalight_v33::Initialize()
{
    u32 maxBad = 0;
    if (m_flash_api->SFValueGet("BB: max allowed", &maxBad) && maxBad < m_dev_blocks)
        m_blk_bad_max = maxBad;
    else
        m_blk_bad_max = static_cast<u32>(static_cast<u64>(m_dev_blocks) * 24 / 1024);
    m_ReservedAreaBlocks = m_blk_bad_max + 2;
    dbgprintf("m_blk_bad_max = 0x%X m_ReservedAreaBlocks = 0x%X\n", m_blk_bad_max, m_ReservedAreaBlocks);
    m_SerialNumber = 0;
    m_flash_api->SFValueGet("Serial Number", &m_SerialNumber);
    dbgprintf("Serial Number = 0x%X\n", m_SerialNumber);

    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_HeaderSize = kFixedBytes + 4 * m_ReservedAreaBlocks;

    if (m_HeaderBuf.size() != m_HeaderSize + PageBytes() &&
        !m_HeaderBuf.Allocate(m_flash_api, m_HeaderSize + PageBytes(), kNoMemory))
        return 1;
    if (m_HeaderPageBuf.size() != PageBytes() && !m_HeaderPageBuf.Allocate(m_flash_api, PageBytes(), kNoMemory))
        return 1;
    m_HeaderBuf.Fill(0xFF);
    m_HeaderPageBuf.Fill(0xFF);

    if (m_img_blocks < m_dev_blocks)
        m_flash_api->EvtLogWrite(
            AlgFormat("WARNNING!!!!Only #%d blocks had been supported by the algo while this chips has #%d blocks, "
                      "Please note the block#%dth within your data file have to be empty, otherwise this BBM CANNOT "
                      "work properly!\n",
                      static_cast<int>(m_img_blocks), static_cast<int>(m_dev_blocks), static_cast<int>(m_img_blocks - 2))
                .c_str());
    m_flash_api->EvtLogWrite(AlgFormat("Please note the blocks from #%d to #%d of data file will be truncated as this is "
                                       "bad block reserved area!\n",
                                       static_cast<int>(m_dev_blocks - m_blk_bad_max), static_cast<int>(m_dev_blocks - 1))
                                 .c_str());

    for (u32 k = 1; k <= m_blk_bad_max; ++k) {
        const u32 b = m_dev_blocks - k;
        if (b < m_img_blocks && b != HeaderImageBlock())
            m_flash_api->SetBlockFlag(1, b, 0);
    }
    m_flash_api->SetBlockFlag(1, HeaderImageBlock(), 1);
    m_flash_api->BlockFlagsCommit();
    LayoutImageBlocksSet(HeaderImageBlock(), HeaderImageBlock());
    // The header pages' main areas are the header's and 0xFF; their spare areas stay the image's.
    m_replaced[0] = {HeaderImageBlock(), 0, m_HeaderSize / m_mainarea_sz_bytes + 1, 0, m_mainarea_sz_bytes};
    m_replaced_cnt = 1;
    ImagePageBytesReplacedSet(m_replaced, m_replaced_cnt);

    m_flash_api->EvtLogWrite("Please NOTE that LOAD FROM MASTER with this BBM might cannot work!\n");
    return 0;
}

void BBMgrDatalight_v33::HeaderSpareReplacedAdd(u32 first, u32 count)
{
    // A device byte lies at the image byte of the same number with its place in the word reversed.
    const u32 flip = m_dev_word_size > 1 ? m_dev_word_size - 1 : 0;
    const u32 end = first + count;
    const ImagePages& pages = m_replaced[0];
    u32 run = 0, runFirst = 0;
    for (u32 b = first & ~flip; count != 0 && b <= ((end - 1) | flip); ++b) {
        const u32 dev = b ^ flip;
        const bool in = dev >= first && dev < end;
        if (in && run++ == 0)
            runFirst = b;
        if ((!in || b == ((end - 1) | flip)) && run != 0 && m_replaced_cnt < kMaxReplaced) {
            m_replaced[m_replaced_cnt++] = {pages.block, pages.first, pages.count, m_mainarea_sz_bytes + runFirst, run};
            run = 0;
        }
    }
    ImagePageBytesReplacedSet(m_replaced, m_replaced_cnt);
}

int BBMgrDatalight_v33::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk == HeaderImageBlock()) {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = m_HeaderPhyBlock[s];
        dbgprintf("HEADER was programmed to phical block for [0~3]: #%d, #%d, #%d, #%d\n", m_HeaderPhyBlock[0],
                  m_HeaderPhyBlock[1], m_HeaderPhyBlock[2], m_HeaderPhyBlock[3]);
        return 0;
    }
    for (int s = 0; s < kNumSockets; ++s) {
        dev[s] = blk;
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        for (u32 i = 0; i < n; ++i) {
            if (list[i].blk_num == blk) {
                dev[s] = list[i].repl_blk;
                break;
            }
        }
    }
    return 0;
}

u32 BBMgrDatalight_v33::NumBlocksProgGet()
{
    return m_img_blocks;
}

u32 BBMgrDatalight_v33::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgrDatalight_v33::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int result = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (result != 0 || !IsHeaderPage(blk, page))
        return result;
    mode = DATA_MODE_PER_DUT;
    const u32 main = m_mainarea_sz_bytes;
    const u32 from = page * main;
    const u32 take = from < m_HeaderSize ? (m_HeaderSize - from < main ? m_HeaderSize - from : main) : 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* out = m_HeaderPageBuf[s];
        std::memcpy(out, buf[s], PageBytes());
        std::memset(out, 0xFF, main);
        std::memcpy(out, m_HeaderBuf[s] + from, take);
        buf[s] = out;
    }
    return 0;
}

std::string BBMgrDatalight_v33::SocketLayout(int s)
{
    BadBlkTable* list = m_bad_blk_table[s];
    const u32 n = ListedCount(s);
    const u32 rbaStart = m_dev_blocks - m_blk_bad_max;

    u32& next = m_HeaderPhyBlockNext[s];
    next = m_dev_blocks - 1;
    if (LowerPastListed(list, n, next) && next <= rbaStart)
        return AlgFormat("FAILED to found m_HeaderPhyBlockNext at dut%d", s);
    u32& header = m_HeaderPhyBlock[s];
    header = next - 1;
    if (LowerPastListed(list, n, header) && header < rbaStart)
        return AlgFormat("FAILED to found m_HeaderPhyBlock at dut%d", s);

    u32 cursor = m_dev_blocks;
    for (u32 i = 0; i < n; ++i) {
        if (list[i].blk_num > rbaStart) {
            list[i].repl_blk = list[i].blk_num;
            continue;
        }
        --cursor;
        for (bool changed = true; changed;) {
            const u32 before = cursor;
            if (cursor == next)
                --cursor;
            if (cursor == header)
                --cursor;
            for (u32 j = n; j-- > 0;)
                if (list[j].blk_num == cursor)
                    --cursor;
            changed = cursor != before;
        }
        // Below the deselected blocks a replacement would take a block the image programs.
        if (cursor < rbaStart)
            return AlgFormat("FAILED to found replacement block for block #%d at dut%d",
                             static_cast<int>(list[i].blk_num), s);
        list[i].repl_blk = cursor;
    }
    return std::string();
}

int BBMgrDatalight_v33::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        const std::string text = SocketLayout(s);
        if (!text.empty() && RejectSocket(s, text.c_str()) != 0)
            return 1;
    }
    return BMPBufferGenerate();
}

void BBMgrDatalight_v33::NewImageDataNotify() {}

int BBMgrDatalight_v33::BMPBufferGenerate()
{
    for (int s = 0; s < kNumSockets; ++s) {
        u8* h = m_HeaderBuf[s];
        if (h == nullptr) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemory);
            return 15;
        }
        std::memset(h, 0xFF, m_HeaderSize);
        std::memcpy(h, "dBBM5.00", 8);
        PutLE(h + 8, m_SerialNumber, 4);
        PutLE(h + 12, 12, 4);
        PutLE(h + 16, m_pages_per_blk, 2);
        h[18] = static_cast<u8>(Log2Ceil(m_mainarea_sz_bytes));
        h[19] = 0;
        PutLE(h + 20, m_ReservedAreaBlocks, 2);
        PutLE(h + 22, 0, 2);
        PutLE(h + 24, m_dev_blocks - m_ReservedAreaBlocks, 4);
        PutLE(h + 28, m_ReservedAreaBlocks, 4);
        PutLE(h + 32, 1, 4);
        PutLE(h + 36, m_HeaderPhyBlockNext[s], 3);
        h[39] = 0;
        PutLE(h + 40, 0, 4);
        PutLE(h + kCrcAt, 0, 4);

        // Entry k (1..R) describes block D - k.
        auto entry = [&](u32 block, u32 value) {
            const u32 k = m_dev_blocks - block;
            if (block < m_dev_blocks && k <= m_ReservedAreaBlocks)
                PutLE(h + kFixedBytes + 4 * (k - 1), value, 4);
        };
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        for (u32 i = 0; i < n; ++i)
            entry(list[i].repl_blk, list[i].blk_num & kBlockBits);
        entry(m_HeaderPhyBlock[s], kKindHeader | (m_HeaderPhyBlock[s] & kBlockBits));
        entry(m_HeaderPhyBlockNext[s], kKindHeader | (m_HeaderPhyBlockNext[s] & kBlockBits));

        PutLE(h + kCrcAt, HeaderCrc().Compute(h, m_HeaderSize), 4);
        if (BBMgr_SwapEndian(h, m_HeaderSize, nullptr, 0) != 0)
            return 1;
    }
    return 0;
}

BBMgrDatalight_v33::~BBMgrDatalight_v33()
{
    dbgprintf("BBMgrDatalight_v33: dtor\n");
    m_HeaderBuf.Free();
    m_HeaderPageBuf.Free();
}
