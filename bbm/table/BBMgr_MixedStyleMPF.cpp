#include "bbm/table/BBMgr_MixedStyleMPF.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/BbMapReedSolomonEcc.h"
#include "bbm/table/LinuxBbtPage.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MixedStyleMPF, "Mixed style Multiple Partition", 0x9C, "BBMgr_MixedStyleMPF")

namespace {

constexpr u32 kUnused = QMPPartitionInfo::kUnused;
// The host's operations during which block 0 and the last map block exchange places.
constexpr int kOpProgram = 3;
constexpr int kOpErase = 10;

std::string Key(u32 n, const char* what)
{
    return AlgFormat("QMP Partition %u %s", n, what);
}

}  // namespace

BBMgr_MixedStyleMPF::BBMgr_MixedStyleMPF(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset)
{
    BbMapReedSolomonEcc::Prepare();
    dbgprintf("BBMgr_MixedStyleMPF: construct\n");
}

BBMgr_MixedStyleMPF::~BBMgr_MixedStyleMPF()
{
    dbgprintf("BBMgr_MixedStyleMPF: dtor\n");
    m_table_page.Free();
    if (m_BadBlockInfo_p != nullptr)
        m_flash_api->MemFree(m_BadBlockInfo_p);
    m_BadBlockInfo_p = nullptr;
    m_scratch_page.Release();
}

// ---------------------------------------------------------------- partitions

bool BBMgr_MixedStyleMPF::IsPartitionUsed(u32 i) const
{
    return i < kPartitions && m_qmp.m_part_start[i] != kUnused && m_qmp.m_part_length[i] != 0 &&
           m_qmp.m_part_length[i] != kUnused;
}

BBMgr_MixedStyleMPF::DataRange BBMgr_MixedStyleMPF::PartitionData(u32 i) const
{
    const int64_t start = m_qmp.m_part_start[i];
    const int64_t end = m_qmp.m_part_end[i];
    const int64_t length = m_qmp.m_part_length[i];
    DataRange r{m_image_start[i], start};
    if (m_style[i] == STYLE_MAP_SKIP) {
        r.device = end - length + 1;
        if (!m_no_padding[i])
            r.image += end - start + 1 - length;
    }
    return r;
}

u32 BBMgr_MixedStyleMPF::DeviceBlock(u32 i, u32 b) const
{
    const DataRange r = PartitionData(i);
    return static_cast<u32>(static_cast<int64_t>(b) - r.image + r.device);
}

u32 BBMgr_MixedStyleMPF::FindPartition(u32 b) const
{
    for (u32 i = 0; i < kPartitions; ++i) {
        if (!IsPartitionUsed(i))
            continue;
        const DataRange r = PartitionData(i);
        const int64_t length = m_qmp.m_part_length[i];
        // The block the image block stands for must lie in the partition's data.
        const int64_t e = static_cast<int64_t>(b) - r.image + r.device;
        if (static_cast<int64_t>(b) >= r.image && e >= r.device && e < r.device + length &&
            e >= static_cast<int64_t>(m_qmp.m_part_start[i]) && e <= static_cast<int64_t>(m_qmp.m_part_end[i]))
            return i;
    }
    return kNoPartition;
}

