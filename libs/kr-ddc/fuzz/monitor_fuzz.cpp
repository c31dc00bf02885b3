// What a monitor says of itself, fed arbitrary bytes: its EDID base block, through both readers
// (the monitor commands' and the display list's), and its MCCS capabilities string. Neither has
// a writer here, so the checks are what every reading must hold: texts in UTF-8 within the
// descriptor's size, a maker of three letters, and the declared inputs ascending, without
// repeats, each listed under VCP code 0x60.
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
  if (facts.vendor && (facts.vendor->size() != 3 ||
                       !std::all_of(facts.vendor->begin(), facts.vendor->end(),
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

}  // namespace

void write_seeds(kr_fuzz::Seeds& seeds) {
  using kr_input::testing::maker;
  using kr_input::testing::make_edid;
  seeds.put("edid-named", make_edid({maker("DEL"), 0xA0C3, 0x4C4C4C4C,
                                     {{0xFC, "DELL U2720Q"}, {0xFF, "CN0ABC123"}}}));
  seeds.put("edid-bare", make_edid({maker("GSM"), 0x5B09, 0, {}}));
  seeds.put("edid-high-bytes",
            make_edid({maker("ACR"), 1, 7, {{0xFC, "Büro \xB0\xDB"}, {0xFE, "x"}}}));
  seeds.put("caps-standard",
            "(prot(monitor)type(lcd)model(U2720Q)cmds(01 02 03 07 0C E3 F3)vcp(02 04 10 12 14(05 "
            "08 0B) 60(0F 11 12) 62)mccs_ver(2.1))");
  seeds.put("caps-run-together", std::string(" \r\nVCP(1012 60(110f)DC)model( X [1m )\0", 38));
  seeds.put("caps-nested", "(vcp(60(11(01 02) 12))vcp(60(1B) 10))");
  seeds.put("caps-unclosed", "(prot(monitor)vcp(10 12)");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  edid(std::span<const std::uint8_t>(data, size));
  capabilities(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
