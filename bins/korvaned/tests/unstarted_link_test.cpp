#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "daemon/unstarted_link.hpp"
#include "kr_rt/queue.hpp"

namespace korvaned::daemon {
namespace {

TEST(UnstartedLink, EveryOperationThatNeedsTheLinkAnswersTheStartError) {
  kr_core::id::SeatId::Bytes k{};
  k[0] = 0xab;
  const kr_core::id::SeatId own(k), other;
  std::shared_ptr<kr_link::Link> link =
      std::make_shared<UnstartedLink>(kr_link::LinkError::port_in_use(47400), own);
  const std::string text =
      "UDP port 47400 is in use by another program: stop it, or set another port in "
      "korvaned.toml under [link]";
  const std::vector<kr_link::LinkStatus> answers = {
      link->send(other, kr_core::msg::ControlMessage(kr_core::msg::Active{})),
      link->send_key(other, {}),
      link->send_datagram(other, kr_link::PointerDatagram{}),
      link->send_clipboard(other, {1, "text"}),
      link->send_image(other, {}),
      link->send_audio(other, {}),
      link->dial(other),
      link->join_pairing(kr_link::pair::PairCode{}, std::string("host:1")),
  };
  for (const auto& a : answers) {
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, kr_link::LinkError::Kind::PortInUse);
    EXPECT_EQ(a.error().port, 47400);
    EXPECT_EQ(a.error().message(), text);
  }
  auto window = link->open_pairing_window();
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().message(), text);
  EXPECT_EQ(link->seat_key(), own);
  EXPECT_FALSE(link->listen_addr());
  EXPECT_TRUE(link->connected().empty());
  link->keep_dialing(other);
  link->forget(other);
  link->close_pairing_window();
  link->sleep();
  link->wake();
  link->shutdown();

  auto events = closed_link_events();
  auto r = events.try_recv();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kr_rt::RecvError::closed);
}

}  // namespace
}  // namespace korvaned::daemon