u32 BBMgr_MixedStyleMPF::FirstMapPartition() const
{
    for (u32 i = 0; i < kPartitions; ++i)
        if (IsPartitionUsed(i) && (m_style[i] == STYLE_MAP_SKIP || m_style[i] == STYLE_MAP_NONE))
            return i;
    return kNoPartition;
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MixedStyleMPF::Initialize()
{
    dbgprintf("*******StdNand was built at %s*******************\n", __TIME__);
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_BBMapBlock = -1;
    m_disturb = -1;
    FlashProgAPI* const api = m_flash_api;
    if (m_table_page.empty() && !m_table_page.Allocate(api, m_fullpage_sz_bytes, kNoMemoryText))
        return 1;
    if (m_scratch_page.get() == nullptr && m_scratch_page.Allocate(api, m_fullpage_sz_bytes, ALG_HERE) == nullptr)
        return 1;

    // Start, End and Length (all optional; an end equal to the device's block count passes), then
    // each partition's style and budget.
    if (m_qmp.ReadOptionalSettings(*this, QMPPartitionInfo::kQmpPrefix, true) != 0)
        return 1;
    for (u32 i = 0; i < kPartitions; ++i) {
        const u32 n = i + 1;
        const u32 start = m_qmp.m_part_start[i];
        const u32 end = m_qmp.m_part_end[i];
        const u32 length = m_qmp.m_part_length[i];
        m_image_start[i] = start;
        m_no_padding[i] = false;
        u32 attribute = 0;
        const bool hasAttribute = api->SFValueGet(Key(n, "Attribute").c_str(), &attribute);
        u32 value = 0;
        if (api->SFValueGet(Key(n, "Style").c_str(), &value) && value != kUnused) {
            m_style[i] = value;
        } else if (hasAttribute && (attribute & 0xFF) != 0xFF) {
            m_style[i] = attribute & 0x7F;
            m_no_padding[i] = (attribute & 0x80) != 0;
        } else {
            m_style[i] = STYLE_SKIP;
        }
        if (api->SFValueGet(Key(n, "maxBB").c_str(), &value) && value != kUnused) {
            m_maxBB[i] = value;
        } else if (hasAttribute && (attribute >> 16) != 0xFFFF) {
            m_maxBB[i] = attribute >> 16;
        } else if (m_style[i] == STYLE_NONE) {
            m_maxBB[i] = end - start;
        } else if (m_style[i] == STYLE_MAP_NONE) {
            m_maxBB[i] = end - start - (end - start != 0 ? 1 : 0);
        } else {
            m_maxBB[i] = end - start - length + 1;
        }
    }
    // Packed partitions: the image holds only their data, so the later partitions' images move down.
    for (u32 j = 0; j < kPartitions; ++j) {
        if (!IsPartitionUsed(j) || !m_no_padding[j])
            continue;
        const u32 gap = m_qmp.m_part_end[j] - m_qmp.m_part_start[j] - m_qmp.m_part_length[j] + 1;
        for (u32 k = 0; k < kPartitions; ++k)
            if (IsPartitionUsed(k) && m_qmp.m_part_start[j] < m_qmp.m_part_start[k])
                m_image_start[k] -= gap;
    }
    // Data that do not fit in their partition, or partitions sharing blocks, would be placed on
    // blocks other data take.
    for (u32 j = 0; j < kPartitions; ++j) {
        if (!IsPartitionUsed(j) || m_qmp.m_part_end[j] == kUnused)
            continue;
        const u32 start = m_qmp.m_part_start[j];
        const u32 end = m_qmp.m_part_end[j];
        std::string why;
        if (start > end || m_qmp.m_part_length[j] > end - start + 1)
            why = AlgFormat("QMP Partition %u Length: %u blocks of data do not fit in blocks %u to %u", j + 1,
                            m_qmp.m_part_length[j], start, end);
        for (u32 k = 0; why.empty() && k < j; ++k)
            if (IsPartitionUsed(k) && m_qmp.m_part_end[k] != kUnused && start <= m_qmp.m_part_end[k] &&
                m_qmp.m_part_start[k] <= end)
                why = AlgFormat("QMP Partition %u Start: blocks %u to %u overlap partition %u", j + 1, start, end, k + 1);
        if (!why.empty()) {
            ALG_RAISE(api, ALG_ERR_SETTING, why.c_str());
            return 1;
        }
    }
    for (u32 j = 0; j < kPartitions; ++j) {
        if (!IsPartitionUsed(j))
            continue;
        std::string line = AlgFormat("Partition#%d: ", static_cast<int>(j));
        line += AlgFormat("start = 0x%X, end = 0x%X, length = 0x%X, (datafile start = #%d) ", m_qmp.m_part_start[j],
                          m_qmp.m_part_end[j], m_qmp.m_part_length[j], static_cast<int>(m_image_start[j]));
        if (m_no_padding[j])
            line += "NO PADDING ";
        line += AlgFormat("style = 0x%X, maxBB = #%d [IN BLOCK]\n", m_style[j], static_cast<int>(m_maxBB[j]));
        api->EvtLogWrite(line.c_str());
    }
    api->EvtLogWrite(
        "style: 0x00, None; 0x01, skip bb; 0x02, BB map skip; 0x03, BB map none; other, not supportted!\n");

    // The map's pages: each copy fills the first pages of a data block, every page whole chunks
    // of 2048 entries covering four entries a main byte.
    const u32 mapPart = FirstMapPartition();
    const u64 entriesPerPage = static_cast<u64>(m_mainarea_sz_bytes) * 4;
    m_BBTablepagesPerBlock =
        entriesPerPage != 0 ? static_cast<u32>((m_dev_blocks + entriesPerPage - 1) / entriesPerPage) : 0;
    if (mapPart != kNoPartition &&
        (Chunks() == 0 || static_cast<u64>(Chunks()) * kChunkBlocks < entriesPerPage ||
         m_BBTablepagesPerBlock > m_pages_per_blk || m_BBTablepagesPerBlock > kMaxMapPages)) {
        const std::string text = AlgFormat(
            "Mixed style Multiple Partition needs pages of 528-byte chunks with four map entries a main byte and "
            "at most %u map pages a block, not %u + %u bytes, %u pages a block and %u blocks",
            kMaxMapPages, m_mainarea_sz_bytes, m_spare_sz_bytes, m_pages_per_blk, m_dev_blocks);
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }

    m_block0_placed = FindPartition(0) != kNoPartition;
    // Blocks in no partition are not programmed; the map blocks are, the last of them first.
    int firstMapBlock = -1;
    u32 mapBlocks = 0;
    const u32 blocks = NumBlocksProgGet();
    for (u32 b = 0; b < blocks; ++b) {
        const u32 i = FindPartition(b);
        if (i == kNoPartition) {
            // Data the host selected there would be lost: such an image is refused.
            if (api->GetBlockFlag(kBlockFlagProgram, b) != 0 && UnplacedBlockRefused(b))
                return 1;
            api->SetBlockFlag(kBlockFlagProgram, b, 0);
            api->BlockFlagsCommit();
        } else if (m_style[i] == STYLE_MAP_SKIP || m_style[i] == STYLE_MAP_NONE) {
            m_BBMapBlock = static_cast<int>(b);
            if (firstMapBlock < 0)
                firstMapBlock = static_cast<int>(b);
            ++mapBlocks;
            dbgprintf("Found BBMAP block, setting program flag for block #%d\n", static_cast<int>(b));
            api->SetBlockFlag(kBlockFlagProgram, b, 1);
            api->BlockFlagsCommit();
        }
    }
    if (m_BadBlockInfo_p == nullptr) {
        m_BadBlockInfo_p = static_cast<u8*>(api->MemAlloc(m_dev_blocks));
        if (m_BadBlockInfo_p == nullptr) {
            ALG_RAISE(api, ALG_ERR_ASSERT, "assert failed: m_BadBlockInfo_p");
            return 1;
        }
    }
    m_bbmarkmask = 0xFF00;
    if (m_dev_word_size == 2)
        api->EvtLogWrite("Warning: Mixed style for 16bit device has not been implemented yet. Only support remapping "
                         "function under 16bit mode.\n");
    m_BBTablepages = mapPart != kNoPartition ? m_BBTablepagesPerBlock * m_qmp.m_part_length[mapPart] : 0;
    dbgprintf("m_BBTablepagesPerBlock = #%d, m_BBTablepages = #%d\n", static_cast<int>(m_BBTablepagesPerBlock),
              static_cast<int>(m_BBTablepages));
    const int64_t location =
        (static_cast<int64_t>(Chunks()) * kChunkBytes - 15 - static_cast<int64_t>(m_mainarea_sz)) /
        static_cast<int64_t>(m_dev_word_size != 0 ? m_dev_word_size : 1);
    api->EvtLogWrite(
        AlgFormat("BB Mark Location = #%d, m_bbmarkmask = 0x%X\n", static_cast<int>(location), m_bbmarkmask).c_str());
    // The map copies are the image's blocks: the image must reach the last of them.
    if (firstMapBlock >= 0)
        LayoutImageBlocksSet(static_cast<u32>(firstMapBlock), static_cast<u32>(m_BBMapBlock));
    return MapBytesName(mapBlocks);
}

bool BBMgr_MixedStyleMPF::IsMapBlock(u32 b) const
{
    const u32 i = FindPartition(b);
    return i != kNoPartition && (m_style[i] == STYLE_MAP_SKIP || m_style[i] == STYLE_MAP_NONE);
}

bool BBMgr_MixedStyleMPF::MapWritesByte(u32 at) const
{
    // On 16-bit devices the map is built in the byte-exchanged page: its byte j is image byte j ^ 1.
    const u32 j = m_dev_word_size == 2 ? at ^ 1u : at;
    if (j >= Chunks() * kChunkBytes)
        return false;
    const u32 c = j / kChunkBytes;
    const u32 o = j % kChunkBytes;
    // Every chunk's entries and parity, chunk 0's signature and chunk 1's byte 512.
    return o < BbMapReedSolomonEcc::kDataBytes || o >= kParityAt || (c == 0 && o >= kSignatureAt) ||
           (c == 1 && o == BbMapReedSolomonEcc::kDataBytes);
}

int BBMgr_MixedStyleMPF::MapBytesName(u32 mapBlocks)
{
    ImagePageBytesReplacedSet(nullptr, 0);
    m_replaced.reset();
    if (mapBlocks == 0 || m_BBTablepagesPerBlock == 0)
        return 0;
    // The runs of map bytes of one page, the same on every map page.
    u32 runs = 0;
    for (u32 at = 0; at < m_page_sz_bytes; ++at)
        if (MapWritesByte(at) && (at == 0 || !MapWritesByte(at - 1)))
            ++runs;
    const u64 count = static_cast<u64>(mapBlocks) * runs;
    m_replaced.reset(count <= 0xFFFFFFFFull ? new (std::nothrow) ImagePages[static_cast<size_t>(count)] : nullptr);
    if (m_replaced == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
        return 1;
    }
    for (u32 at = 0, k = 0; at < m_page_sz_bytes; ++at) {
        if (!MapWritesByte(at))
            continue;
        if (at == 0 || !MapWritesByte(at - 1))
            m_replaced[k++] = {0, 0, m_BBTablepagesPerBlock, at, 0};
        ++m_replaced[k - 1].byteCount;
    }
    u32 n = 0;
    for (u32 b = 0; b < NumBlocksProgGet() && n < count; ++b) {
        if (!IsMapBlock(b))
            continue;
        for (u32 r = 0; r < runs; ++r) {
            m_replaced[n + r] = m_replaced[r];
            m_replaced[n + r].block = b;
        }
        n += runs;
    }
    ImagePageBytesReplacedSet(m_replaced.get(), n);
    return 0;
}

bool BBMgr_MixedStyleMPF::UnplacedBlockRefused(u32 b)
{
    // A partition's image range beyond its data is its padding, left out as in the other
    // partition schemes.
    for (u32 i = 0; i < kPartitions; ++i) {
        if (!IsPartitionUsed(i))
            continue;
        const u64 span = m_no_padding[i] ? m_qmp.m_part_length[i]
                                         : u64{m_qmp.m_part_end[i]} - m_qmp.m_part_start[i] + 1;
        if (b >= m_image_start[i] && b - m_image_start[i] < span)
            return false;
    }
    const u64 blockBytes = static_cast<u64>(m_pages_per_blk) * m_page_sz_bytes;
    if (!ImageBytesHoldData(m_flash_api, b * blockBytes, blockBytes, m_scratch_page.get(), m_page_sz_bytes))
        return false;
    const std::string text = AlgFormat("Image block %u holds data but lies in no partition", b);
    ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
    return true;
}

// ---------------------------------------------------------------- blocks and pages

u32 BBMgr_MixedStyleMPF::NumBlocksProgGet()
{
    return std::min(m_dev_blocks, m_img_blocks);
}

u32 BBMgr_MixedStyleMPF::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

bool BBMgr_MixedStyleMPF::Exchanging()
{
    if (m_BBMapBlock == -1)
        return false;
    const int* const op = m_flash_api->CurrentOpGet();
    if (op == nullptr || (*op != kOpProgram && *op != kOpErase))
        return false;
    // Block 0 must be one the host programs: otherwise it never asks for it, and the map block
    // would be asked for as block 0.
    return m_block0_placed;
}

u32 BBMgr_MixedStyleMPF::Exchanged(u32 blk)
{
    if (!Exchanging())
        return blk;
    const u32 map = static_cast<u32>(m_BBMapBlock);
    return blk == 0 ? map : blk == map ? 0 : blk;
}

int BBMgr_MixedStyleMPF::BlockNumTranslate(u32 blk, u32* dev)
{
    const u32 a = Exchanged(blk);
    const u32 i = FindPartition(a);
    if (i == kNoPartition) {
        // Deselected at Initialize, so asked for only by the walks that do not ask the host's
        // selection (read): no device block holds it, and the algorithm passes it over.
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = QMPPartitionInfo::kNoBlock;
        return 0;
    }
    const u32 e = DeviceBlock(i, a);
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = e;
    switch (m_style[i]) {
    case STYLE_NONE:
    case STYLE_MAP_NONE:
        return 0;
    case STYLE_SKIP:
        return BlockNumTranslate_Skip(e, dev, m_qmp.m_part_start[i]);
    case STYLE_MAP_SKIP:
        return Skip_Rev(e, dev, m_qmp.m_part_end[i]);
    default:
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
}

namespace {

// Socket list's block e placed top-down from top: each round counts the listed blocks in
// [v, high] and moves v down by that many.
int64_t ReversePlace(const BadBlockMgr::BadBlkTable* list, u32 listed, u32 e, u32 top)
{
    int64_t v = e;
    int64_t high = top;
    for (;;) {
        u32 k = 0;
        for (u32 j = 0; j < listed; ++j) {
            const int64_t b = list[j].blk_num;
            if (b >= v && b <= high)
                ++k;
        }
        if (k == 0)
            return v;
        high = v - 1;
        v -= k;
    }
}

}  // namespace

int BBMgr_MixedStyleMPF::Skip_Rev(u32 blk, u32* dev, u32 top)
{
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    bool past = false;
    for (int s = 0; s < kNumSockets; ++s) {
        const int64_t v = ReversePlace(m_bad_blk_table[s], m_bad_blk_table[s] != nullptr ? ListedCount(s) : 0, blk, top);
        const bool outside = v < 0 || v >= static_cast<int64_t>(m_dev_blocks);
        dev[s] = outside ? 0xFFFFFFFFu : static_cast<u32>(v);
        past = past || (outside && (active & (1u << s)) != 0);
    }
    if (past) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    return 0;
}

int BBMgr_MixedStyleMPF::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const u32 block = Exchanged(blk);
    if (block != blk) {
        // The exchanged block's page, fetched whole from the host into the scheme's own page.
        const u64 offset = (static_cast<u64>(block) * m_pages_per_blk + page) * m_page_sz_bytes;
        if (page >= m_pages_per_blk || offset > 0xFFFFFFFFull) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
        mode = DATA_MODE_GANG;
        u8* const scratch = m_scratch_page.get();
        if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(offset), scratch, m_page_sz_bytes))
            return 1;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = scratch;
    } else {
        const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
        if (r != 0)
            return r;
    }
    const u32 i = FindPartition(block);
    if (i == kNoPartition) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 d = DeviceBlock(i, block);
    const u32 style = m_style[i];
    if (style == STYLE_NONE || style == STYLE_MAP_NONE) {
        for (int s = 0; s < kNumSockets; ++s) {
            const BadBlkTable* list = m_bad_blk_table[s];
            const u32 listed = list != nullptr ? ListedCount(s) : 0;
            for (u32 j = 0; j < listed; ++j) {
                if (list[j].blk_num == d) {
                    mode = DATA_MODE_PER_DUT;
                    buf[s] = nullptr;
                    break;
                }
            }
        }
    }
    if ((style == STYLE_MAP_SKIP || style == STYLE_MAP_NONE) && ChunkFirstBlock(page, 0) < m_dev_blocks) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            if (buf[s] == nullptr || m_table_page[s] == nullptr)
                continue;
            std::memcpy(m_table_page[s], buf[s], m_page_sz_bytes);
            BuildMapPage(s, d, page);
            buf[s] = m_table_page[s];
        }
    }
    return 0;
}

