#include "kr_core/proto/codec.hpp"

#include "kr_core/proto/utf8.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace kr_core::proto {

std::string DecodeError::to_string() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& f : path) {
    out.append(f.message);
    out.push_back('.');
    out.append(f.field);
    out.append(": ");
  }
  out.append(cause);
  return out;
}

namespace {

constexpr bool is_scalar(Type t) {
  return t != Type::String && t != Type::Bytes && t != Type::Message;
}

constexpr WireType wire_type_of(Type t) {
  switch (t) {
    case Type::Fixed32:
      return WireType::Fixed32;
    case Type::Fixed64:
      return WireType::Fixed64;
    case Type::String:
    case Type::Bytes:
    case Type::Message:
      return WireType::LengthDelimited;
    default:
      return WireType::Varint;
  }
}

std::string_view wire_type_name(WireType w) {
  switch (w) {
    case WireType::Varint:
      return "Varint";
    case WireType::Fixed64:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::Fixed32:
      return "ThirtyTwoBit";
  }
  return "?";
}

DecodeError fault(std::string cause) {
  return DecodeError{{}, std::move(cause)};
}

using Fault = std::optional<DecodeError>;

// A forward-only view of the bytes being decoded.
class Reader {
 public:
  explicit Reader(Bytes in) : in_(in) {}
  bool done() const { return pos_ == in_.size(); }
  std::size_t left() const { return in_.size() - pos_; }

  Fault varint(std::uint64_t& v) {
    auto r = read_varint(in_.subspan(pos_));
    if (!r) return fault("invalid varint");
    v = r->value;
    pos_ += r->length;
    return std::nullopt;
  }
  Fault fixed(std::size_t width, std::uint64_t& v) {
    if (left() < width) return fault("buffer underflow");
    v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      v |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    }
    pos_ += width;
    return std::nullopt;
  }
  Fault delimited(Bytes& out) {
    std::uint64_t len = 0;
    if (auto f = varint(len)) return f;
    if (len > left()) return fault("buffer underflow");
    out = in_.subspan(pos_, static_cast<std::size_t>(len));
    pos_ += static_cast<std::size_t>(len);
    return std::nullopt;
  }
  // A field key: its number and wire type, both checked.
  Fault key(std::uint32_t& number, WireType& type) {
    std::uint64_t k;
    if (auto f = varint(k)) return f;
    if (k > 0xFFFFFFFFu) return fault("invalid key value: " + std::to_string(k));
    const auto wt = static_cast<std::uint32_t>(k & 7);
    if (wt > 5) return fault("invalid wire type value: " + std::to_string(wt));
    number = static_cast<std::uint32_t>(k >> 3);
    if (number == 0) return fault("invalid tag value: 0");
    type = static_cast<WireType>(wt);
    return std::nullopt;
  }

 private:
  Bytes in_;
  std::size_t pos_ = 0;
};

Fault skip_field(Reader& r, std::uint32_t number, WireType type, int depth) {
  std::uint64_t v;
  switch (type) {
    case WireType::Varint:
      return r.varint(v);
    case WireType::Fixed64:
      return r.fixed(8, v);
    case WireType::Fixed32:
      return r.fixed(4, v);
    case WireType::LengthDelimited: {
      Bytes b;
      return r.delimited(b);
    }
    case WireType::StartGroup: {
      if (depth >= kRecursionLimit) return fault("recursion limit reached");
      for (;;) {
        if (r.done()) return fault("buffer underflow");
        std::uint32_t n;
        WireType t;
        if (auto f = r.key(n, t)) return f;
        if (t == WireType::EndGroup) {
          if (n != number) return fault("unexpected end group tag");
          return std::nullopt;
        }
        if (auto f = skip_field(r, n, t, depth + 1)) return f;
      }
    }
    case WireType::EndGroup:
      return fault("unexpected end group tag");
  }
  return fault("invalid wire type value");
}

template <class S>
void store(void* slot, Label label, S value) {
  switch (label) {
    case Label::Plain:
      *static_cast<S*>(slot) = std::move(value);
      break;
    case Label::Optional:
      *static_cast<std::optional<S>*>(slot) = std::move(value);
      break;
    case Label::Repeated:
      static_cast<std::vector<S>*>(slot)->push_back(std::move(value));
      break;
  }
}

// Stores one scalar read from the wire (varint or fixed bits) as the field's type.
void store_scalar(const FieldDesc& f, void* slot, std::uint64_t bits) {
  switch (f.type) {
    case Type::Bool:
      store<bool>(slot, f.label, bits != 0);
      break;
    case Type::Uint32:
    case Type::Fixed32:
      store<std::uint32_t>(slot, f.label, static_cast<std::uint32_t>(bits));
      break;
    case Type::Uint64:
    case Type::Fixed64:
      store<std::uint64_t>(slot, f.label, bits);
      break;
    case Type::Sint32:
      store<std::int32_t>(slot, f.label, unzigzag32(static_cast<std::uint32_t>(bits)));
      break;
    case Type::Sint64:
      store<std::int64_t>(slot, f.label, unzigzag64(bits));
      break;
    default:
      break;
  }
}

