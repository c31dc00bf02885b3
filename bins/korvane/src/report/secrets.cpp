// The written forms of secrets that the report takes out, and the taking out.
#include <sodium.h>

#include <array>
#include <cctype>

#include "kr_store/read_text.hpp"
#include "render/clean.hpp"
#include "report/report.hpp"

namespace korvane::report {
namespace {

std::string hex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string base64(std::string_view bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace

std::vector<std::string> key_forms(std::string_view key) {
  std::vector<std::string> forms = {hex(key, "0123456789ABCDEF"), hex(key, "0123456789abcdef"),
                                    base64(key, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                                    base64(key, sodium_base64_VARIANT_URLSAFE_NO_PADDING)};
  if (kr_store::is_utf8(key)) forms.emplace_back(key);
  return forms;
}

void add_code_forms(std::vector<std::string>& secrets, std::string_view code) {
  const std::string digits = render::digits(code);
  if (digits.size() < 6) return;
  const std::string a = digits.substr(0, 3);
  const std::string b = digits.substr(3);
  secrets.push_back(a + " " + b);
  secrets.push_back(a + "-" + b);
  secrets.push_back(digits);
}

std::string compose(const std::vector<Section>& sections, std::string_view written) {
  std::string text = "korvane report, written " + std::string(written) +
                     "\nAttach this file to the bug report. It holds no identity key, no pairing "
                     "code and nothing typed; read it first if you like.\n";
  for (const Section& section : sections) {
    text += "\n== " + section.title + "\n" + section.text;
    if (section.text.empty() || section.text.back() != '\n') text += "\n";
  }
  return text;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty form matches everywhere and stands for nothing.
    if (secret.empty()) continue;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != text.npos; at = text.find(secret, from)) {
      out.append(text, from, at - from);
      out += kRemoved;
      from = at + secret.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

}  // namespace korvane::report
