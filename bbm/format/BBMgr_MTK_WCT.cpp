/*
 * Places code partitions and an optional FMD4 or FMD5 file system on the device through a block
 * map per socket. Initialize reads the settings, refuses layouts the maps could not hold,
 * translates them into m_parts for MtkLayout and then selects the blocks to program. At power-up
 * the bad blocks are turned into maps, by the FMD4 or the FMD5 way, and BlockNumTranslate merely
 * looks them up. The feature mode steers all of this, so it must be known before the other
 * settings are read.
 */
#include "bbm/format/BBMgr_MTK_WCT.h"

#include <cstdio>
#include <utility>
#include <cstring>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

namespace {

constexpr const char* kPageSizeText =
    "MTK WCT/SE2/CS5 Style needs pages of at least 512 + 16 bytes, with 64 spare bytes on 2048-byte pages";

// The format must hold exactly one integer conversion. A result longer than 63 characters would be
// cut off, still terminated.
std::string Key(const char* format, u32 n)
{
    char key[64];
    std::snprintf(key, sizeof key, format, static_cast<int>(n));
    return key;
}

}  // namespace

BB_SCHEME(BBMgr_MTK_WCT, "MTK WCT/SE2/CS5 Style", 0xB2, "BBMgr_MTK_WCT")

BBMgr_MTK_WCT::BBMgr_MTK_WCT(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Qualcomm(p, bbmark_offset)
{
    std::memset(&m_parts, 0, sizeof m_parts);
    dbgprintf("BBMgr_MTK_WCT: ctor\n");
}

BBMgr_MTK_WCT::~BBMgr_MTK_WCT()
{
    dbgprintf("BBMgr_MTK_WCT: dtor\n");
    m_tables.Release(m_flash_api);
    SocketBlockMaps::Release(m_flash_api, m_dwBlockIndexMap);
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MTK_WCT::ReadImageWord(u64 offset, u32* value)
{
    u8 b[4] = {};
    // The host's read takes a 32-bit offset, so the range is checked before the cast; the highest
    // offset accepted is 0xFFFFFFFB.
    if (offset + 4 > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "ImageBufGet Failed");
        return 1;
    }
    // The tables and headers read are the layout's input, whether or not their blocks are programmed.
    ImageBytesReadAsInput(offset, 4);
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(offset), b, 4))
        return 1;
    // On a device with 2-byte words the bytes of each word are exchanged before the value is put
    // together, low byte first. Image bytes 12 34 56 78 give 0x56781234 there and 0x78563412 on a
    // byte-wide device.
    SwapBuff(b, 4);
    *value = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
             static_cast<u32>(b[3]) << 24;
    return 0;
}

void BBMgr_MTK_WCT::SwapBuff(u8* buf, u32 bytes) const
{
    if (m_dev_word_size != 2)
        return;
    // Swapping twice restores the data, so the same method serves both directions. The last byte
    // of an odd length stays in place.
    for (u32 i = 0; i + 1 < bytes; i += 2)
        std::swap(buf[i], buf[i + 1]);
}

