// Collects what the module's debug printer receives while it lives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dbg.h"

namespace testkit {

class DebugCapture {
public:
    DebugCapture() { dbg::set_sink([this](const char* t) { pieces.emplace_back(t); }); }
    ~DebugCapture() { dbg::set_sink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Everything printed, in one text.
    std::string all() const
    {
        std::string s;
        for (const std::string& p : pieces)
            s += p;
        return s;
    }
    // Whether one print call printed exactly piece.
    bool has(const std::string& piece) const { return std::find(pieces.begin(), pieces.end(), piece) != pieces.end(); }
    // Whether anything printed contains text.
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }
    void clear() { pieces.clear(); }

    std::vector<std::string> pieces;
};

}  // namespace testkit
