/*
 * Programs the FDM 4.5 variant of the MtkLayout partition layout, with its own block map per
 * socket. Initialize turns the version and feature settings into two choices: which spare format
 * SocketPageDone writes, and whether partition 2 starts with a partition list or a FOTA super
 * block. The power-up notification must have run before translation or page requests, since both
 * read the maps in m_tables. PageDataGet picks the kind of a page from its block and page number
 * and rewrites it per socket.
 */
#include "bbm/format/BBMgr_MTK_FDM45.h"

#include <cstring>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MTK_FDM45, "MTK NAND FDM 4.5", 0x9D, "BBMgr_MTK_FDM45")

namespace {

constexpr const char* kPageSizeText =
    "MTK NAND FDM 4.5 needs pages of at least 512 + 16 bytes, with 64 spare bytes on 2048-word pages";
constexpr u32 kVersion2 = 2;
constexpr u32 kFeatureList = 1;  // "Feature set" bit 0: the partition list instead of the FOTA block

}  // namespace

BBMgr_MTK_FDM45::BBMgr_MTK_FDM45(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Qualcomm(p, bbmark_offset)
{
    // The settings are filled in later by Initialize; until then the partition view is all zero,
    // which is why it must remain a struct that can be cleared byte by byte.
    std::memset(&m_parts, 0, sizeof m_parts);
    dbgprintf("BBMgr_MTK_FDM45: ctor\n");
}

BBMgr_MTK_FDM45::~BBMgr_MTK_FDM45()
{
    dbgprintf("BBMgr_MTK_FDM45: dtor\n");
    m_tables.Release(m_flash_api);
}

int BBMgr_MTK_FDM45::Initialize()
{
    // The sector codes, the spare fields and the boot map need a whole sector and its spare bytes.
    const bool large = m_page_size == MtkLayout::kLargePageWords;
    if (m_mainarea_sz_bytes < MtkLayout::kSectorBytes || m_spare_sz_bytes < (large ? 64u : 16u)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kPageSizeText);
        return 1;
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The form argument matters: it makes the reader take the fifth setting of a partition, its
    // block limit, which the span check below depends on.
    if (MtkLayout::ReadPartitions(*this, m_parts, MtkLayout::Form::Fdm45) != 0)
        return 1;
    // Both settings are mandatory here. A missing "Version" ends the call before "Feature set" is
    // looked up.
    if (!SFValueGetPrivate("Version", &m_dwVersion, ALG_HERE) || !SFValueGetPrivate("Feature set", &m_Feature, ALG_HERE))
        return 1;
    // The flag must be set after ReadPartitions has filled m_parts and before the tables are
    // allocated from it. A feature value of 0 or 2 turns reserved spans on, 1 or 3 turns them off.
    m_parts.reservedSpans = (m_Feature & kFeatureList) == 0;
    if (m_parts.reservedSpans && MtkLayout::CheckReservedSpans(*this, m_parts) != 0)
        return 1;
    if (m_tables.Allocate(*this, m_parts, kNoMemoryText) != 0)
        return 1;
    MtkLayout::SelectBlocks(*this, m_parts);
    return 0;
}

int BBMgr_MTK_FDM45::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    m_tables.Translate(blk, m_dev_blocks, dev);
    return 0;
}

u32 BBMgr_MTK_FDM45::NumBlocksProgGet()
{
    return m_dev_blocks - m_blk_bad_max;
}

int BBMgr_MTK_FDM45::BadBlocksReadNotify()
{
    // The base result is passed on unchanged, and the maps are built only when it is 0.
    const int result = BBMgr_Qualcomm::BadBlocksReadNotify();
    return result != 0 ? result : m_tables.PowerUp(*this, m_parts);
}

