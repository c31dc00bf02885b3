#pragma once

// korvane's display commands as a real process on simulated monitors: the test places monitors
// on buses under a fake sysfs tree, runs the simulated-display korvane (its path given by the
// test program), and reads back what it printed and every frame its buses got.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr_sys/sim/ddc.hpp"
#include "kr_test/fake_sysfs.hpp"
#include "kr_test/korvane_process.hpp"
#include "kr_test/sim_bus_file.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_test {

// An EDID base block of maker "ABC" with the product code's and the serial number's low bytes,
// and a product-name and a serial descriptor when given (at most 13 bytes each).
inline std::vector<std::uint8_t> named_edid_block(std::uint8_t product_low, std::uint8_t serial_low,
                                                  const std::optional<std::string>& model,
                                                  const std::optional<std::string>& serial = {}) {
  auto e = edid_block(product_low, serial_low);
  std::size_t at = 54;
  for (const auto& [tag, text] : {std::pair{0xFC, model}, std::pair{0xFF, serial}}) {
    if (!text) continue;
    e[at + 3] = static_cast<std::uint8_t>(tag);
    std::string data = *text + "\n";
    data.resize(13, ' ');
    std::copy(data.begin(), data.end(), e.begin() + static_cast<std::ptrdiff_t>(at + 5));
    at += 18;
  }
  return e;
}

class SimKorvane {
 public:
  explicit SimKorvane(std::filesystem::path program) : program_(std::move(program)) {
    std::filesystem::create_directories(dev());
  }

  // A monitor on bus `bus`, behind connector card0-DP-<bus> whose sysfs EDID is the script's.
  void monitor(int bus, kr_sys::sim::SimMonitorScript script) {
    const std::string edid(script.edid.begin(), script.edid.end());
    sys_.ddc_link(sys_.connector("card0-DP-" + std::to_string(bus), "connected", edid), bus);
    std::ofstream(dev() / ("i2c-" + std::to_string(bus)));
    monitors_.push_back({bus, std::move(script)});
  }

  // Runs `args` with the environment `env`; the frames of this run replace those of the last.
  korvane_test::Ran run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    const auto sim_file = dir_.path() / "sim";
    std::filesystem::remove(frames_path());
    std::ofstream(sim_file) << sim_bus_text({sys_.root(), dev(), frames_path(), monitors_});
    std::vector<std::string> all = {sim_file.string()};
    all.insert(all.end(), args.begin(), args.end());
    korvane_test::KorvaneProcess process(all, std::move(env),
                                         korvane_test::KorvaneProcess::Input::Pipe, std::nullopt,
                                         "", program_.string());
    if (!process.started()) return {};
    process.close_input();
    return process.finish(std::chrono::seconds(60));
  }

  std::vector<SimFrame> frames() const { return read_frames(frames_path()); }

  // The input-source values (VCP 0x60) that Set VCP frames carried, per bus, in order; written
  // whether or not the monitor took them.
  std::vector<std::pair<int, std::uint8_t>> input_writes() const {
    std::vector<std::pair<int, std::uint8_t>> out;
    for (const auto& f : frames()) {
      if (f.address == 0x37 && !f.read && f.data.size() == 7 && f.data[2] == 0x03 &&
          f.data[3] == 0x60) {
        out.emplace_back(f.bus, f.data[5]);
      }
    }
    return out;
  }

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  std::filesystem::path dev() const { return dir_.path() / "dev"; }
  std::filesystem::path frames_path() const { return dir_.path() / "frames"; }

  std::filesystem::path program_;
  TempDir dir_{"kr-sim-korvane"};
  FakeSysfs sys_;
  std::vector<SimBusMonitor> monitors_;
};

}  // namespace kr_test
