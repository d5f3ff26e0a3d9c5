// "X-Loader Skip": "Generic Multiple Partition" under its own number.
#pragma once

#include "bbm/skip/BBMgr_GenericMPF.h"

class BBMgr_XLoader_Skip : public BBMgr_GenericMPF {
public:
    using BBMgr_GenericMPF::BBMgr_GenericMPF;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    ~BBMgr_XLoader_Skip() override = default;
};
