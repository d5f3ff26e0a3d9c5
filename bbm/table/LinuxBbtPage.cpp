#include "bbm/table/LinuxBbtPage.h"

#include <cstring>

namespace LinuxBbtPage {

void PlaceSignatureRecord(unsigned char* at, Table which)
{
    static const unsigned char kMain[4] = {'B', 'b', 't', '0'};
    static const unsigned char kMirror[4] = {'1', 't', 'b', 'B'};
    std::memcpy(at, which == Table::Main ? kMain : kMirror, 4);
    at[4] = kVersion;
    at[5] = 0xFF;
    at[6] = 0xFF;
}

void ClearBadBlocks(unsigned char* table, u32 tableBytes, const BadBlockMgr::BadBlkTable* list, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 b = list[i].blk_num;
        if (b / 4 >= tableBytes)
            continue;
        table[b / 4] &= u8(~(3u << (2 * (b % 4))));
    }
}

}  // namespace LinuxBbtPage
