#pragma once

// The layout of korvaned.toml as data: every record with its keys, in declaration order, and
// the kind of each value. The reader and the whole-file writer both work from it.

#include <array>
#include <string>

#include "kr_store/settings/settings.hpp"
#include "settings/schema.hpp"

namespace kr_store::settings::schema {

// [audio] listen: "own", "bluetooth" or a computer's name.
struct Listen {
  using Type = kr_core::ListenChoice;
  std::optional<Type> read(const toml::node& n, Ctx& c) const;
  std::optional<Out> write(const Type& v) const;
};

// [bluetooth] headset: a Bluetooth address.
struct Headset {
  using Type = kr_core::BtAddr;
  std::optional<Type> read(const toml::node& n, Ctx& c) const;
  std::optional<Out> write(const Type& v) const {
    return doc::Scalar{toml_out::string_value(v.to_text())};
  }
};

// [keys] other_os: any text; only "as_is" and "by_position" choose something else than
// ctrl_cmd.
struct OtherOs {
  using Type = kr_core::chord::OtherOsMode;
  std::optional<Type> read(const toml::node& n, Ctx& c) const {
    auto text = Text{}.read(n, c);
    if (!text) return std::nullopt;
    return kr_core::chord::other_os_from_text(*text);
  }
  std::optional<Out> write(Type v) const {
    return doc::Scalar{toml_out::string_value(kr_core::chord::other_os_name(v))};
  }
};

struct SoundFollowWords {
  using Type = SoundFollowMode;
  static std::optional<Type> from_word(std::string_view w) {
    if (w == "route") return SoundFollowMode::route;
    if (w == "last_input") return SoundFollowMode::last_input;
    return std::nullopt;
  }
  static std::string_view word(Type v) { return sound_follows_name(v); }
  static std::string expected() { return "`route` or `last_input`"; }
};

struct SideWords {
  using Type = kr_core::layout::Side;
  static std::optional<Type> from_word(std::string_view w) {
    auto side = kr_core::layout::side_from_word(w);
    if (!side.ok()) return std::nullopt;
    return side.value();
  }
  static std::string_view word(Type v) { return kr_core::layout::side_word(v); }
  static std::string expected() {
    std::string out = "one of ";
    for (std::size_t i = 0; i < std::size(kr_core::layout::kSides); ++i) {
      if (i > 0) out += ", ";
      out += "`" + std::string(kr_core::layout::side_word(kr_core::layout::kSides[i])) + "`";
    }
    return out;
  }
};

using U8 = Int<std::uint8_t>;
using U16 = Int<std::uint16_t>;
using U32 = Int<std::uint32_t>;
using U64 = Int<std::uint64_t>;
using I32 = Int<std::int32_t>;

template <>
struct Schema<SeatSettings> {
  static constexpr std::string_view name = "SeatSettings";
  static const auto& fields() {
    static const auto f = std::tuple{field<SeatSettings, Opt<Name>>("name", &SeatSettings::name)};
    return f;
  }
};

template <>
struct Schema<LinkSettings> {
  static constexpr std::string_view name = "LinkSettings";
  static const auto& fields() {
    static const auto f = std::tuple{field<LinkSettings, U16>("port", &LinkSettings::port)};
    return f;
  }
};

template <>
struct Schema<kr_core::chord::KeySettings> {
  using R = kr_core::chord::KeySettings;
  static constexpr std::string_view name = "KeySettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Text>("next", &R::next),
        field<R, Text>("home", &R::home),
        field<R, Text>("panic", &R::panic),
        field<R, NameMap<Text>>("seats", &R::seats),
        field<R, Seq<Name>>("order", &R::order),
        field<R, Seq<Name>>("paused", &R::paused),
        field<R, OtherOs>("other_os", &R::other_os),
    };
    return f;
  }
};

template <>
struct Schema<MonitorSettings> {
  using R = MonitorSettings;
  static constexpr std::string_view name = "MonitorSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Bool>("follow", &R::follow),
        field<R, Opt<Text>>("display", &R::display),
        field<R, Opt<U64>>("settle_ms", &R::settle_ms),
        field<R, NameMap<U8>>("inputs", &R::inputs),
    };
    return f;
  }
};

template <>
struct Schema<ClipboardSettings> {
  static constexpr std::string_view name = "ClipboardSettings";
  static const auto& fields() {
    static const auto f =
        std::tuple{field<ClipboardSettings, Bool>("follow", &ClipboardSettings::follow)};
    return f;
  }
};

template <>
struct Schema<PeerSound> {
  using R = PeerSound;
  static constexpr std::string_view name = "PeerSound";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, U8>("volume", &R::volume),
        field<R, Bool>("muted", &R::muted),
    };
    return f;
  }
};

