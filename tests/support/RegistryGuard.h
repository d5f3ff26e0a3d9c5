// Saves the scheme registry (the built schemes registered first) and puts it back, so that a
// test may add entries of its own, or take a built scheme out to see how a number that is in
// the registry table but not built is answered.
#pragma once

#include <algorithm>
#include <cstdint>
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
    // Takes the entries of that unique ID out of the registry until the guard ends.
    void Remove(u32 id)
    {
        int kept = 0;
        for (int i = 0; i < BadBlockMgr::iNumBBQEntries; ++i) {
            void* answer = nullptr;
            const BadBlockMgr::BBSchemeQuery q = BadBlockMgr::BBQ_Ptrs[i];
            if (q != nullptr && q(BadBlockMgr::BB_SUPPORT_QUERY_UNIQUE_ID, &answer) &&
                static_cast<u32>(reinterpret_cast<uintptr_t>(answer)) == id)
                continue;
            BadBlockMgr::BBQ_Ptrs[kept++] = q;
        }
        BadBlockMgr::iNumBBQEntries = kept;
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    BadBlockMgr::BBSchemeQuery m_saved[BadBlockMgr::kMaxBBSchemes];
    int m_count;
};

}  // namespace testkit