void BBMgr_MixedStyleMPF::BuildMapPage(int s, u32 d, u32 page)
{
    u8* const p = m_table_page[s];
    if (m_dev_word_size == 2)
        BBMgr_SwapEndian(p, m_fullpage_sz_bytes, nullptr, 16);
    LinuxBbtPage::PlaceSignature(p + kSignatureAt,
                                 d == m_dev_blocks - 1 ? LinuxBbtPage::Table::Main : LinuxBbtPage::Table::Mirror);
    const BadBlkTable* list = m_bad_blk_table[s];
    const u32 listed = list != nullptr ? ListedCount(s) : 0;
    for (u32 c = 0; c < Chunks(); ++c) {
        u8* const chunk = p + c * kChunkBytes;
        std::memset(chunk, 0xFF, BbMapReedSolomonEcc::kDataBytes);
        if (c == 1)
            chunk[512] = 0x01;
        const u64 q = ChunkFirstBlock(page, c);
        if (q < m_dev_blocks)
            LinuxBbtPage::ClearBadBlocksFrom(chunk, kChunkBlocks / 4, static_cast<u32>(q), list, listed);
        BbMapReedSolomonEcc::Encode(chunk, chunk + kParityAt);
    }
    if (m_dev_word_size == 2)
        BBMgr_SwapEndian(p, m_fullpage_sz_bytes, nullptr, 16);
}