void BBMgr_MTK_FDM45::SocketPageDone(int s, bool isPattern, u32 value, u8** buf)
{
    u8* const page = m_tables.pages[s];
    // Version 2 has no use for the pattern value, so it is passed to the other format only. Any
    // version other than 2 takes the sector-code path.
    if (m_dwVersion == kVersion2)
        MtkLayout::SetSpareAreaValuesVer2(*this, page, page + m_mainarea_sz_bytes, isPattern);
    else
        MtkLayout::SetSpareAreaValues(*this, page, page + m_mainarea_sz_bytes, isPattern, value);
    buf[s] = page;
}

int BBMgr_MTK_FDM45::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0)
        return r;
    const MtkLayout::Partitions& p = m_parts;
    // Saved before the first socket is finished, because buf[0] is then redirected to socket 0's
    // buffer and no longer points at the image page.
    const u8* const image = buf[0];
    // Writes one page kind on every socket; spare: false for a page whose spare area stays.
    auto perSocket = [&](void (*write)(u8*, const MtkLayout::Partitions&, const u32*), bool spare) {
        // The writer is a plain function pointer, so a lambda handed in here cannot capture
        // anything; whatever it needs has to come from the partitions or the socket's map.
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            u8* const out = m_tables.Page(s, image, m_page_sz_bytes);
            write(out, p, m_tables.maps[s]);
            if (spare)
                SocketPageDone(s, false, 0, buf);
            else
                buf[s] = out;
        }
    };
    const bool partList = (m_Feature & kFeatureList) != 0;
    // codepartNum is tested first because start[1] describes a code partition only when there are
    // at least two. The comparison with fsStart keeps the block in the code area.
    const bool superBlock = p.codepartNum > 1 && blk == p.start[1] && blk < p.fsStart;
    u32 first = 0, count = 0, region = 0;
    if (blk == 0 && page == 0) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            MtkLayout::WriteBootMap(m_tables.Page(s, image, m_page_sz_bytes), m_tables.maps[s], p.size[0]);
            SocketPageDone(s, false, 0, buf);
        }
    } else if (superBlock && partList && page == m_pages_per_blk - 1) {
        // The super block lies in front of the file system too, so its cases have to come before
        // the general code-area branch, which would otherwise claim these pages. Its remaining
        // pages fall through: with bit 0 clear, page 3 is still checked as a possible map page.
        perSocket(MtkLayout::WritePartitionTable, true);
    } else if (superBlock && !partList && page == 0) {
        // The header takes nothing from the partitions or the map, so the sockets get the same
        // content, and the spare bytes stay as the image has them. Pages 1 and 2 do get new spare
        // codes.
        perSocket([](u8* out, const MtkLayout::Partitions&, const u32*) { MtkLayout::WriteFotaHeader(out); }, false);
    } else if (superBlock && !partList && page == 1) {
        perSocket(MtkLayout::WriteFotaRanges, true);
    } else if (superBlock && !partList && page == 2) {
        perSocket(MtkLayout::WriteFotaList, true);
    } else if (blk < p.fsStart) {
        if (MtkLayout::MapPageOf(p, blk, page, m_page_size / 4, m_dev_blocks, &first, &count)) {
            mode = DATA_MODE_PER_DUT;
            for (int s = 0; s < kNumSockets; ++s) {
                MtkLayout::WriteMapEntries(m_tables.Page(s, image, m_page_sz_bytes), m_tables.maps[s], first, count);
                SocketPageDone(s, false, 0, buf);
            }
        }
    } else if (MtkLayout::PatternPageOf(p, blk, page, &region)) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            // The counter was set at power-up for this socket and region; the value derived from
            // it is written into the main data and handed to the spare code as well.
            const u32 value = MtkLayout::PatternValue(m_tables.badInRegion[s][region]);
            MtkLayout::WritePatternValue(m_tables.Page(s, image, m_page_sz_bytes), value);
            SocketPageDone(s, true, value, buf);
        }
    }
    // A socket on which the block is not placed does not get the page: it has no block for it.
    m_tables.DropUnplaced(blk, m_dev_blocks, mode, buf);
    return 0;
}
