#include "bbm/skip/BBMgr_PalmMP.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SkipSchemeRules.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_PalmMP, "Palm MultiPartition", 0x5D, "BBMgr_Palm_MultiPartition")

BBMgr_PalmMP::BBMgr_PalmMP(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    dbgprintf("BBMgr_PalmMP: contruct\n");
}

BBMgr_PalmMP::~BBMgr_PalmMP()
{
    dbgprintf("BBMgr_PalmMP: dtor\n");
}

int BBMgr_PalmMP::Initialize()
{
    const int base = BadBlockMgr::Initialize();
    if (base != 0)
        return base;

    const struct {
        const char* key;
        u32* value;
        const char* missing;
    } settings[] = {
        {kBootCodeMaxBBKey, &m_dwBootCodeMaxBB, "Missed Special Feature 'PMP: BootCode Parition MaxBB'"},
        {kTokensMaxBBKey, &m_dwTokensMaxBB, "Missed Special Feature 'PMP: Tokens Parition MaxBB'"},
        {kTokensStartKey, &m_dwTokensPhyStartBlock, "Missed PMP: Tokens Parition Physical Block starts'"},
        {kOSImageStartKey, &m_dwOSImagePhyStartBlock, "Missed PMP: OS Image Parition Physical Block starts'"},
    };
    for (const auto& s : settings) {
        if (!m_flash_api->SFValueGet(s.key, s.value)) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, s.missing);
            return 1;
        }
    }

    const u32 tokens = m_dwTokensPhyStartBlock;
    const u32 os = m_dwOSImagePhyStartBlock;
    if (m_dwBootCodeMaxBB > tokens) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "ERROR: m_dwBootCodeMaxBB>m_dwTokensPhyStartBlock");
        return 1;
    }
    // The partitions in ascending order within the device, so that the tokens partition's size
    // below cannot wrap.
    if (os <= tokens || os > m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("ERROR: '%s' (%u) must lie above '%s' (%u) and not beyond the device's %u blocks",
                            kOSImageStartKey, os, kTokensStartKey, tokens, m_dev_blocks)
                      .c_str());
        return 1;
    }
    if (m_dwTokensMaxBB >= os - tokens) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "ERROR: m_dwTokensMaxBB>=m_dwOSImagePhyStartBlock-m_dwTokensPhyStartBlock");
        return 1;
    }
    // The blocks programmed, the device's less the maximum plus both reserves, must stay below the
    // top block every reserve block goes to.
    if (static_cast<u64>(m_dwBootCodeMaxBB) + m_dwTokensMaxBB >= m_blk_bad_max) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("ERROR: '%s' (%u) + '%s' (%u) must be below the maximum of bad blocks (%u)",
                            kBootCodeMaxBBKey, m_dwBootCodeMaxBB, kTokensMaxBBKey, m_dwTokensMaxBB, m_blk_bad_max)
                      .c_str());
        return 1;
    }

    for (u32 b = tokens - m_dwBootCodeMaxBB; b < tokens; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    for (u32 b = os - m_dwTokensMaxBB; b < os; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    m_flash_api->BlockFlagsCommit();

    dbgprintf("BBMgr_PalmMP::Initialize ()\n");
    dbgprintf("BCPMAXBB=#%d, TPMAXBB=#%d,TPBS=#%d,OPBS=#%d\n", static_cast<int>(m_dwBootCodeMaxBB),
              static_cast<int>(m_dwTokensMaxBB), static_cast<int>(tokens), static_cast<int>(os));
    return 0;
}

u32 BBMgr_PalmMP::NumBlocksProgGet()
{
    // Without wrap-around: no room at all gives 0 blocks.
    const u64 room = static_cast<u64>(m_dev_blocks) + m_dwBootCodeMaxBB + m_dwTokensMaxBB;
    const u64 blocks = room > m_blk_bad_max ? room - m_blk_bad_max : 0;
    return blocks < m_img_blocks ? static_cast<u32>(blocks) : m_img_blocks;
}

u32 BBMgr_PalmMP::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

bool BBMgr_PalmMP::InReserve(u32 blk) const
{
    return (blk < m_dwTokensPhyStartBlock && m_dwTokensPhyStartBlock - blk <= m_dwBootCodeMaxBB) ||
           (blk < m_dwOSImagePhyStartBlock && m_dwOSImagePhyStartBlock - blk <= m_dwTokensMaxBB);
}

bool BBMgr_PalmMP::ListedInRun(u32 b) const
{
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0)
            continue;
        const u32 listed = ListedCount(s);
        for (u32 i = 0; i < listed; ++i)
            if (m_bad_blk_table[s][i].blk_num == b)
                return true;
    }
    return false;
}

int BBMgr_PalmMP::BlockNumTranslate(u32 blk, u32* dev)
{
    if (InReserve(blk)) {
        // Every reserve block of the image goes to one block: the highest that is good on all
        // sockets in the run.
        u32 d = m_dev_blocks - 1;
        while (d > 0 && ListedInRun(d))
            --d;
        if (NumBlocksProgGet() > d) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Too many BadBlocks ERROR: Please use another chip to load!");
            return 1;
        }
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = d;
        return 0;
    }

    const u32 start = blk < m_dwTokensPhyStartBlock    ? 0
                      : blk < m_dwOSImagePhyStartBlock ? m_dwTokensPhyStartBlock
                                                       : m_dwOSImagePhyStartBlock;
    return SkipSchemeRules::SkipTranslateInRun(*this, blk, dev, start, ALG_HERE);
}

int BBMgr_PalmMP::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;

    const u32 tokens = m_dwTokensPhyStartBlock;
    const u32 os = m_dwOSImagePhyStartBlock;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        // Each partition's bad blocks as the translation fills it, [0, T) and [T, O); a socket
        // is also refused when the counts with both limits inclusive, b <= T and T < b <= O,
        // exceed a budget.
        u32 boot = 0, bootInclusive = 0, tok = 0, tokInclusive = 0;
        const u32 listed = ListedCount(s);
        for (u32 i = 0; i < listed; ++i) {
            const u32 b = m_bad_blk_table[s][i].blk_num;
            boot += b < tokens;
            bootInclusive += b <= tokens;
            tok += b >= tokens && b < os;
            tokInclusive += b > tokens && b <= os;
        }
        const u32 shown = SocketNumChange(static_cast<u32>(s) + 1);
        std::string msg;
        if (boot > m_dwBootCodeMaxBB || bootInclusive > m_dwBootCodeMaxBB)
            msg = AlgFormat("There are too many bad blocks#%d in bootcode partition on DUT%d \n",
                            static_cast<int>(boot > m_dwBootCodeMaxBB ? boot : bootInclusive), static_cast<int>(shown));
        else if (tok > m_dwTokensMaxBB || tokInclusive > m_dwTokensMaxBB)
            msg = AlgFormat("There are too many bad blocks#%d in tokens partition on DUT%d \n",
                            static_cast<int>(tok > m_dwTokensMaxBB ? tok : tokInclusive), static_cast<int>(shown));
        if (!msg.empty() && RejectSocket(s, msg.c_str()) != 0)
            result = 1;
    }
    return result;
}
