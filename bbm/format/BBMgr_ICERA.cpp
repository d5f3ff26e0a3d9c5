#include "bbm/format/BBMgr_ICERA.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/KitAccess.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_ICERA, "BBM ICERA", 0x98, "BBMgr_ICERA")

namespace {

constexpr u32 kChunk = 528;

const char* const SPNAMEs_FILESYSTEMPRTs_START_BLK[BBMgr_ICERA::kMaxPartitions] = {
    "ICERA: Filesystem Start Block", "ICERA: Filesystem 2nd Partition Start Block",
    "ICERA: Filesystem 3rd Partition Start Block", "ICERA: Filesystem 4th Partition Start Block",
    "ICERA: Filesystem 5th Partition Start Block"};
const char* const SPNAMEs_FILESYSTEMPRTs_DATABLKs[BBMgr_ICERA::kMaxPartitions] = {
    "ICERA: Filesystem 1st Partition Blocks", "ICERA: Filesystem 2nd Partition Blocks",
    "ICERA: Filesystem 3rd Partition Blocks", "ICERA: Filesystem 4th Partition Blocks",
    "ICERA: Filesystem 5th Partition Blocks"};

u32 Parity(u32 v) { return static_cast<u32>(__builtin_popcount(v) & 1); }

void PutLE(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

BBMgr_ICERA::BBMgr_ICERA(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset) {}

u32 BBMgr_ICERA::CalculateChecksumI4(const u8* data, int length)
{
    u32 sum = 0;
    for (int i = 0; i + 4 <= length; i += 4)
        sum += static_cast<u32>(data[i + 1]) * 65536u + static_cast<u32>(data[i]) * 256u + data[i + 2];
    while ((sum >> 16) != 0)
        sum = (sum & 0xFFFF) | (sum >> 16);
    return ~sum;
}

u32 BBMgr_ICERA::mphalnand_ECCCalculate(const u8* data, u32 length)
{
    u32 x = 0, p = 0;
    const u32 bytes = length / 4 * 4;
    for (u32 i = 0; i < bytes; ++i) {
        x ^= data[i];
        if (Parity(data[i]) != 0)
            p ^= i;
    }
    return p * 16 + (Parity(x & 0xE3) | Parity(x & 0x9A) << 1 | Parity(x & 0x57) << 2 | Parity(x & 0x2D) << 3);
}

int BBMgr_ICERA::Initialize()
{
    dbgprintf("BBMgr_ICERA::Initialize ()\n");
    dbgprintf("m_mainarea_sz_bytes = #%d, m_spare_sz_bytes = #%d, m_page_sz_bytes = #%d\n", m_mainarea_sz_bytes,
              m_spare_sz_bytes, m_page_sz_bytes);
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_dwNumHeaderCpy = 4;
    m_dwMaxBBallowedWithinHeaderArea = 0;
    m_dwBootCodeBlocks = 1;
    m_dwBootCodeCopies = 4;
    m_dwImageFSStartBlock = 16;
    m_flash_api->SFValueGet("ICERA: Header Copies", &m_dwNumHeaderCpy);
    m_flash_api->SFValueGet("ICERA: Max BB in Header Area", &m_dwMaxBBallowedWithinHeaderArea);
    m_flash_api->SFValueGet("ICERA: Boot Code Blocks", &m_dwBootCodeBlocks);
    m_flash_api->SFValueGet("ICERA: Boot Code Copies", &m_dwBootCodeCopies);
    m_flash_api->SFValueGet(SPNAMEs_FILESYSTEMPRTs_START_BLK[0], &m_dwImageFSStartBlock);
    // Signed: no header copy at all is refused as well (nothing to read the bitmaps back from).
    if (static_cast<i64>(m_dwMaxBBallowedWithinHeaderArea) >= static_cast<i64>(m_dwNumHeaderCpy) - 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Too many BB allowed in header area!");
        return 1;
    }
    // The bitmap has one bit per device block in the main area.
    if (static_cast<u64>(m_dev_blocks) > 8ull * m_mainarea_sz_bytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Device blocks exceed the bad block bitmap page!");
        return 1;
    }
    // The header's fields lie in the main area, the last chunk's code in the spare area.
    const u32 chunks = m_page_sz_bytes / kChunk;
    if (m_mainarea_sz_bytes < 60 || (chunks != 0 && 8 + 16 * (chunks - 1) + 2 > m_spare_sz_bytes)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Page layout cannot hold the header and its codes!");
        return 1;
    }
    m_prog_blocks = SkipBlocksProg();
    const u32 N = m_prog_blocks;

    for (int i = 0; i < kMaxPartitions; ++i) {
        if (i == 0) {
            m_fs_start[0] = m_dwImageFSStartBlock;
        } else {
            m_fs_start[i] = N;
            u32 v = 0;
            if (m_flash_api->SFValueGet(SPNAMEs_FILESYSTEMPRTs_START_BLK[i], &v) && v > m_fs_start[i - 1] && v < N)
                m_fs_start[i] = v;
        }
        m_fs_blocks[i] = N - m_fs_start[i];
        u32 v = 0;
        if (m_flash_api->SFValueGet(SPNAMEs_FILESYSTEMPRTs_DATABLKs[i], &v) && v != 0 && v < N - m_fs_start[i])
            m_fs_blocks[i] = v;
    }
    for (int i = 0; i < kMaxPartitions; ++i) {
        m_fs_bb_max[i] = 0;
        if (!PartitionUsed(i))
            continue;
        m_fs_bb_max[i] = static_cast<i32>(m_blk_bad_max);
        for (int k = 0; k < kMaxPartitions; ++k) {
            if (m_fs_start[k] < N && m_fs_start[k] > m_fs_start[i]) {
                m_fs_bb_max[i] = static_cast<i32>(m_fs_start[k] - m_fs_start[i] - m_fs_blocks[i]);
                if (m_fs_bb_max[i] < 0) {
                    dbgprintf("ERROR, current FS partition[#%d], start blok = #%d, used data blocks = #%d, bb max = #%d\n",
                              i, m_fs_start[i], m_fs_blocks[i], m_fs_bb_max[i]);
                    dbgprintf("ERROR, next FS partition[#%d], start blok = #%d\n", k, m_fs_start[k]);
                    ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "FS partition settings overlapped!");
                    return 1;
                }
                break;
            }
        }
    }
    const u64 bootArea = static_cast<u64>(m_dwNumHeaderCpy) + static_cast<u64>(m_dwBootCodeBlocks) * m_dwBootCodeCopies;
    if (m_dwImageFSStartBlock < bootArea) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Filesystem start block error");
        return 1;
    }
    m_boot_spare = m_dwImageFSStartBlock - static_cast<u32>(bootArea);

