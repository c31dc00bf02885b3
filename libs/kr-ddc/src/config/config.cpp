#include "kr_ddc/config/config.hpp"

#include <toml++/toml.h>

#include <cstdlib>
#include <system_error>

#include "kr_core/text_case.hpp"
#include "kr_core/white_space.hpp"
#include "kr_store/read_text.hpp"
#include "kr_store/toml_in.hpp"
#include "kr_sys/host_name.hpp"

namespace kr_ddc::config {
namespace {

namespace in = kr_store::toml_in;
using in::Path;
using in::Refusal;

constexpr std::string_view kKeySources[] = {"Edid", "Serial", "CapabilitiesFingerprint"};

// Each reader fills `out` from a table and gives the first refusal, if any.
using Found = std::optional<Refusal>;

// A key of `table` read by `read` when present; `required` keys refuse their absence.
template <class Read>
Found field(Path& path, const toml::table& table, std::string_view key, bool required, Read read) {
  const toml::node* node = table.get(key);
  if (!node) return required ? Found(in::missing(path, table, key)) : std::nullopt;
  path.push_key(key);
  Found refused = read(*node);
  path.pop();
  return refused;
}

// An array of elements read one by one; `expected` names what is refused when it is not one.
template <class T, class ReadOne>
Found read_list(Path& path, const toml::node& node, std::vector<T>& out, ReadOne read_one) {
  const auto* array = node.as_array();
  if (!array) return in::invalid_type(path, node, "a sequence");
  out.clear();
  for (std::size_t i = 0; i < array->size(); ++i) {
    path.push_index(i);
    T item{};
    Found refused = read_one((*array)[i], item);
    path.pop();
    if (refused) return refused;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

Found read_key_source(const Path& path, const toml::node& node, KeySource& out) {
  std::string text;
  if (auto refused = in::read_string(path, node, text)) return refused;
  if (auto source = key_source_named(text)) {
    out = *source;
    return std::nullopt;
  }
  return in::custom(path, node,
                    "unknown variant `" + text +
                        "`, expected one of `Edid`, `Serial`, `CapabilitiesFingerprint`");
}

Found read_peer(Path& path, const toml::node& node, Peer& out) {
  const auto* t = node.as_table();
  if (!t) return in::invalid_type(path, node, "struct Peer");
  if (auto r = field(path, *t, "name", true,
                     [&](const toml::node& n) { return in::read_string(path, n, out.name); })) {
    return r;
  }
  if (auto r = field(path, *t, "input", true,
                     [&](const toml::node& n) { return in::read_u8(path, n, out.input); })) {
    return r;
  }
  return field(path, *t, "confirmed", false,
               [&](const toml::node& n) { return in::read_bool(path, n, out.confirmed); });
}

Found read_monitor(Path& path, const toml::node& node, MonitorConfig& out) {
  const auto* t = node.as_table();
  if (!t) return in::invalid_type(path, node, "struct MonitorConfig");
  Found r;
  r = field(path, *t, "key", true,
            [&](const toml::node& n) { return in::read_string(path, n, out.key); });
  if (r) return r;
  r = field(path, *t, "key_source", true,
            [&](const toml::node& n) { return read_key_source(path, n, out.key_source); });
  if (r) return r;
  r = field(path, *t, "label", true,
            [&](const toml::node& n) { return in::read_string(path, n, out.label); });
  if (r) return r;
  r = field(path, *t, "own_input", false, [&](const toml::node& n) {
    std::uint8_t v = 0;
    Found bad = in::read_u8(path, n, v);
    if (!bad) out.own_input = v;
    return bad;
  });
  if (r) return r;
  r = field(path, *t, "own_confirmed", false,
            [&](const toml::node& n) { return in::read_bool(path, n, out.own_confirmed); });
  if (r) return r;
  r = field(path, *t, "can_pull", false, [&](const toml::node& n) {
    bool v = false;
    Found bad = in::read_bool(path, n, v);
    if (!bad) out.can_pull = v;
    return bad;
  });
  if (r) return r;
  r = field(path, *t, "settle_ms", false, [&](const toml::node& n) {
    std::uint64_t v = 0;
    Found bad = in::read_u64(path, n, v);
    if (!bad) out.settle_ms = v;
    return bad;
  });
  if (r) return r;
  r = field(path, *t, "verified_inputs", false, [&](const toml::node& n) {
    return read_list(path, n, out.verified_inputs,
                     [&](const toml::node& e, std::uint8_t& v) { return in::read_u8(path, e, v); });
  });
  if (r) return r;
  return field(path, *t, "peers", false, [&](const toml::node& n) {
    return read_list(path, n, out.peers,
                     [&](const toml::node& e, Peer& p) { return read_peer(path, e, p); });
  });
}

Found read_root(Path& path, const toml::table& root, Config& out) {
  Found r;
  r = field(path, root, "version", true,
            [&](const toml::node& n) { return in::read_u32(path, n, out.version); });
  if (r) return r;
  r = field(path, root, "machine", true,
            [&](const toml::node& n) { return in::read_string(path, n, out.machine); });
  if (r) return r;
  return field(path, root, "monitors", false, [&](const toml::node& n) {
    return read_list(path, n, out.monitors, [&](const toml::node& e, MonitorConfig& m) {
      return read_monitor(path, e, m);
    });
  });
}

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<KeySource> key_source_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kKeySources); ++i) {
    if (name == kKeySources[i]) return static_cast<KeySource>(i);
  }
  return std::nullopt;
}

std::string_view key_source_name(KeySource source) {
  return kKeySources[static_cast<std::size_t>(source)];
}

bool MonitorConfig::knows_input(std::uint8_t code) const {
  if (own_input == code) return true;
  for (const auto& p : peers) {
    if (p.input == code) return true;
  }
  for (auto v : verified_inputs) {
    if (v == code) return true;
  }
  return false;
}

kr_core::Result<Config, std::string> Config::parse(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return kr_core::Err{in::syntax_error_text(e)};
  }
  Config config;
  Path path;
  if (auto refused = read_root(path, root, config)) return kr_core::Err{refused->text()};
  return config;
}