// The version and feature settings come first because they decide which of the others are read. In
// mode 1 the file system is found among the partitions by attribute; in the other modes it has
// settings of its own.
int BBMgr_MTK_WCT::ReadSettings()
{
    // Every setting is optional; an absent one keeps its preset 0.
    FlashProgAPI* const api = m_flash_api;
    api->SFValueGet("FMD Version", &m_dwFMDVersion);
    api->SFValueGet("ECC Version", &m_dwECCVersion);
    api->SFValueGet("Feature set", &m_Feature);
    api->SFValueGet("Map Table Offset", &m_dwMapTableOffset);
    dbgprintf("m_Feature = 0x%4X\n", m_Feature);
    dbgprintf("FMD Version = 0x%4X\n", m_dwFMDVersion);
    // The two checks that follow leave Fmd5() true exactly when the mode is 1. Later code depends
    // on that pairing when it chooses between the maps.
    const u32 mode = Mode();
    // Mode 1 places its file system by FMD5 only; the FMD4 maps of that mode are not defined.
    if (mode == 1 && !Fmd5()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Format 3 does not use FMD4x \n");
        return 1;
    }
    // The FMD5 pages exist in mode 1 only.
    if (mode != 1 && Fmd5()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "FMD5 needs Feature set mode 1");
        return 1;
    }
    if (mode == 1) {
        u32 blocks = 0;
        api->SFValueGet("Ex-Header Block", &blocks);
        api->SFValueGet("Ex-Header Addr", &m_ex_addr);
        // One setting carries two block numbers, the first in its low half: 0x00050004 gives
        // blocks 4 and 5.
        m_ex_header0 = static_cast<u16>(blocks);
        m_ex_header1 = static_cast<u16>(blocks >> 16);
        dbgprintf("m_ex_header0 = 0x%4X\n", m_ex_header0);
        dbgprintf("m_ex_header1 = 0x%4X\n", m_ex_header1);
        dbgprintf("m_ex_addr = 0x%4X\n", m_ex_addr);
    } else {
        api->SFValueGet("FielSystem Start Block", &m_FS_Start_L);
        if (m_FS_Start_L == MtkLayout::kUnusedStart) {
            // Without a file system its start is put at the device's end, so the limit checked for
            // code partitions becomes the device size.
            m_FS_Start_L = m_dev_blocks;
        } else {
            m_bFSExist = true;
            // The word at the map table offset is the number of logical blocks; the position table
            // itself follows 4 bytes later, where FMD4MapBlocks reads it.
            if (ReadImageWord(m_dwMapTableOffset, &m_logical_blk_num) != 0)
                return 1;
            api->SFValueGet("FielSystem Start Physical Block", &m_FS_Start_P);
            api->SFValueGet("FileSystem Physical number of Blocks", &m_dwFSPhysBlocks);
            // Only whole regions count. With regions of 256 blocks, 1000 physical blocks give 3
            // regions and the last 232 are left out.
            m_region_num = static_cast<u16>(m_dwFSPhysBlocks / MtkLayout::kRegionBlocks);
        }
    }
    api->SFValueGet("Max Partitions", &m_max_partitions);
    if (m_max_partitions == 0) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image Error: Number of Partitions set to 0.");
        return 1;
    }
    // The partition arrays hold kMaxPartitions entries, so this limit must be enforced before the
    // loop indexes them.
    if (m_max_partitions > MtkLayout::kMaxPartitions) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image Error: Number of Partitions above 16.");
        return 1;
    }
    if (mode != 1)
        m_num_code_partitions = m_max_partitions;
    bool fsFound = false;
    for (u32 n = 0; n < m_max_partitions; ++n) {
        api->SFValueGet(Key("MTK Partition %d Start", n).c_str(), &m_dwPartitionStartBlock[n]);
        api->SFValueGet(Key("MTK Partition %d Size", n).c_str(), &m_dwPartitionSize[n]);
        api->SFValueGet(Key("MTK Partition %d Attribute", n).c_str(), &m_dwPartitionAttribute[n]);
        api->SFValueGet(Key("MTK Partition %d Max Blks", n).c_str(), &m_dwPartitionMaxblocks[n]);
        // A start equal to the device size still passes here, as does the marker for an unused
        // partition; Initialize applies the tighter rules.
        if (m_dwPartitionStartBlock[n] > m_dev_blocks && m_dwPartitionStartBlock[n] != MtkLayout::kUnusedStart) {
            ALG_RAISE(api, ALG_ERR_SETTING, "Partition Address exceeds device size.");
            return 1;
        }
        // The first partition with attribute bit 2 set ends the code partitions, and later ones
        // cannot move that border. Attributes 1, 1, 4, 4 give two code partitions and two
        // file-system partitions.
        if (mode == 1 && !fsFound && (m_dwPartitionAttribute[n] & 0x04u) != 0) {
            fsFound = true;
            m_num_code_partitions = n;
            m_bFSExist = true;
        }
        dbgprintf("m_dwPartitionMaxblocks[%d] = %4X, MFlash = %X\n", static_cast<int>(n), m_dwPartitionMaxblocks[n],
                  m_dwPartitionAttribute[n] & 1u);
    }
    // Mode 1 without a file-system partition: every partition is a code partition.
    if (mode == 1 && !fsFound)
        m_num_code_partitions = m_max_partitions;
    m_num_fs_partitions = m_max_partitions - m_num_code_partitions;
    // The blocks in front of partition 0 are the header blocks: a start of 4 makes them blocks 0
    // to 3.
    m_dwHeaderBlocks = m_dwPartitionStartBlock[0];
    // This needs the final partition counts, so it follows the loop. Outside mode 1 the start read
    // from the settings stands.
    if (mode == 1 && !m_bFSExist)
        m_FS_Start_L = m_dev_blocks;
    else if (mode == 1)
        m_FS_Start_L = m_dwPartitionStartBlock[m_num_code_partitions];
    dbgprintf("max_partitions = %d, m_num_code_partitions = %d, m_num_fs_partitions = %d\n",
              static_cast<int>(m_max_partitions), static_cast<int>(m_num_code_partitions),
              static_cast<int>(m_num_fs_partitions));
    return 0;
}

