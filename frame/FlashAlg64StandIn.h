// Temporary page-window algorithm for the device file's factory until the NAND algorithm
// exists: it lives in the buffer pool like the real one and provides no operation of its
// own, so every host call reaches the "not supported" defaults.
#pragma once

#include "include/FlashAlg64.h"

class FlashAlg64StandIn : public FlashAlg64 {
public:
    // Places the object in the buffer pool; NULL when the pool is exhausted.
    static FlashAlg64StandIn* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects);

    FlashAlg64StandIn(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects);
    ~FlashAlg64StandIn() override;

    // The kind without the pool flag.
    u32 AlgoTypeGet() override { return m_algo_type & 0xFFFFu; }
};
