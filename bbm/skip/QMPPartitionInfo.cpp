/*
 * Turns the host's partition settings into per-socket maps from image block to device block,
 * stepping over bad blocks partition by partition. One of the readers fills the shared start, end,
 * length and size arrays and Validate checks them; the setup methods then deselect blocks that
 * hold no partition data, allocate the maps and, where wanted, build the mark descriptor. Checks
 * for image data in the blocks to be dropped must run before the flagging, because they look only
 * at blocks still selected. ReadNotify later fills the maps through MapBlocks, and Translate reads
 * them until Release.
 */
#include "bbm/skip/QMPPartitionInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBHostBuffer.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/HostData.h"

namespace {

// The stringised number and the neighbouring literals join into one text: QMP_KEYS(3) gives "QMP
// Partition 3 Start", then the same with End and Length. The order of the three must match
// KeyKind, which indexes them.
#define PARTITION_KEYS(prefix, n) \
    { prefix " Partition " #n " Start", prefix " Partition " #n " End", prefix " Partition " #n " Length" }
#define QMP_KEYS(n) PARTITION_KEYS("QMP", n)
#define SMP_KEYS(n) PARTITION_KEYS("SMP", n)

// The literal key texts: Start, End, Length of each partition.
const char* const kQmpKeys[QMPPartitionInfo::kPartitions][3] = {
    QMP_KEYS(1),  QMP_KEYS(2),  QMP_KEYS(3),  QMP_KEYS(4),  QMP_KEYS(5),  QMP_KEYS(6),  QMP_KEYS(7),  QMP_KEYS(8),
    QMP_KEYS(9),  QMP_KEYS(10), QMP_KEYS(11), QMP_KEYS(12), QMP_KEYS(13), QMP_KEYS(14), QMP_KEYS(15), QMP_KEYS(16),
};
const char* const kSmpKeys[QMPPartitionInfo::kMaxPartitions][3] = {
    SMP_KEYS(1),  SMP_KEYS(2),  SMP_KEYS(3),  SMP_KEYS(4),  SMP_KEYS(5),  SMP_KEYS(6),  SMP_KEYS(7),
    SMP_KEYS(8),  SMP_KEYS(9),  SMP_KEYS(10), SMP_KEYS(11), SMP_KEYS(12), SMP_KEYS(13), SMP_KEYS(14),
    SMP_KEYS(15), SMP_KEYS(16), SMP_KEYS(17), SMP_KEYS(18), SMP_KEYS(19), SMP_KEYS(20), SMP_KEYS(21),
    SMP_KEYS(22), SMP_KEYS(23), SMP_KEYS(24), SMP_KEYS(25), SMP_KEYS(26), SMP_KEYS(27), SMP_KEYS(28),
};
const char kSmpNumberKey[] = "SMP Partition Number";

#undef SMP_KEYS
#undef QMP_KEYS
#undef PARTITION_KEYS

// The values index the columns of the key tables, kKindNames and the value arrays in
// ReadPartition, so all of these change together.
enum KeyKind { KEY_START = 0, KEY_END = 1, KEY_LENGTH = 2 };

const char* const kKindNames[3] = {"Start", "End", "Length"};

bool IsQmp(const char* prefix) { return std::strcmp(prefix, QMPPartitionInfo::kQmpPrefix) == 0; }

bool IsSmp(const char* prefix) { return std::strcmp(prefix, QMPPartitionInfo::kSmpPrefix) == 0; }

// The key of partition index n: the literal text where there is one.
std::string KeyText(const char* prefix, u32 n, KeyKind kind, u32 first = 1)
{
    // The literal tables number partitions from 1, so they fit only when first is 1. The counted
    // form numbers from 0 and falls through to the formatted text: index 0 there gives "QMP
    // Partition 0 Start".
    if (first == 1 && IsQmp(prefix) && n < QMPPartitionInfo::kPartitions)
        return kQmpKeys[n][kind];
    if (first == 1 && IsSmp(prefix) && n < QMPPartitionInfo::kMaxPartitions)
        return kSmpKeys[n][kind];
    return AlgFormat("%s Partition %u %s", prefix, n + first, kKindNames[kind]);
}

const char kMaxPartitionsKey[] = "QMP Max Partitions";
const char kDataOffsetKey[] = "QMP Data Offset";
const char kMarkPositionKey[] = "BB Mark position";

// The key of the partition count.
std::string NumberKeyText(const char* prefix)
{
    if (IsSmp(prefix))
        return kSmpNumberKey;
    return AlgFormat("%s Partition Number", prefix);
}

}  // namespace

int QMPPartitionInfo::InitializeSkip(BadBlockMgr::KitAccess m, const SkipStyle& style)
{
    return ReadSkipTable(m, style) != 0 ? 1 : SetUpSkip(m, style);
}

int QMPPartitionInfo::ReadSkipTable(BadBlockMgr::KitAccess m, const SkipStyle& style)
{
    // The ordered check is needed by FlagGaps, which subtracts the end of one partition's data
    // from the start of the next. With partitions out of order that unsigned difference would wrap
    // and the flagging loop would run far outside the device.
    return ReadSettings(m, style.prefix) != 0 || Validate(m, style.prefix, true) != 0 ? 1 : 0;
}

int QMPPartitionInfo::SetUpSkip(BadBlockMgr::KitAccess m, const SkipStyle& style)
{
    // The gap flagging deselects the blocks around the partitions' data: data there would be lost.
    if (RefuseDataOutsidePartitions(m) != 0 || RefuseDataInReserves(m, 0, style.gaps.tailBehindLast) != 0)
        return 1;
    // Must follow the two refusals above: they pass over blocks whose program flag is already
    // cleared, so after this call they would find nothing to refuse.
    FlagGaps(m, style.gaps);
    if (AllocateMaps(m) != 0)
        return 1;
    if (!style.descriptor)
        return 0;
    // A given mark layout takes precedence over spareEntries, which counts only when the style has
    // no layout.
    return style.marks != nullptr ? BuildFixedDescriptor(m, *style.marks)
                                  : BuildSpareDescriptor(m, style.spareEntries);
}

int QMPPartitionInfo::ReadNotify(BadBlockMgr::KitAccess m, const MapOptions& options)
{
    // A nonzero answer from the base ends the notification with the maps left as they were. The
    // mapping relies on the bad-block lists, so it runs after the base call.
    const int result = m.BaseBadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks(m, options);
}

int QMPPartitionInfo::ReadSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice)
{
    return ReadAllSettings(m, prefix, endMayEqualDevice, false);
}