int BBMgr_MixedStyleMPF::PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info)
{
    DATA_MODE_E mode = DATA_MODE_GANG;
    u8* pages[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, pages, info);
    buf = pages[0];
    return r;
}

// ---------------------------------------------------------------- power-up

int BBMgr_MixedStyleMPF::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        u32 counts[kPartitions] = {};
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 listed = list != nullptr ? ListedCount(s) : 0;
        for (u32 k = 0; k < listed; ++k) {
            const u32 b = list[k].blk_num;
            for (u32 j = 0; j < kPartitions; ++j) {
                if (IsPartitionUsed(j) && m_qmp.m_part_start[j] <= b && b <= m_qmp.m_part_end[j]) {
                    ++counts[j];
                    break;
                }
            }
        }
        for (u32 j = 0; j < kPartitions; ++j) {
            if (!IsPartitionUsed(j))
                continue;
            const u32 start = m_qmp.m_part_start[j];
            const u32 end = m_qmp.m_part_end[j];
            const u32 length = m_qmp.m_part_length[j];
            auto fail = [&](AlgorithmTypes::DEV_OP_E op, u32 allowed) {
                m_flash_api->EvtLogWrite(
                    AlgFormat("There are too many bad blocks(%d) in partition#%d on DUT%d, only #%d BB allowed\n",
                              static_cast<int>(counts[j]), static_cast<int>(j), s, static_cast<int>(allowed))
                        .c_str());
                return !m_flash_api->DUTFailReport(op, static_cast<u8>(1u << s), 0, 1);
            };
            if (counts[j] > m_maxBB[j]) {
                if (fail(AlgorithmTypes::BADBLOCK, m_maxBB[j]))
                    return 1;
                continue;
            }
            // A budget above the partition's spare blocks would place data on blocks past the
            // partition, which other data take.
            if (end == kUnused || (m_style[j] != STYLE_SKIP && m_style[j] != STYLE_MAP_SKIP))
                continue;
            const u32 spare = end - start + 1 - length;
            const bool outside =
                m_style[j] == STYLE_SKIP
                    ? SkipTranslateSocket(s, start + length - 1, start) > end
                    : ReversePlace(list, listed, end - length + 1, end) < static_cast<int64_t>(start);
            if (outside && fail(AlgorithmTypes::READ, spare))
                return 1;
        }
    }
    return 0;
}

