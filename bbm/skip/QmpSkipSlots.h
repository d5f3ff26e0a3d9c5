// The shell of the multiple-partition skip schemes: the partition record and the overrides that
// forward to it, written once. A scheme derives from QmpSkipSlots<itself, the class its family
// derives from> (the class names stay those of the scheme tree: a scheme derived from the base
// is still one) and says only what differs:
//   static constexpr QMPPartitionInfo::BudgetText kBudgetText;  // text of a partition's budget failure
//   static constexpr const char* kDtorText;                     // debug line of its destructor
//   int Initialize() override;                                  // its style of reading and flagging
// and, where they differ, HasSpecialBBmark or PageDataGet.
#pragma once

#include "bbm/skip/QMPPartitionInfo.h"
#include "platform/dbg.h"

template <class Self, class Base>
class QmpSkipSlots : public Base {
public:
    using Base::Base;

    using Base::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF outside every partition).
    int BlockNumTranslate(u32 blk, u32* dev) override
    {
        m_qmp.Translate(blk, dev, this->m_dev_blocks);
        return 0;
    }
    // Every device block.
    u32 NumBlocksProgGet() override { return this->m_dev_blocks; }
    // The base checks, then the maps; 1 when a rejected socket was the last one.
    int BadBlocksReadNotify() override { return m_qmp.ReadNotify(*this, Self::kBudgetText); }
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_qmp.m_special_bbmark; }
    // The scheme's debug line, then the maps and the descriptor back to the host.
    ~QmpSkipSlots() override
    {
        dbgprintf("%s", Self::kDtorText);
        m_qmp.Release(this->m_flash_api);
    }

    // Rebuilds the maps; 1 when a partition's budget failure left no socket.
    int MapBlocks() { return m_qmp.MapBlocks(*this, Self::kBudgetText); }
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
