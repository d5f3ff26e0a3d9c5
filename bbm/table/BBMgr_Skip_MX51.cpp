#include "bbm/table/BBMgr_Skip_MX51.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/Gf13Bch.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MX51, "Skip_MX51", 0xB1, "BBMgr_Skip_MX51")

namespace {

const char* const kMarkOffsetKey = "Bad Block Marker Offset";
const u8 kDpsSignature[4] = {0xB1, 0xB1, 0x0D, 0x40};
const u8 kBadtSignature[4] = {0x42, 0x41, 0x44, 0x54};  // "BADT"
const u8 kRecordMark[4] = {0x02, 0x00, 0x00, 0xCB};

u32 GetLe32(const u8* p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void PutLe32(u8* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

BBMgr_Skip_MX51::BBMgr_Skip_MX51(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Skip(p, bbmark_offset)
{
    m_main_bytes = m_mainarea_sz_bytes;
    m_spare_bytes = m_spare_sz_bytes;
    m_page_bytes = m_main_bytes + m_spare_bytes;
    m_block_bytes = m_page_bytes * m_pages_per_blk;
    dbgprintf("page pattern: %d + %d\n", static_cast<int>(m_main_bytes), static_cast<int>(m_spare_bytes));
    u32 v = 0;
    if (m_flash_api->SFValueGet(kMarkOffsetKey, &v) && (v == 0 || v == 2 || v == 3)) {
        if (m_page_size != 4096) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Invalid setting for \"BB Marker Offset\"");
            return;
        }
        m_bbmark_offset = v == 0 ? 0 : v == 2 ? 96 : 183;
    }
}

void BBMgr_Skip_MX51::ReleaseBuffers()
{
    SocketBlockMaps::Release(m_flash_api, m_pBlockMap);
    m_table_page.Free();
    m_workspace.Release();
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
    m_special_bbmark = nullptr;
}

BBMgr_Skip_MX51::~BBMgr_Skip_MX51()
{
    dbgprintf("BBMgr_Skip_MX51: dtor\n");
    ReleaseBuffers();
}

int BBMgr_Skip_MX51::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_main_bytes != kMainBytes || m_spare_bytes != kSpareBytes) {
        dbgprintf("BBM Skip_MX51 only support device with 4096 + 224 bytes page size.\n");
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 D = m_dev_blocks;
    const u32 bm = m_blk_bad_max;
    // The list page holds 129 entries; the budget and the four record blocks must fit the device.
    if (bm > kMaxListed || D < bm + 5) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("Skip_MX51 lists at most %u bad blocks and keeps them in front of the last four "
                            "blocks: %u bad blocks on %u blocks do not fit",
                            kMaxListed, bm, D)
                      .c_str());
        return 1;
    }
    if (SocketBlockMaps::Allocate(m_flash_api, m_pBlockMap, D) != 0)
        return 1;

    // The budget in front of the last four blocks, its first block included (the skip translation
    // of that block lands on D - 4 when the budget is used up), is not programmed.
    for (u32 i = 0; i < D; ++i) {
        if (i >= D - bm - 4 && i < D - 4)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, i, 0);
        else if (i > D - 4)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, i, 1);
    }
    m_flash_api->BlockFlagsCommit();

    // The record pages are copied into the scheme's own workspace, never worked on in the host's.
    if (m_workspace.Allocate(m_flash_api, u64(kAreaBytes) * (kNumSockets + 1), ALG_HERE) == nullptr)
        return 1;
    std::memset(m_workspace.get(), 0xFF, size_t(kAreaBytes) * (kNumSockets + 1));
    LayoutImageBlocksSet(D - kRecordPages, D - 1);
    const u64 offset = u64(m_block_bytes) * (D - 4);
    if (offset > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Skip_MX51: the boot record lies beyond the host's image offsets");
        return 1;
    }
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(offset), Area(0), kAreaBytes))
        return 1;
    for (int i = 0; i < 4; ++i) {
        if (Area(0)[i] == kDpsSignature[i])
            continue;
        m_flash_api->EvtLogWrite("Wrong DPS Signature in data file");
        dbgprintf("Wrong DPS Signature.\n");
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }

    m_bbt_block = kNoBlock;
    for (u32 k = 0; k < kEntries; ++k) {
        const u32 entry = 96 + 48 * k;
        m_dps_entries[k].kind = GetLe32(Area(0) + RecordByte(entry + 4));
        m_dps_entries[k].block = GetLe32(Area(0) + RecordByte(entry + 8));
        if (k >= 1 && m_dps_entries[k].block == 0 && m_dps_entries[k - 1].block != 0)
            m_bbt_block = m_dps_entries[k - 1].block;
        // An entry in use is translated through the maps, which end at the device.
        if (m_dps_entries[k].kind != 0xFF && m_dps_entries[k].block >= D) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                      AlgFormat("DPS entry %u names block %u, beyond the device's %u blocks", k,
                                m_dps_entries[k].block, D)
                          .c_str());
            return 1;
        }
    }

    if (m_special_bbmark == nullptr) {
        m_special_bbmark = static_cast<BBMarkDescriptor*>(HostMemGet(kDescriptorEntries * sizeof(BBMarkDescriptor), ALG_HERE));
        if (m_special_bbmark == nullptr)
            return 1;
        for (u32 i = 0; i < kDescriptorEntries; ++i)
            m_special_bbmark[i] = BBMARK_SKIP;
        m_special_bbmark[kDescriptorEntries - 1] = BBMARK_END;
        u32 valid = 0, p = 0;
        if (!m_flash_api->SFValueGet("Special BB Mark Valid", &valid))
            valid = 0;
        if (!m_flash_api->SFValueGet(kMarkOffsetKey, &p))
            p = 0;
        // The offset is also the descriptor entry of the special mark, in front of the end entry.
        if (valid != 0 && p >= kDescriptorEntries - 1) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                      AlgFormat("Bad Block Marker Offset %u lies outside the mark descriptor: entries 0 to %u are possible",
                                p, kDescriptorEntries - 2)
                          .c_str());
            return 1;
        }
        BBMarkDescriptor code;
        if (m_dev_word_size == 1)
            code = BBMARK_LOBYTE_ANY;
        else if (m_dev_word_size == 2)
            code = BBMARK_WORD_ANY;
        else {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "device data width specified neither 16 nor 8!?");
            return 1;
        }
        m_special_bbmark[0] = code;
        if (valid != 0)
            m_special_bbmark[p] = code;
    }
    if (!m_table_page.Allocate(m_flash_api, m_dev_word_size * (m_page_size + m_spare_sz), kNoMemoryText))
        return 1;

    // The record block keeps the image's bytes but for the fields each copy sets (the mark at 40,
    // the block and flags at 52 to 63, the bad count at 68) and the two chunk codes; the record
    // pages above it are the copies. The list page, below the record blocks, gets the count and
    // up to the maximum of bad blocks' entries from byte 4 on, and its code.
    const u32 record = D - 4;
    u32 n = 0;
    m_replaced[n++] = {record, 0, 1, RecordByte(40), 4};
    m_replaced[n++] = {record, 0, 1, RecordByte(52), 12};
    m_replaced[n++] = {record, 0, 1, RecordByte(68), 4};
    for (u32 c = 0; c < 2; ++c)
        m_replaced[n++] = {record, 0, 1, kChunkBytes * c + kCoveredBytes, kCodeBytes};
    for (u32 b = record + 1; b < D; ++b)
        m_replaced[n++] = {b, 0, kRecordPages};
    if (m_bbt_block < record && bm > 0) {
        m_replaced[n++] = {m_bbt_block, 0, 1, 4, 4 + 4 * bm};
        m_replaced[n++] = {m_bbt_block, 0, 1, kCoveredBytes, kCodeBytes};
    }
    ImagePageBytesReplacedSet(m_replaced, n);
    return 0;
}

