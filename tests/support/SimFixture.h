// A test fixture that builds one simulated programmer per test and, at the end, checks that the
// host memory the test (or the code under test) took was all given back correctly.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "sim/Programmer.h"

class SimFixture : public ::testing::Test {
protected:
    // Override to build the programmer with another board, socket set or FPGA version.
    virtual sim::ProgrammerConfig programmerConfig() const { return sim::ProgrammerConfig(); }

    void SetUp() override { m_programmer = std::make_unique<sim::Programmer>(programmerConfig()); }

    void TearDown() override
    {
        if (!m_programmer)
            return;
        for (const std::string& e : host().memErrors())
            ADD_FAILURE() << "host memory error: " << e;
        EXPECT_EQ(host().outstandingAllocs(), 0u) << "host memory not freed: " << host().outstandingBytes() << " bytes";
        m_programmer.reset();
    }

    sim::Programmer& programmer() { return *m_programmer; }
    sim::Host& host() { return m_programmer->host(); }
    sim::FpgaController& regs() { return m_programmer->regs(); }
    sim::MemoryController& memctl() { return m_programmer->memctl(); }

private:
    std::unique_ptr<sim::Programmer> m_programmer;
};
