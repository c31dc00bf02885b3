#pragma once

// Wire messages of control kinds 1 to 24, as Protocol Buffers structs with their field tables.

#include "kr_core/proto/descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr_core::msg::wire {

struct ChordW {
  std::uint32_t mods = 0;
  std::uint32_t page = 0;
  std::uint32_t id = 0;
  static const proto::MessageDesc desc;
};

struct HelloW {
  std::uint32_t proto_min = 0;
  std::uint32_t proto_max = 0;
  std::vector<std::string> features;
  std::string platform;
  std::string app_version;
  std::string seat_name;
  std::optional<ChordW> panic;
  static const proto::MessageDesc desc;
};

struct UnsupportedW {
  std::uint32_t msg_type = 0;
  static const proto::MessageDesc desc;
};

struct PrepareW {
  std::uint64_t epoch = 0;
  std::optional<std::uint32_t> home_code;
  bool pointer_accelerated = false;
  std::optional<std::uint32_t> devices;
  static const proto::MessageDesc desc;
};

struct ReadyW {
  std::uint64_t epoch = 0;
  bool repeat_needed = false;
  bool lock_screen = false;
  bool hi_res_scroll = false;
  static const proto::MessageDesc desc;
};

struct RefusalW {
  std::uint64_t epoch = 0;
  std::uint32_t reason = 0;
  std::string detail;
  static const proto::MessageDesc desc;
};

struct ActivateW {
  std::uint64_t epoch = 0;
  bool caps_lock = false;
  bool num_lock = false;
  static const proto::MessageDesc desc;
};

struct EpochW {
  std::uint64_t epoch = 0;
  static const proto::MessageDesc desc;
};

struct AbortW {
  std::uint64_t epoch = 0;
  std::uint32_t reason = 0;
  static const proto::MessageDesc desc;
};

struct PanelWriteW {
  std::uint64_t epoch = 0;
  std::uint32_t code = 0;
  static const proto::MessageDesc desc;
};

struct PanelWrittenW {
  std::uint64_t epoch = 0;
  std::uint32_t outcome = 0;
  static const proto::MessageDesc desc;
};

struct AudioStartW {
  std::uint64_t epoch = 0;
  bool mic = false;
  bool alone = false;
  static const proto::MessageDesc desc;
};

struct AudioStateW {
  std::uint64_t epoch = 0;
  std::uint32_t reply = 0;
  bool mic = false;
  std::string detail;
  static const proto::MessageDesc desc;
};

// Kind 16 carries no field.
struct EmptyW {
  static const proto::MessageDesc desc;
};

struct IdleW {
  std::optional<std::uint32_t> idle_ms;
  static const proto::MessageDesc desc;
};

struct ListenW {
  std::string seat;
  bool own = false;
  std::uint64_t at = 0;
  bool bluetooth = false;
  static const proto::MessageDesc desc;
};

struct InUseW {
  std::vector<std::uint8_t> seat;
  bool mic = false;
  static const proto::MessageDesc desc;
};

struct HeadsetTakeW {
  std::uint64_t epoch = 0;
  std::uint64_t address = 0;
  static const proto::MessageDesc desc;
};

struct HeadsetStateW {
  std::uint64_t epoch = 0;
  std::uint32_t reply = 0;
  std::string detail;
  static const proto::MessageDesc desc;
};

struct GestureW {
  std::uint64_t epoch = 0;
  std::uint32_t gesture = 0;
  static const proto::MessageDesc desc;
};

}  // namespace kr_core::msg::wire