int BBMgr_Skip_MX51::BlockNumTranslate(u32 blk, u32* dev)
{
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = m_pBlockMap[s] != nullptr && blk < m_dev_blocks ? m_pBlockMap[s][blk] : kNoBlock;
    return 0;
}

void BBMgr_Skip_MX51::NewDevicesNotify()
{
    BadBlockMgr::NewDevicesNotify();
    if (m_workspace.get() == nullptr)
        return;
    for (int s = 0; s < kNumSockets; ++s)
        std::memcpy(Area(s + 1), Area(0), kAreaBytes);
}

int BBMgr_Skip_MX51::BadBlocksReadNotify()
{
    const int r = BadBlockMgr::BadBlocksReadNotify();
    if (r != 0)
        return r;
    const u32 D = m_dev_blocks;
    for (u32* map : m_pBlockMap)
        std::fill(map, map + D, kNoBlock);
    u32 dev[kNumSockets];
    for (u32 j = 0; j < D - m_blk_bad_max; ++j) {
        if (BBMgr_Skip::BlockNumTranslate(j, dev, 0) != 0)
            return 1;
        for (int s = 0; s < kNumSockets; ++s)
            m_pBlockMap[s][j] = dev[s];
    }
    // The last four image blocks top-down onto the four highest good blocks.
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 listed = ListedCount(s);
        for (u32 i = D - 1; i >= D - 4; --i) {
            u64 v = i;
            u64 high = D - 1;
            for (;;) {
                u32 k = 0;
                for (u32 n = 0; n < listed; ++n)
                    if (list[n].blk_num >= v && list[n].blk_num <= high)
                        ++k;
                if (k == 0)
                    break;
                high = v - 1;
                v = v >= k ? v - k : 0;
            }
            m_pBlockMap[s][i] = static_cast<u32>(v);
        }
    }
    for (int s = 0; s < kNumSockets; ++s) {
        u8* page = Area(s + 1);
        std::memcpy(page + RecordByte(40), kRecordMark, 4);
        PutLe32(page + RecordByte(52), m_pBlockMap[s][D - m_blk_bad_max - 4]);
        PutLe32(page + RecordByte(56), 1);
        PutLe32(page + RecordByte(60), 1);
        PutLe32(page + RecordByte(68), m_bad_blk_cnt[s]);
        for (u32 k = 0; k < kEntries; ++k)
            if (m_dps_entries[k].kind != 0xFF)
                PutLe32(page + RecordByte(96 + 48 * k + 8), m_pBlockMap[s][m_dps_entries[k].block]);
        for (u32 c = 0; c < 2; ++c)
            codes::ECC_Skip_MX51_14BYTE(page + kChunkBytes * c, page + kChunkBytes * c + kCoveredBytes);
    }
    return 0;
}

