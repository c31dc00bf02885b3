// korvane with its display commands on simulated monitors, for tests only: the first argument
// names the file that describes the monitors and the fake sysfs tree; the others are korvane's.
// Every frame the simulated buses got is appended to the frames file when the command ends.

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "entry.hpp"
#include "kr_sys/sim/clock.hpp"
#include "kr_test/sim_bus_file.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kr-sim-korvane <sim file> <korvane arguments>\n");
    return 2;
  }
  const auto file = kr_test::read_sim_bus_file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "kr-sim-korvane: %s does not read\n", argv[1]);
    return 2;
  }
  // DDC/CI pacing moves this clock instead of sleeping.
  kr_sys::sim::SimClock clock;
  std::map<int, std::unique_ptr<kr_sys::sim::SimMonitor>> monitors;
  for (const auto& m : file->monitors) {
    monitors[m.bus] = std::make_unique<kr_sys::sim::SimMonitor>(clock, m.script);
  }
  kr_ddc::session::Platform platform;
  platform.sysfs_root = file->sysfs_root;
  platform.dev_root = file->dev_root;
  platform.open_bus = [&](int bus) -> std::unique_ptr<kr_sys::I2cBus> {
    auto it = monitors.find(bus);
    return it == monitors.end() ? nullptr : it->second->bus();
  };
  platform.pacing = kr_ddc::Pacing{[&] { return clock.steady_ms(); },
                                   [&](std::int64_t ms) { clock.advance(ms); }};

  // korvane reads its arguments after the first, as after a program's own name.
  const int status = korvane::main(argc - 1, argv + 1, platform);

  std::ofstream frames(file->frames, std::ios::app);
  for (const auto& [bus, monitor] : monitors) {
    for (const auto& t : monitor->transfers()) {
      frames << kr_test::frame_line({bus, t.address, t.read, t.ok, t.data});
    }
  }
  return status;
}
