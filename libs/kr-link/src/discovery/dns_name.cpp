#include "kr_link/discovery/dns_name.hpp"

#include <utility>

namespace kr_link::discovery {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t wire_length_of(const std::vector<std::string>& labels) {
  std::size_t n = 1;
  for (const auto& l : labels) n += 1 + l.size();
  return n;
}

bool valid(const std::vector<std::string>& labels) {
  for (const auto& l : labels) {
    if (l.empty() || l.size() > kMaxLabelLength) return false;
  }
  return wire_length_of(labels) <= kMaxNameWireLength;
}

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<DnsName> DnsName::from_labels(std::vector<std::string> labels) {
  if (!valid(labels)) return std::nullopt;
  DnsName n;
  n.labels_ = std::move(labels);
  return n;
}

std::optional<DnsName> DnsName::from_text(std::string_view text) {
  if (text == ".") return DnsName{};
  std::vector<std::string> labels;
  std::string cur;
  bool pending = false;  // a label has begun (so "a..b" and a leading "." are refused)
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      cur.push_back(text[++i]);
      pending = true;
    } else if (c == '.') {
      if (!pending) return std::nullopt;
      labels.push_back(std::move(cur));
      cur.clear();
      pending = false;
    } else {
      cur.push_back(c);
      pending = true;
    }
  }
  if (pending) labels.push_back(std::move(cur));
  return from_labels(std::move(labels));
}

std::size_t DnsName::wire_length() const {
  return wire_length_of(labels_);
}

std::string DnsName::to_text() const {
  if (labels_.empty()) return ".";
  std::string out;
  for (const auto& l : labels_) {
    for (char c : l) {
      if (c == '.' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('.');
  }
  return out;
}

DnsName DnsName::parent() const {
  DnsName p;
  if (!labels_.empty()) p.labels_.assign(labels_.begin() + 1, labels_.end());
  return p;
}

std::optional<DnsName> DnsName::child(std::string label) const {
  std::vector<std::string> labels;
  labels.reserve(labels_.size() + 1);
  labels.push_back(std::move(label));
  labels.insert(labels.end(), labels_.begin(), labels_.end());
  return from_labels(std::move(labels));
}

bool DnsName::operator==(const DnsName& other) const {
  if (labels_.size() != other.labels_.size()) return false;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (!equal_ignoring_ascii_case(labels_[i], other.labels_[i])) return false;
  }
  return true;
}

std::string DnsName::key() const {
  std::string k;
  for (const auto& l : labels_) {
    k.push_back(static_cast<char>(l.size()));
    for (char c : l) k.push_back(lower(c));
  }
  return k;
}

}  // namespace kr_link::discovery
