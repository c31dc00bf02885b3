#pragma once

// Wire messages of control kinds 25 to 34, as Protocol Buffers structs with their field tables.

#include "kr_core/proto/descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr_core::msg::wire {

struct DisplayW {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t scale = 0;
  std::optional<std::uint32_t> mm_w;
  std::optional<std::uint32_t> mm_h;
  bool builtin = false;
  std::optional<std::string> panel;
  std::optional<std::uint32_t> connector;
  std::optional<std::string> vendor;
  std::optional<std::uint32_t> product;
  std::optional<std::string> model;
  static const proto::MessageDesc desc;
};

struct DisplaysW {
  bool physical = false;
  std::vector<DisplayW> displays;
  static const proto::MessageDesc desc;
};

struct EdgePointW {
  std::uint32_t display = 0;
  std::uint32_t side = 0;
  std::uint32_t along = 0;
  static const proto::MessageDesc desc;
};

struct EdgeSpanW {
  std::uint32_t display = 0;
  std::uint32_t side = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool firm = false;
  bool corner = false;
  static const proto::MessageDesc desc;
};

struct EdgeRouteW {
  std::uint64_t epoch = 0;
  std::optional<EdgePointW> entry;
  std::vector<EdgeSpanW> exits;
  std::vector<std::uint32_t> hidden;
  static const proto::MessageDesc desc;
};

struct EdgeOutW {
  std::uint64_t epoch = 0;
  std::optional<EdgePointW> at;
  static const proto::MessageDesc desc;
};

struct PlaceW {
  std::int32_t x = 0;
  std::int32_t y = 0;
  static const proto::MessageDesc desc;
};

struct SizeW {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  static const proto::MessageDesc desc;
};

struct DeskSeatW {
  std::vector<std::uint8_t> id;
  std::string name;
  std::string platform;
  std::optional<PlaceW> at;
  std::optional<SizeW> size;
  static const proto::MessageDesc desc;
};

struct DeskW {
  std::optional<PlaceW> at;
  std::vector<DeskSeatW> seats;
  static const proto::MessageDesc desc;
};

struct AliasW {
  std::string seat;
  std::string alias;
  static const proto::MessageDesc desc;
};

struct AliasesW {
  std::uint64_t at = 0;
  std::vector<AliasW> seats;
  static const proto::MessageDesc desc;
};

struct LockW {
  std::uint32_t id = 0;
  static const proto::MessageDesc desc;
};

struct LockStateW {
  std::uint32_t reply = 0;
  std::string detail;
  std::uint32_t id = 0;
  static const proto::MessageDesc desc;
};

struct GameW {
  bool on = false;
  std::uint64_t at = 0;
  static const proto::MessageDesc desc;
};

}  // namespace kr_core::msg::wire
