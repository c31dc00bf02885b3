#include "kr_link/discovery/dns_message.hpp"

#include <map>
#include <optional>
#include <utility>

namespace kr_link::discovery {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint8_t kPointerTag = 0xc0;
constexpr std::size_t kMaxPointerTarget = 0x3fff;

class Writer {
 public:
  explicit Writer(bool compress) : compress_(compress) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void put_u16_at(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
  }

  // Writes a name, pointing at an earlier copy of its longest known suffix when compressing.
  // Suffixes are matched byte for byte so that the letter case of what was given survives.
  void name(const DnsName& n) {
    const auto& labels = n.labels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::string key = suffix_key(labels, i);
      if (compress_) {
        auto it = offsets_.find(key);
        if (it != offsets_.end()) {
          u16(static_cast<std::uint16_t>(0xc000 | it->second));
          return;
        }
        if (out_.size() <= kMaxPointerTarget) offsets_.emplace(std::move(key), out_.size());
      }
      u8(static_cast<std::uint8_t>(labels[i].size()));
      bytes(labels[i].data(), labels[i].size());
    }
    u8(0);
  }

  std::size_t size() const { return out_.size(); }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  static std::string suffix_key(const std::vector<std::string>& labels, std::size_t from) {
    std::string k;
    for (std::size_t i = from; i < labels.size(); ++i) {
      k.push_back(static_cast<char>(labels[i].size()));
      k += labels[i];
    }
    return k;
  }

  bool compress_;
  std::vector<std::uint8_t> out_;
  std::map<std::string, std::size_t> offsets_;
};

bool write_data(Writer& w, const RecordData& data) {
  struct Visit {
    Writer& w;
    bool operator()(const AData& d) const {
      auto b = d.address.to_bytes();
      w.bytes(b.data(), b.size());
      return true;
    }
    bool operator()(const AaaaData& d) const {
      auto b = d.address.to_bytes();
      w.bytes(b.data(), b.size());
      return true;
    }
    bool operator()(const PtrData& d) const {
      w.name(d.target);
      return true;
    }
    bool operator()(const SrvData& d) const {
      w.u16(d.priority);
      w.u16(d.weight);
      w.u16(d.port);
      w.name(d.target);
      return true;
    }
    bool operator()(const TxtData& d) const {
      // An empty TXT record still holds one empty string (RFC 6763 section 6.1).
      if (d.strings.empty()) w.u8(0);
      for (const auto& s : d.strings) {
        if (s.size() > kMaxTxtStringLength) return false;
        w.u8(static_cast<std::uint8_t>(s.size()));
        w.bytes(s.data(), s.size());
      }
      return true;
    }
    bool operator()(const RawData& d) const {
      w.bytes(d.bytes.data(), d.bytes.size());
      return true;
    }
  };
  return std::visit(Visit{w}, data);
}

bool write_record(Writer& w, const ResourceRecord& r) {
  w.name(r.name);
  w.u16(r.type);
  w.u16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? kClassTopBit : 0)));
  w.u32(r.ttl);
  std::size_t len_at = w.size();
  w.u16(0);
  if (!write_data(w, r.data)) return false;
  std::size_t len = w.size() - len_at - 2;
  if (len > 0xffff) return false;
  w.put_u16_at(len_at, static_cast<std::uint16_t>(len));
  return true;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> msg) : msg_(msg) {}

  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return msg_.size() - pos_; }
  void seek(std::size_t p) { pos_ = p; }

  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = msg_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (remaining() < 2) return false;
    v = static_cast<std::uint16_t>((msg_[pos_] << 8) | msg_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t hi, lo;
    if (!u16(hi) || !u16(lo)) return false;
    v = (static_cast<std::uint32_t>(hi) << 16) | lo;
    return true;
  }
  bool take(std::size_t n, const std::uint8_t*& p) {
    if (remaining() < n) return false;
    p = msg_.data() + pos_;
    pos_ += n;
    return true;
  }

  // Reads a name whose own bytes end before `limit`. Pointers may only lead backwards, so
  // following them always ends; the jump count is a second guard.
  kr_core::Result<DnsName, DnsDecodeError> name(std::size_t limit) {
    using K = DnsDecodeError::Kind;
    std::vector<std::string> labels;
    std::size_t wire = 1;
    std::size_t at = pos_;
    std::size_t end_of_name = 0;  // where reading continues once the name is read
    bool jumped = false;
    std::size_t jumps = 0;
    std::size_t bound = limit;
    for (;;) {
      if (at >= bound) return kr_core::Err{DnsDecodeError{K::truncated, at}};
      std::uint8_t len = msg_[at];
      if ((len & kPointerTag) == kPointerTag) {
        if (at + 1 >= bound) return kr_core::Err{DnsDecodeError{K::truncated, at}};
        std::size_t target = static_cast<std::size_t>(((len & 0x3f) << 8) | msg_[at + 1]);
        if (target >= at || ++jumps > kMaxPointerJumps) {
          return kr_core::Err{DnsDecodeError{K::bad_pointer, at}};
        }
        if (!jumped) end_of_name = at + 2;
        jumped = true;
        bound = at;  // what a pointer leads to lies wholly before it
        at = target;
        continue;
      }
      if ((len & kPointerTag) != 0) return kr_core::Err{DnsDecodeError{K::bad_label, at}};
      if (len == 0) {
        if (!jumped) end_of_name = at + 1;
        break;
      }
      if (at + 1 + len > bound) return kr_core::Err{DnsDecodeError{K::truncated, at}};
      wire += 1 + len;
      if (wire > kMaxNameWireLength) return kr_core::Err{DnsDecodeError{K::name_too_long, at}};
      labels.emplace_back(reinterpret_cast<const char*>(msg_.data() + at + 1), len);
      at += 1 + len;
    }
    pos_ = end_of_name;
    auto n = DnsName::from_labels(std::move(labels));
    if (!n) return kr_core::Err{DnsDecodeError{K::bad_label, at}};
    return std::move(*n);
  }

 private:
  std::span<const std::uint8_t> msg_;
  std::size_t pos_ = 0;
};

