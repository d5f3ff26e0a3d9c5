// Real-time kernel calls of the load-module form: processes, signals, delays.
// A process is a thread; every process has its own signal queue.
#pragma once

#include "include/NandTypes.h"

namespace kernel {

typedef u32 SIGSELECT;
typedef u32 PROCESS;
typedef u32 OSTIME;

// Every signal begins with its number; the rest of the buffer is the sender's.
struct SIGNAL {
    SIGSELECT sig_no;
};

// --- Calls made by the load module. Each also takes the caller's source file and line,
// --- as the kernel's debug variants do.

// New signal buffer of at least size bytes (size >= sizeof(SIGSELECT)), word 0 = signo.
SIGNAL* alloc(u32 size, SIGSELECT signo, const char* file = nullptr, int line = 0);
// Blocks until a signal selected by sel is queued for the calling process and takes the
// first such signal; the others stay queued in order. sel[0] = count n, then n signal
// numbers; {0} selects any signal.
SIGNAL* receive(const SIGSELECT* sel, const char* file = nullptr, int line = 0);
PROCESS sender(SIGNAL** sig, const char* file = nullptr, int line = 0);
// Size *sig was allocated with (0 for no signal).
u32 sigsize(SIGNAL** sig, const char* file = nullptr, int line = 0);
// Queues *sig for process to; *sig becomes NULL.
void send(SIGNAL** sig, PROCESS to, const char* file = nullptr, int line = 0);
// Frees *sig; *sig becomes NULL.
void free_buf(SIGNAL** sig, const char* file = nullptr, int line = 0);
PROCESS current_process(const char* file = nullptr, int line = 0);
// Stops a process. A process stopping itself waits there until it is killed.
void stop(PROCESS pid, const char* file = nullptr, int line = 0);
// Waits ms milliseconds of the platform's time (the virtual clock).
void delay(OSTIME ms);

// --- Stand-in management, for the simulated host and tests; the load module never calls these.

// Starts a new process running entry(); answers its id.
PROCESS create_process(const char* name, void (*entry)());
// Makes the calling thread a process (a host process that exchanges signals); answers its id.
PROCESS attach_current(const char* name);
// Ends the calling thread's process registration (its queued signals are freed).
void detach_current();
// Ends a process as a module unload does: it leaves its current or next kernel call and its
// thread is joined. Signals queued for it are freed. Not for the calling process.
void kill(PROCESS pid);
// Like receive, but gives up after real_ms milliseconds of real time and answers NULL.
SIGNAL* receive_w_tmo(u32 real_ms, const SIGSELECT* sel);
// Size the buffer was allocated with.
u32 sigsize(const SIGNAL* sig);
// Number of signal buffers allocated and not yet freed.
u32 live_buffers();

// Source position passed with the last kernel call made by process pid (file NULL if none).
struct CallSite {
    const char* file;
    int line;
};
CallSite last_call_site(PROCESS pid);

}  // namespace kernel