int BBMgr_MTK_WCT::Initialize()
{
    // The sector codes, the spare fields and the boot map need a whole sector and its spare bytes.
    const bool large = m_mainarea_sz_bytes == MtkLayout::kLargePageWords;
    if (m_mainarea_sz_bytes < MtkLayout::kSectorBytes || m_spare_sz_bytes < (large ? 64u : 16u)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kPageSizeText);
        return 1;
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    dbgprintf("BBMgr_MTK_WCT: Initialize\n");
    if (ReadSettings() != 0)
        return 1;
    const u32 C = m_num_code_partitions;
    const u32 H = m_dwHeaderBlocks;
    // The layouts the maps and pages can hold: header blocks, partitions and file system inside
    // the device, the code partitions in front of the file system.
    const char* refusal = nullptr;
    // The first rule broken sets the text and the remaining checks are skipped, so a single error
    // is raised below for the whole group.
    if (H >= m_dev_blocks)
        refusal = "Partition Address exceeds device size.";
    // The end is computed in 64 bits so that a large size cannot wrap and slip through. A
    // partition may end exactly at the file system: start 480 and size 20 pass when it begins at
    // 500.
    for (u32 i = 0; i < C && refusal == nullptr; ++i)
        if (m_dwPartitionStartBlock[i] != MtkLayout::kUnusedStart &&
            (m_dwPartitionStartBlock[i] < H ||
             static_cast<u64>(m_dwPartitionStartBlock[i]) + m_dwPartitionSize[i] > m_FS_Start_L))
            refusal = "Code partitions must lie between the header blocks and the file system.";
    // Mode 1: the extended header's two blocks inside the device, its 128 bytes inside the main
    // data of one block.
    if (refusal == nullptr && Mode() == 1 &&
        (m_ex_header0 >= m_dev_blocks || m_ex_header1 >= m_dev_blocks ||
         static_cast<u64>(m_ex_addr) + kExHeaderBytes > static_cast<u64>(m_mainarea_sz_bytes) * m_pages_per_blk))
        refusal = "Ex-Header Block or Ex-Header Addr exceeds the device.";
    // In the image the logical blocks and one pattern block per region must leave at least one
    // block behind them: a start of 500 with 400 logical blocks and 2 regions needs more than 902
    // device blocks. On the device the regions may end exactly at the last block, as with a start
    // of 512 and 2 regions of 256 on 1024 blocks.
    if (refusal == nullptr && m_bFSExist && !Fmd5() &&
        (static_cast<u64>(m_FS_Start_L) + m_logical_blk_num + m_region_num >= m_dev_blocks ||
         static_cast<u64>(m_FS_Start_P) + static_cast<u64>(MtkLayout::kRegionBlocks) * m_region_num > m_dev_blocks))
        refusal = "File system area exceeds device size.";
    if (refusal != nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, refusal);
        return 1;
    }

    // The layout kit's view of the code area and the FMD4 file system.
    MtkLayout::Partitions& p = m_parts;
    std::memset(&p, 0, sizeof p);
    p.form = MtkLayout::Form::Wct;
    for (u32 i = 0; i < MtkLayout::kMaxPartitions; ++i) {
        p.start[i] = m_dwPartitionStartBlock[i];
        p.size[i] = m_dwPartitionSize[i];
        p.maxBlocks[i] = m_dwPartitionMaxblocks[i];
        p.codeFlag[i] = i < C ? 1 : 0;
        p.mFlag[i] = m_dwPartitionAttribute[i] & 1u;
    }
    p.codepartNum = C;
    p.headerBlocks = H;
    p.noCode = Mode() == 0;
    p.reservedSpans = Mode() == 2;
    p.fsStart = m_FS_Start_L;
    // The layout kit is told of an FMD4 file system only. With FMD5 it sees none, with no regions
    // and a device start at the end of the device, while m_bFSExist stays true for the FMD5 steps
    // of this class.
    p.fsExist = m_bFSExist && !Fmd5();
    p.fsDevStart = p.fsExist ? m_FS_Start_P : m_dev_blocks;
    p.regionNum = p.fsExist ? m_region_num : 0;
    p.logicalBlkNum = p.fsExist ? m_logical_blk_num : 0;
    if (p.reservedSpans && MtkLayout::CheckReservedSpans(*this, p) != 0)
        return 1;

    // The tables are allocated from p, so its fields must be final by now.
    if (m_tables.Allocate(*this, p, kNoMemoryText) != 0)
        return 1;
    if (Fmd5()) {
        if (SocketBlockMaps::Allocate(m_flash_api, m_dwBlockIndexMap, m_dev_blocks) != 0)
            return 1;
        // Filling with 0xFF bytes sets every 32-bit entry to 0xFFFFFFFF, so no block counts as
        // placed until it is mapped.
        for (u32* map : m_dwBlockIndexMap)
            std::memset(map, 0xFF, static_cast<size_t>(m_dev_blocks) * sizeof(u32));
        // A failed allocation is turned into an error for the host, so that no exception leaves
        // this method.
        try {
            m_bad.assign(m_dev_blocks, 0);
        } catch (const std::bad_alloc&) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }
        if (ReadBlockTable() != 0)
            return 1;
    }
    // FMD4: the pattern page template, the page that ends at the position table.
    if (p.fsExist && m_pattern_data.empty()) {
        dbgprintf("Make m_pattern_data : %4X\n", m_dwMapTableOffset);
        // The template is the page right in front of the map table. The test keeps the subtraction
        // below from wrapping: offset 0x21000 with pages of 0x840 bytes reads from 0x207C0.
        if (m_dwMapTableOffset < m_page_sz_bytes) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "ImageBufGet Failed");
            return 1;
        }
        try {
            m_pattern_data.assign(m_page_sz_bytes, 0xFF);
        } catch (const std::bad_alloc&) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }
        if (!IMAGE_BUF_COPY_ALL(m_flash_api, m_dwMapTableOffset - m_page_sz_bytes, m_pattern_data.data(),
                                m_page_sz_bytes))
            return 1;
    }
    // The selection reads both m_parts and the partition settings, so it has to wait until they
    // have been checked and filled in.
    SelectBlocks();
    if (Fmd5() && m_bFSExist) {
        dbgprintf("Make MakeFSData\n");
        if (MakeFSData() != 0)
            return 1;
    }
    if (Mode() == 1) {
        try {
            for (std::vector<u8>& h : m_pExHeader)
                h.assign(kExHeaderBytes, 0);
            // Room for the maximum of bad blocks is reserved here, where running out of memory can
            // still be reported as a setting error. Up to that many records can then be added
            // without a new allocation.
            if (Fmd5())
                for (std::vector<ReMapRecord>& r : m_pReMapRecord)
                    r.reserve(m_blk_bad_max);
        } catch (const std::bad_alloc&) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }
        // Attribute bit 4 is accepted on the last code partition only. Writing the bound as k + 1
        // < C keeps it correct for C = 0, where C - 1 would wrap.
        for (u32 k = 0; k + 1 < C; ++k)
            if ((m_dwPartitionAttribute[k] & 0x10u) != 0) {
                ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "U-Image is not the last code image");
                return 1;
            }
    }
    dbgprintf("end of BBMgr_MTK_WCT: Initialize\n");
    return 0;
}

