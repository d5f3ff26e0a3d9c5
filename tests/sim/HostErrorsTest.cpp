// ErrorRaise and the call wrapper that ends an operation on it.
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

namespace {

using SimHostErrors = SimFixture;

// A raise leaves the same code, line, file and text in two places: the thrown AlgErrorRaised and
// the host's errors() list.
TEST_F(SimHostErrors, ErrorRaiseRecordsAndThrows)
{
    try {
        host().ErrorRaise(ALG_ERR_SETTING, 321, "StdNand.cpp", "wrong FPGA version");
        // Reached only if ErrorRaise returns; without it, a call that did not throw would skip
        // every check in the catch block unnoticed.
        FAIL() << "ErrorRaise returned";
    } catch (const AlgErrorRaised& e) {
        EXPECT_EQ(e.code(), ALG_ERR_SETTING);
        EXPECT_EQ(e.line(), 321);
        EXPECT_EQ(e.file(), "StdNand.cpp");
        EXPECT_EQ(e.text(), "wrong FPGA version");
        EXPECT_TRUE(e.hasText());
    }
    // ASSERT stops the test here on a wrong count, since the next line binds a reference to
    // element 0.
    ASSERT_EQ(host().errors().size(), 1u);
    const sim::RaisedError& r = host().errors()[0];
    EXPECT_EQ(r.code, ALG_ERR_SETTING);
    EXPECT_EQ(r.line, 321);
    EXPECT_EQ(r.file, "StdNand.cpp");
    EXPECT_EQ(r.text, "wrong FPGA version");
    EXPECT_TRUE(r.hasText);
}

TEST_F(SimHostErrors, ErrorRaiseWithoutTextOrFile)
{
    // Null pointers are accepted: a null file is recorded as an empty string, and a null text as
    // hasText false.
    EXPECT_THROW(host().ErrorRaise(ALG_ERR_ASSERT, 1, nullptr, nullptr), AlgErrorRaised);
    ASSERT_EQ(host().errors().size(), 1u);
    EXPECT_FALSE(host().errors()[0].hasText);
    EXPECT_EQ(host().errors()[0].file, "");
}

TEST_F(SimHostErrors, ReturningModeRecordsAndReturns)
{
    // In this mode control comes back to the caller, so two raises in a row leave two records,
    // oldest first.
    host().setErrorRaiseReturns(true);
    host().ErrorRaise(ALG_ERR_RANGE, 10, "a.cpp", "first");
    host().ErrorRaise(ALG_ERR_ADDRESS, 20, "b.cpp", nullptr);
    ASSERT_EQ(host().errors().size(), 2u);
    EXPECT_EQ(host().errors()[0].code, ALG_ERR_RANGE);
    EXPECT_EQ(host().errors()[1].code, ALG_ERR_ADDRESS);
    EXPECT_FALSE(host().errors()[1].hasText);

    host().setErrorRaiseReturns(false);
    EXPECT_THROW(host().ErrorRaise(ALG_ERR_RANGE, 30, "c.cpp", "x"), AlgErrorRaised);
}

TEST_F(SimHostErrors, CallWrapperAnswersTheResultOfAnOperationThatCompletes)
{
    const sim::CallResult<int> r = host().call([] { return 42; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.result, 42);
    EXPECT_FALSE(r.error.has_value());

    int runs = 0;
    // A void operation has no result to compare, so the counter shows that it ran exactly once.
    const sim::CallResult<void> v = host().call([&] { ++runs; });
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(host().callErrors().empty());
}

TEST_F(SimHostErrors, CallWrapperEndsTheOperationAtErrorRaise)
{
    bool continued = false;
    const sim::CallResult<int> r = host().call([&] {
        host().ErrorRaise(ALG_ERR_IMAGE_SIZE, 77, "Frame.cpp", "image too large");
        continued = true;
        // Never reached, but it makes the lambda's return type int, which CallResult<int> needs.
        return 1;
    });
    EXPECT_FALSE(continued);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, ALG_ERR_IMAGE_SIZE);
    EXPECT_EQ(r.error->line, 77);
    EXPECT_EQ(r.error->file, "Frame.cpp");
    EXPECT_EQ(r.error->text, "image too large");
    ASSERT_EQ(host().callErrors().size(), 1u);
    EXPECT_EQ(host().callErrors()[0].code, ALG_ERR_IMAGE_SIZE);

    // The host stays usable for the next operation.
    EXPECT_TRUE(host().call([] { return 0; }).ok);
}

TEST_F(SimHostErrors, CallWrapperLetsOtherExceptionsThrough)
{
    // The explicit int return type is needed because a body that only throws would deduce void.
    // The runtime_error reaches the caller and adds nothing to callErrors().
    EXPECT_THROW(host().call([]() -> int { throw std::runtime_error("simulator fault"); }), std::runtime_error);
    EXPECT_TRUE(host().callErrors().empty());
}

}  // namespace
