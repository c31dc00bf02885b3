#include <gtest/gtest.h>

#include "quic_fixture.hpp"

namespace kr_link::quic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A connection that hears nothing for its idle timeout ends as "nothing answered in time".
// The timeout is short here and keep-alive off, so the test waits well under a second.
TEST(Idle, ASilentConnectionEndsAtItsIdleTimeout) {
  Loop loop;
  PairedSides p(loop, asio::ip::make_address("127.0.0.1"));
  TransportSettings ts = link_transport(15s);
  ts.idle_timeout = 300ms;
  ts.keep_alive = 0ms;
  auto configs = p.configs(ts);
  ASSERT_TRUE(configs.ok());
  auto d = loop.call([&] { return p.ea->connect(p.eb->local_endpoint(), *configs.client); });
  ASSERT_TRUE(d.ok());
  auto l =
      loop.run([](std::shared_ptr<Endpoint> eb, ServerConfig cfg) -> asio::awaitable<Connection> {
        for (;;) {
          auto in = co_await eb->accept();
          if (in->may_retry()) {
            in->retry();
            continue;
          }
          co_return *in->accept(cfg);
        }
      }(p.eb, *configs.server));
  ASSERT_TRUE(loop.run(d->handshake()).ok());
  auto why = loop.run(d->closed());
  EXPECT_EQ(why.kind, CloseReason::Kind::TimedOut);
  EXPECT_EQ(describe_connection_error(why), "nothing answered in time");
  EXPECT_EQ(loop.run(l.closed()).kind, CloseReason::Kind::TimedOut);
}

}  // namespace
}  // namespace kr_link::quic
