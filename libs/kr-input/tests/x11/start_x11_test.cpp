#include <gtest/gtest.h>

#include <cstdlib>

#include "input_fixture.hpp"
#include "kr_sys/x11_input.hpp"

namespace kr_input::testing {
namespace {

InputShared fresh_shared() {
  return InputShared::make(kr_rt::make_queue<CaptureEvent>(4).first);
}

command::SetEdges edges(EdgeWatchRecord::Kind kind) {
  EdgeWatchRecord r;
  r.kind = kind;
  return {std::move(r)};
}

TEST(InputStart, WithoutADisplayEveryOperationSaysSoAfterOneWarning) {
  ::unsetenv("DISPLAY");
  auto log = std::make_shared<LogLines>();
  kr_rt::log::install(log);
  StartedInput in = start_input(InputStart{{}, fresh_shared(), std::nullopt});
  EXPECT_FALSE(in.start_error);
  const std::string sentence = kr_sys::x11::kNoDisplay;
  EXPECT_EQ(log->count(sentence), 1);
  auto b = in.backend->begin(false, true, true);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), CaptureError::failed(sentence));
  auto r = in.backend->ready(true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), sentence);
  auto watch = in.backend->command(edges(EdgeWatchRecord::Kind::Watch));
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.error().message(), sentence);
  EXPECT_TRUE(in.backend->command(edges(EdgeWatchRecord::Kind::Stop)).ok());
  auto c = in.chords->register_chords({});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), ChordError::text(sentence));
  EXPECT_EQ(in.backend->capture_status(), 3);
  EXPECT_EQ(log->count(sentence), 1);
}

TEST(InputStart, AnUnreachableDisplayIsTheThreadsStartError) {
  auto log = std::make_shared<LogLines>();
  kr_rt::log::install(log);
  StartedInput in = start_input(InputStart{{}, fresh_shared(), ":9999"});
  ASSERT_TRUE(in.start_error);
  EXPECT_EQ(*in.start_error, "the X display :9999 cannot be reached");
  const std::string said =
      "korvaned could not start its X11 input thread (the X display :9999 cannot be reached): "
      "restart korvaned, and if it happens again, report it";
  EXPECT_EQ(log->count(said), 1);
  auto b = in.backend->begin(false, true, true);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), CaptureError::failed(said));
  EXPECT_EQ(in.backend->command(edges(EdgeWatchRecord::Kind::WatchQuiet)).error().message(), said);
  EXPECT_TRUE(in.backend->command(edges(EdgeWatchRecord::Kind::Stop)).ok());
  EXPECT_EQ(in.chords->register_chords({}).error().message(), said);
  EXPECT_EQ(in.backend->capture_status(), 3);
}

}  // namespace
}  // namespace kr_input::testing
