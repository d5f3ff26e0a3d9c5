// Table-driven CRCs of width 8, 16 or 32, chosen by the usual parameter record: polynomial without its
// top term, initial register, input and output reflection, final XOR (all values unreflected).
#pragma once

#include <cstddef>

#include "include/NandTypes.h"

namespace codes {

struct CrcParams {
    int width;  // 8, 16 or 32
    u32 poly;
    u32 init;
    bool refin;
    bool refout;
    u32 xorout;
};

class Crc {
public:
    explicit Crc(const CrcParams& params);

    // The register before any byte (reflected when the input is).
    u32 Begin() const { return start_; }
    u32 Update(u32 reg, const u8* data, size_t bytes) const
    {
        if (refin_) {
            for (size_t i = 0; i < bytes; ++i)
                reg = (reg >> 8) ^ table_[(reg ^ data[i]) & 0xFF];
        } else {
            for (size_t i = 0; i < bytes; ++i)
                reg = ((reg << 8) ^ table_[((reg >> shift_) ^ data[i]) & 0xFF]) & mask_;
        }
        return reg;
    }
    u32 Final(u32 reg) const;

    u32 Compute(const u8* data, size_t bytes) const { return Final(Update(Begin(), data, bytes)); }

private:
    bool refin_;
    bool refout_;
    int width_;
    int shift_;
    u32 mask_;
    u32 xorout_;
    u32 start_;
    u32 table_[256];
};

}  // namespace codes
