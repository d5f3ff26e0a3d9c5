// Drives a scheme through what the algorithm hands it at power-up, in the algorithm's order:
// the blocks-to-mark question, the list reset, one ReportBadBlock per bad device block (with
// the mask of the sockets it is bad on), the whole per-block array, the posted lists and the
// scheme's own rules.
#pragma once

#include <vector>

#include "bbm/BadBlockMgr.h"
#include "include/Sockets.h"

namespace testkit {

struct SchemePowerUpResult {
    int blocksToMark = 0;     // answer of GetBlocksToMarkBad (2 = nothing to mark)
    int reportFailed = -1;    // first device block whose ReportBadBlock answered nonzero, or -1
    int readNotify = 0;       // answer of BadBlocksReadNotify (1 = the last socket was rejected)
    std::vector<u8> info;     // the per-block array handed to ReportBackBadBlock
};

// bad[s]: the device blocks bad on socket index s (any order, repeats allowed).
inline SchemePowerUpResult SchemePowerUp(BadBlockMgr& scheme, u32 devBlocks, const PerSocket<std::vector<u32>>& bad)
{
    SchemePowerUpResult r;
    r.info.assign(devBlocks, 0);
    for (int s = 0; s < kNumSockets; ++s)
        for (u32 b : bad[s])
            if (b < devBlocks)
                r.info[b] = static_cast<u8>(r.info[b] | (1u << s));

    int counts[kNumSockets] = {0, 0, 0, 0};
    u32* lists[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    int pages = 0;
    r.blocksToMark = scheme.GetBlocksToMarkBad(counts, lists, nullptr, &pages);
    if (r.blocksToMark != 2)
        for (int s = 0; s < kNumSockets; ++s)
            for (int i = 0; lists[s] != nullptr && i < counts[s]; ++i)
                if (lists[s][i] < devBlocks)
                    r.info[lists[s][i]] = static_cast<u8>(r.info[lists[s][i]] | (1u << s));

    scheme.NewDevicesNotify();
    for (u32 b = 0; b < devBlocks; ++b) {
        if (r.info[b] != 0 && scheme.ReportBadBlock(r.info[b], b) != 0) {
            r.reportFailed = static_cast<int>(b);
            return r;
        }
    }
    (void)scheme.ReportBackBadBlock(r.info.data());
    (void)scheme.PostBadBlockInfo();
    r.readNotify = scheme.BadBlocksReadNotify();
    return r;
}

}  // namespace testkit
