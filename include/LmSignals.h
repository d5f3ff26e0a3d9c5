// Start-up signals exchanged between the host and the load module's main process.
#pragma once

#include "platform/kernel.h"

enum : kernel::SIGSELECT {
    LM_ALG_API_SIG = 3,       // host -> module: host interface; module -> host: algorithm
    LM_ALG_DESTRUCT_SIG = 4,  // host -> module: destroy the algorithm; module -> host: done
};

// Signal 3 in both directions: word 0 the number, word 1 a pointer (pointer-sized here).
struct LmAlgApiSig {
    kernel::SIGSELECT sig_no;
    void* ptr;
};

// Signal 4 in both directions.
struct LmAlgDestructSig {
    kernel::SIGSELECT sig_no;
};
