/*
 * Reports algorithm errors through the host, or through ExcErrorMsg when the caller has none, and
 * formats message text into a string sized to fit.
 */
#include "include/AlgError.h"

#include <cstdarg>
#include <cstdio>

#include "frame/LM_Phapi.h"

void AlgRaise(FlashProgAPI* api, u32 code, u16 line, const char* file, const char* text)
{
    if (api != nullptr)
        api->ErrorRaise(code, line, file, text);
    else
        ExcErrorMsg(code, line, file, text);
}

std::string AlgFormat(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass uses up its argument list, so the writing pass needs a list of its own.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}
