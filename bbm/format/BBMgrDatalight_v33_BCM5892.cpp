#include "bbm/format/BBMgrDatalight_v33_BCM5892.h"

#include <cstring>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/LineColumnParity.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v33_BCM5892, "FlashFX Pro 3.3 with BCM5892", 0xD0, "BBMgr_Datalight_v33_BCM5892")

namespace {

constexpr u32 kSector = 512;
constexpr u8 kTag[4] = {0x42, 0x64, 0xD9, 0x12};

const codes::ParityLayout& SwEccLayout()
{
    using codes::Column;
    using codes::Line;
    static const codes::ParityLayout layout{
        Column(0, 1), Column(1, 1), Column(2, 1), Line(0, 1), Line(1, 1), Line(2, 1), Line(3, 1), Line(4, 1),
        Line(5, 1),   Line(6, 1),   Line(7, 1),   Line(8, 1), Column(0, 0), Column(1, 0), Column(2, 0), Line(0, 0),
        Line(1, 0),   Line(2, 0),   Line(3, 0),   Line(4, 0), Line(5, 0),   Line(6, 0),   Line(7, 0),   Line(8, 0)};
    return layout;
}

}  // namespace

BBMgrDatalight_v33_BCM5892::BBMgrDatalight_v33_BCM5892(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BBMgrDatalight_v33(p, bbmarkOffset)
{
    dbgprintf("BBMgrDatalight_v33_BCM5892 construct\n");
}

u32 BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(const u8* data, u32 length)
{
    return codes::ParityCode(data, length, 9, SwEccLayout());
}

int BBMgrDatalight_v33_BCM5892::Initialize()
{
    dbgprintf("BBMgrDatalight_v33_BCM5892 Initialize()\n");
    if (BBMgrDatalight_v33::Initialize() != 0)
        return 1;
    // The tag's place is known for these two page sizes only.
    if (m_mainarea_sz_bytes != 512 && m_mainarea_sz_bytes != 2048) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Page size note supported yet!\n");
        return 1;
    }
    m_ecc_offset = m_mainarea_sz_bytes == 512 ? 8 : 32;
    // The sector codes and the two bytes of the spare code after them must end inside the
    // spare area.
    const u32 sectors = m_mainarea_sz_bytes / kSector;
    const i64 limit = static_cast<i64>(m_spare_sz_bytes) - 3 * static_cast<i64>(sectors) - 1;
    u32 offset = 0;
    if (m_flash_api->SFValueGet("ECC store from", &offset)) {
        if (static_cast<i64>(offset) < limit)
            m_ecc_offset = static_cast<u16>(offset);
        else
            m_flash_api->EvtLogWrite(AlgFormat("WARNNING! The value %d of [ECC store from] is invalid, max #%d allowed\n",
                                               static_cast<int>(offset), static_cast<int>(limit - 1))
                                         .c_str());
    }
    m_flash_api->EvtLogWrite(
        AlgFormat("ECC result store from #%d byte of spare area, 0 based.\n", static_cast<int>(m_ecc_offset)).c_str());
    // The tag and the codes (SpareCodesWrite) are the scheme's bytes of the header pages too.
    HeaderSpareReplacedAdd(m_mainarea_sz_bytes == 512 ? 0 : 1, 5);
    HeaderSpareReplacedAdd(m_ecc_offset, 3 * sectors + 2);
    return 0;
}

void BBMgrDatalight_v33_BCM5892::SpareCodesWrite(u8* page) const
{
    const u32 main = m_mainarea_sz_bytes;
    u8* spare = page + main;
    u32 covered;
    if (main == 512) {
        std::memcpy(spare, kTag, 4);
        spare[4] = 0x0F;
        covered = 8;
    } else {
        spare[1] = 0x0F;
        std::memcpy(spare + 2, kTag, 4);
        covered = 32;
    }
    const u32 sectors = main / kSector;
    u8* code = spare + m_ecc_offset;
    for (u32 k = 0; k < sectors; ++k) {
        const u32 g = ~NANDCalcSwEcc(page + k * kSector, kSector);
        code[3 * k] = static_cast<u8>(g);
        code[3 * k + 1] = static_cast<u8>(g >> 8);
        code[3 * k + 2] = static_cast<u8>(g >> 16);
    }
    u8 work[kSector];
    std::memset(work, 0xFF, sizeof work);
    std::memcpy(work, spare, covered);
    const u32 g = ~NANDCalcSwEcc(work, kSector);
    const u8 c1 = static_cast<u8>(g >> 8);
    const u8 c2 = static_cast<u8>(g >> 16);
    code[3 * sectors] = static_cast<u8>(g);
    code[3 * sectors + 1] = static_cast<u8>((c1 >> 4) | ((c2 << 4) & 0xF0));
}

int BBMgrDatalight_v33_BCM5892::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int result = BBMgrDatalight_v33::PageDataGet(blk, page, mode, buf, info);
    if (result != 0 || !IsHeaderPage(blk, page))
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        if (BBMgr_SwapEndian(buf[s], PageBytes(), nullptr, 0) != 0)
            return 1;
        SpareCodesWrite(buf[s]);
        if (BBMgr_SwapEndian(buf[s], PageBytes(), nullptr, 0) != 0)
            return 1;
    }
    return 0;
}

int BBMgrDatalight_v33_BCM5892::BadBlocksReadNotify()
{
    return BBMgrDatalight_v33::BadBlocksReadNotify();
}

BBMgrDatalight_v33_BCM5892::~BBMgrDatalight_v33_BCM5892()
{
    dbgprintf("BBMgrDatalight_v33_BCM5892 Destruct()\n");
}
