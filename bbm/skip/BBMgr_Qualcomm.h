// "Qualcomm MSM6100 style": "Skip Bad Blocks" with nothing to do when new image data comes. The
// base of the multiple-partition and file-system schemes that keep the skip scheme's counts and
// its translation with a start.
#pragma once

#include "bbm/BBMgr_Skip.h"

class BBMgr_Qualcomm : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    // Builds the scheme in the buffer pool.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgr_Qualcomm() override;
};
