// The GBBM 2.0 and 2.2 control pages as a device must hold them, written out from their byte
// layout for the tests to compare with (header, map, partition and EPIA main areas, small-page
// spare values, large pages composed of sectors and chunks, 16-bit byte exchange), and the
// 512-byte Hamming code of the spare areas computed from its textbook definition.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "include/NandTypes.h"
#include "support/RefCodes.h"

namespace pcbbytes {

using Bytes = std::vector<u8>;

// The textbook 512-byte Hamming code of NAND spare areas, stored complemented (the reference's
// SmartMedia layout).
inline Bytes HammingReference(const u8* data)
{
    const std::array<u8, 3> c = refcodes::SmartMedia512(data, true);
    return Bytes(c.begin(), c.end());
}

// The same code as the control pages carry it: not complemented.
inline Bytes PlainHamming(const u8* data)
{
    Bytes c = HammingReference(data);
    for (u8& b : c)
        b = static_cast<u8>(~b);
    return c;
}

// A header page's main area: the signature, 1, the block (low 16 bits), 8 zero bytes, 0xFF.
inline Bytes HeaderMain(const char* signature, u32 block, size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    std::memcpy(b.data(), signature, 8);
    const u8 fields[12] = {0x01, 0x00, static_cast<u8>(block), static_cast<u8>(block >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(b.data() + 8, fields, sizeof fields);
    return b;
}

// A map page's main area: FE FC 01 00, then per entry the bad block and its replacement minus
// the RBA start (low 16 bits each, low byte first), 0xFF.
inline Bytes MapMain(const std::vector<std::pair<u32, u32>>& entries, size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    const u8 head[4] = {0xFE, 0xFC, 0x01, 0x00};
    std::memcpy(b.data(), head, 4);
    size_t at = 4;
    for (const auto& e : entries) {
        const u8 entry[4] = {static_cast<u8>(e.first), static_cast<u8>(e.first >> 8), static_cast<u8>(e.second),
                             static_cast<u8>(e.second >> 8)};
        std::memcpy(b.data() + at, entry, 4);
        at += 4;
    }
    return b;
}

// main followed by the small-page spare: with an address (headers, unlocked map) A A A FE FF FF
// E E E 00 00, without one (locked map) FE FF FF E E E 00 00 FF FF FF, then 0xFF; E the code of
// main's first 512 bytes, not complemented.
inline Bytes WithSmallSpare(Bytes main, size_t spareBytes, const std::vector<u8>& address)
{
    const Bytes code = PlainHamming(main.data());
    Bytes spare(spareBytes, 0xFF);
    size_t at = 0;
    for (u8 a : address)
        spare[at++] = a;
    spare[at] = 0xFE;
    std::memcpy(&spare[at + 3], code.data(), 3);
    spare[at + 6] = 0x00;
    spare[at + 7] = 0x00;
    main.insert(main.end(), spare.begin(), spare.end());
    return main;
}

inline Bytes WithBlankSpare(Bytes main, size_t spareBytes)
{
    main.insert(main.end(), spareBytes, 0xFF);
    return main;
}

// The two bytes of every 16-bit word exchanged.
inline Bytes Swapped(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

// The first 16 spare bytes of every large control page.
inline const Bytes& LargeChunk()
{
    static const Bytes chunk = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return chunk;
}

// A large page: `page` with sectors 0 and 1 main's first 512 bytes and spare chunks 0 and 1
// `chunk` (the spare starting at mainBytes).
inline Bytes LargeOver(Bytes page, const Bytes& main, const Bytes& chunk, size_t mainBytes)
{
    for (size_t k = 0; k < 2; ++k) {
        std::memcpy(&page[k * 512], main.data(), 512);
        std::memcpy(&page[mainBytes + k * 16], chunk.data(), 16);
    }
    return page;
}

// A large map page: sectors 0 and 1 the map's first 512 bytes, sectors 2 and 3 its first 4 bytes
// and 0xFF, all four chunks `chunk`.
inline Bytes LargeMap(const Bytes& main, const Bytes& chunk, size_t mainBytes, size_t pageBytes)
{
    Bytes page = LargeOver(Bytes(pageBytes, 0xFF), main, chunk, mainBytes);
    for (size_t k = 2; k < 4; ++k) {
        std::memcpy(&page[k * 512], main.data(), 4);
        std::memcpy(&page[mainBytes + k * 16], chunk.data(), 16);
    }
    return page;
}

// ---------------------------------------------------------------- XSR pages

// GetECC's bit of V for P1(j) of bit-address bit j (data bit b of byte i has address 8i + b), as
// the format gives it; P0(j) sits one bit lower.
constexpr int kGetEccPos8[12] = {15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11, 13};
constexpr int kGetEccPos16[12] = {13, 15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11};

// GetECC of data[0..511] from the textbook bit-address parities: V's bits placed by the table,
// complemented, bits 23..16 first.
inline Bytes GetEccReference(const u8* data, bool wide)
{
    const auto p = refcodes::AddressParities(data, 512, 12);
    const int* pos = wide ? kGetEccPos16 : kGetEccPos8;
    u32 v = 0;
    for (int j = 0; j < 12; ++j)
        v |= u32(p[size_t(j)][1]) << pos[j] | u32(p[size_t(j)][0]) << (pos[j] - 1);
    v = ~v & 0xFFFFFF;
    return {u8(v >> 16), u8(v >> 8), u8(v)};
}

// A large XSR control page's first 16 spare bytes: FF FF FF FF FF FE FF FF, GetECC of main's
// first 512 bytes, 0xFF.
inline Bytes LargeEccChunk(const Bytes& main, bool wide)
{
    Bytes c = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF};
    const Bytes e = GetEccReference(main.data(), wide);
    c.insert(c.end(), e.begin(), e.end());
    c.resize(16, 0xFF);
    return c;
}

// The partition-information page's main area: "XSRPARTI", 00 00 01 00, the count, per partition
// ID, Attribute, Start, Length (4 bytes each, low byte first), 0xFF.
inline Bytes PartInfoMain(const std::vector<std::array<u32, 4>>& parts, size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    const char sig[] = "XSRPARTI";
    std::memcpy(b.data(), sig, 8);
    const u8 head[8] = {0x00, 0x00, 0x01, 0x00, u8(parts.size()), 0, 0, 0};
    std::memcpy(b.data() + 8, head, 8);
    size_t at = 16;
    for (const auto& p : parts)
        for (u32 v : p)
            for (int k = 0; k < 4; ++k)
                b[at++] = u8(v >> (8 * k));
    return b;
}

// A large page of 2048 main bytes and 64 spare bytes: sectors 0 and 1 a's first 512 bytes and
// chunks 0 and 1 ca, sectors 2 and 3 b's and chunks 2 and 3 cb.
inline Bytes LargePair(const Bytes& a, const Bytes& ca, const Bytes& b, const Bytes& cb)
{
    Bytes page(2112, 0xFF);
    for (size_t k = 0; k < 4; ++k) {
        std::memcpy(&page[k * 512], (k < 2 ? a : b).data(), 512);
        std::memcpy(&page[2048 + k * 16], (k < 2 ? ca : cb).data(), 16);
    }
    return page;
}

// ---------------------------------------------------------------- GBBM 2.2 pages

// GBBM 2.2's partition-information page's main area: "XSRPARTI", 00 10 01 00, the count, the
// entries (ID, Attribute, Start, Length).
inline Bytes PartInfo22Main(const std::vector<std::array<u32, 4>>& parts, size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    std::memcpy(b.data(), "XSRPARTI", 8);
    const u8 head[8] = {0x00, 0x10, 0x01, 0x00, u8(parts.size()), 0, 0, 0};
    std::memcpy(b.data() + 8, head, 8);
    size_t at = 16;
    for (const std::array<u32, 4>& p : parts)
        for (u32 v : p)
            for (int k = 0; k < 4; ++k)
                b[at++] = u8(v >> (8 * k));
    return b;
}

// The EPIA page's main area: ID, size (low byte first), the two texts each in 252 bytes padded
// with 0x00, 0xFF.
inline Bytes EpiaMain(const std::array<u8, 8>& idAndSize, const std::string& inf1, const std::string& inf2,
                      size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    std::memcpy(b.data(), idAndSize.data(), 8);
    std::memset(b.data() + 8, 0x00, 504);
    std::memcpy(b.data() + 8, inf1.data(), inf1.size());
    std::memcpy(b.data() + 260, inf2.data(), inf2.size());
    return b;
}

// A map over 512-byte sectors: every sector FE FC 01 00, 127 entries a sector, 0xFF.
inline Bytes SectorMapMain(const std::vector<std::pair<u32, u32>>& entries, size_t mainBytes)
{
    Bytes b(mainBytes, 0xFF);
    const u8 head[4] = {0xFE, 0xFC, 0x01, 0x00};
    for (size_t k = 0; k < mainBytes / 512; ++k)
        std::memcpy(&b[k * 512], head, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = (i / 127) * 512 + 4 + (i % 127) * 4;
        const u8 e[4] = {u8(entries[i].first), u8(entries[i].first >> 8), u8(entries[i].second),
                         u8(entries[i].second >> 8)};
        std::memcpy(&b[at], e, 4);
    }
    return b;
}

// A large page of sectors S0..S3 (512 bytes each, empty: 0xFF) and chunks C0..C3: a chunk given
// is FF FF FF FF FF FE FF FF, the textbook SmartMedia code of its sector (complemented), 0xFF.
inline Bytes LargeCodedPage(const std::array<const u8*, 4>& sector, const std::array<bool, 4>& chunk,
                            size_t mainBytes, size_t pageBytes)
{
    Bytes page(pageBytes, 0xFF);
    for (size_t k = 0; k < 4; ++k) {
        if (sector[k] != nullptr)
            std::memcpy(&page[k * 512], sector[k], 512);
        if (!chunk[k])
            continue;
        Bytes c = LargeChunk();
        const Bytes code = HammingReference(&page[k * 512]);
        std::memcpy(&c[8], code.data(), 3);
        std::memcpy(&page[mainBytes + k * 16], c.data(), 16);
    }
    return page;
}

}  // namespace pcbbytes
