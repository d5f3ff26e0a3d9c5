// Registration of the scheme files in registry order. Registration is explicit, so that the
// order does not depend on the linker: bbm/BBSchemeList.inc lists the files.
#pragma once

// Registers every scheme file once, in registry order; later calls do nothing.
void BBSchemesRegister();

// One per scheme file: adds the file's query function to the registry and keeps the answer of
// BadBlockMgr::AddBBScheme in the file's _BBDummy, which it also returns.
#define BB_SCHEME_FILE(token) int token##_Register();
#include "bbm/BBSchemeList.inc"
#undef BB_SCHEME_FILE
