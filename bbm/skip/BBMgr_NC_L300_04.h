// "NComputing L300 0.4": "Qualcomm Multiple Partition v2.1" with its first partition mapped one
// to one up to its end block (exclusive; a bad block there gets no device block), the other
// partitions' walk stepping over every listed block it reaches, an unsigned budget, device
// block 7 required good when a second partition is used, and "BB Mark position" in words on
// 16-bit devices.
#pragma once

#include "bbm/skip/BBMgr_QualcommMPF_21.h"

class BBMgr_NC_L300_04 : public BBMgr_QualcommMPF_21 {
public:
    BBMgr_NC_L300_04(const BB_SCHEME_PARAMS& params, u32 bbmark_offset)
        : BBMgr_QualcommMPF_21(params, bbmark_offset, kForm)
    {
    }
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

private:
    static constexpr Form kForm = {"BBMgr_NC_L300_04: dtor\n", true};
};
