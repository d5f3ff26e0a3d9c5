/*
 * Runs the base setup, then sets up the partitions in this class's own kStyle.
 */
#include "bbm/skip/BBMgr_HarmanMPF.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_HarmanMPF, "Harman Multiple Partition style", 0xBE, "BBMgr_HarmanMPF")

int BBMgr_HarmanMPF::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, kStyle);
}
