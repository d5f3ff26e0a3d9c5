// A buffer of host memory a scheme owns (page buffers, blank pages): taken through
// BadBlockMgr::HostMemGet, so that a host without memory raises error 553 kNoMemoryText naming
// the caller's line and file, and given back when it is taken again, released or destroyed.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBHostBuffer {
public:
    BBHostBuffer() = default;
    ~BBHostBuffer() { Release(); }
    BBHostBuffer(const BBHostBuffer&) = delete;
    BBHostBuffer& operator=(const BBHostBuffer&) = delete;

    // Gives back what was held, then takes `bytes`; NULL (nothing held) after the error.
    u8* Allocate(FlashProgAPI* api, u64 bytes, u16 line, const char* file)
    {
        Release();
        m_api = api;
        m_p = static_cast<u8*>(BadBlockMgr::HostMemGet(api, bytes, line, file));
        return m_p;
    }
    // Gives the buffer back to the host (nothing when none is held).
    void Release()
    {
        if (m_p != nullptr)
            m_api->MemFree(m_p);
        m_p = nullptr;
    }

    u8* get() const { return m_p; }

private:
    FlashProgAPI* m_api = nullptr;
    u8* m_p = nullptr;
};
