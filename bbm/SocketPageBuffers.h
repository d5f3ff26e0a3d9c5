// One page buffer per socket in host memory, for schemes that hand each socket page data of
// its own (tables, control blocks, spare codes). The buffers are filled with 0xFF when taken
// and given back with the owner.
#pragma once

#include "include/FlashProgAPI.h"
#include "include/Sockets.h"

class SocketPageBuffers {
public:
    SocketPageBuffers() = default;
    ~SocketPageBuffers() { Free(); }
    SocketPageBuffers(const SocketPageBuffers&) = delete;
    SocketPageBuffers& operator=(const SocketPageBuffers&) = delete;

    // Takes bytes of host memory for every socket (what was held before goes back first). When
    // the host has no memory, everything goes back and error 553 is raised with failText;
    // answers whether the buffers are there.
    bool Allocate(FlashProgAPI* api, u32 bytes, const char* failText);
    // Takes socket s's buffer of `bytes`, filled with 0xFF, unless it has one already (the other
    // sockets' buffers are left as they are), for schemes that take several sets socket by socket.
    // When the host has no memory, error 553 is raised with failText; answers whether the buffer
    // is there.
    bool TakeFor(FlashProgAPI* api, int s, u32 bytes, const char* failText);
    void Free();
    // Sets every byte of every buffer to value.
    void Fill(u8 value);

    u8* operator[](int socket) const { return m_buf[socket]; }
    u8** data() { return m_buf; }
    u32 size() const { return m_bytes; }
    bool empty() const { return m_bytes == 0; }

private:
    FlashProgAPI* m_api = nullptr;
    u8* m_buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    u32 m_bytes = 0;
};
