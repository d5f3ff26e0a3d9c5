// The programmer's sockets and the host's per-block flags, as the whole module counts them.
#pragma once

#include <array>

#include "include/NandTypes.h"

// Sockets of the programmer; bit s of a socket mask is socket index s.
constexpr int kNumSockets = 4;
constexpr u16 kAllSocketsMask = 0xF;

// One value per socket, indexed by socket index.
template <class T>
using PerSocket = std::array<T, kNumSockets>;

// The kinds of the host's per-block flags (GetBlockFlag / SetBlockFlag).
constexpr int kBlockFlagErase = 0;
constexpr int kBlockFlagProgram = 1;  // also verify, blank check and the OTP areas; read asks none
