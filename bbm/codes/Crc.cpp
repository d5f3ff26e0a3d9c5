/*
 * Precomputes the effect of each byte value on the register, so that Update needs one lookup per
 * byte. With reflected input the register itself is held reflected until Final.
 */
#include "bbm/codes/Crc.h"

namespace codes {

namespace {

u32 Reflect(u32 v, int width)
{
    u32 r = 0;
    for (int b = 0; b < width; ++b)
        if ((v >> b) & 1)
            r |= 1u << (width - 1 - b);
    return r;
}

}  // namespace

// mask_ must be set before xorout_ and start_, which use it; width 32 is handled apart because
// shifting a 32-bit value by 32 is undefined.
Crc::Crc(const CrcParams& params)
    : refin_(params.refin),
      refout_(params.refout),
      width_(params.width),
      shift_(params.width - 8),
      mask_(params.width >= 32 ? 0xFFFFFFFFu : (1u << params.width) - 1),
      xorout_(params.xorout & mask_),
      start_(params.refin ? Reflect(params.init & mask_, params.width) : params.init & mask_),
      table_()
{
    const u32 poly = params.poly & mask_;
    const u32 top = 1u << (width_ - 1);
    const u32 rpoly = Reflect(poly, width_);
    for (u32 v = 0; v < 256; ++v) {
        u32 reg;
        if (refin_) {
            reg = v;
            for (int b = 0; b < 8; ++b)
                reg = (reg & 1) ? (reg >> 1) ^ rpoly : reg >> 1;
        } else {
            reg = v << shift_;
            for (int b = 0; b < 8; ++b)
                reg = (reg & top) ? ((reg << 1) ^ poly) & mask_ : (reg << 1) & mask_;
        }
        table_[v] = reg;
    }
}

u32 Crc::Final(u32 reg) const
{
    // The register is already reflected when refin_ is set, so only unequal flags need a reversal.
    if (refin_ != refout_)
        reg = Reflect(reg, width_);
    return (reg ^ xorout_) & mask_;
}

}  // namespace codes