Fault read_scalar(Reader& r, Type t, std::uint64_t& bits) {
  switch (wire_type_of(t)) {
    case WireType::Fixed32:
      return r.fixed(4, bits);
    case WireType::Fixed64:
      return r.fixed(8, bits);
    default:
      return r.varint(bits);
  }
}

Fault decode_message(const MessageDesc& desc, Bytes in, void* msg, int depth);

Fault merge_field(const FieldDesc& f, WireType type, Reader& r, void* msg, int depth) {
  void* slot = f.slot(msg);
  const WireType expected = wire_type_of(f.type);
  if (is_scalar(f.type) && f.label == Label::Repeated && type == WireType::LengthDelimited) {
    Bytes packed;
    if (auto e = r.delimited(packed)) return e;
    Reader pr(packed);
    while (!pr.done()) {
      std::uint64_t bits;
      if (auto e = read_scalar(pr, f.type, bits)) return e;
      store_scalar(f, slot, bits);
    }
    return std::nullopt;
  }
  if (type != expected) {
    return fault("invalid wire type: " + std::string(wire_type_name(type)) + " (expected " +
                 std::string(wire_type_name(expected)) + ")");
  }
  if (is_scalar(f.type)) {
    std::uint64_t bits;
    if (auto e = read_scalar(r, f.type, bits)) return e;
    store_scalar(f, slot, bits);
    return std::nullopt;
  }
  Bytes b;
  if (auto e = r.delimited(b)) return e;
  switch (f.type) {
    case Type::String: {
      std::string s(reinterpret_cast<const char*>(b.data()), b.size());
      if (!is_utf8(s)) return fault("invalid string value: data is not UTF-8 encoded");
      store<std::string>(slot, f.label, std::move(s));
      return std::nullopt;
    }
    case Type::Bytes:
      store<std::vector<std::uint8_t>>(slot, f.label,
                                       std::vector<std::uint8_t>(b.begin(), b.end()));
      return std::nullopt;
    default:
      if (depth >= kRecursionLimit) return fault("recursion limit reached");
      return decode_message(*f.message, b, f.add(slot), depth + 1);
  }
}

const FieldDesc* find_field(const MessageDesc& desc, std::uint32_t number) {
  for (const auto& f : desc.fields) {
    if (f.number == number) return &f;
  }
  return nullptr;
}

Fault decode_message(const MessageDesc& desc, Bytes in, void* msg, int depth) {
  Reader r(in);
  while (!r.done()) {
    std::uint32_t number;
    WireType type;
    if (auto e = r.key(number, type)) return e;
    const FieldDesc* f = find_field(desc, number);
    if (!f) {
      if (auto e = skip_field(r, number, type, depth)) return e;
      continue;
    }
    if (auto e = merge_field(*f, type, r, msg, depth)) {
      e->path.push_back({desc.name, f->name});
      return e;
    }
  }
  return std::nullopt;
}

// --- encoding ---

// The wire bits of one scalar (zigzag applied, true as 1).
template <class S>
std::uint64_t bits_of(Type t, const S& v) {
  if constexpr (std::is_same_v<S, std::int32_t>) {
    return zigzag32(v);
  } else if constexpr (std::is_same_v<S, std::int64_t>) {
    return zigzag64(v);
  } else {
    (void)t;
    return static_cast<std::uint64_t>(v);
  }
}

std::size_t scalar_size(Type t, std::uint64_t bits) {
  switch (wire_type_of(t)) {
    case WireType::Fixed32:
      return 4;
    case WireType::Fixed64:
      return 8;
    default:
      return varint_size(bits);
  }
}

void put_scalar(std::vector<std::uint8_t>& out, Type t, std::uint64_t bits) {
  switch (wire_type_of(t)) {
    case WireType::Fixed32:
      put_fixed32(out, static_cast<std::uint32_t>(bits));
      break;
    case WireType::Fixed64:
      put_fixed64(out, bits);
      break;
    default:
      put_varint(out, bits);
      break;
  }
}

// Calls `fn(bits)` for each scalar value the field holds that is to be written, in order.
template <class S, class Fn>
void each_scalar_of(const FieldDesc& f, const void* slot, Fn&& fn) {
  switch (f.label) {
    case Label::Plain: {
      const S& v = *static_cast<const S*>(slot);
      if (v != S{} || (f.flags & kAlways)) fn(bits_of(f.type, v));
      break;
    }
    case Label::Optional: {
      const auto& o = *static_cast<const std::optional<S>*>(slot);
      if (o) fn(bits_of(f.type, *o));
      break;
    }
    case Label::Repeated:
      for (const S& v : *static_cast<const std::vector<S>*>(slot)) fn(bits_of(f.type, v));
      break;
  }
}

