#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

using LazyLibraryUnary = double (*)(double);

TEST(LazyLibrary, BindsAFunctionFillsItsSlotAndOpensTheLibraryOnce)
{
    // libm is linked into every C++ program, so opening it again costs
    // nothing and its functions have known answers.
    void* slot = nullptr;
    void* first = quorvel_lazy_bind("libm.so.6", "cbrt", &slot);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot, first);
    EXPECT_DOUBLE_EQ(reinterpret_cast<LazyLibraryUnary>(first)(27.0), 3.0);
    EXPECT_TRUE(lazyLibraryOpened("libm.so.6"));

    void* other = nullptr;
    void* second = quorvel_lazy_bind("libm.so.6", "hypot", &other);
    EXPECT_EQ(other, second);
    EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(double, double)>(second)(3.0, 4.0), 5.0);
}

TEST(LazyLibrary, ALibraryThatWasNeverCalledIsNotOpened)
{
    EXPECT_FALSE(lazyLibraryOpened("libquorvel-never-called.so.1"));
}

struct LazyLibraryFailure {
    const char* soname;
    const char* symbol;
    const char* message;
};

class LazyLibraryFailures : public ::testing::TestWithParam<LazyLibraryFailure> {};

TEST_P(LazyLibraryFailures, EndTheProcessNamingLibraryAndFunction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LazyLibraryFailure failure = GetParam();
    EXPECT_DEATH(
        {
            void* slot = nullptr;
            quorvel_lazy_bind(failure.soname, failure.symbol, &slot);
        },
        failure.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyLibraryFailures,
    ::testing::Values(
        LazyLibraryFailure{"libquorvel-missing.so.9", "missing_call",
                           "Quorvel cannot use libquorvel-missing.so.9 \\(needed for missing_call\\)"},
        LazyLibraryFailure{"libm.so.6", "quorvel_no_such_function",
                           "Quorvel cannot use libm.so.6 \\(needed for quorvel_no_such_function\\).*undefined symbol"}));

} // namespace
} // namespace quorvel
