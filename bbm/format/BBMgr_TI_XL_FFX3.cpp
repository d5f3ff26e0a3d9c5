#include "bbm/format/BBMgr_TI_XL_FFX3.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/replace/ReservedArea.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_TI_XL_FFX3, "TI X-Loader and FFX3.0", 0x8D, "BBMgr_TI_XL_FFX3")

namespace {

// Map entry of a replaced partition block: its partition-relative number, odd parity in bit 31.
u32 PartitionEntry(u32 rel)
{
    DatalightBmpPage::InsertParityBit(nullptr, rel, 1, 31);  // bit 31 lies in the field
    return rel;
}

}  // namespace

BBMgr_TI_XL_FFX3::BBMgr_TI_XL_FFX3(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset) {}

int BBMgr_TI_XL_FFX3::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_xl_start1 = 0;
    m_xl_start2 = 53;
    m_xl_fs_start = 165;
    m_xl_size1 = 52;
    m_xl_size2 = 56;
    m_flash_api->SFValueGet("TI Parition: 1st Image Start Block", &m_xl_start1);
    m_flash_api->SFValueGet("TI Partition: 2nd Image Start Block", &m_xl_start2);
    m_flash_api->SFValueGet("TI Partition: FS Image Start Block", &m_xl_fs_start);
    m_flash_api->SFValueGet("TI Partition: 1st Image Code Size (blocks)", &m_xl_size1);
    m_flash_api->SFValueGet("TI Partition: 2nd Image Code Size (blocks)", &m_xl_size2);
    m_flash_api->EvtLogWrite(AlgFormat("1st ptn, start at blk #%d, total #%d blks\n", static_cast<int>(m_xl_start1),
                                       static_cast<int>(m_xl_size1))
                                 .c_str());
    m_flash_api->EvtLogWrite(AlgFormat("2nd ptn, start at blk #%d, total #%d blks\n", static_cast<int>(m_xl_start2),
                                       static_cast<int>(m_xl_size2))
                                 .c_str());
    m_flash_api->EvtLogWrite(AlgFormat("FFX ptn, start at blk #%d\n", static_cast<int>(m_xl_fs_start)).c_str());

    if (!(m_xl_start1 < m_xl_start2 && m_xl_start2 < m_xl_fs_start)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Image 1 followed by 2 then File System");
        return 1;
    }
    // An image longer than its area would overlap the next one.
    if (m_xl_size1 > m_xl_start2 - m_xl_start1 || m_xl_size2 > m_xl_fs_start - m_xl_start2) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Image code size exceeds the blocks up to the next start block");
        return 1;
    }
    // The partition needs blocks of its own below the reserved area.
    if (m_blk_bad_max >= m_dev_blocks || m_xl_fs_start >= m_dev_blocks - m_blk_bad_max) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "File System start block is in RBA area.");
        return 1;
    }
    m_xl_pad1 = m_xl_start2 - m_xl_start1 - m_xl_size1;
    m_xl_pad2 = m_xl_fs_start - m_xl_start2 - m_xl_size2;

    for (int s = 0; s < kNumSockets; ++s) {
        if (m_xl_map[s] == nullptr) {
            m_xl_map[s] = static_cast<u32*>(HostMemGet(m_dev_blocks * 4, ALG_HERE));
            if (m_xl_map[s] == nullptr)
                return 1;
        }
        std::memset(m_xl_map[s], 0, static_cast<size_t>(m_dev_blocks) * 4);
    }

    // The padding is not programmed.
    for (u32 b = m_xl_start1 + m_xl_size1; b < m_xl_start2; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);
    for (u32 b = m_xl_start2 + m_xl_size2; b < m_xl_fs_start; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);

    for (u32& cnt : m_bad_blk_cnt)
        cnt = 0;
    if (m_bmp.Initialize(*this) != 0)
        return 1;
    // The copies' image blocks lie behind the partition's start, not among the boot images.
    if (m_bmp.m_bmp_img_blk < m_xl_fs_start) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Image blks end before the File System start block.");
        return 1;
    }
    return 0;
}

int BBMgr_TI_XL_FFX3::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk < m_xl_fs_start) {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = m_xl_map[s][blk];
        return 0;
    }
    return m_bmp.Translate(*this, blk, dev);
}

u32 BBMgr_TI_XL_FFX3::NumBlocksProgGet()
{
    return m_bmp.ProgBlocks();
}

u32 BBMgr_TI_XL_FFX3::NumBlocksReadGet()
{
    return m_bmp.ReadBlocks();
}

