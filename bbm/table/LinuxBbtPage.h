// The flash bad-block table page that boot loaders and the operating system's NAND driver read:
// two bits a block (11 good, 00 bad; block b in byte b / 4, bits 2(b % 4) and 2(b % 4) + 1), built from
// a page of 0xFF, and a signature record ("Bbt0" for the main table, "1tbB" for the mirror, then the
// version 0x01 and two bytes 0xFF).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "include/NandTypes.h"

namespace LinuxBbtPage {

enum class Table { Main, Mirror };  // "Bbt0" / "1tbB"

constexpr unsigned kRecordBytes = 7;  // signature, version 0x01, 0xFF, 0xFF
constexpr unsigned char kVersion = 0x01;

// Writes the 7-byte signature record at `at`.
void PlaceSignatureRecord(unsigned char* at, Table which);

// Clears both bits of every listed block in a table of tableBytes bytes; entries beyond the table are
// ignored.
void ClearBadBlocks(unsigned char* table, u32 tableBytes, const BadBlockMgr::BadBlkTable* list, u32 count);

}  // namespace LinuxBbtPage
