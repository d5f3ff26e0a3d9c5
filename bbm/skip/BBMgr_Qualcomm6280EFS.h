// "Qualcomm MSM6280 EFS style": "Qualcomm MSM6100 EFS style" judging a socket by all its bad
// blocks together: it fails when they outnumber the padding, wherever they lie.
#pragma once

#include "bbm/skip/BBMgr_QualcommEFS.h"

class BBMgr_Qualcomm6280EFS : public BBMgr_QualcommEFS {
public:
    using BBMgr_QualcommEFS::BBMgr_QualcommEFS;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base checks, every socket's bad blocks against the padding, then the maps; 1 when a
    // rejected socket was the last one.
    int BadBlocksReadNotify() override;
    ~BBMgr_Qualcomm6280EFS() override;
};
