#pragma once

// The file that tells the simulated-display korvane where its fake sysfs tree is, which
// monitors sit on which buses, and where to put the frames its buses got: written by a test,
// read by the program. And the frames file it writes back.
//
//   sysfs <path>          dev <path>          frames <path>
//   monitor <bus> <behaviour 0-3> <edid hex or -> <capabilities hex or ->
//   vcp <code> <current> <maximum>            (the monitor above supports this feature)
//   refuse <value>                            (the monitor above refuses this Set VCP value)
//
// A frame line: <bus> <address> <r|w> <ok|failed> <bytes hex or ->.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kr_sys/sim/ddc.hpp"
#include "kr_test/hex.hpp"

namespace kr_test {

struct SimBusMonitor {
  int bus = 0;
  kr_sys::sim::SimMonitorScript script;
};

struct SimBusFile {
  std::filesystem::path sysfs_root;
  std::filesystem::path dev_root;
  std::filesystem::path frames;
  std::vector<SimBusMonitor> monitors;
};

// Bytes as hex digits, "-" for none: every word of a line holds something.
inline std::string hex_of(std::span<const std::uint8_t> bytes) {
  return bytes.empty() ? "-" : hex(bytes);
}
inline std::vector<std::uint8_t> bytes_of(const std::string& word) {
  return word == "-" ? std::vector<std::uint8_t>{} : unhex(word);
}

inline std::string sim_bus_text(const SimBusFile& file) {
  std::ostringstream out;
  out << "sysfs " << file.sysfs_root.string() << "\n"
      << "dev " << file.dev_root.string() << "\n"
      << "frames " << file.frames.string() << "\n";
  for (const auto& m : file.monitors) {
    const auto& s = m.script;
    out << "monitor " << m.bus << " " << static_cast<int>(s.behaviour) << " " << hex_of(s.edid)
        << " " << (s.capabilities.empty() ? "-" : hex(s.capabilities)) << "\n";
    for (const auto& [code, f] : s.vcp) {
      out << "vcp " << int(code) << " " << f.current << " " << f.maximum << "\n";
    }
    for (auto v : s.refused_values) out << "refuse " << v << "\n";
  }
  return out.str();
}

// The file's description, or none when a line does not read.
inline std::optional<SimBusFile> read_sim_bus_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  SimBusFile file;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "sysfs" || what == "dev" || what == "frames") {
      std::string rest;
      std::getline(words >> std::ws, rest);
      (what == "sysfs" ? file.sysfs_root : what == "dev" ? file.dev_root : file.frames) = rest;
    } else if (what == "monitor") {
      SimBusMonitor m;
      int behaviour = 0;
      std::string edid, caps;
      if (!(words >> m.bus >> behaviour >> edid >> caps) || behaviour < 0 || behaviour > 3) {
        return std::nullopt;
      }
      const auto c = bytes_of(caps);
      m.script.behaviour = static_cast<kr_sys::sim::DdcBehaviour>(behaviour);
      m.script.edid = bytes_of(edid);
      m.script.capabilities.assign(c.begin(), c.end());
      file.monitors.push_back(std::move(m));
    } else if (what == "vcp" && !file.monitors.empty()) {
      int code = 0;
      kr_sys::sim::SimMonitorScript::Feature f;
      if (!(words >> code >> f.current >> f.maximum)) return std::nullopt;
      file.monitors.back().script.vcp[static_cast<std::uint8_t>(code)] = f;
    } else if (what == "refuse" && !file.monitors.empty()) {
      std::uint16_t v = 0;
      if (!(words >> v)) return std::nullopt;
      file.monitors.back().script.refused_values.push_back(v);
    } else if (!what.empty()) {
      return std::nullopt;
    }
  }
  return file;
}

// One transfer a simulated bus got.
struct SimFrame {
  int bus = 0;
  std::uint16_t address = 0;
  bool read = false;
  bool ok = true;
  std::vector<std::uint8_t> data;
  bool operator==(const SimFrame&) const = default;
};

inline std::string frame_line(const SimFrame& f) {
  std::ostringstream out;
  out << f.bus << " " << f.address << " " << (f.read ? "r" : "w") << " " << (f.ok ? "ok" : "failed")
      << " " << hex_of(f.data) << "\n";
  return out.str();
}

inline std::vector<SimFrame> read_frames(const std::filesystem::path& path) {
  std::vector<SimFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    SimFrame f;
    std::string rw, ok, data;
    if (!(words >> f.bus >> f.address >> rw >> ok >> data)) continue;
    f.read = rw == "r";
    f.ok = ok == "ok";
    f.data = bytes_of(data);
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace kr_test
