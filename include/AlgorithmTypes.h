// Algorithm kinds, operation codes, error codes and result codes shared with the host.
#pragma once

#include "include/NandTypes.h"

struct AlgorithmTypes {
    enum ALGO_TYPE_E : u32 {
        ALGO_TYPE_GENERIC = 1,
        ALGO_TYPE_FLASH = 2,
        ALGO_TYPE_FLASH_EXT_A = 3,
        ALGO_TYPE_FLASH_EXT_B = 4,
        ALGO_TYPE_FLASH64 = 5,
        ALGO_TYPE_FLASH64_HEAP = 6,
        ALGO_TYPE_FLASH64_B = 8,
        ALGO_TYPE_FLASH64_C = 9,
    };

    // Operation named in every failure report.
    enum DEV_OP_E : u32 {
        IDCHECK = 0,
        BLANKCHECK = 1,
        ERASE = 2,
        PROGRAM = 3,
        VERIFY = 5,
        READ = 6,
        BADBLOCK = 7,
    };

    enum ALG_SUPPORT_QUERY_E : u32 {
        ALG_QUERY_BASE = 0,
    };

    // Oscillator frequency code: the 8-bit field value of controller register 21.
    typedef u32 OSC_FREQ_E;
};

enum PROG_API_TYPE_E : u32 {
    PROG_API_BASIC = 1,
    PROG_API_FLASH = 2,
};

// Error codes handed to FlashProgAPI::ErrorRaise.
enum ALG_ERROR_E : u32 {
    ALG_ERR_BUFPOOL = 31,        // buffer pool exhausted
    ALG_ERR_ASSERT = 32,         // internal check failed
    ALG_ERR_NOT_SUPPORTED = 33,  // operation or setting not supported
    ALG_ERR_BOARD = 37,          // controller board type not recognised
    ALG_ERR_RANGE = 39,          // parameter out of range
    ALG_ERR_ADDRESS = 40,        // block, page or image offset out of range
    ALG_ERR_IMAGE_SIZE = 41,     // image larger than the space available
    ALG_ERR_SETUP = 552,         // set-up or unsupported configuration
    ALG_ERR_SETTING = 553,       // bad or missing setting, run-time failure
};

// Result codes of the host-called operations.
enum ALG_RESULT_E : int {
    ALG_RESULT_OK = 0,
    ALG_RESULT_ABORTED = 1,
    ALG_RESULT_NOT_SUPPORTED = 2,
    ALG_RESULT_BLANK_FAIL = 3,
    ALG_RESULT_PROGRAM_FAIL = 6,
    ALG_RESULT_ERASE_FAIL = 10,
    ALG_RESULT_VERIFY_FAIL = 11,
    ALG_RESULT_RESET_FAIL = 12,
};
