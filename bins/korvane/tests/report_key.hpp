#pragma once

// An identity key for the bug report's tests and its written forms, made with Python's binascii
// and base64: 32 bytes that are not text, whose two Base64 alphabets differ.

#include <string>
#include <vector>

namespace korvane_test {

inline const std::string kReportKey(
    "\xfb\xff\x00\x3e\x3f\xc0\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
    "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99",
    32);
// Upper- and lower-case hex, then standard and URL-safe Base64 without padding.
inline const std::vector<std::string> kReportKeyForms = {
    "FBFF003E3FC0808182838485868788898A8B8C8D8E8F90919293949596979899",
    "fbff003e3fc0808182838485868788898a8b8c8d8e8f90919293949596979899",
    "+/8APj/AgIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJk",
    "-_8APj_AgIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJk",
};

}  // namespace korvane_test
