#include "bbm/replace/PartInfoPage.h"

#include <cstring>
#include <string>

#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

const char kSignature[] = "XSRPARTI";
const u8 kVersion[4] = {0x00, 0x00, 0x01, 0x00};
const char* const kFormatKey = "Partition Table Format start size";

void Put32(u8* p, u32 v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<u8>(v >> (8 * k));
}

}  // namespace

void PartInfoPage::ReadSettings(BadBlockMgr::KitAccess m)
{
    u32 count = 0;
    while (count < kMaxPartitions) {
        const int n = static_cast<int>(count) + 1;
        const bool read = AlgGuard(ALG_ERR_SETTING, [&] {
            return m.SFValueGetPrivate(AlgFormat("Partition %d ID", n).c_str(), &m_ID[count], ALG_HERE) &&
                   m.SFValueGetPrivate(AlgFormat("Partition %d Attribute", n).c_str(), &m_Attribute[count], ALG_HERE) &&
                   m.SFValueGetPrivate(AlgFormat("Partition %d Start", n).c_str(), &m_Start[count], ALG_HERE) &&
                   m.SFValueGetPrivate(AlgFormat("Partition %d Length", n).c_str(), &m_Length[count], ALG_HERE);
        });
        if (!read)
            break;
        ++count;
    }
    if (count < kMaxPartitions) {
        FlashProgAPI* api = m.Api();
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
    m_partition_num = static_cast<u8>(count);
    dbgprintf("m_partition_num = %d\n", static_cast<int>(m_partition_num));
}

int PartInfoPage::FillTable(BadBlockMgr::KitAccess m, u8* table) const
{
    std::memset(table, 0xFF, kTableBytes);
    const u64 blockBytes = static_cast<u64>(m.PagesPerBlk()) * m.MainareaSzBytes();
    for (u32 i = 0; i < m_partition_num; ++i) {
        u32 inBytes = 0;
        if (!m.SFValueGetPrivate(kFormatKey, &inBytes, ALG_HERE))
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
    std::memcpy(page + 8, kVersion, sizeof kVersion);
    Put32(page + 12, m_partition_num);
    std::memcpy(page + 16, table, static_cast<size_t>(m_partition_num) * kEntryBytes);
}