int BBMgr_MixedStyleMPF::BBMDisturbBlankCheck()
{
    if (m_disturb < 0) {
        m_disturb = 0;
        for (u32 i = 0; i < kPartitions; ++i)
            if (IsPartitionUsed(i) && (m_style[i] == STYLE_NONE || m_style[i] == STYLE_MAP_NONE))
                m_disturb = 1;
    }
    return m_disturb;
}

int BBMgr_MixedStyleMPF::BB_QueryStyle()
{
    return FirstMapPartition() != kNoPartition ? BBMARK_TABLE : BBMARK_DEFAULT;
}

int BBMgr_MixedStyleMPF::BB_InitialHandleBBMark()
{
    for (int s = 0; s < kNumSockets; ++s) {
        m_table_read[s] = -1;
        m_pages_intact[s] = 0;
    }
    if (m_BadBlockInfo_p != nullptr)
        std::memset(m_BadBlockInfo_p, 0, m_dev_blocks);
    return 1;
}

int BBMgr_MixedStyleMPF::BB_TableGetNumPages()
{
    return static_cast<int>(m_BBTablepages);
}

int BBMgr_MixedStyleMPF::BB_TableQueryPage(int n, int& blk, int& page)
{
    const u32 i = FirstMapPartition();
    if (n < 0 || static_cast<u32>(n) >= m_BBTablepages || i == kNoPartition || m_BBTablepagesPerBlock == 0)
        return 0;
    const u32 q = static_cast<u32>(n) / m_BBTablepagesPerBlock;
    page = static_cast<int>(static_cast<u32>(n) % m_BBTablepagesPerBlock);
    blk = static_cast<int>(m_style[i] == STYLE_MAP_NONE
                               ? m_qmp.m_part_start[i] + q
                               : m_qmp.m_part_end[i] - m_BBTablepages / m_BBTablepagesPerBlock + q + 1);
    dbgprintf("BBMgr_MixedStyleMPF::BB_TableQueryPage check blk#%d, page#%d(0 based)\n", blk, page);
    return 1;
}

