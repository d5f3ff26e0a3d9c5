#include "bbm/codes/BitPositionCode.h"

namespace codes {

u32 BitPositionCode(const u8* data, u32 bytes)
{
    // The running value 0xFFFF x (t + 1) goes on across the words; words are formed low byte
    // first, so bit j of word w is bit j % 8 of byte 4w + j / 8 and the bits run byte by byte.
    const u32 whole = bytes & ~3u;
    u32 acc = 0;
    u32 run = 0x0000FFFFu;
    for (u32 i = 0; i < whole; ++i) {
        const u32 b = data[i];
        if (b == 0) {
            run += 8u * 0xFFFFu;
            continue;
        }
        for (u32 k = 0; k < 8; ++k) {
            if ((b >> k) & 1u)
                acc ^= run;
            run += 0xFFFFu;
        }
    }
    return acc;
}

}  // namespace codes
