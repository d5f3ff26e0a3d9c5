// One way to raise an error: the place (line and source file name) is captured where the error
// is raised, and texts are formatted with compiler-checked printf formats.
#pragma once

#include <string>

#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"

// The file name of a source path without its folders, as error reports name the file.
constexpr const char* AlgSourceName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// Line and file of the place where it stands, the two arguments ErrorRaise takes after the code.
#define ALG_HERE static_cast<u16>(__LINE__), AlgSourceName(__FILE__)

// ErrorRaise on api; without a host, the programmer services' report (which returns).
void AlgRaise(FlashProgAPI* api, u32 code, u16 line, const char* file, const char* text);
#define ALG_RAISE(api, code, text) AlgRaise((api), (code), ALG_HERE, (text))

// A guard of the algorithm's own around calls that may raise: runs f, which answers whether it
// succeeded. An error report with `code` leaving f (the host's AlgErrorRaised) is caught here and
// answered false, as f's own false is (from a host that returns from ErrorRaise); errors with
// other codes go on to the caller's frames.
template <class F>
bool AlgGuard(u32 code, F&& f)
{
    try {
        return f();
    } catch (const AlgErrorRaised& e) {
        if (e.code() != code)
            throw;
        return false;
    }
}

// printf-style formatting into a string of the length needed.
std::string AlgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