template <>
struct Schema<AudioSettings> {
  using R = AudioSettings;
  static constexpr std::string_view name = "AudioSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Opt<Listen>>("listen", &R::listen),
        field<R, U64>("listen_at", &R::listen_at),
        field<R, Bool>("follow", &R::follow),
        field<R, Opt<Name>>("seat", &R::seat),
        field<R, Bool>("mic", &R::mic),
        field<R, Enum<SoundFollowWords>>("sound_follows", &R::sound_follows),
        field<R, NameMap<Record<PeerSound>>>("peers", &R::peers),
    };
    return f;
  }
};

template <>
struct Schema<BluetoothSettings> {
  using R = BluetoothSettings;
  static constexpr std::string_view name = "BluetoothSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Opt<Headset>>("headset", &R::headset),
        field<R, Bool>("receiver", &R::receiver),
    };
    return f;
  }
};

template <>
struct Schema<TravelSettings> {
  using R = TravelSettings;
  static constexpr std::string_view name = "TravelSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Bool>("keyboard", &R::keyboard),
        field<R, Bool>("mouse", &R::mouse),
    };
    return f;
  }
};

using DeskPointKind = Pair<I32, DeskPoint, &DeskPoint::x, &DeskPoint::y>;
using SpanKind = Pair<U8, Span, &Span::start, &Span::end>;

template <>
struct Schema<SharedMark> {
  using R = SharedMark;
  static constexpr std::string_view name = "SharedMark";
  static const auto& fields() {
    static const auto f = std::tuple{
        required<R, U32>("id", &R::id),
        field<R, Opt<Text>>("model", &R::model),
    };
    return f;
  }
};

template <>
struct Schema<PortalEnd> {
  using R = PortalEnd;
  static constexpr std::string_view name = "PortalEnd";
  static const auto& fields() {
    static const auto f = std::tuple{
        required<R, Name>("seat", &R::seat),
        required<R, U32>("display", &R::display),
        required<R, Enum<SideWords>>("side", &R::side),
        field<R, Opt<Text>>("model", &R::model),
        field<R, SpanKind>("span", &R::span),
    };
    return f;
  }
};

template <>
struct Schema<Portal> {
  using R = Portal;
  static constexpr std::string_view name = "Portal";
  static const auto& fields() {
    static const auto f = std::tuple{
        required<R, Record<PortalEnd>>("a", &R::a),
        required<R, Record<PortalEnd>>("b", &R::b),
    };
    return f;
  }
};

template <>
struct Schema<LayoutSettings> {
  using R = LayoutSettings;
  static constexpr std::string_view name = "LayoutSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Bool>("pause", &R::pause),
        field<R, U32>("push_px", &R::push_px),
        field<R, U32>("corner_px", &R::corner_px),
        field<R, NameMap<DeskPointKind>>("seats", &R::seats),
        field<R, NameMap<Record<SharedMark>>>("shared", &R::shared),
        field<R, RecordList<Portal>>("portals", &R::portals),
        field<R, NameSet<Name>>("apart", &R::apart),
    };
    return f;
  }
};

template <>
struct Schema<GameSettings> {
  using R = GameSettings;
  static constexpr std::string_view name = "GameSettings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, Bool>("mode", &R::mode),
        field<R, U64>("mode_at", &R::mode_at),
        field<R, Bool>("adaptive", &R::adaptive),
    };
    return f;
  }
};

template <>
struct Schema<Aliases> {
  using R = Aliases;
  static constexpr std::string_view name = "Aliases";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, U64>("at", &R::at),
        field<R, NameMap<Text>>("seats", &R::seats),
    };
    return f;
  }
};

template <>
struct Schema<PointerSettings> {
  static constexpr std::string_view name = "PointerSettings";
  static const auto& fields() {
    static const auto f =
        std::tuple{field<PointerSettings, Bool>("locate", &PointerSettings::locate)};
    return f;
  }
};

template <>
struct Schema<Settings> {
  using R = Settings;
  static constexpr std::string_view name = "Settings";
  static const auto& fields() {
    static const auto f = std::tuple{
        field<R, U32>("version", &R::version),
        field<R, Record<SeatSettings>>("seat", &R::seat),
        field<R, Record<LinkSettings>>("link", &R::link),
        field<R, Record<kr_core::chord::KeySettings>>("keys", &R::keys),
        field<R, Record<MonitorSettings>>("monitor", &R::monitor),
        field<R, Record<ClipboardSettings>>("clipboard", &R::clipboard),
        field<R, Record<AudioSettings>>("audio", &R::audio),
        field<R, Record<BluetoothSettings>>("bluetooth", &R::bluetooth),
        field<R, Record<TravelSettings>>("travel", &R::travel),
        field<R, Record<LayoutSettings>>("layout", &R::layout),
        field<R, Record<GameSettings>>("game", &R::game),
        field<R, Record<Aliases>>("aliases", &R::aliases),
        field<R, Record<PointerSettings>>("pointer", &R::pointer),
    };
    return f;
  }
};

}  // namespace kr_store::settings::schema