int BBMgr_Skip_MX51::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (blk >= m_dev_blocks - 4 && blk < m_dev_blocks && page < kRecordPages) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = Area(s + 1) + page * m_page_bytes;
        return 0;
    }
    if (r != 0 || blk != m_bbt_block || page != 0)
        return r;
    const u8* image = buf[0];
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        std::memcpy(m_table_page[s], image, m_page_bytes);
        buf[s] = m_table_page[s];
    }
    for (int s = 0; s < kNumSockets; ++s) {
        if (m_bad_blk_cnt[s] == 0)
            continue;
        u8* table = m_table_page[s];
        for (int i = 0; i < 4; ++i) {
            if (table[i] == kBadtSignature[i])
                continue;
            m_flash_api->EvtLogWrite(
                AlgFormat("BBT Signature is not correct in SKT%u", SocketNumChange(static_cast<u32>(s) + 1)).c_str());
            if (!m_flash_api->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), 0, 1))
                return 1;
        }
        PutLe32(table + 4, m_bad_blk_cnt[s]);
        const u32 listed = ListedCount(s) < kMaxListed ? ListedCount(s) : kMaxListed;
        for (u32 i = 0; i < listed; ++i)
            PutLe32(table + 8 + 4 * i, m_bad_blk_table[s][i].blk_num);
        codes::ECC_Skip_MX51_14BYTE(table, table + kCoveredBytes);
    }
    return 0;
}
