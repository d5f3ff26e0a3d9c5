#include "bbm/skip/BBMgr_QualcommMPF_21.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QualcommMPF_21, "Qualcomm Multiple Partition v2.1", 0x73, "BBMgr_QualcommMPF_21")

int BBMgr_QualcommMPF_21::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadCountedSettings(*this, {m_form->firstOneToOne}) != 0)
        return 1;
    return m_qmp.BuildCountedDescriptor(*this, m_form->firstOneToOne);
}

QMPPartitionInfo::MapOptions BBMgr_QualcommMPF_21::Options() const
{
    QMPPartitionInfo::MapOptions options{QMPPartitionInfo::BUDGET_DUT};
    options.dataOffset = m_qmp.m_data_offset_blks;
    const bool nc = m_form->firstOneToOne;
    options.signedBudget = !nc;
    options.firstOneToOne = nc;
    options.skipBelowStart = nc;
    options.goodBlock7 = nc;
    return options;
}

int BBMgr_QualcommMPF_21::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_QualcommMPF_21::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_QualcommMPF_21::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, Options());
}

int BBMgr_QualcommMPF_21::MapBlocks()
{
    return m_qmp.MapBlocks(*this, Options());
}

int BBMgr_QualcommMPF_21::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_QualcommMPF_21::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_QualcommMPF_21::~BBMgr_QualcommMPF_21()
{
    dbgprintf("%s", m_form->dtorLine);
    m_qmp.Release(m_flash_api);
}
