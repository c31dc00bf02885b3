#include "kr_api/read_request.hpp"

#include <gtest/gtest.h>

#include "kr_api/json_write.hpp"

using kr_api::Request;
using kr_api::Response;

namespace {

const std::string kCannot = "korvaned could not read that request (";
const std::string kUnknown = "korvaned 0.9.0 does not know that request (";

std::string env(const std::string& body) {
  return R"({"api":8,"build":"0.9.0","body":)" + body + "}";
}

// The refusal's message, or "" when the line reads.
std::string refusal(const std::string& line) {
  auto r = kr_api::read_request(line);
  if (r) return "";
  const auto* failed = std::get_if<Response::Failed>(&r.error().value);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(failed && failed->said);
  return failed ? failed->message : "?";
}

Request read(const std::string& line) {
  auto r = kr_api::read_request(line);
  EXPECT_TRUE(r.ok()) << line << ": " << (r.ok() ? "" : refusal(line));
  return r.ok() ? *r : Request{};
}

}  // namespace

TEST(ReadRequest, EnvelopeRefusals) {
  const struct {
    std::string line;
    std::string message;  // whole, or a prefix ending in "("
  } cases[] = {
      {"", kCannot},
      {"status", kCannot},
      {R"({"api":"8","body":{"op":"status"}})",
       kCannot + "invalid type: string \"8\", expected u32): update korvane"},
      {R"({"api":8.0,"body":{"op":"status"}})",
       kCannot + "invalid type: floating point `8.0`, expected u32): update korvane"},
      {R"({"api":-1,"body":{"op":"status"}})",
       kCannot + "invalid value: integer `-1`, expected u32): update korvane"},
      {R"({"api":4294967296,"body":{"op":"status"}})",
       kCannot + "invalid value: integer `4294967296`, expected u32): update korvane"},
      {R"({"api":8})", kCannot + "missing field `body`): update korvane"},
      {R"({"body":{}})", kCannot + "missing field `api`): update korvane"},
      {R"({"api":8,"build":null,"body":{}})",
       kCannot + "invalid type: null, expected a string): update korvane"},
      {R"({"api":8,"api":8,"body":{"op":"status"}})",
       kCannot + "duplicate field `api`): update korvane"},
      {R"([8,"0.9.0",{"op":"status"}])",
       kCannot + "invalid type: sequence, expected struct Loose): update korvane"},
      {env(R"({"op":"status"})") + "x", kCannot},
      {R"({"api":7,"build":"0.8.2","body":null})",
       "korvaned is version 0.9.0 and this command is 0.8.2: restart korvaned (log out and in, "
       "or run `korvane autostart on` again)"},
      {R"({"api":9,"body":{"op":"status"}})",
       "korvaned is version 0.9.0 and this command is unknown: restart korvaned (log out and "
       "in, or run `korvane autostart on` again)"},
      {R"({"api":9,"build":"1.0\u0007-x","body":0})",
       "korvaned is version 0.9.0 and this command is 1.0-x: restart korvaned (log out and in, "
       "or run `korvane autostart on` again)"},
      {R"({"api":9,"build":"\u0001\u009f","body":0})",
       "korvaned is version 0.9.0 and this command is : restart korvaned (log out and in, or "
       "run `korvane autostart on` again)"},
      {R"({"api":9,"build":")" + std::string(100, 'b') + R"(","body":0})",
       "korvaned is version 0.9.0 and this command is " + std::string(64, 'b') +
           ": restart korvaned (log out and in, or run `korvane autostart on` again)"},
      {R"({"api":9,"build":")" + std::string(70, 'e') + "\xc3\xa9" + R"(","body":0})",
       "korvaned is version 0.9.0 and this command is " + std::string(64, 'e') +
           ": restart korvaned (log out and in, or run `korvane autostart on` again)"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.line);
    if (c.message.back() == '(') {
      EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.line << " -> " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.line;
    }
  }
}

