// Registration of the scheme files in registry order. Each scheme file keeps its query function
// file-local and exposes one registration function; BBSchemeList.cpp calls them in the order of
// the registry, once, before the registry is first used.
#pragma once

// Registers every scheme file once, in registry order; later calls do nothing.
void BBSchemesRegister();

// One per scheme file: adds the file's query function to the registry and keeps the answer of
// BadBlockMgr::AddBBScheme in the file's _BBDummy, which it also returns.
int BBMgr_None_Register();
int BBMgr_Skip_Register();
