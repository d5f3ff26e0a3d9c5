// The registry order of the scheme files. Registration is explicit so that the order does not
// depend on the linker: a new scheme file adds its registration function at its place here.
#include "bbm/BBSchemeList.h"

namespace {

typedef int (*SchemeRegisterFn)();

const SchemeRegisterFn kSchemeFiles[] = {
    BBMgr_None_Register,  // 0x00 "None"
    BBMgr_Skip_Register,  // 0x01 "Skip Bad Blocks"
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
