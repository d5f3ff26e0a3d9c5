/*
 * Turns a finished JobReport into what the user sees: text for the terminal, a JSON document and a
 * plain event-log file. The small helpers at the top format times, hex values, block lists and
 * failure positions, and the two summary builders share them where their formats overlap. The
 * builders only read the report. Just writeReportFiles changes it, adding a problem for an output
 * that could not be written, so it has to run before closingComplaints collects the lines for
 * standard error.
 */
#include "tools/nandprog/Summary.h"

#include <algorithm>
#include <cstdio>

#include "tools/nandprog/Files.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace nandprog {

namespace {

// Simulated nanoseconds as milliseconds with three decimals, so 1234567 ns prints as "1.235 ms".
std::string ms(u64 ns)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", static_cast<double>(ns) / 1e6);
    return b;
}

// Microseconds as a double, so the JSON keeps fractions: 1500 ns becomes 1.5.
double us(u64 ns) { return static_cast<double>(ns) / 1e3; }

// The digit count is a minimum width filled with zeros: 0x2F with 4 digits gives "0x002F", and a
// wider value is not cut.
std::string hex(u32 v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Continues a count the caller has just printed. Blocks 3 and 17 give ": 3 17", so the line reads
// "bad blocks 2: 3 17"; an empty list adds nothing and leaves "bad blocks 0".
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
    // Without a separate page number the low 12 bits of the reported address are shown undivided,
    // so an address ending in 0x345 prints "page+word 837".
    if (f.page)
        out += " page " + std::to_string(*f.page);
    else
        out += " page+word " + std::to_string(f.report.address & 0xFFF);
    if (f.word)
        out += " word " + std::to_string(*f.word);
    return out;
}