// The steps are ordered, since a later one overrides the flags of an earlier one: header blocks
// off, then the file system's tail, then the code partitions. Blocks inside a partition behind its
// first keep the host's selection.
void BBMgr_MTK_WCT::SelectBlocks()
{
    FlashProgAPI* const api = m_flash_api;
    const u32 D = m_dev_blocks;
    for (u32 b = 0; b < m_dwHeaderBlocks && b < D; ++b) {
        dbgprintf("header_blk = %d does not programmed\n", static_cast<int>(b));
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
    }
    api->BlockFlagsCommit();
    if (m_parts.fsExist) {
        // The pattern blocks run from first up to, but not including, the block of the position
        // table. They are selected even if the host had left them out, as their pages record the
        // regions' state.
        const u32 first = m_parts.PatternImageBlock(0), behind = m_parts.PositionTableBlock();
        for (u32 b = first; b < behind; ++b) {
            dbgprintf("pattern block %d programmed\n", static_cast<int>(b));
            api->SetBlockFlag(kBlockFlagProgram, b, 1);
        }
        api->BlockFlagsCommit();
        // The position table's block and everything behind it are deselected; the table is input
        // for the maps and is read whether or not its block is programmed.
        for (u32 b = behind; b < D; ++b)
            api->SetBlockFlag(kBlockFlagProgram, b, 0);
        api->BlockFlagsCommit();
        // The pattern blocks are the last the host programs.
        LayoutImageBlocksSet(m_region_num != 0 ? first : behind, behind);
    }
    const u32 C = m_num_code_partitions;
    for (u32 k = 0; k < C; ++k) {
        const u32 start = m_dwPartitionStartBlock[k];
        // An unused partition, or one that starts at the device's end, has no blocks to select and
        // no gap behind it.
        if (start >= D)
            continue;
        dbgprintf("m_dwPartitionStartBlock %d programmed\n", static_cast<int>(k));
        api->SetBlockFlag(kBlockFlagProgram, start, 1);
        const u64 end = static_cast<u64>(start) + m_dwPartitionSize[k];
        // The gap reaches to the next partition in use, or to the file system.
        u32 next = m_FS_Start_L;
        // The search goes by partition number and passes over unused entries. A partition from
        // block 10 with 20 blocks, followed by one at 40, has blocks 30 to 39 deselected.
        for (u32 j = k + 1; j < C; ++j)
            if (m_dwPartitionStartBlock[j] < D) {
                next = m_dwPartitionStartBlock[j];
                break;
            }
        dbgprintf("part_end = %d ~ next_st = %d does not programmed\n", static_cast<int>(end), static_cast<int>(next));
        for (u64 b = end; b < next && b < D; ++b)
            api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(b), 0);
        api->BlockFlagsCommit();
    }
}

