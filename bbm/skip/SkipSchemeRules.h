// What several skip schemes check alike (the geometry checks are in bbm/BBGeometry.h): a range
// of blocks in which a reported bad block fails the socket at once instead of being
// skipped, and the skip translation of schemes with budgets of their own. Errors name the
// caller's line and file, the scheme's own.
#pragma once

#include "bbm/KitAccess.h"

struct SkipSchemeRules {
    // ReportBadBlock of a scheme whose blocks start .. start + size - 1 must be good (error 32
    // "not intialized" before Initialize): on each
    // socket of socketMask where blk lies in that range, "<who>::ReportBadBlock() ERROR: ..." goes
    // to the debug printer and the socket is failed for READ at (blk << 12) + 0x800 with data 0;
    // the block is counted as found there but not listed, so it is not skipped. The other
    // sockets list it as the base does. Answers 1 when a failure report left no socket, else 0.
    static int ReportOutsideGoodRange(BadBlockMgr::KitAccess m, const char* who, u32 start, u32 size, u16 socketMask,
                                      u32 blk, u16 line, const char* file);

    // The skip translation of blk from start on the four sockets into dev: error 40 (no text)
    // when the result lies past the device on a socket in the run. A socket out of the run (one
    // the scheme's own budget has just failed, say) keeps its number past the device, so that it
    // stops no good socket. Answers 0, or 1 after the error.
    static int SkipTranslateInRun(BadBlockMgr::KitAccess m, u32 blk, u32* dev, u32 start, u16 line, const char* file);
};
