// Pieces the scheme tests share beyond the power-up driver: the partition table of the
// multiple-partition settings written to the host, every image block translated at once, and
// readable forms of the host's flag log and failure calls.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bbm/BadBlockMgr.h"
#include "include/Sockets.h"
#include "sim/Host.h"

namespace testkit {

// One partition as the user sets it: first block, last block (inclusive), blocks of data.
struct PartitionKeys {
    u32 start;
    u32 end;
    u32 length;
};

// A partition that is not used.
inline constexpr PartitionKeys kUnusedPartition{0xFFFFFFFFu, 0xFFFFFFFFu, 0};

// Sets "<prefix> Partition N Start", "... End" and "... Length" for `count` partitions numbered
// from firstNumber: parts[i] for the first ones, kUnusedPartition for the rest.
inline void SetPartitionKeys(sim::Host& host, const std::vector<PartitionKeys>& parts, const char* prefix = "QMP",
                             u32 count = 16, u32 firstNumber = 1)
{
    for (u32 i = 0; i < count; ++i) {
        const PartitionKeys p = i < parts.size() ? parts[i] : kUnusedPartition;
        const std::string head = std::string(prefix) + " Partition " + std::to_string(firstNumber + i) + " ";
        host.setFeature(head + "Start", p.start);
        host.setFeature(head + "End", p.end);
        host.setFeature(head + "Length", p.length);
    }
}

using DeviceBlocks = std::array<u32, kNumSockets>;

// The device blocks of image blocks 0 .. blocks-1 on the four sockets (the scheme's answers as
// they come; a translation that raises leaves this function).
inline std::vector<DeviceBlocks> TranslateAll(BadBlockMgr& scheme, u32 blocks)
{
    std::vector<DeviceBlocks> out(blocks);
    for (u32 b = 0; b < blocks; ++b)
        scheme.BlockNumTranslate(b, out[b].data());
    return out;
}

// The flag log as runs "first-last:on" in call order: consecutive blocks, ascending or
// descending, with one value (other kinds than program are named), for readable expectations of
// long logs. Commits are in host.commitPositions().
inline std::string FlagRuns(const sim::Host& host)
{
    std::string text;
    const std::vector<sim::BlockFlagSet>& log = host.flagLog();
    size_t i = 0;
    while (i < log.size()) {
        size_t j = i + 1;
        const long step = j < log.size() ? static_cast<long>(log[j].block) - static_cast<long>(log[i].block) : 1;
        if (step == 1 || step == -1)
            while (j < log.size() && log[j].on == log[i].on && log[j].kind == log[i].kind &&
                   static_cast<long>(log[j].block) - static_cast<long>(log[j - 1].block) == step)
                ++j;
        if (!text.empty())
            text += " ";
        text += std::to_string(log[i].block);
        if (j - i > 1)
            text += "-" + std::to_string(log[j - 1].block);
        text += ":" + std::to_string(log[i].on);
        if (log[i].kind != 1)
            text += "(kind " + std::to_string(log[i].kind) + ")";
        i = j;
    }
    return text;
}

// The failure calls as "op/mask/address/data" in order.
inline std::vector<std::string> FailCallTexts(const sim::Host& host)
{
    std::vector<std::string> out;
    for (const sim::FailCall& c : host.failCalls()) {
        char text[64];
        std::snprintf(text, sizeof text, "%d/0x%X/%u/%u", static_cast<int>(c.op), static_cast<unsigned>(c.socketMask),
                      static_cast<unsigned>(c.address), static_cast<unsigned>(c.data));
        out.push_back(text);
    }
    return out;
}

}  // namespace testkit