// Tests presence, not value: an optional holding 0 becomes 0 in the JSON, and only an empty one
// becomes null. Both branches are wrapped explicitly because the conditional needs one common
// type.
template <class T>
nlohmann::ordered_json orNull(const std::optional<T>& v)
{
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string logLine(const std::string& entry)
{
    std::string s = entry;
    // Strips any run of CR and LF at the end, so "done\r\n" gives "done" and an entry of line ends
    // alone becomes empty. Line ends inside the entry stay.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string errorLine(const sim::RaisedError& e, const std::string& operation)
{
    std::string line = "the algorithm raised error " + std::to_string(e.code) + " in " + operation + " (" + e.file +
                       " line " + std::to_string(e.line) + ")";
    // The colon and text are left off when the text is missing or empty, so the line never ends in
    // a bare colon.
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
    // The catalog row is only the fallback for a report without a scheme name. It may be NULL, so
    // it is tested before its name is read.
    const SchemeRow* row = catalogRow(r.schemeNumber);
    const std::string scheme = r.schemeName ? *r.schemeName
                               : row        ? std::string(row->name) + " (not built into this module)"
                                            : std::string("(no such scheme)");
    out += "  scheme      " + std::to_string(r.schemeNumber) + " " + scheme + "\n";
    out += "  controller  " + r.controller + "\n";
    out += "  image       " + r.image + "\n";
    out += "operations\n";
    for (const OperationRecord& op : r.operations) {
        std::string result = op.result ? std::to_string(*op.result) + " " + op.resultName : op.resultName;
        if (!op.note.empty())
            result += " (" + op.note + ")";
        // The widths pad short fields to form columns but do not cut long ones; a longer result
        // pushes the time to the right.
        std::snprintf(b, sizeof b, "  %-11s %-34s %14s\n", op.name.c_str(), result.c_str(), ms(op.simNs).c_str());
        out += b;
    }
    out += "sockets\n";
    for (const SocketRecord& s : r.sockets) {
        const std::string state = s.passed ? "passed" : s.state;
        // Sockets are counted from 0 in the report and from 1 in everything shown, here and in the
        // JSON.
        std::snprintf(b, sizeof b, "  socket %d  %-11s ", s.socket + 1, state.c_str());
        out += b + ("bad blocks " + std::to_string(s.badBlocks.size()) + blockList(s.badBlocks)) + "\n";
        if (s.inRun) {
            // The 24 blanks match the socket prefix above, 12 characters up to the state and 12
            // for the padded state, so this text starts under "bad blocks".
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
        if (!s.dropReason.empty())
            out += std::string(24, ' ') + "dropped: " + s.dropReason + "\n";
        for (const Failure& f : s.failures) {
            const std::string opName = failOpName(f.report.op);
            std::string address = hex(f.report.address, 8);
            // The operation in progress is named only when it differs from the failing operation
            // already at the start of the line.
            if (f.during != opName && !f.during.empty())
                address += ", in " + f.during;
            std::snprintf(b, sizeof b, "      %-9s ", opName.c_str());
            out += b + failurePlace(f) + "  data " + hex(f.report.data, 4) + "  (address " + address + ")\n";
        }
    }
    out += "checksums (CRC-32)\n";
    out += "  image       " + hex(r.imageCrc, 8) + "  (the image as the host holds it, whole blocks)\n";
    if (r.readOutCrc)
        out += "  read-out    " + hex(*r.readOutCrc, 8) + "  (the data read received)\n";
    for (const SocketRecord& s : r.sockets)
        if (s.deviceCrc)
            out += "  socket " + std::to_string(s.socket + 1) + "    " + hex(*s.deviceCrc, 8) +
                   "  (the whole device after the job, main and spare)\n";
    out += settingsText(r);
    out += "job\n";
    out += "  simulated time  " + ms(r.simNs) + "\n";
    out += "  physical limit  " + ms(r.physicalLimitNs) + " (the devices' own busy and transfer times)\n";
    if (r.error) {
        out += "error: " + errorLine(*r.error, r.errorOperation) + "\n";
        if (!r.errorLog.empty()) {
            out += "  the event log before it:\n";
            for (const std::string& line : r.errorLog)
                out += "    " + line + "\n";
        }
    }
    for (const std::string& h : r.hints)
        out += "hint: " + h + "\n";
    out += verdict(r) + "\n";
    return out;
}

std::string settingsText(const JobReport& r)
{
    std::string out = "settings read by the algorithm\n";
    char b[512];
    for (const SettingRecord& s : r.settings) {
        const std::string key = "\"" + s.key + "\"";
        // The quoted temporary string lives until the end of this full statement, so its c_str()
        // is valid during the call. Moving it into a separate pointer variable first would leave
        // that pointer dangling.
        std::snprintf(b, sizeof b, "  %-46s %-6s %s\n", key.c_str(), s.text ? "text" : "number",
                      s.value ? (s.text ? ("\"" + *s.value + "\"").c_str() : s.value->c_str()) : "default");
        out += b;
    }
    if (r.settings.empty())
        out += "  (none)\n";
    return out;
}

std::string progressText(const std::string& operation, u32 block, u32 total)
{
    // The block being worked on counts as done, and the minimum keeps a block number at or past
    // the end from showing more than the total.
    const u32 done = std::min(block + 1, total);
    // A total of 0 gives 0 % instead of a division by zero. The product is formed in 64 bits
    // because done * 100 no longer fits 32 bits above 42949672 blocks.
    const u32 percent = total == 0 ? 0 : static_cast<u32>(static_cast<u64>(done) * 100 / total);
    char b[128];
    std::snprintf(b, sizeof b, "%s %u/%u blocks %u %%", operation.c_str(), done, total, percent);
    return b;
}

nlohmann::ordered_json summaryJson(const JobReport& r)
{
    using json = nlohmann::ordered_json;
    // The ordered variant writes keys in insertion order, so the order of the statements below is
    // the order in the output.
    json j;
    j["device"] = r.device;
    j["geometry"] = {{"name", r.geometry.name},
                     {"data_width", r.geometry.dataWidth},
                     {"blocks", r.geometry.blocks},
                     {"pages_per_block", r.geometry.pagesPerBlock},
                     {"main_items", r.geometry.mainItems},
                     {"spare_items", r.geometry.spareItems},
                     {"page_bytes", r.geometry.pageBytes()}};
    // Unlike the text summary, the name does not fall back to the catalog: it is null whenever the
    // report carries no scheme name.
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
        // Null means no list was posted, which differs from an object whose count is 0.
        json found = nullptr;
        if (s.foundBadBlocks)
            found = {{"count", s.foundBadBlocks->count}, {"listed", s.foundBadBlocks->listed}};
        sockets.push_back({{"socket", s.socket + 1},
                           {"in_run", s.inRun},
                           {"passed", s.passed},
                           {"bad_blocks", s.badBlocks},
                           {"found_bad_blocks", found},
                           {"failures", failures},
                           {"drop_reason", s.dropReason.empty() ? json(nullptr) : json(s.dropReason)},
                           {"device_crc32", orNull(s.deviceCrc)}});
    }
    j["sockets"] = sockets;

    if (r.error)
        j["error"] = {{"code", r.error->code},
                      {"line", r.error->line},
                      {"file", r.error->file},
                      {"text", r.error->hasText ? json(r.error->text) : json(nullptr)}};
    else
        j["error"] = nullptr;
    j["error_log"] = r.errorLog;
    j["hints"] = r.hints;
    json settings = json::array();
    // Values are stored as strings. Those read as numbers are converted so the JSON holds a real
    // number; std::stoul throws on text that does not begin as a number. A null value goes
    // together with "default": true.
    for (const SettingRecord& s : r.settings)
        settings.push_back({{"key", s.key},
                            {"read_as", s.text ? "text" : "number"},
                            {"value", !s.value ? json(nullptr) : s.text ? json(*s.value) : json(std::stoul(*s.value))},
                            {"default", !s.value.has_value()}});
    j["settings"] = settings;
    j["checksums"] = {{"image_crc32", r.imageCrc}, {"read_out_crc32", orNull(r.readOutCrc)}};
    j["verdict"] = verdict(r);
    j["sim_time_us"] = us(r.simNs);
    j["physical_limit_us"] = us(r.physicalLimitNs);
    j["event_log"] = r.eventLog;
    return j;
}

std::string closingOutput(const Options& options, const JobReport& report)
{
    // Tested before quiet, so the settings list is printed even when both options are set.
    if (options.listSettings)
        return settingsText(report);
    return options.quiet ? std::string() : "\n" + summaryText(report);
}

void writeReportFiles(const Options& options, JobReport& report)
{
    // Each output has its own try block, so a failed JSON file does not keep the event log from
    // being written. An empty path means that output was not asked for.
    try {
        if (!options.jsonPath.empty())
            writeOutput(options.jsonPath, summaryJson(report).dump(2) + "\n");
    } catch (const std::runtime_error& e) {
        report.problems.push_back(e.what());
    }
    try {
        if (!options.logPath.empty()) {
            std::string log;
            // Entries are stripped and then given one newline each, so the file has uniform line
            // ends however the entries ended.
            for (const std::string& line : report.eventLog)
                log += logLine(line) + "\n";
            writeOutput(options.logPath, log);
        }
    } catch (const std::runtime_error& e) {
        report.problems.push_back(e.what());
    }
}

// Problems are passed on unlabelled, while hints and warnings get a prefix. The warnings list
// itself is printed by neither summary, so this is where its entries are shown.
std::vector<std::string> closingComplaints(const JobReport& report)
{
    std::vector<std::string> lines;
    if (report.error)
        lines.push_back(errorLine(*report.error, report.errorOperation));
    for (const std::string& h : report.hints)
        lines.push_back("hint: " + h);
    lines.insert(lines.end(), report.problems.begin(), report.problems.end());
    for (const std::string& w : report.warnings)
        lines.push_back("warning: " + w);
    return lines;
}

}  // namespace nandprog
