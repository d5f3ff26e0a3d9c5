// A controller driver on a simulated programmer, registered the way the algorithm does it.
#pragma once

#include <string>
#include <vector>

#include "frame/LM_Phapi.h"
#include "nandhw/NANDAPI.h"
#include "platform/dbg.h"
#include "support/SimFixture.h"

class NandApiFixture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_savedApi = LM_Phapi::m_flashapi_p;
        m_savedInit = LM_Phapi::m_initialized;
        LM_Phapi::LMRegisterAPI(&host());
        LM_Phapi::m_initialized = false;
        dbg::set_sink([this](const char* t) { debug.emplace_back(t); });
    }

    void TearDown() override
    {
        if (api != nullptr)
            api->DeleteObj();
        api = nullptr;
        EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
        dbg::set_sink(nullptr);
        LM_Phapi::LMRegisterAPI(m_savedApi);
        LM_Phapi::m_initialized = m_savedInit;
        SimFixture::TearDown();
    }

    // Creates and initializes the driver; errors stay in the host's call record.
    sim::CallResult<int> createDriver(bool legacy = false)
    {
        api = NANDHardwareAPI::CreateObj();
        return host().call([&] { return api->Initialize(&host(), legacy); });
    }

    bool debugHas(const std::string& line) const
    {
        for (const std::string& l : debug)
            if (l == line)
                return true;
        return false;
    }

    NANDHardwareAPI* api = nullptr;
    std::vector<std::string> debug;

private:
    FlashProgAPI* m_savedApi = nullptr;
    bool m_savedInit = false;
};
