// Sockets taken out of the run for a while, put back however the sequence that took them out
// ends (a raised error leaves it by an exception), as HostBuffer gives back memory. Each guard's
// release() puts them back at the sequence's own point; leaving the scope does it otherwise.
#pragma once

#include "nand/StdNand.h"

// The run narrowed to the sockets that take one page (StdNand::DutsNarrow): exactly the sockets
// the narrowing took out come back; those out for another reason stay out. With every socket
// taking the page nothing is narrowed and nothing is put back.
class DutsNarrowGuard {
public:
    DutsNarrowGuard(StdNand& alg, u32 mask)
        : m_alg(alg), m_narrowed(mask != kAllSocketsMask), m_takenOut(m_narrowed ? alg.DutsNarrow(mask) : 0)
    {
    }
    ~DutsNarrowGuard() { release(); }
    DutsNarrowGuard(const DutsNarrowGuard&) = delete;
    DutsNarrowGuard& operator=(const DutsNarrowGuard&) = delete;

    void release()
    {
        if (m_narrowed)
            m_alg.DutsPutBack(m_takenOut);
        m_narrowed = false;
    }

private:
    StdNand& m_alg;
    bool m_narrowed;
    u32 m_takenOut;
};

// The sockets a walk takes out from its start on (die switches, sockets passed over for a
// block without a device block): release() puts back those still out; dismiss() ends the guard
// without a socket change.
class DutsRestoreGuard {
public:
    explicit DutsRestoreGuard(StdNand& alg) : m_alg(alg), m_outBefore(alg.DutsOut()) {}
    ~DutsRestoreGuard() { release(); }
    DutsRestoreGuard(const DutsRestoreGuard&) = delete;
    DutsRestoreGuard& operator=(const DutsRestoreGuard&) = delete;

    u32 takenOut() const { return m_alg.DutsOut() & ~m_outBefore; }
    void release()
    {
        if (m_on)
            m_alg.DutsPutBack(takenOut());
        m_on = false;
    }
    void dismiss() { m_on = false; }

private:
    StdNand& m_alg;
    u32 m_outBefore;
    bool m_on = true;
};

// One socket alone in the run (StdNand::DisableAllDutsExcept): the others it took out come back.
class SoleDutGuard {
public:
    SoleDutGuard(StdNand& alg, int socket) : m_alg(alg), m_socket(socket)
    {
        alg.DisableAllDutsExcept(socket, m_takenOut);
    }
    ~SoleDutGuard() { release(); }
    SoleDutGuard(const SoleDutGuard&) = delete;
    SoleDutGuard& operator=(const SoleDutGuard&) = delete;

    void release()
    {
        if (m_on)
            for (int s = 0; s < kNumSockets; ++s)
                if (s != m_socket && m_takenOut[s])
                    m_alg.SocketPutBack(s);
        m_on = false;
    }

private:
    StdNand& m_alg;
    int m_socket;
    bool m_takenOut[kNumSockets];
    bool m_on = true;
};
