// A working buffer of host memory that goes back to the host however the operation using it
// ends (a raised error leaves the operation by an exception).
#pragma once

#include "include/FlashProgAPI.h"

class HostBuffer {
public:
    HostBuffer(FlashProgAPI* api, u32 bytes) : m_api(api), m_p(static_cast<u8*>(api->MemAlloc(bytes))) {}
    // No buffer: the operation needs none.
    explicit HostBuffer(FlashProgAPI* api) : m_api(api), m_p(nullptr) {}
    // Only memory that was taken goes back.
    ~HostBuffer()
    {
        if (m_p != nullptr)
            m_api->MemFree(m_p);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    u8* get() const { return m_p; }

private:
    FlashProgAPI* m_api;
    u8* m_p;
};
