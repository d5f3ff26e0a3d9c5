// "Qualcomm Multiple Partition v2.1": a set number of partitions ("QMP Max Partitions", keys
// numbered from 0) whose image data begin "QMP Data Offset" words into the image; inside each
// partition the data blocks go to each socket's good blocks in order, within a budget of bad
// blocks taken as a signed difference. Only the partitions' data blocks stay selected.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_QualcommMPF_21 : public BBMgr_Qualcomm {
public:
    BBMgr_QualcommMPF_21(const BB_SCHEME_PARAMS& params, u32 bbmark_offset)
        : BBMgr_QualcommMPF_21(params, bbmark_offset, kForm)
    {
    }
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partition count, the data offset, the partition settings, the selection of the data
    // blocks, the maps and the mark descriptor.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF where there is no device block).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Every device block.
    u32 NumBlocksProgGet() override;
    // The base checks, then the maps; 1 when a rejection left no socket.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_QualcommMPF_21() override;

    // Rebuilds the maps; 1 when a rejection left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    // What a scheme of this form changes: its destructor's line and, for the one-to-one form,
    // the first partition mapped one to one, the other walk, the unsigned budget, the block-7
    // rule and the mark position in words.
    struct Form {
        const char* dtorLine;
        bool firstOneToOne;
    };
    static constexpr Form kForm = {"BBMgr_QualcommMPF_21: dtor\n", false};

    BBMgr_QualcommMPF_21(const BB_SCHEME_PARAMS& params, u32 bbmark_offset, const Form& form)
        : BBMgr_Qualcomm(params, bbmark_offset), m_form(&form)
    {
    }

    QMPPartitionInfo::MapOptions Options() const;

    const Form* m_form = &kForm;
    QMPPartitionInfo m_qmp;
};