TEST(ReadRequest, NestingLimit) {
  auto nested = [](std::size_t levels) {
    // the envelope is one level, the body another, then arrays under an ignored member
    return R"({"api":8,"body":{"op":"status","x":)" + std::string(levels - 2, '[') +
           std::string(levels - 2, ']') + "}}";
  };
  EXPECT_TRUE(kr_api::read_request(nested(128)).ok());
  EXPECT_EQ(refusal(nested(129)), kCannot + "recursion limit exceeded): update korvane");
  EXPECT_EQ(refusal(nested(30000)), kCannot + "recursion limit exceeded): update korvane");
}

TEST(ReadRequest, BodyRefusals) {
  const struct {
    std::string body;
    std::string fault;
  } cases[] = {
      {R"({"op":"Status"})", "unknown variant `Status`, expected one of `status`, `pair-open`, "},
      {R"({})", "missing field `op`"},
      {R"("status")", "invalid type: string \"status\", expected internally tagged enum Request"},
      {R"({"op":9})", "invalid type: integer `9`, expected variant identifier"},
      {R"({"op":null})", "invalid type: null, expected variant identifier"},
      {R"({"op":"move"})", "missing field `to`"},
      {R"({"op":"pair-join","to":"x"})", "missing field `code`"},
      {R"({"op":"peer-volume","name":"a","volume":256,"muted":false})",
       "invalid value: integer `256`, expected u8"},
      {R"({"op":"peer-volume","name":"a","volume":-1,"muted":false})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"op":"peer-volume","name":"a","volume":7.5,"muted":false})",
       "invalid type: floating point `7.5`, expected u8"},
      {R"({"op":"peer-volume","name":"a","volume":5})", "missing field `muted`"},
      {R"({"op":"clipboard","follow":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"op":"layout-mark-shared","seat":"a","display":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"files-send","to":"a","paths":"one"})",
       "invalid type: string \"one\", expected a sequence"},
      {R"({"op":"sound-follows","mode":"Route"})",
       "unknown variant `Route`, expected `route` or `last_input`"},
      {R"({"op":"sound-follows","mode":"last-input"})",
       "unknown variant `last-input`, expected `route` or `last_input`"},
      {R"({"op":"move","to":"a","travel":{"mic":null}})", "invalid type: null, expected a boolean"},
      {R"({"op":"move","to":"a","travel":[true]})",
       "invalid type: sequence, expected struct Travel"},
      {R"({"op":"layout","set":{"seats":null}})", "invalid type: null, expected a map"},
      {R"({"op":"layout","set":{"seats":{"a":[1,2,3]}}})",
       "invalid length 3, expected an array of length 2"},
      {R"({"op":"layout","set":{"seats":{"a":[2147483648,0]}}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"op":"layout","set":{"push_px":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"layout","set":{"push_px":60.5}})",
       "invalid type: floating point `60.5`, expected u32"},
      {R"({"op":"layout","set":7})", "invalid type: integer `7`, expected struct LayoutSet"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"a","display":1,"side":"left"}}]}})",
       "missing field `b`"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"a","display":1,"side":"Left"},"b":{}}]}})",
       "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"a","display":1},"b":{}}]}})",
       "missing field `side`"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"Desk","display":1,"side":"left"},"b":{}}]}})",
       "Desk cannot be a seat name: use 1 to 32 lowercase letters, digits and '-', starting with "
       "a letter or digit"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"home","display":1,"side":"left"},"b":{}}]}})",
       "home cannot be a seat name: the command line uses that word"},
      {R"({"op":"layout","set":{"portals":[{"a":{"seat":"a","display":1,"side":"left","span":[10,300]},"b":{}}]}})",
       "invalid value: integer `300`, expected u8"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(env(c.body));
    const std::string want = kUnknown + c.fault;
    EXPECT_EQ(got.substr(0, want.size()), want) << c.body;
    if (c.fault.back() != ' ') {
      EXPECT_EQ(got, want + "): update korvane on this computer") << c.body;
    }
  }
}