kr_core::Result<RecordData, DnsDecodeError> read_data(Reader& r, std::uint16_t type,
                                                      std::size_t len) {
  using K = DnsDecodeError::Kind;
  std::size_t start = r.pos();
  std::size_t end = start + len;
  auto bad = [&] { return kr_core::Err{DnsDecodeError{K::bad_record_data, start}}; };
  const std::uint8_t* p = nullptr;
  switch (type) {
    case rr_type::a: {
      if (len != 4 || !r.take(4, p)) return bad();
      asio::ip::address_v4::bytes_type b;
      std::copy(p, p + 4, b.begin());
      return RecordData{AData{asio::ip::address_v4(b)}};
    }
    case rr_type::aaaa: {
      if (len != 16 || !r.take(16, p)) return bad();
      asio::ip::address_v6::bytes_type b;
      std::copy(p, p + 16, b.begin());
      return RecordData{AaaaData{asio::ip::address_v6(b)}};
    }
    case rr_type::ptr: {
      auto n = r.name(end);
      if (!n) return kr_core::Err{n.error()};
      if (r.pos() != end) return bad();
      return RecordData{PtrData{std::move(n).value()}};
    }
    case rr_type::srv: {
      SrvData s;
      if (len < 7 || !r.u16(s.priority) || !r.u16(s.weight) || !r.u16(s.port)) return bad();
      auto n = r.name(end);
      if (!n) return kr_core::Err{n.error()};
      if (r.pos() != end) return bad();
      s.target = std::move(n).value();
      return RecordData{std::move(s)};
    }
    case rr_type::txt: {
      TxtData t;
      while (r.pos() < end) {
        std::uint8_t n;
        if (!r.u8(n) || r.pos() + n > end || !r.take(n, p)) return bad();
        if (n > 0) t.strings.emplace_back(reinterpret_cast<const char*>(p), n);
      }
      return RecordData{std::move(t)};
    }
    default: {
      if (!r.take(len, p)) return bad();
      return RecordData{RawData{std::vector<std::uint8_t>(p, p + len)}};
    }
  }
}

kr_core::Result<ResourceRecord, DnsDecodeError> read_record(Reader& r, std::size_t size) {
  using K = DnsDecodeError::Kind;
  auto n = r.name(size);
  if (!n) return kr_core::Err{n.error()};
  ResourceRecord rec;
  rec.name = std::move(n).value();
  std::uint16_t cls, len;
  std::size_t at = r.pos();
  if (!r.u16(rec.type) || !r.u16(cls) || !r.u32(rec.ttl) || !r.u16(len)) {
    return kr_core::Err{DnsDecodeError{K::truncated, at}};
  }
  rec.cache_flush = (cls & kClassTopBit) != 0;
  rec.rclass = static_cast<std::uint16_t>(cls & ~kClassTopBit);
  if (r.remaining() < len) return kr_core::Err{DnsDecodeError{K::truncated, r.pos()}};
  auto d = read_data(r, rec.type, len);
  if (!d) return kr_core::Err{d.error()};
  rec.data = std::move(d).value();
  return rec;
}

}  // namespace

