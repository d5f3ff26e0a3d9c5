// A controller driver on a simulated programmer, registered the way the algorithm does it.
#pragma once

#include <optional>

#include "frame/LM_Phapi.h"
#include "nandhw/NANDAPI.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/HostRegistration.h"
#include "tests/support/SimFixture.h"

class NandApiFixture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_registration.emplace(&host());
    }

    void TearDown() override
    {
        if (api != nullptr)
            api->DeleteObj();
        api = nullptr;
        EXPECT_EQ(LM_Phapi::BufPoolCount, 0u);
        m_registration.reset();
        SimFixture::TearDown();
    }

    // Creates and initializes the driver; errors stay in the host's call record.
    sim::CallResult<int> createDriver(bool legacy = false)
    {
        api = NANDHardwareAPI::CreateObj();
        return host().call([&] { return api->Initialize(&host(), legacy); });
    }

    NANDHardwareAPI* api = nullptr;
    testkit::DebugCapture debug;

private:
    std::optional<testkit::HostRegistration> m_registration;
};