    for (SocketPageBuffers* b : {&m_hdr_page, &m_bitmap_page, &m_ecc_page})
        if (b->empty() && !b->Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
            return 1;

    // Image blocks beyond the image have no flag to clear.
    const u32 spareEnd = m_dwImageFSStartBlock < m_img_blocks ? m_dwImageFSStartBlock : m_img_blocks;
    for (u32 b = m_dwImageFSStartBlock - m_boot_spare; b < spareEnd; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);
    for (u32 b = m_dwImageFSStartBlock; b < N; ++b)
        if (FindFSPartition(static_cast<int>(b)) < 0)
            m_flash_api->SetBlockFlag(1, b, 0);

    for (u32& c : m_bad_blk_cnt)
        c = 0;
    m_rba.m_usRBAStartNo = m_dev_blocks - m_blk_bad_max;
    m_rba.m_usRBABlkAmount = m_blk_bad_max;
    m_rba.m_usUBAStartNo = 0;
    if (m_rba.CheckLayout(*this, ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_UBA_IN_DEVICE |
                                     ReservedArea::CHECK_RBA_IN_DEVICE | ReservedArea::CHECK_UBA_NOT_IN_RBA) != 0)
        return 1;
    m_flash_api->BlockFlagsCommit();
    LayoutImageBlocksSet(0, m_dwNumHeaderCpy - 1);
    if (ReplacedRangesSet(chunks) != 0)
        return 1;

    if (m_BadBlockInfo_p == nullptr) {
        m_BadBlockInfo_p = static_cast<u8*>(m_flash_api->MemAlloc(m_dev_blocks));
        if (m_BadBlockInfo_p == nullptr) {
            ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: m_BadBlockInfo_p");
            return 1;
        }
    }

    dbgprintf("BBMgr_ICERA:\n");
    dbgprintf("m_dwNumHeaderCpy = #%d, m_dwMaxBBallowedWithinHeaderArea = #%d\n", m_dwNumHeaderCpy,
              m_dwMaxBBallowedWithinHeaderArea);
    dbgprintf("m_dwBootCodeBlocks = #%d, m_dwBootCodeCopies = #%d, m_dwImageFSStartBlock = #%d\n", m_dwBootCodeBlocks,
              m_dwBootCodeCopies, m_dwImageFSStartBlock);
    for (int i = 0; i < kMaxPartitions; ++i)
        if (PartitionUsed(i))
            dbgprintf("FS partition[#%d], start blok = #%d, used data blocks = #%d, bb max = #%d\n", i, m_fs_start[i],
                      m_fs_blocks[i], m_fs_bb_max[i]);
    return 0;
}

int BBMgr_ICERA::ReplacedRangesSet(u32 chunks)
{
    // Per header copy inside the image: page 1 whole (the bitmap); page 0's checksum (0-3), its
    // fields (16-39) and each chunk's code. The other bytes of page 0 stay the image's. Device
    // bytes lie at the same image bytes but within a word, where the image's order is reversed.
    const u32 copies = m_dwNumHeaderCpy < m_img_blocks ? m_dwNumHeaderCpy : m_img_blocks;
    const u32 perCopy = 3 + chunks;
    const u64 count = static_cast<u64>(copies) * perCopy;
    ImagePageBytesReplacedSet(nullptr, 0);
    if (count == 0)
        return 0;
    auto* r = reinterpret_cast<ImagePages*>(m_replaced.Allocate(m_flash_api, count * sizeof(ImagePages), ALG_HERE));
    if (r == nullptr)
        return 1;
    const u32 flip = m_dev_word_size > 1 ? m_dev_word_size - 1 : 0;
    for (u32 b = 0; b < copies; ++b) {
        ImagePages* at = r + static_cast<u64>(b) * perCopy;
        at[0] = {b, 1, 1};
        at[1] = {b, 0, 1, 0, 4};
        at[2] = {b, 0, 1, 16, 24};
        for (u32 k = 0; k < chunks; ++k) {
            const u32 code = m_mainarea_sz_bytes + 8 + 16 * k;
            const u32 lo = code ^ flip, hi = (code + 1) ^ flip;
            at[3 + k] = {b, 0, 1, lo < hi ? lo : hi, 2};
        }
    }
    ImagePageBytesReplacedSet(r, static_cast<u32>(count));
    return 0;
}

int BBMgr_ICERA::FindFSPartition(int blk) const
{
    for (int i = 0; i < kMaxPartitions; ++i) {
        if (!PartitionUsed(i))
            continue;
        const u32 b = static_cast<u32>(blk);
        if (blk >= 0 && b >= m_fs_start[i] && b - m_fs_start[i] < m_fs_blocks[i])
            return i;
    }
    return -1;
}

bool BBMgr_ICERA::Listed(int s, u32 b) const
{
    const BadBlkTable* list = m_bad_blk_table[s];
    const u32 n = ListedCount(s);
    for (u32 i = 0; i < n; ++i)
        if (list[i].blk_num == b)
            return true;
    return false;
}

int BBMgr_ICERA::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk < m_dwNumHeaderCpy) {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = blk;
        return 0;
    }
    if (blk < m_dwImageFSStartBlock)
        return BlockNumTranslate_Skip(blk, dev, m_dwNumHeaderCpy);
    const int i = FindFSPartition(static_cast<int>(blk));
    return BlockNumTranslate_Skip(blk, dev, i >= 0 ? m_fs_start[i] : m_dwImageFSStartBlock);
}