int QMPPartitionInfo::ReadOptionalSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice)
{
    // Differs from ReadSettings in that a setting the host does not supply becomes an unused start
    // or end, or a zero length, where ReadSettings ends with an error.
    return ReadAllSettings(m, prefix, endMayEqualDevice, true);
}

int QMPPartitionInfo::ReadAllSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice,
                                      bool optional)
{
    if (IsQmp(prefix)) {
        for (u32 n = 0; n < kPartitions; ++n) {
            m_part_start_key[n] = kQmpKeys[n][KEY_START];
            m_part_end_key[n] = kQmpKeys[n][KEY_END];
            m_part_length_key[n] = kQmpKeys[n][KEY_LENGTH];
        }
    }
    // All slots count here, and unused ones are told apart by their values. The key base is set
    // back to 1 because ReadCountedSettings leaves it at 0, and the key texts in error messages
    // depend on it.
    m_part_num = kPartitions;
    m_numbered = false;
    m_first_key = 1;
    for (u32 n = 0; n < kPartitions; ++n)
        if (ReadPartition(m, prefix, n, false, endMayEqualDevice, optional) != 0)
            return 1;
    return 0;
}

int QMPPartitionInfo::ReadNumberedSettings(BadBlockMgr::KitAccess m, const NumberedTable& table)
{
    FlashProgAPI* const api = m.Api();
    // The arrays written below have room for kMaxPartitions entries, so a larger request from the
    // scheme is cut to that before it serves as a loop bound or as the limit for the host's count.
    const u32 slots = std::min(table.slots, kMaxPartitions);
    if (IsSmp(table.prefix)) {
        m_part_num_key = kSmpNumberKey;
        for (u32 n = 0; n < slots; ++n) {
            m_part_start_key[n] = kSmpKeys[n][KEY_START];
            m_part_end_key[n] = kSmpKeys[n][KEY_END];
            m_part_length_key[n] = kSmpKeys[n][KEY_LENGTH];
        }
    }
    const std::string numberKey = NumberKeyText(table.prefix);
    u32 number = 0;
    if (!m.SFValueGetPrivate(numberKey.c_str(), &number, ALG_HERE))
        return 1;
    // The partitions live in fixed slots; a boot area needs its partition, and so does a scheme
    // that places image blocks only inside partitions.
    if (number > slots || (number == 0 && (table.bootArea || table.partitionRequired))) {
        const std::string text =
            number > slots ? AlgFormat("%s: %u partitions are more than the %u this scheme holds", numberKey.c_str(),
                                       number, slots)
            : table.bootArea ? AlgFormat("%s: 0 partitions; partition 1 holds the boot area and must be set",
                                         numberKey.c_str())
                             : AlgFormat("%s: 0 partitions; image blocks are placed only inside partitions, so "
                                         "partition 1 must be set",
                                         numberKey.c_str());
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    m_part_num = number;
    m_numbered = true;
    for (u32 n = 0; n < number; ++n)
        if (ReadPartition(m, table.prefix, n, true) != 0)
            return 1;
    // Partition 1 as a boot area: every block but the last holds data; the last is its reserve.
    if (table.bootArea)
        m_part_length[0] = m_part_size[0] - 1;
    // Runs after the boot length has been replaced, so the new length is what gets checked. With
    // emptyAllowed false, a used partition whose start lies beyond its end is refused even when
    // its length is 0.
    return Validate(m, table.prefix, true, false);
}

int QMPPartitionInfo::SetUpDataOnly(BadBlockMgr::KitAccess m, u32 slots)
{
    if (ReadNumberedSettings(m, {kSmpPrefix, slots, false}) != 0 || RefuseDataOutsidePartitions(m) != 0 ||
        RefuseDataInReserves(m, 0) != 0)
        return 1;
    // The tails are the blocks between a partition's data and its end; the next call takes the
    // blocks in no partition. Together they leave just the partitions' data selected, and a single
    // commit covers both.
    FlagTails(m, 0);
    FlagOutsidePartitions(m);
    m.Api()->BlockFlagsCommit();
    if (AllocateMaps(m) != 0)
        return 1;
    return BuildSpareDescriptor(m, kFixedDescriptorEntries);
}

int QMPPartitionInfo::ReadPartition(BadBlockMgr::KitAccess m, const char* prefix, u32 n, bool pages,
                                    bool endMayEqualDevice, bool optional)
{
    // Indexed by KeyKind, as is absent below, so the loop can store each setting without a case
    // for its kind.
    u32* const values[3] = {&m_part_start[n], &m_part_end[n], &m_part_length[n]};
    const u32 absent[3] = {kUnused, kUnused, 0};
    for (int kind = KEY_START; kind <= KEY_LENGTH; ++kind) {
        const std::string key = KeyText(prefix, n, static_cast<KeyKind>(kind), m_first_key);
        if (optional) {
            u32 value = 0;
            *values[kind] = m.Api()->SFValueGet(key.c_str(), &value) ? value : absent[kind];
        } else if (!m.SFValueGetPrivate(key.c_str(), values[kind], ALG_HERE)) {
            return 1;
        }
    }
    // With 64 pages per block, start page 128 becomes block 2, end page 255 becomes block 3, and a
    // length of 65 pages becomes 2 blocks. The length is rounded up because a partly filled block
    // still has to be programmed.
    if (pages) {
        // Start and end: the blocks holding those pages; length: the blocks the pages fill.
        const u32 B = m.PagesPerBlk() != 0 ? m.PagesPerBlk() : 1;
        m_part_start[n] /= B;
        m_part_end[n] /= B;
        m_part_length[n] = m_part_length[n] / B + (m_part_length[n] % B != 0 ? 1 : 0);
    }
    // Both ends are included, so blocks 10 to 19 give 10. The unsigned result wraps when the end
    // lies before the start, and for an unused entry it is not a real size; Validate compares
    // start and end themselves.
    m_part_size[n] = m_part_end[n] - m_part_start[n] + 1;
    // For a device of 1024 blocks the highest accepted end is 1023, or 1024 when the end may equal
    // the device size. The 64-bit sum keeps the extra one from wrapping.
    const u64 endLimit = static_cast<u64>(m.DevBlocks()) + (endMayEqualDevice ? 1 : 0);
    // An optional partition without a start or a length holds no data, so its end is not worth an
    // error. Required settings are checked in any case.
    const bool checked = !optional || (m_part_start[n] != kUnused && m_part_length[n] != 0 && m_part_length[n] != kUnused);
    // An end of kUnused is let through for settings given in blocks. For settings given in pages
    // the end is compared regardless, because the division above no longer leaves kUnused
    // recognisable when a block has more than one page.
    if (checked && (pages || m_part_end[n] != kUnused) && m_part_end[n] >= endLimit) {
        ALG_RAISE(m.Api(), ALG_ERR_SETTING, "Partition End Address exceeds device size.");
        return 1;
    }
    return 0;
}

// Two passes: the first checks each partition by itself and, when ordered, against the one before
// it; the second compares the block ranges pairwise. The first broken rule raises the error under
// the key of the setting concerned and answers 1. Nothing is changed in the table, so the answer
// must be checked before the values are used for flagging or mapping.
int QMPPartitionInfo::Validate(BadBlockMgr::KitAccess m, const char* prefix, bool ordered, bool emptyAllowed)
{
    FlashProgAPI* const api = m.Api();
    auto refuse = [&](u32 n, KeyKind kind, const std::string& why) {
        const std::string text = KeyText(prefix, n, kind, m_first_key) + ": " + why;
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    };
    // A partition with an end of kUnused is refused when its blocks are mapped; it has no range
    // to compare here. A partition without data may be empty (start beyond its end) where
    // emptyAllowed. The counted form's first partition may end before its end block.
    auto last = [&](u32 n) { return m_part_end[n] - (n == 0 && m_first_end_exclusive ? 1 : 0); };
    auto hasRange = [&](u32 n) {
        if (!IsPartitionUsed(n) || m_part_end[n] == kUnused)
            return false;
        // An exclusive end needs at least one block before it, so start 5 with end 5 is an empty
        // range there, while for other partitions it is the single block 5.
        return n == 0 && m_first_end_exclusive ? m_part_start[n] < m_part_end[n] : m_part_start[n] <= m_part_end[n];
    };
    // The partition's number as its keys show it.
    auto shown = [&](u32 n) { return n + m_first_key; };
    const u64 D = m.DevBlocks();
    for (u32 n = 0; n < m_part_num; ++n) {
        if (!IsPartitionUsed(n))
            continue;
        const u32 S = m_part_start[n];
        const u32 E = m_part_end[n];
        const u32 L = m_part_length[n];
        if (ordered && n > 0 && !IsPartitionUsed(n - 1))
            return refuse(n, KEY_START,
                          AlgFormat("partition %u is used but partition %u is not; the used partitions must be "
                                    "numbered from %u without holes",
                                    shown(n), shown(n - 1), m_first_key));
        // With S = 10 and E = 19 a length of 10 fits and 11 is refused. The order of the two tests
        // matters: E - S + 1 is meaningful only once S is known not to exceed E.
        if (E != kUnused && (L != 0 || !emptyAllowed)) {
            if (S > E)
                return refuse(n, KEY_START, AlgFormat("start %u lies beyond the partition's end %u", S, E));
            if (L > E - S + 1)
                return refuse(n, KEY_LENGTH,
                              AlgFormat("length %u exceeds the partition's %u blocks (%u to %u)", L, E - S + 1, S, E));
        }
        if (ordered) {
            // First block after the data, in 64 bits because start plus length may exceed 32 bits
            // and would then look small enough to pass.
            const u64 dataEnd = static_cast<u64>(S) + L;
            if (dataEnd > D)
                return refuse(n, KEY_LENGTH,
                              AlgFormat("the data of partition %u (%u blocks from block %u) runs past the device's "
                                        "%u blocks",
                                        shown(n), L, S, static_cast<u32>(D)));
            if (n > 0) {
                const u64 previousEnd = static_cast<u64>(m_part_start[n - 1]) + m_part_length[n - 1];
                // Data of 5 blocks from block 10 end before block 15, so the next partition may
                // start at 15 but not at 14. This compares data only; reserves that run into the
                // next partition are caught by the pairwise pass when both ends are set.
                if (S < previousEnd)
                    return refuse(n, KEY_START,
                                  AlgFormat("partition %u starts at block %u, before the end of partition %u's data "
                                            "(block %u); the partitions must be in ascending order",
                                            shown(n), S, shown(n - 1), static_cast<u32>(previousEnd - 1)));
            }
        }
    }
    for (u32 n = 0; n < m_part_num; ++n) {
        if (!hasRange(n))
            continue;
        for (u32 k = 0; k < n; ++k) {
            // Two ranges share a block exactly when each starts no later than the other ends.
            // Blocks 10 to 19 and 19 to 25 collide on 19; 10 to 19 and 20 to 25 do not. Taking k
            // below n visits each pair once.
            if (hasRange(k) && m_part_start[n] <= last(k) && m_part_start[k] <= last(n))
                return refuse(n, KEY_START,
                              AlgFormat("partition %u (blocks %u to %u) overlaps partition %u (blocks %u to %u)",
                                        shown(n), m_part_start[n], last(n), shown(k), m_part_start[k], last(k)));
        }
    }
    return 0;
}

// Deselects the blocks between one partition's data and the next partition's start, and those from
// the last data to the device's end. Take 1024 blocks, data 0 to 99 and 200 to 249, and no third
// partition: slot index 2 clears 1023 down to 250, index 1 clears 199 down to 100, and index 0 has
// a gap of 0. The table must have passed the ordered Validate.
void QMPPartitionInfo::FlagGaps(BadBlockMgr::KitAccess m, const GapOptions& options)
{
    FlashProgAPI* const api = m.Api();
    const u32* const S = m_part_start;
    const u32* const L = m_part_length;
    const u32 D = m.DevBlocks();
    for (u32 i = kPartitions; i-- > 0;) {
        u32 gap = 0;
        u32 base = 0;
        if (S[i] == kUnused) {
            // Only the first unused slot after a used one covers the device's tail. Later unused
            // slots have an unused neighbour and keep a gap of 0.
            if (i >= 1 && S[i - 1] != kUnused) {
                // The end of the device behind the previous partition's data.
                gap = D - (S[i - 1] + L[i - 1]);
                base = D;
            }
        } else {
            // The last slot has no follower that could cover the blocks behind its data, so they
            // are cleared here, and only on request. RefuseDataInReserves takes the same option,
            // so that it examines the last partition just when its tail is dropped.
            if (i == kPartitions - 1 && options.tailBehindLast) {
                for (u32 b = D; b-- > S[i] + L[i];)
                    api->SetBlockFlag(kBlockFlagProgram, b, 0);
            }
            gap = i == 0 ? S[0] : S[i] - (S[i - 1] + L[i - 1]);
            base = S[i];
        }
        m_part_gap[i] = gap;
        for (u32 k = 1; k <= gap; ++k)
            api->SetBlockFlag(kBlockFlagProgram, base - k, 0);
        // Without this option the method issues no commit at all.
        if (options.commitPerPartition)
            api->BlockFlagsCommit();
    }
}

void QMPPartitionInfo::FlagTails(BadBlockMgr::KitAccess m, u32 first)
{
    FlashProgAPI* const api = m.Api();
    for (u32 n = m_part_num; n-- > first;) {
        if (!IsPartitionUsed(n))
            continue;
        const u32 E = m_part_end[n];
        // Blocks 10 to 19 with 7 data blocks give 19 - 16 = 3, which clears 19, 18 and 17. A
        // length of 0 gives the whole partition, also for a start of 0, where the unsigned steps
        // wrap and cancel out. The end must be a real block, as the numbered read ensures.
        const u32 gap = E - (m_part_start[n] + m_part_length[n] - 1);
        m_part_gap[n] = gap;
        for (u32 i = 1; i <= gap; ++i)
            api->SetBlockFlag(kBlockFlagProgram, E - i + 1, 0);
    }
}

void QMPPartitionInfo::FlagOutsidePartitions(BadBlockMgr::KitAccess m)
{
    FlashProgAPI* const api = m.Api();
    EachBlockOutsidePartitions(m.DevBlocks(), [api](u32 b) {
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
        return true;
    });
}

namespace {

// Whether the host selected block b and the image holds data there; refused (error 41 with the
// text `why` gives) when it does. A page of scratch is taken at the first block to be read.
// Answers false when the walk is to stop: the block refused, or no memory.
template <class Why>
bool SelectedBlockErased(BadBlockMgr::KitAccess m, BBHostBuffer& page, u32 b, Why why)
{
    FlashProgAPI* const api = m.Api();
    // A deselected block is not programmed, so its image data do not matter and are not read. This
    // is why the refusals have to come before the flagging.
    if (api->GetBlockFlag(kBlockFlagProgram, b) == 0)
        return true;
    if (page.get() == nullptr && page.Allocate(api, m.PageSzBytes(), ALG_HERE) == nullptr)
        return false;
    // 64 pages of 2112 bytes make 135168 bytes, so block 3 starts at byte 405504. The 64-bit type
    // also carries the offset below, which can pass 4 GB on large devices.
    const u64 blockBytes = static_cast<u64>(m.PagesPerBlk()) * m.PageSzBytes();
    if (!ImageBytesHoldData(api, b * blockBytes, blockBytes, page.get(), m.PageSzBytes()))
        return true;
    ALG_RAISE(api, ALG_ERR_IMAGE_SIZE, why().c_str());
    return false;
}

}  // namespace

int QMPPartitionInfo::RefuseDataOutsidePartitions(BadBlockMgr::KitAccess m)
{
    BBHostBuffer page;
    // False stands for a block with data as well as for a scratch page that could not be had; both
    // have raised their error by then, and both end in 1. The page is shared by all blocks of the
    // walk.
    const bool erased = EachBlockOutsidePartitions(m.DevBlocks(), [&](u32 b) {
        return SelectedBlockErased(m, page, b,
                                   [b] { return AlgFormat("Image block %u holds data but lies in no partition", b); });
    });
    return erased ? 0 : 1;
}

int QMPPartitionInfo::RefuseDataInReserves(BadBlockMgr::KitAccess m, u32 first, bool lastPartition)
{
    BBHostBuffer page;
    const u32 D = m.DevBlocks();
    for (u32 n = first; n < m_part_num; ++n) {
        if (!IsPartitionUsed(n) || (!lastPartition && n == kPartitions - 1))
            continue;
        // An open end (kUnused) runs to the device's end; Validate keeps the data within the end.
        const u64 end = std::min<u64>(m_part_end[n], D - 1);
        // Starts behind the last data block and runs to the partition's end, so a partition filled
        // by its data is not examined. The 64-bit counter keeps start plus length from wrapping.
        for (u64 b = u64{m_part_start[n]} + m_part_length[n]; b <= end; ++b) {
            const u32 blk = static_cast<u32>(b);
            if (!SelectedBlockErased(m, page, blk, [&] {
                    return AlgFormat("Image block %u holds data behind the data of partition %u", blk, n + m_first_key);
                }))
                return 1;
        }
    }
    return 0;
}

int QMPPartitionInfo::AllocateMaps(BadBlockMgr::KitAccess m)
{
    return SocketBlockMaps::Allocate(m.Api(), m_blk_map, m.DevBlocks());
}

int QMPPartitionInfo::BuildSpareDescriptor(BadBlockMgr::KitAccess m, BBMarkDescriptor*& out, u32 entries,
                                           bool fifthOnlySmallPages, const char* widthText)
{
    // A descriptor already built is kept, and the settings are not read again for it.
    if (out != nullptr)
        return 0;
    FlashProgAPI* const api = m.Api();
    // By default one entry per spare byte: on 16-bit devices twice the spare words (the entries
    // past the spare area are never evaluated).
    if (entries == 0)
        entries = std::max<u32>(m.SpareSz() * m.DevWordSize(), 1);
    // Each entry takes two bytes. The last one is reserved for the end code, so a request for a
    // single entry yields a descriptor without marks.
    out = static_cast<BBMarkDescriptor*>(m.HostMemGet(entries * 2, ALG_HERE));
    if (out == nullptr)
        return 1;
    BBMarkDescriptor* const d = out;
    std::fill(d, d + entries - 1, BBMARK_SKIP);
    d[entries - 1] = BBMARK_END;
    // Positions before the end entry only.
    auto set = [&](u32 k, BBMarkDescriptor code) {
        if (k + 1 < entries)
            d[k] = code;
    };

    u32 valid = 0;
    u32 offset = 0;
    u32 masks = 0;
    api->SFValueGet("Special BB Mark Valid", &valid);
    api->SFValueGet("Bad Block Marker Offset", &offset);
    api->SFValueGet("Bad Block Mark Masks", &masks);
    if (valid != 0) {
        // The extra position names a spare word (byte on 8-bit devices) before the end entry.
        const u32 limit = std::min(entries - 1, m.SpareSz());
        // With 64 spare bytes on an 8-bit device there are 64 entries, and offsets 0 to 62 are
        // accepted. With 32 spare words on a 16-bit device the default is again 64 entries, but
        // the spare area is the tighter bound and offsets 0 to 31 are accepted.
        if (offset >= limit) {
            const std::string text = AlgFormat(
                "Bad Block Marker Offset %u lies outside the spare area: positions 0 to %u are possible", offset,
                limit == 0 ? 0 : limit - 1);
            ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }

    if (m.DevWordSize() == 1) {
        // Pages of 512 bytes are marked at position 5 as well as 0, or at 5 alone when
        // fifthOnlySmallPages is set. Other page sizes use position 0 whatever that option says.
        if (!fifthOnlySmallPages || m.PageSize() != 512)
            set(0, BBMARK_LOBYTE_ANY);
        if (m.PageSize() == 512)
            set(5, BBMARK_LOBYTE_ANY);
        if (valid != 0)
            set(offset, BBMARK_LOBYTE_ANY);
    } else if (m.DevWordSize() == 2) {
        // Page sizes count words here, so 256 words are the same 512-byte page that gets position
        // 5 on 8-bit devices.
        const bool smallPage = m.PageSize() == 256;
        set(0, BBMARK_WORD_ANY);
        if (smallPage)
            set(5, BBMARK_WORD_ANY);
        if (valid != 0) {
            set(offset, BBMARK_WORD_ANY);
            // Narrows the test from the whole word to its low byte (1) or high byte (2), at the
            // standard positions as well as the extra one. Other mask values keep the whole word,
            // and the mask has no effect unless the extra mark is valid.
            if (masks == 1 || masks == 2) {
                const BBMarkDescriptor code = masks == 1 ? BBMARK_LOBYTE_ANY : BBMARK_HIBYTE_ANY;
                set(offset, code);
                set(0, code);
                if (smallPage)
                    set(5, code);
            }
        }
    } else {
        ALG_RAISE(api, ALG_ERR_SETTING, widthText != nullptr ? widthText : BBGeometry::kWidthText);
        return 1;
    }
    return 0;
}

bool QMPPartitionInfo::FillFixedMarks(BBMarkDescriptor* d, const FixedMarks& layout, u32 wordSize)
{
    // Tested before anything is written, so a refused width leaves the array as it was. The mark
    // and end positions are not checked, so the caller must keep them below layout.entries.
    if (wordSize != 1 && wordSize != 2)
        return false;
    const bool x8 = wordSize == 1;
    const u32* const marks = x8 ? layout.marks8 : layout.marks16;
    const u32 count = x8 ? layout.count8 : layout.count16;
    std::fill(d, d + layout.entries, BBMARK_SKIP);
    for (u32 i = 0; i < count; ++i)
        d[marks[i]] = x8 ? BBMARK_LOBYTE_ANY : BBMARK_WORD_ANY;
    // Written last, so a mark placed on the end position gives way to the end code.
    d[x8 ? layout.end8 : layout.end16] = BBMARK_END;
    return true;
}

int QMPPartitionInfo::BuildFixedDescriptor(BadBlockMgr::KitAccess m, const FixedMarks& layout)
{
    if (m_special_bbmark != nullptr)
        return 0;
    FlashProgAPI* const api = m.Api();
    m_special_bbmark = static_cast<BBMarkDescriptor*>(m.HostMemGet(layout.entries * 2, ALG_HERE));
    if (m_special_bbmark == nullptr)
        return 1;
    if (!FillFixedMarks(m_special_bbmark, layout, m.DevWordSize())) {
        ALG_RAISE(api, ALG_ERR_SETTING, BBGeometry::kWidthText);
        return 1;
    }
    return 0;
}

// Rebuilds the map of each socket from its bad-block list. Within a partition the device block
// runs alongside the image block and moves ahead by one for each bad block met, or by two for a
// bad pair. A socket over its budget is rejected but still mapped, and the answer becomes 1 if a
// rejection answered nonzero. A failed range check returns 1 at once, before the remaining sockets
// are rebuilt.
int QMPPartitionInfo::MapBlocks(BadBlockMgr::KitAccess m, const MapOptions& options)
{
    const u32 D = m.DevBlocks();
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u32* const map = m_blk_map[s];
        if (map == nullptr)
            continue;
        // Image blocks that lie in no partition keep this value, and nothing survives from an
        // earlier run with another bad-block list.
        std::fill(map, map + D, kNoBlock);
        std::fill(m_part_bad_cnt[s], m_part_bad_cnt[s] + m_slots, 0u);
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        // A list supplied by the caller replaces the scheme's own for this socket. Without either,
        // the count is 0 and the socket is mapped as if it had no bad blocks.
        const u32* const given = options.badBlocks != nullptr ? options.badBlocks[s] : nullptr;
        const u32 listed = given != nullptr ? options.badCounts[s] : list != nullptr ? m.ListedCount(s) : 0;
        // Bad block i of the socket, in the partitions' numbering.
        auto bad = [&](u32 i) { return given != nullptr ? given[i] : list[i].blk_num; };
        // The budget failure of partition index n on this socket.
        auto reject = [&](u32 n) {
            const int partition = static_cast<int>(n);
            const int shown = static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
            std::string msg;
            switch (options.text) {
            case BUDGET_SKT:
                msg = AlgFormat("Not enough blocks in partition %d on SKT %d \n", partition, shown);
                break;
            case BUDGET_DUT:
                msg = AlgFormat("Not enough blocks in partition %d on DUT%d \n", partition, shown);
                break;
            case BUDGET_SKT_LOWER:
                msg = AlgFormat("Not enough blocks in partition %d on skt %d \n", partition, shown);
                break;
            }
            // The rejection's answer is remembered while the work goes on, so the other partitions
            // and sockets are still examined.
            if (m.RejectSocket(s, msg.c_str()) != 0)
                result = 1;
        };
        const u32 off = options.dataOffset;
        auto listedBad = [&](u32 b) {
            for (u32 i = 0; i < listed; ++i)
                if (bad(i) == b)
                    return true;
            return false;
        };
        for (u32 n = 0; n < m_part_num; ++n) {
            if (!IsPartitionUsed(n))
                continue;
            const u32 S = m_part_start[n];
            const u32 E = m_part_end[n];
            // The first partition is mapped without stepping over anything: with an offset of 2,
            // image block 5 goes to device block 3, or to none if 3 is bad. Its end block is
            // excluded. It has no budget test, its bad count stays 0, and storedBlock is not
            // applied to it.
            if (n == 0 && options.firstOneToOne) {
                // The start and the end have been checked against the device; image blocks
                // before the offset's end have no device block.
                for (u32 logBlock = S; logBlock < E; ++logBlock)
                    map[logBlock] = logBlock < off || listedBad(logBlock - off) ? kNoBlock : logBlock - off;
                continue;
            }
            u32 count = 0;
            for (u32 i = 0; i < listed; ++i)
                if (bad(i) >= S && bad(i) <= E)
                    ++count;
            m_part_bad_cnt[s][n] = count;
            // Blocks 10 to 19 with 8 data blocks leave 2 spares, so a third bad block is too many.
            const u32 spare = m_part_size[n] - m_part_length[n];
            // The two forms differ when the length exceeds the size. Size 10 with length 12 makes
            // spare wrap to 4294967294: the plain comparison then accepts the socket, while the
            // signed one sees count + 2 and rejects it even without bad blocks.
            const bool overBudget =
                options.signedBudget ? static_cast<int32_t>(count - spare) > 0 : count > spare;
            if (overBudget)
                reject(n);
            if (options.goodBlock7 && n >= 1 && listedBad(7)) {
                const std::string msg = AlgFormat(
                    "Block#7 is bad on DUT%d \n", static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1)));
                if (m.RejectSocket(s, msg.c_str()) != 0)
                    result = 1;
            }
            // The map has one entry per device block and the walk writes entry E, so a larger end
            // would write past the array. An end of kUnused, which Validate lets through, is
            // stopped here.
            if (E >= D) {
                ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: endPart<m_dev_blocks");
                return 1;
            }
            if (static_cast<int32_t>(S) < 0) {
                ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: logBlock>=0");
                return 1;
            }
            // Pairs only where the range lies wholly inside this partition.
            const bool pairs = S <= options.pairStart && options.pairEnd <= E;
            // The device block of image block S: it wraps when the partition starts inside the
            // offset (its image blocks up to the offset's end are never selected).
            u32 p = S - off;
            // The list is in ascending order: skip what lies below the partition, then step over
            // each run of bad blocks the device block reaches. With skipBelowStart every listed
            // block the walk reaches is stepped over, wherever it lies.
            u32 i = 0;
            // Dropping the entries below the start leaves i at the first bad block of the
            // partition or behind it. From there the list and the device block advance together,
            // and one pass through the list is enough.
            if (!options.skipBelowStart)
                while (i < listed && bad(i) < S)
                    ++i;
            for (u32 logBlock = S; logBlock <= E;) {
                if (pairs && logBlock >= options.pairStart && logBlock < options.pairEnd) {
                    // A device pair holding a bad block is passed over whole.
                    auto inPair = [&] { return i < listed && (bad(i) == p || bad(i) == p + 1); };
                    // One bad block spoils both halves. With p = 20 and bad block 21, the image
                    // pair goes to 22 and 23. The inner loop takes up both entries when both
                    // halves are bad, so the pair is passed over once; the outer loop repeats the
                    // test for the next pair.
                    while (inPair()) {
                        while (inPair())
                            ++i;
                        p += 2;
                    }
                    map[logBlock] = p;
                    // Stays inside the partition because pairs requires pairEnd to be no greater
                    // than E.
                    map[logBlock + 1] = p + 1;
                    logBlock += 2;
                    p += 2;
                    continue;
                }
                // Here the device block may lie below the partition's start, so the whole list is
                // searched for each candidate and the index i is not used.
                if (options.skipBelowStart) {
                    while (listedBad(p))
                        ++p;
                } else {
                    // For a partition from block 10 with bad blocks 12 and 13, image blocks 10 and
                    // 11 stay in place, 12 goes to 14 and 13 to 15. The loop, not a single test,
                    // is what carries the walk over neighbouring bad blocks.
                    while (i < listed && bad(i) == p) {
                        ++p;
                        ++i;
                    }
                }
                map[logBlock++] = p++;
            }
            // Within the listed budget, pairs may still push data behind the partition's end,
            // onto blocks the next partition's data use.
            const u32 L = m_part_length[n];
            // Looks at the device block of the last data block. Take blocks 10 to 19 with 8 data
            // blocks, all paired, and bad blocks 11 and 13: the count equals the 2 spares, yet two
            // whole pairs are lost and image block 17 lands on 21. The other conditions avoid a
            // second rejection and keep the index inside the partition.
            if (!overBudget && L != 0 && static_cast<u64>(L) + off <= E - S + 1 && map[S + off + L - 1] > E)
                reject(n);
            // Each bad block stepped over pushes the image blocks at the partition's end beyond
            // it: one bad block in 10 to 19 sends image block 19 to 20. This option gives such
            // blocks no device block.
            if (n == 0 && options.firstKeptInside)
                for (u32 k = S; k <= E; ++k)
                    if (map[k] > E)
                        map[k] = kNoBlock;
            // Converted last, because the comparisons with E above need the partitions' own
            // numbering. Entries without a device block are left out of the conversion.
            if (options.storedBlock != nullptr)
                for (u32 k = S; k <= E; ++k)
                    if (map[k] != kNoBlock)
                        map[k] = options.storedBlock(m.Scheme(), map[k]);
        }
    }
    return result;
}

