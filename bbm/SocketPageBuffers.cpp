/*
 * Keeps one host-memory buffer per socket, taken all together or one at a time, with a single byte
 * count for the whole set; Fill writes that many bytes to each held buffer, so all of them need
 * one size.
 */
#include "bbm/SocketPageBuffers.h"

#include <cstring>

#include "include/AlgError.h"

bool SocketPageBuffers::Allocate(FlashProgAPI* api, u32 bytes, const char* failText)
{
    // Must precede the change of m_api, because held buffers go back through the interface they
    // came from.
    Free();
    m_api = api;
    for (u8*& buf : m_buf) {
        buf = static_cast<u8*>(api->MemAlloc(bytes));
        if (buf == nullptr) {
            Free();
            ALG_RAISE(api, ALG_ERR_SETTING, failText);
            return false;
        }
    }
    m_bytes = bytes;
    Fill(0xFF);
    return true;
}

bool SocketPageBuffers::TakeFor(FlashProgAPI* api, int s, u32 bytes, const char* failText)
{
    if (m_buf[s] != nullptr)
        return true;
    m_api = api;
    m_buf[s] = static_cast<u8*>(api->MemAlloc(bytes));
    if (m_buf[s] == nullptr) {
        ALG_RAISE(api, ALG_ERR_SETTING, failText);
        return false;
    }
    m_bytes = bytes;
    std::memset(m_buf[s], 0xFF, bytes);
    return true;
}

void SocketPageBuffers::Free()
{
    for (u8*& buf : m_buf) {
        if (buf != nullptr)
            m_api->MemFree(buf);
        buf = nullptr;
    }
    m_bytes = 0;
}

void SocketPageBuffers::Fill(u8 value)
{
    for (u8* buf : m_buf)
        if (buf != nullptr)
            std::memset(buf, value, m_bytes);
}
