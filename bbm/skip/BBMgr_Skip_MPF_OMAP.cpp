#include "bbm/skip/BBMgr_Skip_MPF_OMAP.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_Skip_MPF_OMAP, "Qualcomm Multiple Partition style", 0xD9, "BBMgr_Skip_MPF_OMAP")

int BBMgr_Skip_MPF_OMAP::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    const u32 entries = DescriptorEntries(m_page_size * m_dev_word_size);
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle(entries));
}
