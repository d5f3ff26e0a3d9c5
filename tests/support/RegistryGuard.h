// Saves the scheme registry (the built schemes registered first) and puts it back, so that a
// test may add entries of its own.
#pragma once

#include <algorithm>
#include <iterator>

#include "bbm/BBSchemeList.h"
#include "bbm/BadBlockMgr.h"

namespace testkit {

class RegistryGuard {
public:
    RegistryGuard()
    {
        BBSchemesRegister();
        m_count = BadBlockMgr::iNumBBQEntries;
        std::copy(std::begin(BadBlockMgr::BBQ_Ptrs), std::end(BadBlockMgr::BBQ_Ptrs), m_saved);
    }
    ~RegistryGuard()
    {
        std::copy(std::begin(m_saved), std::end(m_saved), BadBlockMgr::BBQ_Ptrs);
        BadBlockMgr::iNumBBQEntries = m_count;
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    BadBlockMgr::BBSchemeQuery m_saved[BadBlockMgr::kMaxBBSchemes];
    int m_count;
};

}  // namespace testkit
