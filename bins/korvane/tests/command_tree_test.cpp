#include "command_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using korvane::Cli;
using korvane::Ended;
namespace cmd = korvane::cmd;

namespace {

using Args = std::vector<std::string>;

Cli parsed(const Args& args) {
  auto result = korvane::parse_command_line(args);
  if (!std::holds_alternative<Cli>(result)) {
    ADD_FAILURE() << "not parsed: " << ::testing::PrintToString(args);
    return Cli{cmd::Status{}};
  }
  return std::get<Cli>(result);
}

template <class T>
T as(const Args& args) {
  const Cli cli = parsed(args);
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << "another command: " << ::testing::PrintToString(args);
    return T{};
  }
  return std::get<T>(cli.command);
}

}  // namespace

TEST(CommandTree, UsageErrorsEndWithTwo) {
  const std::vector<Args> cases = {
      {"set-input", "0x0F"},
      {"set-input", "-1"},
      {"set-input", "256"},
      {"set-input", "+5"},
      {"set-input", " 5"},
      {"edge", "Pause"},
      {"game", "ON"},
      {"bluetooth", "receiver", "ON"},
      {"pair", "--join=true"},
      {"pair", "--join=false"},
      {"firewall", "--unattended=1"},
      {"pair", "--to", "192.0.2.5:4000"},
      {"pair", "--join", "--cancel"},
      {"pair", "--to", "192.0.2.5:4000", "--cancel"},
      {"files", "send", "laptop"},
      {"files", "send", "laptop", ""},
      {"probe", "-M", "left"},
      {"config", "can-pull", "yes"},
      {"config"},
      {"layout", "shared", "laptop", "4294967296"},
      {"move"},
      {"move", "a", "b"},
      {"status", "extra"},
      {"hotkey", "laptop", "--flavour", "Skhd"},
      {"lock", "\xff\xfe"},
      {"no-such-command"},
      {"help", "no-such-command"},
  };
  for (const auto& args : cases) {
    auto result = korvane::parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<Ended>(result)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<Ended>(result).status, 2) << ::testing::PrintToString(args);
  }
}

TEST(CommandTree, HelpAndVersionEndWithZero) {
  const std::vector<Args> cases = {
      {"--help"},
      {"-h"},
      {"-V"},
      {"--version"},
      {"pair", "--help"},
      {"pair", "-h"},
      {"help"},
      {"help", "pair"},
      {"config", "help"},
      {"config", "help", "can-pull"},
      {"files", "help", "send"},
      {"peers", "help"},
      {"firewall", "help"},
      {"bluetooth", "help"},
      {"layout", "help"},
  };
  for (const auto& args : cases) {
    auto result = korvane::parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<Ended>(result)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<Ended>(result).status, 0) << ::testing::PrintToString(args);
  }
}

TEST(CommandTree, TypedValues) {
  const auto pair = as<cmd::Pair>({"pair"});
  EXPECT_FALSE(pair.join);
  EXPECT_FALSE(pair.to);
  EXPECT_FALSE(pair.cancel);
  const auto join = as<cmd::Pair>({"pair", "--join", "--to", "192.0.2.5:4000"});
  EXPECT_TRUE(join.join);
  EXPECT_EQ(join.to, "192.0.2.5:4000");
  EXPECT_EQ(as<cmd::Pair>({"pair", "--to=1.2.3.4:5", "--join"}).to, "1.2.3.4:5");
  EXPECT_TRUE(as<cmd::Pair>({"pair", "--cancel"}).cancel);

  EXPECT_EQ(as<cmd::SetInput>({"set-input", "0"}).code, 0);
  EXPECT_EQ(as<cmd::SetInput>({"set-input", "255"}).code, 255);
  EXPECT_EQ(as<cmd::SetInput>({"set-input", "017"}).code, 17);
  EXPECT_EQ(as<cmd::Edge>({"edge", "pause"}).action, korvane::EdgeAction::Pause);
  EXPECT_EQ(as<cmd::Game>({"game", "off"}).action, korvane::GameAction::Off);
  EXPECT_EQ(as<cmd::Autostart>({"autostart", "status"}).action, korvane::AutostartAction::Status);
  EXPECT_EQ(as<cmd::Hotkey>({"hotkey", "laptop"}).flavour, korvane::Flavour::Auto);
  EXPECT_EQ(as<cmd::Hotkey>({"hotkey", "laptop", "--flavour", "triggerhappy"}).flavour,
            korvane::Flavour::Triggerhappy);

  const auto shared = as<cmd::Layout>({"layout", "shared", "laptop"});
  ASSERT_TRUE(shared.action);
  EXPECT_EQ(std::get<cmd::Shared>(*shared.action).seat, "laptop");
  EXPECT_FALSE(std::get<cmd::Shared>(*shared.action).display);
  const auto top = as<cmd::Layout>({"layout", "shared", "laptop", "4294967295"});
  EXPECT_EQ(std::get<cmd::Shared>(*top.action).display, 4294967295u);

  const auto send = as<cmd::Files>({"files", "send", "laptop", "b", "a"});
  ASSERT_TRUE(send.action);
  const auto& paths = std::get<cmd::Send>(*send.action).paths;
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "b");
  EXPECT_EQ(paths[1], "a");
  EXPECT_FALSE(as<cmd::Files>({"files"}).action);

  EXPECT_FALSE(as<cmd::Peers>({"peers"}).action);
  const auto forget = as<cmd::Peers>({"peers", "forget", "laptop"});
  EXPECT_EQ(std::get<cmd::Forget>(*forget.action).name, "laptop");
  const auto address = as<cmd::Peers>({"peers", "address", "laptop", "h:1"});
  EXPECT_EQ(std::get<cmd::Address>(*address.action).address, "h:1");

  const auto receiver = as<cmd::Bluetooth>({"bluetooth", "receiver", "on"});
  EXPECT_EQ(std::get<cmd::Receiver>(*receiver.action).state, "on");

  for (const Args& args :
       {Args{"firewall", "allow", "--unattended"}, Args{"firewall", "--unattended", "allow"}}) {
    const auto firewall = as<cmd::Firewall>(args);
    EXPECT_TRUE(firewall.unattended);
    ASSERT_TRUE(firewall.action);
    EXPECT_TRUE(std::holds_alternative<cmd::Allow>(*firewall.action));
  }

  const auto can_pull = as<cmd::Config>({"config", "can-pull", "true"});
  EXPECT_TRUE(std::get<cmd::CanPull>(can_pull.action).value);
  EXPECT_FALSE(std::get<cmd::CanPull>(can_pull.action).sel.monitor);
  const auto left = as<cmd::Config>({"config", "can-pull", "false", "-M", "left"});
  EXPECT_FALSE(std::get<cmd::CanPull>(left.action).value);
  EXPECT_EQ(std::get<cmd::CanPull>(left.action).sel.monitor, "left");
  EXPECT_EQ(as<cmd::Give>({"give", "laptop", "-M", "left"}).sel.monitor, "left");
  EXPECT_FALSE(as<cmd::Lock>({"lock"}).seat);
  EXPECT_EQ(as<cmd::Move>({"move",
                           "n\xc3\xa4"
                           "chste"})
                .to,
            "n\xc3\xa4"
            "chste");
}
