// What a monitor says of itself, fed arbitrary bytes: its EDID base block, through both readers
// (the monitor commands' and the display list's), its MCCS capabilities string, and the same
// bytes as the monitor's DDC/CI replies, each read taking the next bytes: the capabilities string
// fragment by fragment, then a VCP read of the input source. None has a writer here, so the
// checks are what every reading must hold: texts in UTF-8 within the descriptor's size, a maker
// of three letters, the declared inputs ascending, without repeats, each listed under VCP code
// 0x60, and a capabilities string no longer than its last fragment's offset allows. The DDC/CI
// seeds are what the simulated monitor answers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_seeds.hpp"
#include "kr_core/proto/utf8.hpp"
#include "kr_ddc/capabilities.hpp"
#include "kr_ddc/session.hpp"
#include "kr_input/edid.hpp"
#include "kr_sys/sim/clock.hpp"
#include "kr_sys/sim/ddc.hpp"
#include "x11/edid_fixture.hpp"

namespace {

void check_text(const std::optional<std::string>& text, std::size_t most) {
  if (text && (text->size() > most || !kr_core::proto::is_utf8(*text))) std::abort();
}

void edid(std::span<const std::uint8_t> bytes) {
  if (auto id = kr_ddc::session::parse_edid(bytes)) {
    if (id->maker.size() != 3) std::abort();
    // 13 characters of code page 437, each three bytes of UTF-8 at most.
    check_text(id->model_name, 39);
    check_text(id->serial_text, 39);
  }
  const kr_input::EdidFacts facts = kr_input::decode_edid(bytes);
  if (facts.vendor &&
      (facts.vendor->size() != 3 || !std::all_of(facts.vendor->begin(), facts.vendor->end(),
                                                 [](char c) { return c >= 'A' && c <= 'Z'; })))
    std::abort();
  check_text(facts.name, 13);
  if (facts.product == std::optional<std::uint16_t>(0)) std::abort();
}

void capabilities(std::string_view text) {
  auto caps = kr_ddc::parse_capabilities(text);
  if (!caps) {
    if (caps.error().empty()) std::abort();
    return;
  }
  const std::vector<std::uint8_t> inputs = kr_ddc::declared_inputs(*caps);
  if (!std::is_sorted(inputs.begin(), inputs.end()) ||
      std::adjacent_find(inputs.begin(), inputs.end()) != inputs.end())
    std::abort();
  if (!inputs.empty()) {
    const auto& listed = caps->vcp.at(0x60);
    for (auto v : inputs)
      if (std::find(listed.begin(), listed.end(), v) == listed.end()) std::abort();
  }
  if (auto again = kr_ddc::parse_capabilities(text); !again || !(*again == *caps)) std::abort();
}

// A bus whose reads give the next bytes of `replies`; it fails once they are used up.
class ReplyBus final : public kr_sys::I2cBus {
 public:
  explicit ReplyBus(std::span<const std::uint8_t> replies) : left_(replies) {}
  bool transfer(std::vector<kr_sys::I2cMessage>& messages) override {
    for (auto& m : messages) {
      if (!m.read) continue;
      if (left_.empty()) return false;
      const std::size_t n = std::min(m.data.size(), left_.size());
      std::copy_n(left_.begin(), n, m.data.begin());
      left_ = left_.subspan(n);
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> left_;
};

// A display on `bus` whose pacing only counts: no command sleeps.
kr_ddc::Display display_on(std::unique_ptr<kr_sys::I2cBus> bus, std::int64_t& now) {
  kr_ddc::Display d;
  d.name = "DP-1";
  kr_ddc::I2cChannel ch;
  ch.bus = 4;
  ch.io = std::move(bus);
  ch.pacing.now_ms = [&now] { return now; };
  ch.pacing.sleep_ms = [&now](std::int64_t ms) { now += ms; };
  d.channel = std::move(ch);
  return d;
}

void ddc_replies(std::span<const std::uint8_t> bytes) {
  std::int64_t now = 0;
  kr_ddc::Display d = display_on(std::make_unique<ReplyBus>(bytes), now);
  if (auto caps = kr_ddc::session::read_capabilities(d)) {
    // Fragments of at most 32 bytes, asked for up to offset 0xFFFF.
    if (caps->size() > 0xFFFF + 32) std::abort();
    capabilities(*caps);
    if (!caps->empty()) {
      auto key = d.identity_key(*caps);
      if (!key || key->text.empty()) std::abort();
    }
  }
  (void)kr_ddc::session::read_vcp(d, 0x60);
}

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  using kr_input::testing::make_edid;
  using kr_input::testing::maker;
  seeds.put(
      "edid-named",
      make_edid({maker("DEL"), 0xA0C3, 0x4C4C4C4C, {{0xFC, "DELL U2720Q"}, {0xFF, "CN0ABC123"}}}));
  seeds.put("edid-bare", make_edid({maker("GSM"), 0x5B09, 0, {}}));
  seeds.put("edid-high-bytes",
            make_edid({maker("ACR"), 1, 7, {{0xFC, "Büro \xB0\xDB"}, {0xFE, "x"}}}));
  seeds.put("caps-standard",
            "(prot(monitor)type(lcd)model(U2720Q)cmds(01 02 03 07 0C E3 F3)vcp(02 04 10 12 14(05 "
            "08 0B) 60(0F 11 12) 62)mccs_ver(2.1))");
  seeds.put("caps-run-together", std::string(" \r\nVCP(1012 60(110f)DC)model( X [1m )\0", 38));
  seeds.put("caps-nested", "(vcp(60(11(01 02) 12))vcp(60(1B) 10))");
  seeds.put("caps-unclosed", "(prot(monitor)vcp(10 12)");

  // The simulated monitor's replies to the same reads, one after another.
  struct Monitor {
    const char* name;
    kr_sys::sim::DdcBehaviour behaviour;
    std::string capabilities;
  };
  const Monitor monitors[] = {
      {"ddc-answers", kr_sys::sim::DdcBehaviour::Answers,
       "(prot(monitor)type(lcd)model(U2720Q)vcp(10 12 60(0F 11 12))mccs_ver(2.1))"},
      {"ddc-long", kr_sys::sim::DdcBehaviour::Answers,
       "(prot(monitor)model(" + std::string(90, 'm') +
           ")vcp(02 04 10 12 14(05 08 0B) 60(01 03 "
           "0F 11 12) 62 DC))"},
      {"ddc-garbled", kr_sys::sim::DdcBehaviour::Garbled, "(vcp(60(11 12)))"},
  };
  for (const auto& m : monitors) {
    kr_sys::sim::SimClock clock;
    kr_sys::sim::SimMonitorScript script;
    script.capabilities = m.capabilities;
    script.vcp[0x60] = {0x0F, 0x12};
    script.behaviour = m.behaviour;
    kr_sys::sim::SimMonitor monitor(clock, script);
    std::int64_t now = 0;
    kr_ddc::Display d = display_on(monitor.bus(), now);
    (void)kr_ddc::session::read_capabilities(d);
    (void)kr_ddc::session::read_vcp(d, 0x60);
    std::vector<std::uint8_t> replies;
    for (const auto& t : monitor.transfers())
      if (t.read && t.address == 0x37) replies.insert(replies.end(), t.data.begin(), t.data.end());
    seeds.put(m.name, replies);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  edid(std::span<const std::uint8_t>(data, size));
  capabilities(std::string_view(reinterpret_cast<const char*>(data), size));
  ddc_replies(std::span<const std::uint8_t>(data, size));
  return 0;
}