int BBMgr_MixedStyleMPF::BB_TableAnalyzeResult(int n, u16** data)
{
    if (n < 0 || static_cast<u32>(n) >= m_BBTablepages || m_BBTablepagesPerBlock == 0)
        return 0;
    const u32 p = static_cast<u32>(n) % m_BBTablepagesPerBlock;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        u8* const page = m_table_page[s];
        if ((active & (1u << s)) == 0 || data[s] == nullptr || page == nullptr || m_BadBlockInfo_p == nullptr)
            continue;
        std::memset(page, 0xFF, m_fullpage_sz_bytes);
        BBTable_Flexmemcpy(page, data[s], 0, 0);
        if (m_dev_word_size == 2)
            BBMgr_SwapEndian(page, m_fullpage_sz_bytes, nullptr, 16);
        bool intact = true;
        for (u32 c = 0; c < Chunks() && ChunkFirstBlock(p, c) < m_dev_blocks; ++c) {
            const u8* const chunk = page + c * kChunkBytes;
            // The writer signs chunk 0 alone.
            if (c == 0 && !LinuxBbtPage::HasSignature(chunk + kSignatureAt, LinuxBbtPage::Table::Main) &&
                !LinuxBbtPage::HasSignature(chunk + kSignatureAt, LinuxBbtPage::Table::Mirror)) {
                dbgprintf("BBMgr_MixedStyleMPF::BB_TableAnalyzeResult signature check error\n");
                intact = false;
                break;
            }
            u8 parity[BbMapReedSolomonEcc::kParityBytes];
            BbMapReedSolomonEcc::Encode(chunk, parity);
            if (std::memcmp(parity, chunk + kParityAt, sizeof parity) != 0) {
                dbgprintf("BBMgr_MixedStyleMPF::BB_TableAnalyzeResult ECC check error\n");
                intact = false;
                break;
            }
            const u64 q = ChunkFirstBlock(p, c);
            const u32 entries = static_cast<u32>(std::min<u64>(kChunkBlocks, m_dev_blocks - q));
            LinuxBbtPage::ForEachBadBlock(
                chunk, kChunkBlocks / 4, entries, LinuxBbtPage::Placement::Linear,
                [&](u32 e) {
                    const u64 b = q + e;
                    m_BadBlockInfo_p[b] = static_cast<u8>(m_BadBlockInfo_p[b] | (1u << s));
                },
                true);
            m_table_read[s] = std::max(m_table_read[s], static_cast<int>(p));
        }
        if (intact)
            m_pages_intact[s] |= u64(1) << p;
    }
    return 1;
}

int BBMgr_MixedStyleMPF::BB_GetBadBlockInfo(u8* badBlockInfo)
{
    if (badBlockInfo == nullptr || m_BadBlockInfo_p == nullptr || m_BBTablepagesPerBlock == 0)
        return 0;
    // Every map page must have been read intact from one of the copies.
    const u64 all = m_BBTablepagesPerBlock >= 64 ? ~u64(0) : (u64(1) << m_BBTablepagesPerBlock) - 1;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s)
        if ((active & (1u << s)) != 0 && (m_pages_intact[s] & all) != all)
            return 0;
    std::memcpy(badBlockInfo, m_BadBlockInfo_p, m_dev_blocks);
    return 1;
}
