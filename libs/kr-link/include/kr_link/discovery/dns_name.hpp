#pragma once

// A domain name as mDNS carries it: a list of labels, compared without regard to ASCII case.
// Instance labels of DNS-SD may hold any bytes (dots and spaces too), so the text form escapes
// "." and "\" inside a label.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr_link::discovery {

inline constexpr std::size_t kMaxLabelLength = 63;
// Wire length of a whole name: every label with its length byte, and the root's zero byte.
inline constexpr std::size_t kMaxNameWireLength = 255;

class DnsName {
 public:
  DnsName() = default;  // the root

  // Labels as given; nothing when a label is empty or too long, or the name too long.
  static std::optional<DnsName> from_labels(std::vector<std::string> labels);
  // "a.b.local." (the final dot optional); "\." and "\\" escape inside a label.
  static std::optional<DnsName> from_text(std::string_view text);

  const std::vector<std::string>& labels() const { return labels_; }
  bool is_root() const { return labels_.empty(); }
  std::size_t wire_length() const;
  // Escaped text form ending in "." ("." for the root).
  std::string to_text() const;
  // The name without its first label (the root stays the root).
  DnsName parent() const;
  // This name with one more label in front; nothing when that label or the name is too long.
  std::optional<DnsName> child(std::string label) const;

  // ASCII case-insensitive comparison, as DNS compares names.
  bool operator==(const DnsName& other) const;
  // A lower-cased key for maps keyed by name.
  std::string key() const;

 private:
  std::vector<std::string> labels_;
};

// ASCII case-insensitive comparison of two texts.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kr_link::discovery
