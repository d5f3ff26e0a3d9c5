#include "bbm/replace/BBMgr_GBBM2_PIA_RFS121.h"

#include <cstring>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/LineColumnParity.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_GBBM2_PIA_RFS121, "Samsung GBBM2.2 For PIA File", 0x4D, "BBMgr_GBBM2_PIA_RFS121")

namespace {

// GetECC as a layout of the line/column parity set over 10 index bits: bytes 0..2 the EccGen3
// pairs (line pairs 0..8, then the column pairs) complemented; index bit 9 lies beyond 512 bytes,
// so its clear-group parity is the whole sector's, which byte 3 carries complemented in bits 4
// and 6, with bits 5 and 7 set.
const codes::ParityLayout& CodeLayout()
{
    using codes::Column;
    using codes::Line;
    using codes::Not;
    const codes::ParitySource total = Not(Line(9, 0));
    static const codes::ParityLayout layout{
        Not(Line(0, 0)),   Not(Line(0, 1)),   Not(Line(1, 0)),   Not(Line(1, 1)),   Not(Line(2, 0)),
        Not(Line(2, 1)),   Not(Line(3, 0)),   Not(Line(3, 1)),   Not(Line(4, 0)),   Not(Line(4, 1)),
        Not(Line(5, 0)),   Not(Line(5, 1)),   Not(Line(6, 0)),   Not(Line(6, 1)),   Not(Line(7, 0)),
        Not(Line(7, 1)),   Not(Line(8, 0)),   Not(Line(8, 1)),   Not(Column(0, 0)), Not(Column(0, 1)),
        Not(Column(1, 0)), Not(Column(1, 1)), Not(Column(2, 0)), Not(Column(2, 1)), codes::kZeroBit,
        codes::kZeroBit,   codes::kZeroBit,   codes::kZeroBit,   total,             codes::kOneBit,
        total,             codes::kOneBit};
    return layout;
}

const u8 kLargeSpare[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF};

// Five page kinds, the partitions read until one is missing (their starts and lengths in bytes
// under "Partition Table Format start size"), one-sector maps, the locked header naming LPCB #1,
// and the scheme's own large-page spare.
Gbbm22ControlBlocks::Variant PiaVariant()
{
    Gbbm22ControlBlocks::Variant v;
    v.epia = false;
    v.countedPartitions = false;
    v.partitionFormatKey = true;
    v.lockedHeaderNamesSecond = false;
    v.sectorMaps = false;
    v.largeSpare = &BBMgr_GBBM2_PIA_RFS121::SetSpareAreaValuesLargeDW;
    return v;
}

}  // namespace

BBMgr_GBBM2_PIA_RFS121::BBMgr_GBBM2_PIA_RFS121(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_GBBM2_PIA_RFS121::ctor\n");
    m_gbbm.m_variant = PiaVariant();
}

void BBMgr_GBBM2_PIA_RFS121::GetECC(const u8* data, u8* code)
{
    codes::StoreLE(codes::ParityCode(data, Gbbm2ControlBlocks::kSectorBytes, 10, CodeLayout()), code, 4);
}

void BBMgr_GBBM2_PIA_RFS121::SetSpareAreaValuesLargeDW(const u8* page, u8* spare, u32 spareBytes)
{
    std::memset(spare, 0xFF, spareBytes);
    std::memcpy(spare, kLargeSpare, sizeof kLargeSpare);
    GetECC(page, spare + 8);
}

int BBMgr_GBBM2_PIA_RFS121::Initialize()
{
    return m_gbbm.Initialize(*this);
}

int BBMgr_GBBM2_PIA_RFS121::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    return base != 0 ? base : PCBBufferGenerate();
}

int BBMgr_GBBM2_PIA_RFS121::PCBBufferGenerate()
{
    if (m_gbbm.FillPartEntries(*this) != 0)
        return 1;
    const int assigned = CalculateReplacementBlks();
    return assigned != 0 ? assigned : m_gbbm.BuildPages(*this);
}

int BBMgr_GBBM2_PIA_RFS121::CalculateReplacementBlks()
{
    return m_gbbm.AssignReplacements(*this);
}

int BBMgr_GBBM2_PIA_RFS121::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_gbbm.Translate(*this, blk, dev);
}

u32 BBMgr_GBBM2_PIA_RFS121::NumBlocksProgGet()
{
    return m_gbbm.UbaBlocks() + Gbbm22ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM2_PIA_RFS121::NumBlocksReadGet()
{
    return m_gbbm.UbaBlocks() + Gbbm22ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM2_PIA_RFS121::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_gbbm.m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_GBBM2_PIA_RFS121::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

int BBMgr_GBBM2_PIA_RFS121::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_gbbm.PageDataGet(*this, blk, page, mode, buf, info);
}

void BBMgr_GBBM2_PIA_RFS121::NewImageDataNotify() {}

BBMgr_GBBM2_PIA_RFS121::~BBMgr_GBBM2_PIA_RFS121()
{
    dbgprintf("BBMgr_GBBM2_PIA_RFS121: dtor\n");
    m_gbbm.Release();
}
