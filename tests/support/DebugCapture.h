// Collects what the module's debug printer receives while it lives. The module may print from a
// process of its own (the kernel stand-in runs it on another thread), so the collected pieces
// are read under a lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbg.h"

namespace testkit {

class DebugCapture {
public:
    DebugCapture()
    {
        dbg::set_sink([this](const char* t) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pieces.emplace_back(t);
        });
    }
    ~DebugCapture() { dbg::set_sink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // What each print call printed, in order (a copy).
    std::vector<std::string> pieces() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }
    // Everything printed, in one text.
    std::string all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string s;
        for (const std::string& p : m_pieces)
            s += p;
        return s;
    }
    // Whether one print call printed exactly piece.
    bool has(const std::string& piece) const { return count(piece) != 0; }
    // How many print calls printed exactly piece.
    size_t count(const std::string& piece) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_pieces.begin(), m_pieces.end(), piece));
    }
    // Whether one print call printed a piece that starts with prefix and ends with suffix.
    bool hasFramed(const std::string& prefix, const std::string& suffix) const
    {
        return any([&](const std::string& p) {
            return p.size() >= prefix.size() + suffix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
                   p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    }
    // Whether anything printed contains text.
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }
    // Whether a piece satisfies pred.
    bool any(const std::function<bool(const std::string&)>& pred) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_pieces.begin(), m_pieces.end(), pred);
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces.size();
    }
    bool empty() const { return size() == 0; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pieces;
};

}  // namespace testkit