u32 BBMgr_TI_XL_FFX3::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_bmp.ProgWords(*this, blk);
}

u32 BBMgr_TI_XL_FFX3::NumWordsReadPerPageGet(u32, u32)
{
    return m_bmp.ReadWords(*this);
}

int BBMgr_TI_XL_FFX3::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_bmp.PageData(*this, blk, page, mode, buf, info);
}

int BBMgr_TI_XL_FFX3::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        m_boot_failed[s] = false;
        // Each area's bad blocks against its padding; a bad start block counts to its area.
        u32 n0 = 0, n1 = 0, n2 = 0;
        const u32 n = ListedCount(s);
        for (u32 i = 0; i < n; ++i) {
            const u32 b = m_bad_blk_table[s][i].blk_num;
            n0 += b < m_xl_start1 ? 1 : 0;
            n1 += b >= m_xl_start1 && b < m_xl_start2 ? 1 : 0;
            n2 += b >= m_xl_start2 && b < m_xl_fs_start ? 1 : 0;
        }
        const int dut = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
        std::string text;
        // The blocks before image 1 have no padding: one bad block pushes them into image 1.
        if (n0 > 0)
            text = AlgFormat("There are too many bad blocks before Image 1 on the device need:%d blocks of padding on DUT%d \n",
                             static_cast<int>(n0), dut);
        else if (n1 > m_xl_pad1)
            text = AlgFormat("There are too many bad blocks in Image 1 on the device need:%d blocks of padding on DUT%d \n",
                             static_cast<int>(n1), dut);
        else if (n2 > m_xl_pad2)
            text = AlgFormat("There are too many bad blocks in Image 2 on the device need:%d blocks of padding on DUT%d \n",
                             static_cast<int>(n2), dut);
        if (!text.empty()) {
            m_boot_failed[s] = true;
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
        }
    }
    if (result != 0)
        return 1;
    MapBlocks();
    return BMPBufferGenerate();
}

void BBMgr_TI_XL_FFX3::MapBlocks()
{
    for (int s = 0; s < kNumSockets; ++s) {
        u32* table = m_xl_map[s];
        const auto place = [&](u32 from, u32 count) {
            u32 d = from;
            for (u32 e = from; e < from + count; ++e, ++d) {
                while (d < m_dev_blocks && ReservedArea::IsListed(*this, s, d))
                    ++d;
                table[e] = d;
            }
        };
        place(0, m_xl_start1);
        place(m_xl_start1, m_xl_size1);
        for (u32 e = m_xl_start1 + m_xl_size1; e < m_xl_start2; ++e)
            table[e] = 0;
        place(m_xl_start2, m_xl_size2);
        for (u32 e = m_xl_start2 + m_xl_size2; e < m_xl_fs_start; ++e)
            table[e] = 0;
    }
}

int BBMgr_TI_XL_FFX3::BMPBufferGenerate()
{
    const u32 entries = DatalightBmpLayout::MapEntries(*this);
    DatalightScratch scratch{m_flash_api, m_flash_api->MemAlloc(entries * 4)};
    if (scratch.p == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Malloc is not successful.");
        return 1;
    }
    u32* map = static_cast<u32*>(scratch.p);

    // The header describes the partition: F blocks, r = 3F / 128 of them reserved.
    const u32 F = m_dev_blocks - m_xl_fs_start;
    const u32 r = 3 * F / 128;
    DatalightBmpPage::Header h;
    h.clientBlocks = F - r;
    h.blockSizeCode = (m_page_size * m_pages_per_blk) & 0xFFFF;
    h.reservedBlocks = r;

    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        std::string text = m_bmp.SocketStart(*this, s);
        if (m_boot_failed[s])
            continue;
        if (text.empty())
            text = m_bmp.StackedMap(*this, s, map, m_xl_fs_start, PartitionEntry);
        if (!text.empty()) {
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        if (!m_bmp.PagesWrite(*this, s, h, map))
            return 1;
    }
    return result;
}

void BBMgr_TI_XL_FFX3::NewImageDataNotify() {}

BBMgr_TI_XL_FFX3::~BBMgr_TI_XL_FFX3()
{
    dbgprintf("BBMgr_TI_XL_FFX3: dtor\n");
    for (u32*& table : m_xl_map) {
        if (table != nullptr)
            m_flash_api->MemFree(table);
        table = nullptr;
    }
    m_bmp.Free();
}
