// The scheme registry: registration in the order of bbm/BBSchemeList.inc, the debug listing,
// the lookup helpers and the selection and construction of a scheme by its number.
#include <cstdio>
#include <string>

#include "bbm/BBSchemeList.h"
#include "bbm/BadBlockMgr.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

const char* const BadBlockMgr::ErrMsgQueryBBScheme = "Error querying BadBlocking Scheme";
const char* const BadBlockMgr::ErrMsgConBBScheme = "Error constructing BadBlocking Scheme";

// Zero at load: registration may run before any constructor of this file.
BadBlockMgr::BBSchemeQuery BadBlockMgr::BBQ_Ptrs[BadBlockMgr::MAX_BB_SCHEMES];
int BadBlockMgr::iNumBBQEntries = 0;

namespace {

typedef int (*SchemeRegisterFn)();

const SchemeRegisterFn kSchemeFiles[] = {
#define BB_SCHEME_FILE(token) token##_Register,
#include "bbm/BBSchemeList.inc"
#undef BB_SCHEME_FILE
};

// Constant-initialized, so registry calls from other static initializers find it valid.
bool s_registered = false;

// Registers at start-up, before the algorithm's main process runs.
struct RegisterAtStart {
    RegisterAtStart() { BBSchemesRegister(); }
} s_register_at_start;

}  // namespace

void BBSchemesRegister()
{
    if (s_registered)
        return;
    s_registered = true;
    for (SchemeRegisterFn fn : kSchemeFiles)
        fn();
}

int BadBlockMgr::AddBBScheme(BBSchemeQuery query)
{
    // The scheme files come first, in registry order, whoever registers first.
    BBSchemesRegister();
    if (iNumBBQEntries >= MAX_BB_SCHEMES) {
        dbgprintf("BadBlockMgr::AddBBScheme Over range while iNumBBQEntries = #%d\n", iNumBBQEntries);
        return -1;
    }
    BBQ_Ptrs[iNumBBQEntries++] = query;
    return iNumBBQEntries;
}

int BadBlockMgr::GetAllBBSchemes()
{
    BBSchemesRegister();
    // Printed in chunks of about 1024 characters.
    constexpr size_t kChunk = 1024;
    std::string text = "Registered Bad Blocking schemes are:\n";
    for (int i = 0; i < iNumBBQEntries; ++i) {
        const BBSchemeQuery query = BBQ_Ptrs[i];
        if (query == nullptr) {
            ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: fpQuery!=NULL");
            continue;
        }
        void* name = nullptr;
        void* id = nullptr;
        void* file = nullptr;
        void* ctor = nullptr;
        const bool ok = query(BB_SUPPORT_QUERY_NAME, &name) && query(BB_SUPPORT_QUERY_UNIQUE_ID, &id) &&
                        query(BB_SUPPORT_QUERY_FILE_NAME, &file) && query(BB_SUPPORT_QUERY_CONSTRUCTOR, &ctor);
        if (ok)
            text += AlgFormat("    %-30s\tID=0x%2X  FileName=%-20s\n", name ? static_cast<const char*>(name) : "",
                              static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)),
                              file ? static_cast<const char*>(file) : "");
        else
            text += "Error querying BadBlocking Scheme\n";
        if (text.size() >= kChunk) {
            dbgprintf("%s", text.c_str());
            text.clear();
        }
    }
    if (!text.empty())
        dbgprintf("%s", text.c_str());
    return iNumBBQEntries;
}

bool BadBlockMgr::GetBBSchemeCallBack(int id, BBSchemeQuery* found)
{
    BBSchemesRegister();
    for (int i = 0; i < iNumBBQEntries; ++i) {
        const BBSchemeQuery query = BBQ_Ptrs[i];
        void* answer = nullptr;
        if (query != nullptr && query(BB_SUPPORT_QUERY_UNIQUE_ID, &answer) &&
            static_cast<u32>(reinterpret_cast<uintptr_t>(answer)) == static_cast<u32>(id)) {
            *found = query;
            return true;
        }
    }
    *found = nullptr;
    return false;
}

bool BadBlockMgr::BBSchemeGetName(BBSchemeQuery query, const char** name)
{
    *name = nullptr;
    void* answer = nullptr;
    if (query == nullptr || !query(BB_SUPPORT_QUERY_NAME, &answer))
        return false;
    *name = static_cast<const char*>(answer);
    return *name != nullptr;
}

bool BadBlockMgr::BBSchemeContruct(BBSchemeQuery query, BB_SCHEME_PARAMS* params, BadBlockMgr** scheme)
{
    void* answer = nullptr;
    if (query == nullptr || !query(BB_SUPPORT_QUERY_CONSTRUCTOR, &answer))
        return false;
    if (answer == nullptr)
        return false;
    *scheme = reinterpret_cast<BBSchemeCtor>(answer)(params);
    return true;
}

bool BadBlockMgr::BBSchemeQueryAnswer(BB_SUPPORT_QUERY_E query, void** answer, const char* name, u32 uniqueId,
                                      const char* fileName, BBSchemeCtor ctor)
{
    switch (query) {
    case BB_SUPPORT_QUERY_NAME:
        *answer = const_cast<char*>(name);
        return true;
    case BB_SUPPORT_QUERY_UNIQUE_ID:
        *answer = reinterpret_cast<void*>(static_cast<uintptr_t>(uniqueId));
        return true;
    case BB_SUPPORT_QUERY_FILE_NAME:
        *answer = const_cast<char*>(fileName);
        return true;
    case BB_SUPPORT_QUERY_CONSTRUCTOR:
        *answer = reinterpret_cast<void*>(ctor);
        return true;
    }
    return false;
}

BadBlockMgr* BadBlockMgr::Construct(BB_SCHEME_PARAMS* params, const char* settingName)
{
    BBSchemesRegister();
    FlashProgAPI* const api = params != nullptr ? params->flash_api : nullptr;
    if (api == nullptr) {
        ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: params->flash_api!=NULL");
        return nullptr;
    }

    // Setting names are at most 99 characters; the texts below hold the longest one whole.
    char setting[100];
    std::snprintf(setting, sizeof setting, "%s", settingName != nullptr ? settingName : m_spec_func_BB_type);
    char text[160];

    u32 id = 0;
    if (!api->SFValueGet(setting, &id)) {
        std::snprintf(text, sizeof text, "Missing parameter: %s", setting);
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, text);
        return nullptr;
    }

    BBSchemeQuery query = nullptr;
    if (!GetBBSchemeCallBack(static_cast<int>(id), &query)) {
        const std::string head = std::string("Unsupported ") + setting;
        std::snprintf(text, sizeof text, "%s ID=0x%2X", head.c_str(), static_cast<unsigned>(id));
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, text);
        return nullptr;
    }

    const char* name = nullptr;
    if (!BBSchemeGetName(query, &name)) {
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, ErrMsgQueryBBScheme);
        return nullptr;
    }
    api->EvtLogWrite((std::string("Bad blocking scheme = ") + name).c_str());

    BadBlockMgr* scheme = nullptr;
    if (!BBSchemeContruct(query, params, &scheme)) {
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, ErrMsgConBBScheme);
        return nullptr;
    }
    return scheme;
}