u32 BBMgr_ICERA::NumBlocksProgGet()
{
    return m_prog_blocks;
}

u32 BBMgr_ICERA::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

void BBMgr_ICERA::PageCodesWrite(u8* page) const
{
    const u32 chunks = m_page_sz_bytes / kChunk;
    for (u32 k = 0; k < chunks; ++k) {
        u8* code = page + m_mainarea_sz_bytes + 8 + 16 * k;
        code[0] = code[1] = 0;
        const u32 e = mphalnand_ECCCalculate(page + k * kChunk, kChunk);
        code[0] = static_cast<u8>(e);
        code[1] = static_cast<u8>(e >> 8);
    }
}

int BBMgr_ICERA::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int result = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (result != 0 || blk >= m_dwNumHeaderCpy)
        return result;
    const u32 bytes = m_page_sz_bytes;
    if (page == 0) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            u8* h = m_hdr_page[s];
            std::memcpy(h, buf[s], bytes);
            if (BBMgr_SwapEndian(h, bytes, nullptr, 0) != 0)
                return 1;
            PutLE(h + 16, m_dev_blocks);
            PutLE(h + 20, blk & 0xFF);
            for (u32 c = 0; c < 4; ++c) {
                const u64 d = SkipTranslateSocket(s, m_dwNumHeaderCpy + c * m_dwBootCodeBlocks, m_dwNumHeaderCpy);
                PutLE(h + 24 + 4 * c, static_cast<u32>(d));
            }
            PutLE(h, CalculateChecksumI4(h + 4, 56));
            buf[s] = h;
        }
    } else if (page == 1) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            u8* bm = m_bitmap_page[s];
            std::memset(bm, 0x00, m_mainarea_sz_bytes);
            std::memset(bm + m_mainarea_sz_bytes, 0xFF, bytes - m_mainarea_sz_bytes);
            const BadBlkTable* list = m_bad_blk_table[s];
            const u32 n = ListedCount(s);
            for (u32 i = 0; i < n; ++i)
                if (list[i].blk_num < m_dev_blocks)
                    bm[list[i].blk_num / 8] = static_cast<u8>(bm[list[i].blk_num / 8] | 1u << (list[i].blk_num % 8));
            buf[s] = bm;
        }
    }
    if (page <= 1) {
        // Both pages are in device byte order here; the codes too, then the buffer's order.
        for (int s = 0; s < kNumSockets; ++s) {
            u8* e = m_ecc_page[s];
            std::memcpy(e, buf[s], bytes);
            PageCodesWrite(e);
            if (BBMgr_SwapEndian(e, bytes, nullptr, 0) != 0)
                return 1;
            buf[s] = e;
        }
    }
    if (m_dwMaxBBallowedWithinHeaderArea != 0) {
        for (int s = 0; s < kNumSockets; ++s) {
            if (Listed(s, blk)) {
                mode = DATA_MODE_PER_DUT;
                buf[s] = nullptr;
            }
        }
    }
    return 0;
}

