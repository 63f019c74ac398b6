#include "apps/desktop/src/entry/context_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

namespace velk::desktop {
namespace {

TEST(ContextThread, TheBuilderRunsOnItsOwnEightMebibyteThread) {
  const pthread_t caller = ::pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  const auto built = build_context_on_large_stack([&] {
    other_thread = ::pthread_equal(::pthread_self(), caller) == 0;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      ::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    }
    return build_application_context({});
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->main_window.label, "main");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextThreadStackBytes);
}

TEST(ContextThread, AThrowingOrMissingBuilderIsAFailedBuild) {
  const auto thrown = build_context_on_large_stack([]() -> ApplicationContext { throw std::logic_error("bad"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), ContextThreadFailure::builder_failed);
  EXPECT_EQ(build_context_on_large_stack(nullptr).error(), ContextThreadFailure::builder_failed);
}

}  // namespace
}  // namespace velk::desktop
