// Expected on-flash bytes written out in a test, and a comparison that shows where they differ.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/NandTypes.h"

namespace testkit {

// "00 ff 1A" (blanks, commas and line breaks between bytes are ignored) -> {0x00, 0xFF, 0x1A}.
inline std::vector<u8> HexBytes(const std::string& text)
{
    std::vector<u8> out;
    int high = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            if (high >= 0)
                ADD_FAILURE() << "odd hex digit in \"" << text << "\"";
            high = -1;
            continue;
        }
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<u8>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        ADD_FAILURE() << "odd hex digit at the end of \"" << text << "\"";
    return out;
}

// Compares got[0..want.size()) with want; on a difference, the count of differing bytes and a
// hex dump of the 16-byte rows around the first few of them, both sides.
inline testing::AssertionResult BytesAre(const u8* got, const std::vector<u8>& want, size_t offset = 0)
{
    std::vector<size_t> diffs;
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            diffs.push_back(i);
    if (diffs.empty())
        return testing::AssertionSuccess();
    auto row = [](const u8* p, size_t from, size_t to, const std::vector<u8>* other) {
        std::string s;
        char h[8];
        for (size_t i = from; i < to; ++i) {
            const bool differs = other != nullptr && (*other)[i] != p[i];
            std::snprintf(h, sizeof h, differs ? "[%02X]" : " %02X ", p[i]);
            s += h;
        }
        return s;
    };
    testing::AssertionResult r = testing::AssertionFailure();
    r << diffs.size() << " of " << want.size() << " bytes differ, first at offset " << offset + diffs[0] << "\n";
    size_t shown = 0;
    size_t lastRow = static_cast<size_t>(-1);
    for (size_t d : diffs) {
        const size_t from = d / 16 * 16;
        if (from == lastRow)
            continue;
        if (++shown > 4)
            break;
        lastRow = from;
        const size_t to = from + 16 < want.size() ? from + 16 : want.size();
        char at[16];
        std::snprintf(at, sizeof at, "%8zx", offset + from);
        r << at << " got  " << row(got, from, to, &want) << "\n";
        r << at << " want " << row(want.data(), from, to, nullptr) << "\n";
    }
    return r;
}

inline testing::AssertionResult BytesAre(const std::vector<u8>& got, const std::vector<u8>& want)
{
    if (got.size() != want.size())
        return testing::AssertionFailure() << "size " << got.size() << ", expected " << want.size();
    return BytesAre(got.data(), want);
}

}  // namespace testkit
