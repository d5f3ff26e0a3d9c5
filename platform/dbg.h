// The platform's debug printer.
#pragma once

#include <functional>

int dbgprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace dbg {
// Where debug text goes; each call hands one formatted piece. No sink: text is dropped.
typedef std::function<void(const char* text)> Sink;
void set_sink(Sink sink);
// Sink that writes to standard error.
void to_stderr();
}  // namespace dbg
