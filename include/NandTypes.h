// Fixed-width types used throughout the load module.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t  u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t   i8;
typedef int16_t  i16;
typedef int32_t  i32;
typedef int64_t  i64;

// The target's "unsigned long" is 32 bits wide: it is u32 everywhere here (sentinels such as
// 0xFFFFFFFF and 32-bit wrap-around depend on it). The C library's own ulong is 64 bits.

// Address on the controller board's 32-bit bus (registers, ports, block RAMs).
typedef uint32_t busaddr_t;
