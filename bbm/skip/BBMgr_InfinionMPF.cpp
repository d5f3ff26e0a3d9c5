#include "bbm/skip/BBMgr_InfinionMPF.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_InfinionMPF, "Infinion Multiple Partitions style", 0x88, "BBMgr_InfinionMPF")

int BBMgr_InfinionMPF::Initialize()
{
    // Marks at spare bytes 0, 52 and 53 on 8-bit devices, at spare words 0, 26 and 27 on 16-bit
    // ones, in 55 entries.
    static constexpr QMPPartitionInfo::FixedMarks kMarks = {55, {0, 52, 53}, 3, 54, {0, 26, 27}, 3, 28};
    static constexpr QMPPartitionInfo::SkipStyle kStyle = {"IMP", {true, true}, &kMarks};
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, kStyle);
}

int BBMgr_InfinionMPF::HasSpecialBBmark()
{
    return m_page_size > 512 ? 1 : 0;
}