void QMPPartitionInfo::Translate(u32 img, u32* dev, u32 devBlocks) const
{
    SocketBlockMaps::Translate(m_blk_map, devBlocks, img, dev);
}

void QMPPartitionInfo::Release(FlashProgAPI* api)
{
    SocketBlockMaps::Release(api, m_blk_map);
    if (m_special_bbmark != nullptr)
        api->MemFree(m_special_bbmark);
    // A null pointer lets the descriptor be built again and makes a second release harmless for
    // it.
    m_special_bbmark = nullptr;
}

// Reads a table whose number of partitions is set by the host, with keys numbered from 0 and a
// data offset applied to all partitions. It also validates, deselects, commits and allocates the
// maps, so a scheme using it needs no separate setup call for these. The table need not be in
// ascending order, but partitions must not share blocks.
int QMPPartitionInfo::ReadCountedSettings(BadBlockMgr::KitAccess m, const CountedTable& table)
{
    FlashProgAPI* const api = m.Api();
    const u32 D = m.DevBlocks();
    auto refuse = [&](const std::string& text) {
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    };
    u32 count = 0;
    if (!m.SFValueGetPrivate(kMaxPartitionsKey, &count, ALG_HERE))
        return 1;
    if (count == 0)
        return refuse("Image Error: Number of Partitions set to 0.");
    // More partitions than blocks cannot all hold data; it bounds the storage and the reads too.
    if (count > D)
        return refuse(AlgFormat("%s: %u partitions are more than the device's %u blocks", kMaxPartitionsKey, count, D));
    if (!m.SFValueGetPrivate(kDataOffsetKey, &m_data_offset, ALG_HERE))
        return 1;

    // Start, end, length, size and the four sockets' bad counts of each partition.
    m_heap.reset(new (std::nothrow) u32[static_cast<size_t>(count) * (4 + kNumSockets)]());
    if (m_heap == nullptr)
        return refuse(AlgFormat("%s: no memory for the table of %u partitions", kMaxPartitionsKey, count));
    // One zeroed allocation is cut into rows of count entries: with 3 partitions the starts take
    // words 0 to 2 and the ends words 3 to 5. The array pointers must be redirected before
    // ReadPartition stores through them.
    u32* rows[4 + kNumSockets] = {};
    for (u32 r = 0; r < 4 + kNumSockets; ++r)
        rows[r] = m_heap.get() + static_cast<size_t>(r) * count;
    m_part_start = rows[0];
    m_part_end = rows[1];
    m_part_length = rows[2];
    m_part_size = rows[3];
    for (int s = 0; s < kNumSockets; ++s)
        m_part_bad_cnt[s] = rows[4 + s];
    // MapBlocks clears this many bad counts per socket, so it has to match the length of the rows.
    m_slots = count;
    m_part_num = count;
    m_numbered = false;
    m_first_key = 0;

    // The offset is a word address of the device, spare area included.
    const u64 W = static_cast<u64>(m.PagesPerBlk()) * (m.PageSize() + m.SpareSz());
    // 64 pages of 2048 + 64 words make 135168 words per block, so an offset of 270336 is 2 blocks
    // and 270337 is refused. The zero test comes first to keep the division defined.
    if (W == 0 || m_data_offset % W != 0)
        return refuse("This algorithm only supports data beginning at a block offset.");
    if (m_data_offset / W >= D)
        return refuse(AlgFormat("%s: %u words are %u blocks, the device has %u", kDataOffsetKey, m_data_offset,
                                static_cast<u32>(m_data_offset / W), D));
    m_data_offset_blks = static_cast<u32>(m_data_offset / W);
    const u32 off = m_data_offset_blks;
    for (u32 b = 0; b < off; ++b)
        api->SetBlockFlag(kBlockFlagProgram, b, 0);

    for (u32 n = 0; n < count; ++n) {
        const bool exclusive = n == 0 && table.firstEndExclusive;
        if (ReadPartition(m, kQmpPrefix, n, false, table.firstEndExclusive) != 0)
            return 1;
        const u32 S = m_part_start[n];
        const u32 E = m_part_end[n];
        if (S == kUnused)
            continue;
        // The first partition's blocks up to its end are all mapped.
        if (exclusive && E == kUnused)
            return refuse(KeyText(kQmpPrefix, n, KEY_END, 0) +
                          AlgFormat(": the first partition needs an end block (at most %u)", D));
        if (E == kUnused)
            continue;
        if (S > E || (exclusive && S >= D))
            return refuse(KeyText(kQmpPrefix, n, KEY_START, 0) +
                          AlgFormat(": start %u does not lie in the device's %u blocks up to the partition's end %u",
                                    S, D, E));
        // The data blocks, shifted by the offset, must lie inside the partition (for an
        // exclusive end, before it).
        const u64 room = static_cast<u64>(E) - S + (exclusive ? 0 : 1);
        // Blocks 10 to 19 have room for 10, or 9 with an exclusive end. With an offset of 2, the
        // length may then be at most 8 or 7.
        if (static_cast<u64>(m_part_length[n]) + off > room)
            return refuse(KeyText(kQmpPrefix, n, KEY_LENGTH, 0) +
                          AlgFormat(": length %u and the data offset of %u blocks exceed the partition's %u blocks "
                                    "(%u to %u)",
                                    m_part_length[n], off, static_cast<u32>(room), S, E));
    }

    // Partitions sharing blocks would put two image blocks on one device block.
    m_first_end_exclusive = table.firstEndExclusive;
    // Unordered, because the counted table may list its partitions in any order; overlaps are
    // still refused. The exclusive-end flag has to be set before the call, since the range tests
    // read it.
    if (Validate(m, kQmpPrefix, false) != 0)
        return 1;

    // Keep the used partitions' data blocks (with the offset) selected, deselect the rest.
    for (u32 b = 0; b < D; ++b) {
        bool data = false;
        // A partition from block 10 with 5 data blocks and an offset of 2 keeps blocks 12 to 16
        // selected. Its reserve is deselected along with the blocks outside the partitions.
        if (b >= off) {
            for (u32 k = 0; k < count && !data; ++k)
                data = m_part_start[k] != kUnused && b >= static_cast<u64>(m_part_start[k]) + off &&
                       b < static_cast<u64>(m_part_start[k]) + m_part_length[k] + off;
        }
        if (!data)
            api->SetBlockFlag(kBlockFlagProgram, b, 0);
    }
    api->BlockFlagsCommit();
    return AllocateMaps(m);
}

