// What every scheme file holds for the registry, written once: the five file statics, the
// file-local query function and the registration function that bbm/BBSchemeList.inc names.
//
//   BB_SCHEME(BBMgr_Skip, "Skip Bad Blocks", 0x01, "BBMgr_Skip")
//       defines BBMgr_Skip::Construct (the class built in the buffer pool with mark offset 0)
//       and registers it; the class declares `static BadBlockMgr* Construct(BB_SCHEME_PARAMS*)`.
//   BB_SCHEME_ENTRY(token, name, id, fileName, ctor)
//       registers an entry whose constructor is written elsewhere (another class's, or one
//       with another mark offset); token_Register is the registration function.
//
// Both stand at file scope, without a trailing semicolon.
#pragma once

#include "bbm/BBSchemeList.h"
#include "bbm/BadBlockMgr.h"

#define BB_SCHEME_ENTRY(token, name, id, fileName, ctor)                                                    \
    static const char* _BBSchemeName = name;                                                                \
    static const char* _BBFileName = fileName;                                                              \
    static u32 _BBUniqueID = id;                                                                            \
    static BadBlockMgr::BBSchemeCtor _fpBBSchemeCtr = ctor;                                                 \
    static int _BBDummy = 0;                                                                                \
    static bool QueryBBScheme(BadBlockMgr::BB_SUPPORT_QUERY_E query, void** answer)                         \
    {                                                                                                       \
        return BadBlockMgr::BBSchemeQueryAnswer(query, answer, _BBSchemeName, _BBUniqueID, _BBFileName,     \
                                                _fpBBSchemeCtr);                                            \
    }                                                                                                       \
    int token##_Register()                                                                                  \
    {                                                                                                       \
        _BBDummy = BadBlockMgr::AddBBScheme(QueryBBScheme);                                                 \
        return _BBDummy;                                                                                    \
    }

#define BB_SCHEME(Class, name, id, fileName)                                                                \
    BadBlockMgr* Class::Construct(BB_SCHEME_PARAMS* params) { return ConstructInPool<Class>(params, 0); }   \
    BB_SCHEME_ENTRY(Class, name, id, fileName, Class::Construct)
