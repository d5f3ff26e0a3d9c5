#include "bbm/replace/PartInfoPage.h"

#include <cstring>
#include <string>

#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

const char kSignature[] = "XSRPARTI";
const char* const kFormatKey = "Partition Table Format start size";

void Put32(u8* p, u32 v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<u8>(v >> (8 * k));
}

}  // namespace

void PartInfoPage::ReadSettings(BadBlockMgr::KitAccess m, bool probe, bool countPlaced)
{
    FlashProgAPI* api = m.Api();
    u32 count = 0;
    while (count < kMaxPartitions) {
        const int n = static_cast<int>(count) + 1;
        const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
        u32* const values[4] = {&m_ID[count], &m_Attribute[count], &m_Start[count], &m_Length[count]};
        bool read = true;
        if (probe) {
            for (int k = 0; k < 4 && read; ++k)
                read = api->SFValueGet(AlgFormat("Partition %d %s", n, kinds[k]).c_str(), values[k]);
        } else {
            read = AlgGuard(ALG_ERR_SETTING, [&] {
                for (int k = 0; k < 4; ++k)
                    if (!m.SFValueGetPrivate(AlgFormat("Partition %d %s", n, kinds[k]).c_str(), values[k], ALG_HERE))
                        return false;
                return true;
            });
        }
        if (!read)
            break;
        ++count;
    }
    if (count < kMaxPartitions) {
        api->EvtLogWrite(AlgFormat("Partition info number is %d \n", static_cast<int>(count)).c_str());
        // Only a partition that was read has values to show.
        if (count > 0) {
            const u32 last = count - 1;
            api->EvtLogWrite(AlgFormat("Last partition info = %d, ID = %4X, Attribute = %4X, Start = %4X, m_Length = %4X, \n",
                                       static_cast<int>(count), m_ID[last], m_Attribute[last], m_Start[last],
                                       m_Length[last])
                                 .c_str());
        }
    }
    u32 entries = count;
    if (countPlaced) {
        u32 placed = 1;
        for (u32 i = 0; i < count; ++i)
            if (m_Start[i] != 0 && m_Length[i] != 0)
                ++placed;
        // Never an entry beyond the partitions read (a first partition with a nonzero start).
        entries = placed < count ? placed : count;
    }
    m_partition_num = static_cast<u8>(entries);
    dbgprintf("m_partition_num = %d\n", static_cast<int>(m_partition_num));
}

int PartInfoPage::ReadCounted(BadBlockMgr::KitAccess m)
{
    u32 count = 0;
    if (!m.SFValueGetPrivate("NumOfPartEntry", &count, ALG_HERE))
        return 1;
    if (count > kMaxPartitions) {
        ALG_RAISE(m.Api(), ALG_ERR_SETTING,
                  AlgFormat("NumOfPartEntry=%d exceeds the %d partitions of the partition page", static_cast<int>(count),
                            static_cast<int>(kMaxPartitions))
                      .c_str());
        return 1;
    }
    const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
    for (u32 i = 0; i < count; ++i) {
        u32* const values[4] = {&m_ID[i], &m_Attribute[i], &m_Start[i], &m_Length[i]};
        for (int k = 0; k < 4; ++k)
            if (!m.SFValueGetPrivate(AlgFormat("Partition %d %s", static_cast<int>(i) + 1, kinds[k]).c_str(), values[k],
                                     ALG_HERE))
                return 1;
    }
    m_partition_num = static_cast<u8>(count);
    return 0;
}

int PartInfoPage::FillTable(BadBlockMgr::KitAccess m, u8* table, bool formatKey) const
{
    std::memset(table, 0xFF, kTableBytes);
    const u64 blockBytes = static_cast<u64>(m.PagesPerBlk()) * m.MainareaSzBytes();
    for (u32 i = 0; i < m_partition_num; ++i) {
        u32 inBytes = 0;
        if (formatKey && !m.SFValueGetPrivate(kFormatKey, &inBytes, ALG_HERE))
            return 1;
        u32 start = m_Start[i], length = m_Length[i];
        if (inBytes != 0 && blockBytes != 0) {
            start = static_cast<u32>(start / blockBytes);
            length = static_cast<u32>(length / blockBytes);
        }
        u8* e = table + i * kEntryBytes;
        Put32(e, m_ID[i]);
        Put32(e + 4, m_Attribute[i]);
        Put32(e + 8, start);
        Put32(e + 12, length);
    }
    return 0;
}

void PartInfoPage::Build(u8* page, const u8* table) const
{
    std::memcpy(page, kSignature, 8);
    Put32(page + 8, m_version);
    Put32(page + 12, m_partition_num);
    std::memcpy(page + 16, table, static_cast<size_t>(m_partition_num) * kEntryBytes);
}
