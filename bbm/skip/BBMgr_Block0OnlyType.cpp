/*
 * Selects only image block 0 for programming and leaves translation to the skip scheme it derives
 * from.
 */
#include "bbm/skip/BBMgr_Block0OnlyType.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Block0OnlyType, "Block 0 Only", 0xD1, "BBMgr_Block0Only")

namespace {
constexpr int kProgramFlags = 1;
}  // namespace

BBMgr_Block0OnlyType::BBMgr_Block0OnlyType(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Skip(p, bbmark_offset)
{
    dbgprintf("BBMgr_Block0OnlyType: construct\n");
}

int BBMgr_Block0OnlyType::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_flash_api->SetBlockFlag(kProgramFlags, 0, 1);
    // Written as b + 1, the bound cannot wrap on zero blocks. With 1024 blocks, 1 to 1022 are
    // cleared and 1023 is left alone.
    for (u32 b = 1; b + 1 < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kProgramFlags, b, 0);
    m_flash_api->BlockFlagsCommit();
    return 0;
}

BBMgr_Block0OnlyType::~BBMgr_Block0OnlyType()
{
    dbgprintf("BBMgr_Block0OnlyType: dtor\n");
}
