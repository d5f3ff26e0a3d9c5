#include "bbm/BBGeometry.h"

#include <string>

#include "include/AlgError.h"

int BBGeometry::LargePageCheck(BadBlockMgr::KitAccess m, u16 line, const char* file)
{
    if (m.SpareSz() == 64)
        return 0;
    AlgRaise(m.Api(), ALG_ERR_SETTING, line, file, kLargePageText);
    return 1;
}

int BBGeometry::WidthCheck(BadBlockMgr::KitAccess m, u16 line, const char* file, const char* text)
{
    if (m.DevWordSize() == 1 || m.DevWordSize() == 2)
        return 0;
    AlgRaise(m.Api(), ALG_ERR_SETTING, line, file, text);
    return 1;
}

int BBGeometry::PageLayoutCheck(BadBlockMgr::KitAccess m, const char* who, u32 width, u32 mainBytes, u32 spareBytes,
                                u16 line, const char* file)
{
    if (m.DataWidth() == width && m.MainareaSzBytes() == mainBytes && m.SpareSzBytes() == spareBytes)
        return 0;
    const std::string text =
        AlgFormat("%s needs %u-bit devices with pages of %u + %u bytes, not %u-bit with %u + %u bytes", who, width,
                  mainBytes, spareBytes, m.DataWidth(), m.MainareaSzBytes(), m.SpareSzBytes());
    AlgRaise(m.Api(), ALG_ERR_SETTING, line, file, text.c_str());
    return 1;
}
