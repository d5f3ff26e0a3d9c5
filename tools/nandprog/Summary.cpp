#include "tools/nandprog/Summary.h"

#include <cstdio>

namespace nandprog {

namespace {

std::string ms(u64 ns)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", static_cast<double>(ns) / 1e6);
    return b;
}

double us(u64 ns) { return static_cast<double>(ns) / 1e3; }

std::string hex(u32 v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string blockList(const std::vector<u32>& blocks)
{
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i)
        out += (i == 0 ? ": " : " ") + std::to_string(blocks[i]);
    return out;
}

// "image block 9 (device block 11) page 17 word 4", or "block 0 page 0" for a device block.
std::string failurePlace(const Failure& f)
{
    std::string out = (f.imageBlock ? "image block " : "block ") + std::to_string(f.block);
    if (f.deviceBlock)
        out += " (device block " + std::to_string(*f.deviceBlock) + ")";
    if (f.page)
        out += " page " + std::to_string(*f.page);
    else
        out += " page+word " + std::to_string(f.report.address & 0xFFF);
    if (f.word)
        out += " word " + std::to_string(*f.word);
    return out;
}

template <class T>
nlohmann::ordered_json orNull(const std::optional<T>& v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string logLine(const std::string& entry)
{
    std::string s = entry;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string errorLine(const sim::RaisedError& e, const std::string& operation)
{
    std::string line = "the algorithm raised error " + std::to_string(e.code) + " in " + operation + " (" + e.file +
                       " line " + std::to_string(e.line) + ")";
    if (e.hasText && !e.text.empty())
        line += ": " + logLine(e.text);
    return line;
}

std::string summaryText(const JobReport& r)
{
    std::string out;
    char b[256];
    out += "summary\n";
    out += "  device      " + r.device + "\n";
    out += "  geometry    " + r.geometry.name + ": " + r.geometry.description + "\n";
    out += "  scheme      " + std::to_string(r.schemeNumber) + " " + r.schemeName.value_or("(not registered)") + "\n";
    out += "  controller  " + r.controller + "\n";
    out += "  image       " + r.image + "\n";
    out += "operations\n";
    for (const OperationRecord& op : r.operations) {
        std::string result = op.result ? std::to_string(*op.result) + " " + op.resultName : op.resultName;
        if (!op.note.empty())
            result += " (" + op.note + ")";
        std::snprintf(b, sizeof b, "  %-11s %-34s %14s\n", op.name.c_str(), result.c_str(), ms(op.simNs).c_str());
        out += b;
    }
    out += "sockets\n";
    for (const SocketRecord& s : r.sockets) {
        const std::string state = s.passed ? "passed" : s.state;
        std::snprintf(b, sizeof b, "  socket %d  %-11s ", s.socket + 1, state.c_str());
        out += b + ("bad blocks " + std::to_string(s.badBlocks.size()) + blockList(s.badBlocks)) + "\n";
        if (s.inRun) {
            out += std::string(24, ' ') + "found by the algorithm";
            if (!s.foundBadBlocks)
                out += ": no list posted";
            else if (s.foundBadBlocks->count > s.foundBadBlocks->listed.size())
                out += " " + std::to_string(s.foundBadBlocks->count) + " (" +
                       std::to_string(s.foundBadBlocks->listed.size()) + " listed)" + blockList(s.foundBadBlocks->listed);
            else
                out += " " + std::to_string(s.foundBadBlocks->count) + blockList(s.foundBadBlocks->listed);
            out += "\n";
        }
        for (const Failure& f : s.failures) {
            const std::string opName = failOpName(f.report.op);
            std::string address = hex(f.report.address, 8);
            if (f.during != opName && !f.during.empty())
                address += ", in " + f.during;
            std::snprintf(b, sizeof b, "      %-9s ", opName.c_str());
            out += b + failurePlace(f) + "  data " + hex(f.report.data, 4) + "  (address " + address + ")\n";
        }
    }
    out += "job\n";
    out += "  simulated time  " + ms(r.simNs) + "\n";
    out += "  physical limit  " + ms(r.physicalLimitNs) + " (the devices' own busy and transfer times)\n";
    if (r.error)
        out += "error: " + errorLine(*r.error, r.errorOperation) + "\n";
    return out;
}

nlohmann::ordered_json summaryJson(const JobReport& r)
{
    using json = nlohmann::ordered_json;
    json j;
    j["device"] = r.device;
    j["geometry"] = {{"name", r.geometry.name},
                     {"data_width", r.geometry.dataWidth},
                     {"blocks", r.geometry.blocks},
                     {"pages_per_block", r.geometry.pagesPerBlock},
                     {"main_items", r.geometry.mainItems},
                     {"spare_items", r.geometry.spareItems},
                     {"page_bytes", r.geometry.pageBytes()}};
    j["scheme"] = {{"number", r.schemeNumber}, {"name", r.schemeName ? json(*r.schemeName) : json(nullptr)}};

    json ops = json::array();
    for (const OperationRecord& op : r.operations)
        ops.push_back({{"name", op.name},
                       {"result", op.result ? json(*op.result) : json(nullptr)},
                       {"result_name", op.resultName},
                       {"sim_time_us", us(op.simNs)}});
    j["operations"] = ops;

    json sockets = json::array();
    for (const SocketRecord& s : r.sockets) {
        json failures = json::array();
        for (const Failure& f : s.failures)
            failures.push_back({{"op", static_cast<u32>(f.report.op)},
                                {"op_name", failOpName(f.report.op)},
                                {"address", f.report.address},
                                {"block", f.block},
                                {"page", orNull(f.page)},
                                {"data", f.report.data},
                                {"word", orNull(f.word)},
                                {"image_block", f.imageBlock ? json(f.block) : json(nullptr)},
                                {"device_block", orNull(f.deviceBlock)},
                                {"during", f.during}});
        json found = nullptr;
        if (s.foundBadBlocks)
            found = {{"count", s.foundBadBlocks->count}, {"listed", s.foundBadBlocks->listed}};
        sockets.push_back({{"socket", s.socket + 1},
                           {"in_run", s.inRun},
                           {"passed", s.passed},
                           {"bad_blocks", s.badBlocks},
                           {"found_bad_blocks", found},
                           {"failures", failures}});
    }
    j["sockets"] = sockets;

    if (r.error)
        j["error"] = {{"code", r.error->code},
                      {"line", r.error->line},
                      {"file", r.error->file},
                      {"text", r.error->hasText ? json(r.error->text) : json(nullptr)}};
    else
        j["error"] = nullptr;
    j["sim_time_us"] = us(r.simNs);
    j["physical_limit_us"] = us(r.physicalLimitNs);
    j["event_log"] = r.eventLog;
    return j;
}

}  // namespace nandprog
