// The readers of the TOML files another program or a hand edit may damage, fed arbitrary text
// and touching no file. The first byte chooses the file: korvaned.toml, peers.toml, state.toml
// or the monitors' config.toml. Whatever reads must write back out, by the product's own
// writer, as text that reads again as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_seeds.hpp"
#include "kr_ddc/config/config.hpp"
#include "kr_store/roster.hpp"
#include "kr_store/settings/settings.hpp"
#include "kr_store/settings/write.hpp"
#include "kr_store/state.hpp"
#include "kr_store/toml_out.hpp"

namespace {

namespace settings = kr_store::settings;
namespace roster = kr_store::roster;
namespace state = kr_store::state;
using kr_ddc::config::Config;

void settings_file(std::string_view text) {
  auto read = settings::parse(text);
  if (!read) {
    if (read.error().display().empty()) std::abort();
    return;
  }
  auto again = settings::parse(settings::render(*read));
  if (!again || !(*again == *read)) std::abort();
}

void peers_file(std::string_view text) {
  const roster::TextRead read = roster::parse_text(text);
  if (read.too_new || read.damage) return;
  const roster::TextRead again =
      roster::parse_text(roster::compose(read.roster.version, read.roster.peers));
  // What reading settled has one record per id and per name: it reads back without a note.
  if (again.too_new || again.damage || !again.notes.empty() ||
      again.roster.version != read.roster.version || again.roster.peers != read.roster.peers)
    std::abort();
}

std::string state_text(const kr_store::StateFile& s) {
  std::string out;
  kr_store::toml_out::int_line(out, "version", s.version);
  kr_store::toml_out::bool_line(out, "ring_turned_on", s.ring_turned_on);
  return out;
}

void state_file(std::string_view text) {
  const state::Parsed read = state::parse(text);
  if (read.too_new || read.damage) return;
  const state::Parsed again = state::parse(state_text(read.state));
  if (again.too_new || again.damage || !(again.state == read.state)) std::abort();
}

void config_file(std::string_view text) {
  auto read = Config::parse(text);
  if (!read) return;
  auto written = read->text();
  if (!written) return;
  auto again = Config::parse(*written);
  if (!again || !(*again == *read)) std::abort();
}

std::string tagged(char tag, std::string_view text) {
  return std::string(1, tag) + std::string(text);
}

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  using kr_core::id::SeatName;
  settings::Settings s;
  seeds.put("korvaned-default", tagged(0, settings::render(s)));
  s.seat.name = *SeatName::parse("desk");
  s.link.port = 47401;
  s.monitor.follow = true;
  s.monitor.display = "DEL:a0c3:1280";
  s.monitor.settle_ms = 1500;
  s.monitor.inputs[*SeatName::parse("laptop")] = 17;
  s.clipboard.follow = false;
  s.bluetooth.receiver = true;
  s.game.mode = true;
  s.game.mode_at = 1'700'000'000'000;
  s.aliases.at = 1'700'000'000'001;
  s.aliases.seats[*SeatName::parse("laptop")] = "the \"small\" one\n";
  s.pointer.locate = false;
  seeds.put("korvaned-changed", tagged(0, settings::render(s)));

  const std::string id_a(64, 'a'), id_b(64, '0');
  const roster::TextRead peers = roster::parse_text(
      "version = 1\n\n[[peer]]\nid = \"" + id_a +
      "\"\nname = \"desk\"\nplatform = \"linux\"\nlast_addr = \"[fe80::1%2]:47400\"\n"
      "manual_addr = \"desk.lan\"\npaired_at = 1700000000\n\n[peer.grants]\nkeyboard = true\n"
      "pointer = true\nmonitor = true\nclipboard = true\nsound = false\nfiles = true\n\n"
      "[[peer]]\nid = \"" +
      id_b +
      "\"\nname = \"laptop\"\nplatform = \"windows\"\n"
      "last_addr = \"192.168.1.20:47400\"\npaired_at = 0\n\n[peer.grants]\nkeyboard = false\n"
      "pointer = true\nmonitor = false\nclipboard = true\nsound = true\nfiles = false\n");
  if (peers.damage) {
    std::fprintf(stderr, "the peers seed does not read: %s\n", peers.damage->c_str());
    std::exit(1);
  }
  seeds.put("peers-two", tagged(1, roster::compose(peers.roster.version, peers.roster.peers)));
  seeds.put("peers-none", tagged(1, roster::compose(1, {})));

  seeds.put("state-ring", tagged(2, state_text({1, true})));
  seeds.put("state-fresh", tagged(2, state_text({1, false})));

  Config c{1, "desk", {}};
  for (int i = 0; i < 2; ++i) {
    kr_ddc::config::MonitorConfig m;
    m.key = i == 0 ? "DEL:a0c3:1280" : "caps:0123456789abcdef";
    m.key_source = i == 0 ? kr_ddc::config::KeySource::Edid
                          : kr_ddc::config::KeySource::CapabilitiesFingerprint;
    m.label = i == 0 ? "Left \"wide\" screen" : "it's the right one";
    if (i == 0) {
      m.own_input = 15;
      m.can_pull = true;
      m.settle_ms = 1200;
    }
    m.verified_inputs = {15, 17};
    m.peers.push_back(kr_ddc::config::Peer{"laptop", 17, i == 0});
    c.monitors.push_back(std::move(m));
  }
  seeds.put("config-two", tagged(3, *c.text()));
  seeds.put("config-empty", tagged(3, *Config{1, "attic", {}}.text()));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      settings_file(text);
      break;
    case 1:
      peers_file(text);
      break;
    case 2:
      state_file(text);
      break;
    default:
      config_file(text);
  }
  return 0;
}