int BBMgr_ICERA::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        u32 h = 0, b = 0;
        i32 p[kMaxPartitions] = {};
        for (u32 j = 0; j < n; ++j) {
            const u32 blk = list[j].blk_num;
            if (blk < m_dwNumHeaderCpy)
                ++h;
            else if (blk < m_dwImageFSStartBlock)
                ++b;
            for (int i = 0; i < kMaxPartitions; ++i)
                if (PartitionUsed(i) && blk >= m_fs_start[i] &&
                    static_cast<i64>(blk) < static_cast<i64>(m_fs_start[i]) + m_fs_blocks[i] + m_fs_bb_max[i])
                    ++p[i];
        }
        const u32 shown = SocketNumChange(static_cast<u32>(s) + 1);
        std::string text;
        if (h > m_dwMaxBBallowedWithinHeaderArea) {
            text = AlgFormat("There are too many bad blocks(%d) within header copy area on DUT%d, only #%d BB allowed\n",
                             static_cast<int>(h), static_cast<int>(shown), static_cast<int>(m_dwMaxBBallowedWithinHeaderArea));
        } else if (b > m_boot_spare) {
            text = AlgFormat("There are too many bad blocks(%d) within boot code copy area on DUT%d, only #%d BB allowed\n",
                             static_cast<int>(b), static_cast<int>(shown), static_cast<int>(m_boot_spare));
        }
        if (!text.empty()) {
            if (RejectSocket(s, text.c_str()) != 0)
                return 1;
            continue;
        }
        for (int i = 0; i < kMaxPartitions; ++i) {
            if (!PartitionUsed(i) || p[i] <= m_fs_bb_max[i])
                continue;
            text = AlgFormat("There are too many bad blocks(%d) within FS partition(%d) on DUT%d, only #%d BB allowed\n",
                             static_cast<int>(p[i]), i, static_cast<int>(shown), static_cast<int>(m_fs_bb_max[i]));
            if (RejectSocket(s, text.c_str()) != 0)
                return 1;
        }
    }
    return 0;
}