template <class Fn>
void each_scalar(const FieldDesc& f, const void* slot, Fn&& fn) {
  switch (f.type) {
    case Type::Bool:
      return each_scalar_of<bool>(f, slot, fn);
    case Type::Uint32:
    case Type::Fixed32:
      return each_scalar_of<std::uint32_t>(f, slot, fn);
    case Type::Uint64:
    case Type::Fixed64:
      return each_scalar_of<std::uint64_t>(f, slot, fn);
    case Type::Sint32:
      return each_scalar_of<std::int32_t>(f, slot, fn);
    case Type::Sint64:
      return each_scalar_of<std::int64_t>(f, slot, fn);
    default:
      return;
  }
}

// Calls `fn(data, size)` for each text or byte string the field holds that is to be written.
template <class S, class Fn>
void each_blob_of(const FieldDesc& f, const void* slot, Fn&& fn) {
  auto call = [&](const S& v) { fn(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()); };
  switch (f.label) {
    case Label::Plain: {
      const S& v = *static_cast<const S*>(slot);
      if (!v.empty() || (f.flags & kAlways)) call(v);
      break;
    }
    case Label::Optional: {
      const auto& o = *static_cast<const std::optional<S>*>(slot);
      if (o) call(*o);
      break;
    }
    case Label::Repeated:
      for (const S& v : *static_cast<const std::vector<S>*>(slot)) call(v);
      break;
  }
}

template <class Fn>
void each_blob(const FieldDesc& f, const void* slot, Fn&& fn) {
  if (f.type == Type::String) {
    each_blob_of<std::string>(f, slot, fn);
  } else {
    each_blob_of<std::vector<std::uint8_t>>(f, slot, fn);
  }
}

bool packed(const FieldDesc& f) {
  return is_scalar(f.type) && f.label == Label::Repeated && (f.flags & kPacked);
}

std::size_t packed_body_size(const FieldDesc& f, const void* slot) {
  std::size_t n = 0;
  each_scalar(f, slot, [&](std::uint64_t bits) { n += scalar_size(f.type, bits); });
  return n;
}

}  // namespace

std::size_t encoded_size(const MessageDesc& desc, const void* msg) {
  std::size_t total = 0;
  for (const auto& f : desc.fields) {
    const void* slot = f.cslot(msg);
    const std::size_t key = varint_size(make_key(f.number, wire_type_of(f.type)));
    if (packed(f)) {
      // A packed field with no values is not written; every value has at least one byte.
      const std::size_t body = packed_body_size(f, slot);
      if (body > 0) {
        total +=
            varint_size(make_key(f.number, WireType::LengthDelimited)) + varint_size(body) + body;
      }
    } else if (is_scalar(f.type)) {
      each_scalar(f, slot, [&](std::uint64_t bits) { total += key + scalar_size(f.type, bits); });
    } else if (f.type == Type::Message) {
      const std::size_t n = f.count(slot);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t body = encoded_size(*f.message, f.at(slot, i));
        total += key + varint_size(body) + body;
      }
    } else {
      each_blob(f, slot, [&](const std::uint8_t*, std::size_t size) {
        total += key + varint_size(size) + size;
      });
    }
  }
  return total;
}

void encode_into(const MessageDesc& desc, const void* msg, std::vector<std::uint8_t>& out) {
  for (const auto& f : desc.fields) {
    const void* slot = f.cslot(msg);
    const std::uint64_t key = make_key(f.number, wire_type_of(f.type));
    if (packed(f)) {
      const std::size_t body = packed_body_size(f, slot);
      if (body == 0) continue;
      put_varint(out, make_key(f.number, WireType::LengthDelimited));
      put_varint(out, body);
      each_scalar(f, slot, [&](std::uint64_t bits) { put_scalar(out, f.type, bits); });
    } else if (is_scalar(f.type)) {
      each_scalar(f, slot, [&](std::uint64_t bits) {
        put_varint(out, key);
        put_scalar(out, f.type, bits);
      });
    } else if (f.type == Type::Message) {
      const std::size_t n = f.count(slot);
      for (std::size_t i = 0; i < n; ++i) {
        const void* nested = f.at(slot, i);
        put_varint(out, key);
        put_varint(out, encoded_size(*f.message, nested));
        encode_into(*f.message, nested, out);
      }
    } else {
      each_blob(f, slot, [&](const std::uint8_t* data, std::size_t size) {
        put_varint(out, key);
        put_varint(out, size);
        out.insert(out.end(), data, data + size);
      });
    }
  }
}

Status<DecodeError> decode_into(const MessageDesc& desc, Bytes in, void* msg) {
  if (auto e = decode_message(desc, in, msg, 0)) return Err{std::move(*e)};
  return kOk;
}

}  // namespace kr_core::proto
