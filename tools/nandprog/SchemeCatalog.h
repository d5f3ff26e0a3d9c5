// Every scheme of the registry table, built into this module or not: number, display name,
// source file, family (and the docs page that describes it) and the geometries it runs on.
// --list-schemes, the geometry hint after a refusal and the message for a scheme that is not
// built all read this one table; whether a scheme is built comes from the live registry.
#pragma once

#include <string>
#include <vector>

#include "include/NandTypes.h"

namespace nandprog {

enum class SchemeFamily { Elementary, Skip, Table, Replacement, Format };

struct SchemeRow {
    int order;               // position in the registry table, 1-89
    u32 number;              // the unique ID "Bad block handling type" selects
    const char* name;        // display name (not unique)
    const char* file;        // source file
    SchemeFamily family;
    const char* geometries;  // preset names separated by blanks, or "any"
};

// The 89 rows in registry order.
const std::vector<SchemeRow>& schemeCatalog();
// The row of that number; NULL when the registry table has none.
const SchemeRow* catalogRow(u32 number);

// "elementary", "skip", "table", "replacement", "format".
const char* familyName(SchemeFamily family);
// The docs page of the family: docs/schemes/skip.md (elementary schemes too), table.md,
// replace.md or format.md.
const char* familyDocs(SchemeFamily family);

// The presets the scheme runs on (every preset for "any").
std::vector<std::string> schemeGeometries(const SchemeRow& row);
bool runsOn(const SchemeRow& row, const std::string& geometry);

// The scheme is registered in this build of the module.
bool schemeBuilt(u32 number);

// --list-schemes: a header and one line a row, sorted by number or in registry order.
std::string schemeTable(bool registryOrder);

// "this scheme runs on --geometry x8-2k" (or "--geometry x8-2k, x8-512 or x8-4k").
std::string geometryHint(const SchemeRow& row);

// Why a scheme number selects nothing: not built in this module, or not in the registry
// table; empty when it is built.
std::string schemeAbsence(u32 number);

}  // namespace nandprog
