// The flash bad-block table page that boot loaders and the operating system's NAND driver read:
// two bits a block (11 good, 00 bad; block b in byte b / 4, bits 2(b % 4) and 2(b % 4) + 1), built from
// a page of 0xFF, and a signature record ("Bbt0" for the main table, "1tbB" for the mirror, then the
// version 0x01 and two bytes 0xFF). Readers take a block as bad only when both its bits read 0.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "include/NandTypes.h"

namespace LinuxBbtPage {

enum class Table { Main, Mirror };  // "Bbt0" / "1tbB"

constexpr unsigned kRecordBytes = 7;  // signature, version 0x01, 0xFF, 0xFF
constexpr unsigned char kVersion = 0x01;

// Writes the 7-byte signature record at `at`.
void PlaceSignatureRecord(unsigned char* at, Table which);
// The 4-byte signature alone ("Bbt0" or "1tbB"), for tables that carry no version.
void PlaceSignature(unsigned char* at, Table which);
bool HasSignature(const unsigned char* at, Table which);

// Where the table bytes lie in the page.
enum class Placement {
    Linear,         // table byte t at page byte t
    SecondSubPage,  // t < 512 at byte t; from t = 512 (block 2048) on at t + 16, behind the first
                    // 528-byte sub-page's spare bytes
};

// Page byte of table byte t.
inline u32 TableByteAt(u32 t, Placement p)
{
    return p == Placement::SecondSubPage && t >= 512 ? t + 16 : t;
}

// Writes the 7-byte signature record at `at` with the bytes of each of its first three byte pairs
// exchanged (as a 16-bit device stores them when the words are swapped): "Bbt0" 01 FF reads
// 62 42 30 74 FF 01, then 0xFF.
void PlaceSwappedSignatureRecord(unsigned char* at, Table which);

// Whether `at` begins with the signature, the version and one 0xFF (the 6 bytes readers check).
bool HasSignatureRecord(const unsigned char* at, Table which);

// Clears both bits of every listed block in a table of tableBytes bytes; entries beyond the table are
// ignored.
void ClearBadBlocks(unsigned char* table, u32 tableBytes, const BadBlockMgr::BadBlkTable* list, u32 count);
// The same for a table whose entry e stands for block first + e: the listed blocks from first to
// first + 4 x tableBytes - 1 are cleared, the others ignored.
void ClearBadBlocksFrom(unsigned char* table, u32 tableBytes, u32 first, const BadBlockMgr::BadBlkTable* list,
                        u32 count);
// The same with the table bytes placed in the page as `p` says.
void ClearBadBlocks(unsigned char* page, u32 tableBytes, const BadBlockMgr::BadBlkTable* list, u32 count,
                    Placement p);

// Calls bad(b) for every block b < blocks whose two bits both read 0 in the table of tableBytes
// bytes placed in the page as `p` says, in ascending order (01 and 10 count as good; with
// anyBitClear every entry other than 11 counts as bad).
template <class F>
void ForEachBadBlock(const unsigned char* page, u32 tableBytes, u32 blocks, Placement p, F bad,
                     bool anyBitClear = false)
{
    for (u32 t = 0; t < tableBytes && 4 * t < blocks; ++t) {
        const unsigned char v = page[TableByteAt(t, p)];
        if (v == 0xFF)
            continue;
        for (u32 k = 0; k < 4 && 4 * t + k < blocks; ++k)
            if (anyBitClear ? ((v >> (2 * k)) & 3u) != 3u : ((v >> (2 * k)) & 3u) == 0)
                bad(4 * t + k);
    }
}

}  // namespace LinuxBbtPage
