// Debug printer: formats into a bounded buffer and hands the text to the chosen sink.
#include "platform/dbg.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Longest text handed in one piece, with its terminator; longer text is cut.
constexpr size_t kTextMax = 2048;

struct SinkState {
    std::mutex mutex;
    dbg::Sink sink;
    std::atomic<bool> present{false};
};

// Never destroyed, so a process still printing while the program ends finds it intact.
SinkState& state()
{
    static SinkState* s = new SinkState;
    return *s;
}

// Set while this thread runs the sink: text the sink itself prints is dropped, not deadlocked on.
thread_local bool t_inSink = false;

}  // namespace

// Answers the number of characters handed to the sink (0 when quiet, negative on a format error).
int dbgprintf(const char* fmt, ...)
{
    SinkState& s = state();
    if (!fmt || t_inSink || !s.present.load(std::memory_order_acquire)) return 0;
    char text[kTextMax];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    // The sink runs under the mutex, so once set_sink returns the old sink is never called again.
    std::lock_guard<std::mutex> lk(s.mutex);
    if (!s.sink) return 0;
    t_inSink = true;
    try {
        s.sink(text);
    } catch (...) {
        t_inSink = false;
        throw;
    }
    t_inSink = false;
    return n < static_cast<int>(kTextMax) ? n : static_cast<int>(kTextMax - 1);
}

namespace dbg {

void set_sink(Sink sink)
{
    SinkState& s = state();
    std::lock_guard<std::mutex> lk(s.mutex);
    s.sink = std::move(sink);
    s.present.store(static_cast<bool>(s.sink), std::memory_order_release);
}

void to_stderr()
{
    set_sink([](const char* text) { std::fputs(text, stderr); });
}

}  // namespace dbg