int BBMgr_ICERA::BBMDisturbBlankCheck()
{
    return m_dwMaxBBallowedWithinHeaderArea != 0 ? 1 : 0;
}

int BBMgr_ICERA::BB_QueryStyle()
{
    return BBMARK_TABLE;
}

int BBMgr_ICERA::BB_InitialHandleBBMark()
{
    m_last_table_page = -1;
    if (m_BadBlockInfo_p != nullptr)
        std::memset(m_BadBlockInfo_p, 0, m_dev_blocks);
    return 1;
}

int BBMgr_ICERA::BB_TableQueryPage(int n, int& blk, int& page)
{
    if (n < 0 || static_cast<u32>(n) >= m_dwNumHeaderCpy)
        return 0;
    blk = n;
    page = 1;
    return 1;
}

int BBMgr_ICERA::BB_TableAnalyzeResult(int n, u16** data)
{
    if (n < 0 || static_cast<u32>(n) >= m_dwNumHeaderCpy || m_BadBlockInfo_p == nullptr)
        return 0;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    const u32 chunks = m_page_sz_bytes / kChunk;
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0 || data[s] == nullptr)
            continue;
        u8* page = m_ecc_page[s];
        if (BBTable_Flexmemcpy(page, data[s], 0, 0) != 0 || BBMgr_SwapEndian(page, m_page_sz_bytes, nullptr, 0) != 0)
            return 0;
        for (u32 k = 0; k < chunks; ++k) {
            u8* code = page + m_mainarea_sz_bytes + 8 + 16 * k;
            const u32 stored = code[0] | static_cast<u32>(code[1]) << 8;
            const u8 keep[2] = {code[0], code[1]};
            code[0] = code[1] = 0;
            const u32 ecc = mphalnand_ECCCalculate(page + k * kChunk, kChunk) & 0xFFFF;
            code[0] = keep[0];
            code[1] = keep[1];
            if (ecc != stored) {
                dbgprintf("BBMgr_ICERA::BB_TableAnalyzeResult pageindex = #%d\n", n);
                dbgprintf("dut#%d ecc mismatch while  fragment = 0x%X, ecclocation = #%d offset = #%d\n", s, k,
                          m_mainarea_sz_bytes + 8 + 16 * k, k * kChunk);
                dbgprintf("ecc = 0x%X, realecc = 0x%X\n", ecc, stored);
                m_flash_api->EvtLogWrite("BB_TableAnalyzeResult ECC mismatch!\n");
                return 0;
            }
        }
        for (u32 byte = 0; byte < m_mainarea_sz_bytes && 8 * byte < m_dev_blocks; ++byte)
            for (u32 j = 0; j < 8; ++j)
                if ((page[byte] >> j & 1) != 0 && 8 * byte + j < m_dev_blocks)
                    m_BadBlockInfo_p[8 * byte + j] = static_cast<u8>(m_BadBlockInfo_p[8 * byte + j] | 1u << s);
    }
    m_last_table_page = n;
    return 1;
}

int BBMgr_ICERA::BB_TableGetNumPages()
{
    return static_cast<int>(m_dwNumHeaderCpy);
}

int BBMgr_ICERA::BB_GetBadBlockInfo(u8* info)
{
    if (info == nullptr || m_BadBlockInfo_p == nullptr || m_last_table_page + 1 != static_cast<int>(m_dwNumHeaderCpy))
        return 0;
    std::memcpy(info, m_BadBlockInfo_p, m_dev_blocks);
    return 1;
}

BBMgr_ICERA::~BBMgr_ICERA()
{
    dbgprintf("BBMgr_ICERA: dtor\n");
    m_hdr_page.Free();
    m_bitmap_page.Free();
    m_ecc_page.Free();
    if (m_BadBlockInfo_p != nullptr)
        m_flash_api->MemFree(m_BadBlockInfo_p);
    m_BadBlockInfo_p = nullptr;
}
