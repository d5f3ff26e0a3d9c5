/*
 * Builds the object inside the buffer pool and marks it so that AlgorithmDestruct gives the block
 * back instead of calling delete.
 */
#include "frame/FlashAlg64StandIn.h"

#include <new>

#include "frame/LM_Phapi.h"
#include "platform/dbg.h"

FlashAlg64StandIn* FlashAlg64StandIn::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects)
{
    void* mem = LM_Phapi::AlignedBufGet(sizeof(FlashAlg64StandIn));
    if (mem == nullptr)
        return nullptr;
    return new (mem) FlashAlg64StandIn(parms, pins, sects);
}

FlashAlg64StandIn::FlashAlg64StandIn(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects)
    : FlashAlg64(parms, pins, sects)
{
    // AlgorithmDestruct tests this bit in m_algo_type itself, because AlgoTypeGet masks it off.
    m_algo_type |= ALGO_TYPE_POOL_FLAG;
}

FlashAlg64StandIn::~FlashAlg64StandIn()
{
    dbgprintf("FlashAlg64StandIn: dtor\n");
}
