#include "bbm/skip/SkipSchemeRules.h"

#include "frame/LM_Phapi.h"
#include "platform/dbg.h"

int SkipSchemeRules::ReportOutsideGoodRange(BadBlockMgr::KitAccess m, const char* who, u32 start, u32 size,
                                            u16 socketMask, u32 blk, u16 line, const char* file)
{
    if (!m.Initialized()) {
        m.Api()->ErrorRaise(ALG_ERR_ASSERT, line, file, "not intialized");
        return 1;
    }
    // start <= blk < start + size, without 32-bit wrap-around.
    if (blk < start || blk - start >= size)
        return m.BaseReportBadBlock(socketMask, blk);

    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        if (!(socketMask & (1u << s)))
            continue;
        dbgprintf("%s::ReportBadBlock() ERROR:  badblk#%d found within the block#%d~#%d is not allowed\n", who,
                  static_cast<int>(blk), static_cast<int>(start), static_cast<int>(start + size - 1));
        if (!m.Api()->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), (blk << 12) + 0x800, 0))
            result = 1;
        ++m.BadBlkFound(s);
    }
    return result;
}

int SkipSchemeRules::SkipTranslateInRun(BadBlockMgr::KitAccess m, u32 blk, u32* dev, u32 start, u16 line,
                                        const char* file)
{
    if (!m.SkipTranslateSockets(blk, dev, start))
        return 0;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if (dev[s] >= m.DevBlocks() && (active & (1u << s)) != 0) {
            m.Api()->ErrorRaise(ALG_ERR_ADDRESS, line, file, nullptr);
            return 1;
        }
    }
    return 0;
}