kr_core::Result<Config, ConfigError> Config::load() {
  auto path = config_path();
  if (!path) return kr_core::Err{std::move(path).error()};
  return load_from(*path);
}

kr_core::Result<Config, ConfigError> Config::load_from(const std::filesystem::path& path) {
  // Only a file that is not there is "no configuration yet": one that is there but cannot be
  // looked at or read must not be taken for none, or the next edit would save a fresh file
  // over it.
  auto read = kr_store::read_text(path);
  if (!read) {
    const auto* io = read.error().source();
    return kr_core::Err{ConfigError("reading config at " + path_text(path),
                                    io ? io->message() : read.error().message())};
  }
  if (!*read) return Config{kVersion, machine_name(), {}};
  auto config = parse(**read);
  if (!config) {
    return kr_core::Err{ConfigError("parsing config at " + path_text(path), config.error())};
  }
  if (config->version > kVersion) {
    return kr_core::Err{ConfigError(fmt::format(
        "config at {} is version {}, but this build understands only up to {}. Upgrade korvane "
        "rather than letting it misread the file.",
        path_text(path), config->version, kVersion))};
  }
  return std::move(*config);
}

kr_core::Result<std::filesystem::path, ConfigError> config_path(const kr_store::EnvLookup& env) {
  if (auto set = env(kPathVariable)) return std::filesystem::path(*set);
  // The user's own folders, whatever KORVANE_HOME says.
  auto dirs = kr_store::Dirs::resolve([&](std::string_view name) -> std::optional<std::string> {
    if (name == "KORVANE_HOME") return std::nullopt;
    return env(name);
  });
  if (!dirs)
    return kr_core::Err{ConfigError("could not determine a config directory for this platform")};
  return dirs->config / "config.toml";
}

kr_core::Result<std::filesystem::path, ConfigError> config_path() {
  return config_path([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

std::string machine_name_from(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (host.ends_with(kLocal)) host.remove_suffix(kLocal.size());
  host = kr_core::trim_white_space(host);
  if (host.empty()) return "unnamed";
  return kr_core::lower_case(host);
}

std::string machine_name() {
  auto host = kr_sys::host_name();
  return machine_name_from(host ? std::string_view(*host) : std::string_view());
}

std::optional<Identity> identity_of(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = key.find(':', start);
    parts.push_back(key.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  if (parts[0].size() != 3) return std::nullopt;
  for (char c : parts[0]) {
    if (!ascii_letter(c)) return std::nullopt;
  }
  if (parts[1].size() != 4) return std::nullopt;
  for (char c : parts[1]) {
    if (!hex_digit(c)) return std::nullopt;
  }
  if (parts[2].empty() || parts[2] == "noserial") return std::nullopt;
  return Identity{ascii_upper(parts[0]), ascii_upper(parts[2])};
}

bool keys_match(std::string_view a, std::string_view b) {
  if (kr_core::equal_ignoring_ascii_case(a, b)) return true;
  auto ia = identity_of(a);
  auto ib = identity_of(b);
  return ia && ib && *ia == *ib;
}

const MonitorConfig* monitor_for_key(const std::vector<MonitorConfig>& monitors,
                                     std::string_view key) {
  for (const auto& m : monitors) {
    if (keys_match(m.key, key)) return &m;
  }
  return nullptr;
}

}  // namespace kr_ddc::config
