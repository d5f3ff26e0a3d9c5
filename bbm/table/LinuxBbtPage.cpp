#include "bbm/table/LinuxBbtPage.h"

#include <cstring>

namespace LinuxBbtPage {

namespace {

const unsigned char kMain[4] = {'B', 'b', 't', '0'};
const unsigned char kMirror[4] = {'1', 't', 'b', 'B'};

}  // namespace

void PlaceSignatureRecord(unsigned char* at, Table which)
{
    std::memcpy(at, which == Table::Main ? kMain : kMirror, 4);
    at[4] = kVersion;
    at[5] = 0xFF;
    at[6] = 0xFF;
}

void PlaceSignature(unsigned char* at, Table which)
{
    std::memcpy(at, which == Table::Main ? kMain : kMirror, 4);
}

bool HasSignature(const unsigned char* at, Table which)
{
    return std::memcmp(at, which == Table::Main ? kMain : kMirror, 4) == 0;
}

void PlaceSwappedSignatureRecord(unsigned char* at, Table which)
{
    unsigned char rec[kRecordBytes];
    PlaceSignatureRecord(rec, which);
    for (unsigned i = 0; i < 6; i += 2) {
        at[i] = rec[i + 1];
        at[i + 1] = rec[i];
    }
    at[6] = rec[6];
}

bool HasSignatureRecord(const unsigned char* at, Table which)
{
    return std::memcmp(at, which == Table::Main ? kMain : kMirror, 4) == 0 && at[4] == kVersion && at[5] == 0xFF;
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

void ClearBadBlocksFrom(unsigned char* table, u32 tableBytes, u32 first, const BadBlockMgr::BadBlkTable* list,
                        u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 b = list[i].blk_num;
        if (b < first || (b - first) / 4 >= tableBytes)
            continue;
        const u32 e = b - first;
        table[e / 4] &= u8(~(3u << (2 * (e % 4))));
    }
}

void ClearBadBlocks(unsigned char* page, u32 tableBytes, const BadBlockMgr::BadBlkTable* list, u32 count,
                    Placement p)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 b = list[i].blk_num;
        if (b / 4 >= tableBytes)
            continue;
        page[TableByteAt(b / 4, p)] &= u8(~(3u << (2 * (b % 4))));
    }
}

}  // namespace LinuxBbtPage
