#include "bbm/skip/BBMgr_Marvell.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_Marvell, "Marvell File System", 0x69, "BBMgr_Marvell")

int BBMgr_Marvell::Initialize()
{
    static constexpr QMPPartitionInfo::SkipStyle kStyle = {
        QMPPartitionInfo::kQmpPrefix, {false, false}, &QMPPartitionInfo::kNineEntryMarks};
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, kStyle);
}
