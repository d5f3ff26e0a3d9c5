// The control pages of GBBM 2.2 for PIA files as a device must hold them on large pages: every
// kind page's first 16 spare bytes carry its own 4-byte code, the textbook 512-byte Hamming code
// (complemented) followed by a byte of the sector's bit count (F0 even, A0 odd), and the composed
// pages copy those chunks without a code of their own.
#pragma once

#include <array>
#include <cstring>

#include "tests/bbm/replace/PcbBytes.h"

namespace pcbbytes {

// The 4-byte code of data[0..511], from the textbook code and a count of the one bits.
inline Bytes PiaCodeReference(const u8* data)
{
    Bytes c = HammingReference(data);
    u32 ones = 0;
    for (size_t i = 0; i < 512; ++i)
        for (int b = 0; b < 8; ++b)
            ones += (data[i] >> b) & 1u;
    c.push_back(ones % 2 == 0 ? 0xF0 : 0xA0);
    return c;
}

// A large kind page's first 16 spare bytes: FF FF FF FF FF FE FF FF, the code of main's first
// 512 bytes, FF FF FF FF.
inline Bytes PiaChunk(const Bytes& main)
{
    Bytes c = LargeChunk();
    const Bytes code = PiaCodeReference(main.data());
    std::memcpy(&c[8], code.data(), 4);
    return c;
}

// A large page of sectors S0..S3 (512 bytes each, NULL: 0xFF) and chunks C0..C3 (16 bytes each,
// NULL: 0xFF), spare from mainBytes on.
inline Bytes PiaLargePage(const std::array<const u8*, 4>& sector, const std::array<const Bytes*, 4>& chunk,
                          size_t mainBytes, size_t pageBytes)
{
    Bytes page(pageBytes, 0xFF);
    for (size_t k = 0; k < 4; ++k) {
        if (sector[k] != nullptr)
            std::memcpy(&page[k * 512], sector[k], 512);
        if (chunk[k] != nullptr)
            std::memcpy(&page[mainBytes + k * 16], chunk[k]->data(), 16);
    }
    return page;
}

// A map's head sector: its first 4 bytes (FE FC 01 00), then 0xFF.
inline Bytes HeadSector(const Bytes& map)
{
    Bytes b(512, 0xFF);
    std::memcpy(b.data(), map.data(), 4);
    return b;
}

}  // namespace pcbbytes