int QMPPartitionInfo::BuildCountedDescriptor(BadBlockMgr::KitAccess m, bool positionInWords)
{
    if (m_special_bbmark != nullptr)
        return 0;
    FlashProgAPI* const api = m.Api();
    const u32 w = m.DevWordSize();
    // The standard mark position: byte 5 on 8-bit devices with 512-byte pages, else 0. It stays
    // marked even when the host names another position, so both are tested.
    const u32 q0 = m.PageSize() == 512 && w == 1 ? 5 : 0;
    u32 q = q0;
    api->SFValueGet(kMarkPositionKey, &q);
    // On 16-bit devices a position given in bytes is halved to reach its word: bytes 10 and 11
    // both name word 5.
    const u32 entry = w == 2 && !positionInWords ? q / 2 : q;
    FixedMarks layout = {kFixedDescriptorEntries, {q0, entry}, 2, 63, {q0, entry}, 2, 63};
    if (w == 1 || w == 2) {
        // Before the end entry and inside the spare area.
        const u32 limit = std::min<u32>(kFixedDescriptorEntries - 1, m.SpareSz());
        // With 32 spare words the limit is 32, so word positions 0 to 31 or byte positions 0 to 63
        // are accepted. Other device widths skip this test and are refused by
        // BuildFixedDescriptor.
        if (entry >= limit) {
            const std::string text =
                AlgFormat("%s %u lies outside the spare area: %s 0 to %u are possible", kMarkPositionKey, q,
                          w == 2 && positionInWords ? "words" : "bytes",
                          (w == 2 && !positionInWords ? 2 * limit : limit) - 1);
            ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }
    return BuildFixedDescriptor(m, layout);
}
