// What the runner shows of a job: the summary after the event log on standard output, the JSON
// summary and the event-log file.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/nandprog/Job.h"

namespace nandprog {

// Operations with result and simulated time, sockets with state, bad blocks and failure
// reports, the job's simulated time against the physical limit, and the error if one was raised.
std::string summaryText(const JobReport& report);

// {"device", "scheme": {"number", "name"}, "operations": [...], "sockets": [...], "error",
//  "error_log", "hints", "settings", "checksums", "verdict", "sim_time_us", "physical_limit_us",
//  "event_log": [...]}
nlohmann::ordered_json summaryJson(const JobReport& report);

// The settings the algorithm read, each with the form it read it in and the value it got or
// "default" (the summary's section, and --list-settings).
std::string settingsText(const JobReport& report);

// The progress line's text: "program 73/1000 blocks 7 %" (the block asked about counted as done).
std::string progressText(const std::string& operation, u32 block, u32 total);

// The one stderr line for an error the algorithm raised.
std::string errorLine(const sim::RaisedError& error, const std::string& operation);

// An event-log entry as one display line: trailing line ends removed.
std::string logLine(const std::string& entry);

// What standard output gets after the event lines: the settings list with --list-settings,
// nothing with -q, else the summary.
std::string closingOutput(const Options& options, const JobReport& report);

// Writes the JSON summary and the event-log file the options name; an output that cannot be
// written becomes one of the report's problems.
void writeReportFiles(const Options& options, JobReport& report);

// The lines standard error gets at the end of a job, each without the program's prefix: the
// error, the hints, the problems, the warnings.
std::vector<std::string> closingComplaints(const JobReport& report);

}  // namespace nandprog
