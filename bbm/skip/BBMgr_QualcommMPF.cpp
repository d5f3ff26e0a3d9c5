#include "bbm/skip/BBMgr_QualcommMPF.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_QualcommMPF, "Qualcomm Multiple Partition style", 0x1A, "BBMgr_QualcommMPF")

int BBMgr_QualcommMPF::Initialize()
{
    // The spare-sized descriptor.
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle());
}
