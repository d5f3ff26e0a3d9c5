// Registers a host with the programmer services for the guard's lifetime (so that code without a
// host pointer reports to it) and puts the services' host and initialized flag back afterwards.
#pragma once

#include "frame/LM_Phapi.h"

namespace testkit {

class HostRegistration {
public:
    explicit HostRegistration(FlashProgAPI* host)
        : m_savedApi(LM_Phapi::m_flashapi_p), m_savedInit(LM_Phapi::m_initialized)
    {
        LM_Phapi::LMRegisterAPI(host);
        LM_Phapi::m_initialized = false;
    }
    ~HostRegistration()
    {
        LM_Phapi::LMRegisterAPI(m_savedApi);
        LM_Phapi::m_initialized = m_savedInit;
    }
    HostRegistration(const HostRegistration&) = delete;
    HostRegistration& operator=(const HostRegistration&) = delete;

private:
    FlashProgAPI* m_savedApi;
    bool m_savedInit;
};

}  // namespace testkit