// ---------------------------------------------------------------- blocks

int BBMgr_MTK_WCT::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    // A socket without a map gets kNoBlock instead of a null access.
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = m_tables.maps[s] != nullptr ? m_tables.maps[s][blk] : MtkLayout::kNoBlock;
    // An unplaced block is no error: the call still returns 0 and the caller must recognise
    // kNoBlock. The trace looks at socket 0 alone.
    if (dev[0] == MtkLayout::kNoBlock)
        dbgprintf("unused %d blk has called\n", static_cast<int>(blk));
    return 0;
}

u32 BBMgr_MTK_WCT::NumBlocksProgGet()
{
    return m_dev_blocks - m_blk_bad_max;
}

// ---------------------------------------------------------------- power-up

int BBMgr_MTK_WCT::BadBlocksReadNotify()
{
    dbgprintf("BBMgr_MTK_WCT: BadBlocksReadNotify\n");
    int result = BBMgr_Qualcomm::BadBlocksReadNotify();
    if (result != 0)
        return result;
    // Bit s marks a socket that failed the file-system budget. The map step needs it so as not to
    // reject the same socket again.
    u8 rejected = 0;
    if (m_parts.fsExist && MtkLayout::RejectOverBudget(*this, m_parts, rejected) != 0)
        return 1;
    result = Fmd5() ? FMD5MapBlocks(rejected) : FMD4MapBlocks(rejected);
    if (result != 0)
        return result;
    // The extended header is built only after mapping has succeeded for at least one socket, as a
    // nonzero result has already returned.
    if (Mode() == 1)
        return MakeExHeaderPage();
    return 0;
}

int BBMgr_MTK_WCT::FMD4MapBlocks(u8 rejected)
{
    dbgprintf("BBMgr_MTK_WCT: FMD4MapBlocks\n");
    const MtkLayout::Partitions& p = m_parts;
    if (p.fsExist) {
        // The extra 4 bytes step over the count word in front of the table. The code area needs no
        // positions, so without a file system the read is left out and the sockets are still
        // mapped.
        if (MtkLayout::ReadPositionTableAt(*this, static_cast<u64>(m_dwMapTableOffset) + 4, p.logicalBlkNum,
                                           m_tables.positions) != 0)
            return 1;
        // The table arrives as raw image bytes, 4 per entry, and on 2-byte-word devices needs the
        // same exchange as the count word.
        SwapBuff(m_tables.positions, 4 * p.logicalBlkNum);
    }
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        MtkLayout::MapFailure failure;
        // The used list is working storage shared by the sockets, so they have to be mapped one
        // after the other.
        MtkLayout::MapSocket(*this, s, p, m_tables.positions, m_tables.maps[s], m_tables.badInRegion[s], m_tables.used,
                             failure);
        // A socket rejected earlier is mapped too, but its failure is not reported again. The loop
        // goes on after a result of 1, so the remaining sockets still get their maps.
        if (failure.failed && ((rejected >> s) & 1u) == 0 && RejectSocket(s, failure.text) != 0)
            result = 1;
    }
    return result;
}
