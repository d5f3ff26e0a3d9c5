// The one-time-programmable area of devices whose records describe one. Its blank check,
// program, verify and read are completed with the OTP operations; until then a device with an
// OTP area is refused at the step that would reach it, rather than reported as done.
#include "nand/StdNand.h"

namespace {

const char* const kThisFile = "StdNand_otp.cpp";

}  // namespace

int StdNand::BlankCheckOTP()
{
    m_flash_api->ErrorRaise(ALG_ERR_NOT_SUPPORTED, __LINE__, kThisFile, "BlankCheckOTP");
    return ALG_RESULT_BLANK_FAIL;
}

int StdNand::ProgramOTP(ImagePageInfo& /*info*/)
{
    m_flash_api->ErrorRaise(ALG_ERR_NOT_SUPPORTED, __LINE__, kThisFile, "ProgramOTP");
    return ALG_RESULT_PROGRAM_FAIL;
}

int StdNand::VerifyOTP(ImagePageInfo& /*info*/)
{
    m_flash_api->ErrorRaise(ALG_ERR_NOT_SUPPORTED, __LINE__, kThisFile, "VerifyOTP");
    return ALG_RESULT_VERIFY_FAIL;
}

int StdNand::ReadOTP(ImagePageInfo& /*info*/)
{
    m_flash_api->ErrorRaise(ALG_ERR_NOT_SUPPORTED, __LINE__, kThisFile, "ReadOTP");
    return ALG_RESULT_RESET_FAIL;
}