bool ResourceRecord::same_record(const ResourceRecord& o) const {
  return type == o.type && rclass == o.rclass && name == o.name && data == o.data;
}

std::string_view DnsDecodeError::message() const {
  switch (kind) {
    case Kind::too_large:
      return "the mDNS message is larger than any mDNS message may be";
    case Kind::truncated:
      return "the mDNS message ends inside a field";
    case Kind::bad_label:
      return "the mDNS message holds a malformed name label";
    case Kind::name_too_long:
      return "the mDNS message holds a name longer than 255 bytes";
    case Kind::bad_pointer:
      return "the mDNS message holds a name pointer that does not lead back";
    case Kind::too_many_records:
      return "the mDNS message holds more records than are accepted";
    case Kind::bad_record_data:
      return "the mDNS message holds a record whose data is malformed";
  }
  return "the mDNS message is malformed";
}

std::string_view DnsEncodeError::message() const {
  switch (kind) {
    case Kind::too_large:
      return "the mDNS message would be larger than any mDNS message may be";
    case Kind::bad_record_data:
      return "an mDNS record's data cannot be written";
  }
  return "the mDNS message cannot be written";
}

kr_core::Result<std::vector<std::uint8_t>, DnsEncodeError> encode_message(const Message& m) {
  using K = DnsEncodeError::Kind;
  if (m.questions.size() > 0xffff || m.answers.size() > 0xffff || m.authorities.size() > 0xffff ||
      m.additionals.size() > 0xffff) {
    return kr_core::Err{DnsEncodeError{K::too_large}};
  }
  Writer w(true);
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<std::uint16_t>(m.questions.size()));
  w.u16(static_cast<std::uint16_t>(m.answers.size()));
  w.u16(static_cast<std::uint16_t>(m.authorities.size()));
  w.u16(static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? kClassTopBit : 0)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const auto& r : *section) {
      if (!write_record(w, r)) return kr_core::Err{DnsEncodeError{K::bad_record_data}};
    }
  }
  if (w.size() > kMaxMessageSize) return kr_core::Err{DnsEncodeError{K::too_large}};
  return std::move(w.out());
}

kr_core::Result<Message, DnsDecodeError> decode_message(std::span<const std::uint8_t> bytes) {
  using K = DnsDecodeError::Kind;
  if (bytes.size() > kMaxMessageSize) return kr_core::Err{DnsDecodeError{K::too_large, 0}};
  Reader r(bytes);
  Message m;
  std::uint16_t qd, an, ns, ar;
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) {
    return kr_core::Err{DnsDecodeError{K::truncated, r.pos()}};
  }
  if (qd > kMaxQuestionsPerMessage || std::size_t{an} + ns + ar > kMaxRecordsPerMessage) {
    return kr_core::Err{DnsDecodeError{K::too_many_records, 4}};
  }
  for (std::uint16_t i = 0; i < qd; ++i) {
    auto n = r.name(bytes.size());
    if (!n) return kr_core::Err{n.error()};
    Question q;
    q.name = std::move(n).value();
    std::uint16_t cls;
    std::size_t at = r.pos();
    if (!r.u16(q.type) || !r.u16(cls)) return kr_core::Err{DnsDecodeError{K::truncated, at}};
    q.unicast_response = (cls & kClassTopBit) != 0;
    q.qclass = static_cast<std::uint16_t>(cls & ~kClassTopBit);
    m.questions.push_back(std::move(q));
  }
  std::pair<std::vector<ResourceRecord>*, std::uint16_t> sections[] = {
      {&m.answers, an}, {&m.authorities, ns}, {&m.additionals, ar}};
  for (auto& [section, count] : sections) {
    for (std::uint16_t i = 0; i < count; ++i) {
      auto rec = read_record(r, bytes.size());
      if (!rec) return kr_core::Err{rec.error()};
      section->push_back(std::move(rec).value());
    }
  }
  return m;
}

std::string record_identity(const ResourceRecord& record) {
  Writer w(false);
  ResourceRecord r = record;
  r.ttl = 0;
  r.cache_flush = false;
  std::vector<std::string> lowered;
  for (auto l : r.name.labels()) {
    for (auto& c : l) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    lowered.push_back(std::move(l));
  }
  r.name = *DnsName::from_labels(std::move(lowered));
  write_record(w, r);
  return std::string(w.out().begin(), w.out().end());
}

}  // namespace kr_link::discovery
