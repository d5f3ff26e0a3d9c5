// The device geometries a scheme refuses at Initialize (error 553), for the schemes whose page
// layouts or descriptors hold on some geometries only. Each check answers 0 when the device
// passes, or 1 after the error, which names the caller's line and file.
#pragma once

#include "bbm/KitAccess.h"

struct BBGeometry {
    static constexpr const char* kLargePageText = "Only Large page devices supportted by this BBM now";
    static constexpr const char* kWidthText = "device data width specified niether 16 nor 8!?";

    // kLargePageText unless the spare area has 64 words.
    static int LargePageCheck(BadBlockMgr::KitAccess m, u16 line, const char* file);

    // text (by default kWidthText) unless the device is 8 or 16 bits wide.
    static int WidthCheck(BadBlockMgr::KitAccess m, u16 line, const char* file, const char* text = kWidthText);

    // "<who> needs <width>-bit devices with pages of <main> + <spare> bytes, not <w>-bit with
    // <m> + <s> bytes" unless the device has exactly that data width (bits) and those main and
    // spare bytes per page.
    static int PageLayoutCheck(BadBlockMgr::KitAccess m, const char* who, u32 width, u32 mainBytes, u32 spareBytes,
                               u16 line, const char* file);
};