TEST(ReadRequest, ReadsEveryOpAndItsDefaults) {
  EXPECT_EQ(read(R"({"api":8,"body":{"op":"status"}})"), Request(Request::Status{}));
  EXPECT_EQ(read(R"(  {"api":8,"build":"0.9.0","body":{"op":"status","x":[1]},"more":{}} )"),
            Request(Request::Status{}));
  EXPECT_EQ(read(env(R"({"op":"listen"})")), Request(Request::Listen{std::nullopt, false}));
  EXPECT_EQ(read(env(R"({"op":"listen","seat":null})")), Request(Request::Listen{}));
  EXPECT_EQ(read(env(R"({"op":"pair-join","code":"1","to":null})")),
            Request(Request::PairJoin{"1", std::nullopt}));
  EXPECT_EQ(read(env(R"({"op":"move","to":"a","travel":null})")),
            Request(Request::Move{"a", std::nullopt}));
  EXPECT_EQ(
      read(env(
          R"({"op":"move","to":"a","travel":{"keyboard":false,"keyboard":true,"clipboard":1}})")),
      Request(Request::Move{"a", kr_api::Travel{}}));
  EXPECT_EQ(read(env(R"({"op":"travel","sound":false})")),
            Request(kr_api::Travel{true, true, false, false, false}));
  EXPECT_EQ(read(env(R"({"op":"peer-volume","name":"a","volume":255,"muted":true})")),
            Request(Request::PeerVolume{"a", 255, true}));
  EXPECT_EQ(read(env(R"({"op":"files-send","to":"a","paths":[]})")),
            Request(Request::FilesSend{"a", {}}));
  EXPECT_EQ(read(env(R"({"op":"sound-follows","mode":"last_input"})")),
            Request(Request::SoundFollows{kr_store::settings::SoundFollowMode::last_input}));
  EXPECT_EQ(read(env(R"({"op":"peers","op":"lock"})")), Request(Request::Lock{}));
  EXPECT_EQ(read(env(R"({"op":"layout"})")), Request(Request::Layout{}));
  EXPECT_EQ(read(env(R"({"op":"layout","set":{}})")),
            Request(Request::Layout{kr_api::LayoutSet{}}));

  const Request layout = read(env(
      R"({"op":"layout","set":{"seats":{"b":null,"a":[100,-20],"c":[2147483647,-2147483648]},)"
      R"("push_px":60,"corner_px":null,"portals":[{"a":{"seat":"a","display":1,"side":{"left":null}},)"
      R"("b":{"seat":"b","display":2,"side":"top","model":"M","span":[80,20]}}]}})"));
  const auto& set = *std::get<Request::Layout>(layout.value).set;
  EXPECT_EQ(set.seats.size(), 3u);
  EXPECT_EQ(set.seats.at("a"), (kr_api::Placement{100, -20}));
  EXPECT_FALSE(set.seats.at("b"));
  EXPECT_EQ(set.push_px, 60u);
  EXPECT_FALSE(set.corner_px);
  ASSERT_EQ(set.portals->size(), 1u);
  EXPECT_EQ((*set.portals)[0].a,
            (kr_api::PortalEnd{"a", 1, kr_core::layout::Side::left, std::nullopt, {0, 100}}));
  EXPECT_EQ((*set.portals)[0].b,
            (kr_api::PortalEnd{"b", 2, kr_core::layout::Side::top, "M", {80, 20}}));

  // Every op word reads as its own variant, in table order.
  for (std::size_t i = 0; i < kr_api::kRequestCount; ++i) {
    const std::string op(kr_api::describe::Tagged<Request>::words[i]);
    auto r = kr_api::read_request(env(
        R"({"op":")" + op +
        R"(","code":"1","check":"c","name":"n",)"
        R"("address":"a","to":"t","follow":true,"mic":false,"device":"d","paused":true,"on":true,)"
        R"("from":"f","volume":1,"muted":false,"mode":"route","seat":"s","paths":[],"id":"i"})"));
    ASSERT_TRUE(r.ok()) << op;
    EXPECT_EQ(r->index(), i);
    EXPECT_EQ(r->op(), op);
  }
}
