// How korvane reads answer lines: every failure with its exact text, the defaults and forms that
// read, and every kind from a scripted korvaned over a real socket.
#include "kr_api/client/read_answer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_korvaned.hpp"
#include "kr_api/client/exchange.hpp"

using namespace kr_api;
using namespace kr_api_test;
using namespace std::chrono_literals;

namespace {

std::string line(const std::string& body) {
  return "{\"api\":8,\"build\":\"0.9.0\",\"body\":" + body + "}\n";
}

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

const std::string kCannotRead =
    "talking to korvaned failed: korvaned answered something this "
    "korvane cannot read (";
const std::string kKinds =
    "one of `status`, `pair-open`, `pair-check`, `peers`, `bluetooth`, `displays`, `layout`, "
    "`files`, `done`, `failed`";
const std::string kStates =
    "one of `waiting`, `asking`, `held`, `moving`, `paused`, `done`, `failed`, `cancelled`";

const std::string kTransfer =
    R"("id":"t1","peer":"lap","outgoing":true,"clipboard":false,"name":"a","more":0,"files":1,)"
    R"("total":2,"done":1,"rate":0,"paused_here":false,"paused_there":false)";
const std::string kSeat = R"("name":"desk","os":"linux","this":true,"online":true)";
const std::string kMinStatus =
    R"("version":"0.9.0","seat":"desk","fingerprint":"f","input":{"where":"home","guard":false},)"
    R"("capture":"on","peers":[],"problems":[],"log_file":"l","chords":{"panic":"P"})";

std::string transfer(const std::string& rest) {
  return line(R"({"kind":"files","transfers":[{)" + kTransfer + rest + "}]}");
}
std::string layout_seat(const std::string& rest) {
  return line(R"({"kind":"displays","seats":[{)" + kSeat + rest + "}]}");
}
std::string status(const std::string& rest) {
  return line(R"({"kind":"status",)" + kMinStatus + rest + "}");
}
// One computer's displays, written as `displays_array`.
std::string displays_of(const std::string& displays_array) {
  return layout_seat(R"(,"hidden":[],"screens":{"physical":true,"displays":)" + displays_array +
                     "}");
}
// One display whose members after its scale are `rest`.
std::string one_display(const std::string& rest) {
  return displays_of(R"([{"id":1,"name":"d","rect":{"x":0,"y":0,"w":1920,"h":1080},"scale":100,)" +
                     rest + "}]");
}

}  // namespace

TEST(ClientAnswer, EveryBadAnswerHasItsExactReason) {
  struct Case {
    std::string answer;
    std::string reason;
  };
  const Case cases[] = {
      // the body and its kind
      {line(R"({"kind":"done"})"), "missing field `message`"},
      {line(R"({"kind":"done","kind":"done","message":"x"})"), "duplicate field `kind`"},
      {line(R"({"kind":"Done","message":"x"})"), "unknown variant `Done`, expected " + kKinds},
      {line(R"({"kind":"status ","message":"x"})"),
       "unknown variant `status `, expected " + kKinds},
      {line(R"({"kind":5})"), "invalid type: integer `5`, expected variant identifier"},
      {line(R"({"kind":1,"message":"x"})"),
       "invalid type: integer `1`, expected variant identifier"},
      {line(R"({"message":5,"kind":"nope"})"), "unknown variant `nope`, expected " + kKinds},
      {line(R"({"message":5,"kind":"done"})"), "invalid type: integer `5`, expected a string"},
      {line("null"), "invalid type: null, expected internally tagged enum Response"},
      {line(R"("x")"), "invalid type: string \"x\", expected internally tagged enum Response"},
      {line(R"(["done"])"),
       "invalid length 0, expected struct variant Response::Done with 1 element"},
      {line(R"(["done","a","b"])"), "invalid length 2, expected 1 element in sequence"},
      {line("[]"), "missing field `kind`"},
      // numbers and widths
      {line(R"({"kind":"pair-open","code":"1","expires_in_s":120.0,"name":"n"})"),
       "invalid type: floating point `120.0`, expected u64"},
      {line(R"({"kind":"pair-open","code":"1","expires_in_s":-1,"name":"n"})"),
       "invalid value: integer `-1`, expected u64"},
      {line(R"({"kind":"pair-open","code":"1","expires_in_s":1e3,"name":"n"})"),
       "invalid type: floating point `1000.0`, expected u64"},
      {line(R"({"kind":"layout","paused":false,"push_px":4294967296,"corner_px":0,"seats":[]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {line(
           R"({"kind":"layout","paused":false,"push_px":1,"corner_px":0,"seats":[],"unpaired":null})"),
       "invalid type: null, expected a sequence"},
      {line(R"({"kind":"layout","paused":false,"push_px":1,"corner_px":0})"),
       "missing field `seats`"},
      {line(R"(["layout",true,1,2])"),
       "invalid length 3, expected struct LayoutView with 7 elements"},
      // transfers and their states
      {transfer(R"(,"state":"Moving","ended_s":0)"),
       "unknown variant `Moving`, expected " + kStates},
      {transfer(R"(,"state":{},"ended_s":0)"),
       "invalid value: map, expected map with a single key"},
      {transfer(R"(,"state":{"moving":null,"done":null},"ended_s":0)"),
       "invalid value: map, expected map with a single key"},
      {transfer(R"(,"state":{"moving":1},"ended_s":0)"),
       "invalid type: integer `1`, expected unit"},
      {transfer(R"(,"state":3,"ended_s":0)"), "invalid type: integer `3`, expected string or map"},
      {transfer(R"(,"state":"done")"), "missing field `ended_s`"},
      {line(R"({"kind":"files","transfers":[{"id":"t","more":-1}]})"),
       "invalid value: integer `-1`, expected u32"},
      // seats and computers on the desk
      {layout_seat(R"(,"at":[1,2,3],"hidden":[])"),
       "invalid length 3, expected 2 elements in sequence"},
      {layout_seat(R"(,"at":[1],"hidden":[])"), "invalid length 1, expected an array of length 2"},
      {layout_seat(R"(,"at":[2147483648,0],"hidden":[])"),
       "invalid value: integer `2147483648`, expected i32"},
      {layout_seat(R"(,"at":null)"), "missing field `hidden`"},
      {layout_seat(R"(,"hidden":[-1])"), "invalid value: integer `-1`, expected u32"},
      // a display's size in millimetres is a tuple: its elements are read before a third is
      // judged; its connector, given as an object, holds null alone
      {one_display(R"("mm":[600],"builtin":false,"panel":null)"),
       "invalid length 1, expected a tuple of size 2"},
      {one_display(R"("mm":[70000,1,2],"builtin":false,"panel":null)"),
       "invalid value: integer `70000`, expected u16"},
      {one_display(R"("mm":[600,340,1],"builtin":false,"panel":null)"),
       "invalid length 3, expected 2 elements in sequence"},
      {one_display(R"("mm":"600x340","builtin":false,"panel":null)"),
       "invalid type: string \"600x340\", expected a tuple of size 2"},
      {one_display(R"("mm":null,"builtin":false,"panel":null,"connector":{"usbc":{}})"),
       "invalid type: map, expected unit"},
      {one_display(R"("mm":null,"builtin":false,"panel":null,"connector":{"usbc":false})"),
       "invalid type: boolean `false`, expected unit"},
      {displays_of(R"([[1,"d",[0,0,1920,1080],100,null,false]])"),
       "invalid length 6, expected struct Display with 9 elements"},
      // a paired computer written as an array: its alias may be left off, its fingerprint not
      {line(R"({"kind":"peers","peers":[["lap"]]})"),
       "invalid length 2, expected struct PeerView with 15 elements"},
      {line(R"({"kind":"peers","peers":[["lap",null,"f","linux",true]]})"),
       "invalid length 5, expected struct PeerView with 15 elements"},
      {line(R"({"kind":"displays","seats":null})"), "invalid type: null, expected a sequence"},
      {line(R"({"kind":"displays","seats":["x"]})"),
       "invalid type: string \"x\", expected struct LayoutSeat"},
      {line(
           R"({"kind":"layout","paused":false,"push_px":1,"corner_px":0,"seats":[],"unpaired":[["far"]]})"),
       "invalid length 2, expected struct UnpairedView with 7 elements"},
      // the status
      {status(R"(,"alias":5)"), "invalid type: integer `5`, expected a string"},
      {status(R"(,"seat":"desk")"), "duplicate field `seat`"},
      {line(R"({"kind":"status","version":1})"), "invalid type: integer `1`, expected a string"},
      {line(R"({"kind":"status","version":"v","fingerprint":"f"})"), "missing field `seat`"},
      {status(R"(,"problems":null)"), "duplicate field `problems`"},
      {line(R"({"kind":"status","problems":null})"), "invalid type: null, expected a sequence"},
      {line(R"({"kind":"status","said":null})"), "invalid type: null, expected a map"},
      {line(R"({"kind":"status","clipboard":null})"),
       "invalid type: null, expected struct ClipboardView"},
      {line(R"({"kind":"status","laptop":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {line(R"(["status","0.9.0","desk"])"),
       "invalid length 3, expected struct Status with 29 elements"},
      {line(R"({"kind":"status","input":{"where":9}})"),
       "invalid value: integer `9`, expected variant index 0 <= i < 6"},
      {line(R"({"kind":"status","input":{"where":true}})"),
       "invalid type: boolean `true`, expected variant identifier"},
      {line(R"({"kind":"status","input":{"guard":true}})"), "missing field `where`"},
      // a nested tag given as a negative number is no index at all
      {line(R"({"kind":"status","input":{"where":-1,"to":"lap"}})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {line(R"({"kind":"status","audio":{"follow":true,"mic":false,"now":{"state":-1}}})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {line(R"({"kind":"status","last_pairing":{"code":"1","outcome":{"how":-1,"why":"w"}}})"),
       "invalid type: integer `-1`, expected variant identifier"},
      {line(R"({"kind":"status","input":[]})"), "missing field `where`"},
      {line(
           R"({"kind":"status","audio":{"follow":true,"mic":false,"now":{"state":"not-there","seat":"x"}}})"),
       "missing field `why`"},
      {line(R"({"kind":"status","audio":{"follow":true,"mic":false,"now":["asking"]}})"),
       "invalid length 0, expected struct variant AudioNow::Asking with 1 element"},
      {line(R"({"kind":"status","latency":{"pointer":{"gap":{"p99_us":1}}}})"),
       "missing field `p50_us`"},
      // notices and pairing checks
      {line(R"({"kind":"failed","message":"m","said":{"code":"c","args":{"n":1}}})"),
       "invalid type: integer `1`, expected a string"},
      {line(R"({"kind":"failed","message":"m","said":{"args":{}}})"), "missing field `code`"},
      {line(R"({"kind":"failed","message":"m","said":[]})"),
       "invalid length 0, expected struct Said with 2 elements"},
      {line(R"({"kind":"failed","message":"m","said":["c",{},3]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {line(
           R"({"kind":"pair-check","name":"n","fingerprint":"f","platform":"p","check":"c","expires_in_s":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      // the envelope and its head
      {"{\"api\":\"8\",\"build\":\"0.9.0\",\"body\":null}\n",
       "invalid type: string \"8\", expected u32"},
      {"{\"api\":4294967296,\"body\":null}\n", "invalid value: integer `4294967296`, expected u32"},
      {"{\"api\":-1,\"body\":null}\n", "invalid value: integer `-1`, expected u32"},
      {"{\"api\":8.0,\"body\":null}\n", "invalid type: floating point `8.0`, expected u32"},
      {"{\"api\":8,\"build\":null}\n", "invalid type: null, expected a string"},
      {"{\"build\":\"0.9.0\"}\n", "missing field `api`"},
      {"{\"api\":8,\"api\":8}\n", "duplicate field `api`"},
      {"{\"api\":8,\"body\":{\"kind\":\"done\",\"message\":\"x\"}}\n", "missing field `build`"},
      {"{\"api\":8,\"build\":\"0.9.0\"}\n", "missing field `body`"},
      {"[8,\"0.9.0\"]\n", "invalid length 2, expected struct Envelope with 3 elements"},
      {"[7,\"x\",1]\n", "trailing characters"},
      // malformed JSON and nesting
      {line(R"({"kind":"done","message":"x"})") + "x", "trailing characters"},
      {"{\"api\":8,", "EOF while parsing an object"},
      {"{\"api\":8,}", "trailing comma"},
      {"{\"api\" 8}", "expected `:`"},
      {"{api:8}", "key must be a string"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{\"a\":nul}", "expected ident"},
      {"{\"a\":01}", "invalid number"},
      {"{\"a\":\"\\q\"}", "invalid escape"},
      {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"a\":\"\\ud800\"}", "lone leading surrogate in hex escape"},
      {"{\"a\":\"\xff\"}", "invalid unicode code point"},
      {"{\"a\":1e400}", "number out of range"},
      {"{\"a\":\"x", "EOF while parsing a string"},
      {"", "EOF while parsing a value"},
      {line(R"({"kind":"done","message":"x","extra":)" + nested(126) + "}"),
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    auto r = client::read_answer(c.answer);
    ASSERT_FALSE(r) << c.answer;
    const std::string text = r.error().message();
    EXPECT_EQ(text.rfind(kCannotRead + c.reason + " at line ", 0), 0u)
        << c.answer << "\n  gives: " << text << "\n  wants: " << c.reason;
    EXPECT_TRUE(text.find(". Is korvane from the same build as korvaned? Run `korvane autostart "
                          "on` to restart korvaned from this one") != std::string::npos)
        << text;
  }
}

TEST(ClientAnswer, OneHundredTwentySevenLevelsRead) {
  // The envelope is level 1 and the body level 2: 125 more levels make 127.
  auto r =
      client::read_answer(line(R"({"kind":"done","message":"x","extra":)" + nested(125) + "}"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<Response::Done>(r->value).message, "x");
}

TEST(ClientAnswer, AnotherApiVersionIsTheVersionErrorWithBuildCleaned) {
  struct Case {
    std::string answer;
    std::string daemon;
  };
  const Case cases[] = {
      {"{\"api\":7,\"build\":\"0.8.1\",\"body\":[1,{\"any\":null}]}\n", "0.8.1"},
      {"{\"api\":7}\n", "unknown"},
      {"{\"api\":9,\"build\":\" \\t\\u0001\"}\n", "unknown"},
      {"{\"api\":7,\"build\":\"0.9.0 beta\\t\"}\n", "0.9.0beta"},
      {"{\"api\":7,\"build\":\"" + std::string(100, 'b') + "\"}\n", std::string(64, 'b')},
      {"{\"api\":7,\"build\":\"\xC3\xA9x\"}\n", "x"},
      {"[7,\"x\"]\n", "x"},
  };
  for (const Case& c : cases) {
    auto r = client::read_answer(c.answer);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error(), (ClientError{ClientError::Version{c.daemon, "0.9.0"}})) << c.answer;
  }
}

TEST(ClientAnswer, LenientFormsAndDefaultsRead) {
  auto done =
      client::read_answer(line(R"({"message":"ok","extra":{"a":[1,{"b":null}]},"kind":"done"})"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(std::get<Response::Done>(done->value).message, "ok");

  auto array = client::read_answer(line(R"(["failed","m"])"));
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(std::get<Response::Failed>(array->value), (Response::Failed{"m", std::nullopt}));
  auto null_said = client::read_answer(line(R"({"kind":"failed","message":"m","said":null})"));
  ASSERT_TRUE(null_said);
  EXPECT_FALSE(std::get<Response::Failed>(null_said->value).said);

  auto big = client::read_answer(
      line(R"({"kind":"pair-open","code":"1","expires_in_s":18446744073709551615,"name":"n"})"));
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_EQ(std::get<Response::PairOpen>(big->value).expires_in_s, 18446744073709551615u);

  // Only the nine keys that must be there: everything else takes its default.
  auto least = client::read_answer(status(""));
  ASSERT_TRUE(least) << least.error().message();
  const Status& s = std::get<Status>(least->value);
  EXPECT_FALSE(s.alias || s.listen || s.pairing || s.pair_check || s.last_pairing || s.bluetooth ||
               s.next || s.laptop);
  EXPECT_TRUE(s.said.empty() && s.transfers.empty() && s.monitor_seats.empty() &&
              s.unpaired.empty());
  EXPECT_EQ(s.travel, (Travel{true, true, true, false, false}));
  EXPECT_EQ(s.sound_follows, kr_store::settings::SoundFollowMode::route);
  EXPECT_EQ(s.audio, AudioView{});
  EXPECT_TRUE(std::holds_alternative<AudioNow::Idle>(s.audio.now.value));
  EXPECT_EQ(s.clipboard, ClipboardView{});
  EXPECT_EQ(s.latency, LatencyView{});

  // The array form: its first 15 fields given, the rest defaulted.
  const std::string fifteen =
      R"(["status","0.9.0","desk",null,"f",null,{"where":"home","guard":true},"on",[],null,null,[],{},"l",{"panic":"P"},null])";
  auto arr = client::read_answer(line(fifteen));
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(std::get<Status>(arr->value).chords.panic, "P");
  std::string thirty =
      R"(["status","0.9.0","desk",null,"f",null,{"where":"home","guard":true},"on",[],null,null,[],{},"l",{"panic":"P"},null)";
  thirty += R"(,{"follow":false},{"follow":false,"mic":false,"now":{"state":"idle"}},null,)"
            R"({"keyboard":"a","mouse":"b"},{},"route",{"paused":false,"placed":false,)"
            R"("watching":false},[],{},null,[],[],null,{"on":false})";
  auto all = client::read_answer(line(thirty + "]"));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(std::get<Status>(all->value).devices.mouse, "b");
  auto too_many = client::read_answer(line(thirty + ",7]"));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message().find("invalid length 30, expected 29 elements in sequence"),
            std::string::npos)
      << too_many.error().message();

  auto platform = client::read_answer(line(
      R"({"kind":"pair-check","name":"n","fingerprint":"f","platform":"Windows","check":"c","expires_in_s":1})"));
  ASSERT_TRUE(platform);
  EXPECT_EQ(std::get<PairCheck>(platform->value).platform, kr_core::Platform::Other);

  // Arrays that end where their remaining members may be left off: a display without its
  // connector and model, a paired computer without its version and what follows it.
  auto short_display =
      client::read_answer(displays_of(R"([[1,"d",[0,0,1920,1080],125,[600,340],true,null]])"));
  ASSERT_TRUE(short_display) << short_display.error().message();
  const Display& d =
      std::get<Response::Displays>(short_display->value).seats.at(0).screens->displays.at(0);
  EXPECT_EQ(d.scale, 125);
  EXPECT_EQ(d.mm, (std::pair<std::uint16_t, std::uint16_t>{600, 340}));
  EXPECT_TRUE(d.builtin);
  EXPECT_FALSE(d.connector);
  EXPECT_EQ(d.model, kr_core::layout::Model{});
  auto connector = client::read_answer(
      one_display(R"("mm":null,"builtin":false,"panel":null,"connector":{"usbc":null})"));
  ASSERT_TRUE(connector) << connector.error().message();
  EXPECT_EQ(
      std::get<Response::Displays>(connector->value).seats.at(0).screens->displays.at(0).connector,
      kr_core::layout::Connector::usbc);
  auto twelve = client::read_answer(line(
      R"({"kind":"peers","peers":[["lap","L","f","windows",true,null,true,false,true,true,7,true]]})"));
  ASSERT_TRUE(twelve) << twelve.error().message();
  const PeerView& peer = std::get<Response::Peers>(twelve->value).peers.at(0);
  EXPECT_EQ(peer.alias, "L");
  EXPECT_EQ(peer.platform, kr_core::Platform::Windows);
  EXPECT_FALSE(peer.address);
  EXPECT_FALSE(peer.pointer);
  EXPECT_EQ(peer.volume, 7);
  EXPECT_TRUE(peer.muted);
  EXPECT_FALSE(peer.version);
  EXPECT_FALSE(peer.paused);
  EXPECT_EQ(peer.laptop, std::nullopt);

  auto state = client::read_answer(transfer(R"(,"state":{"moving":{}},"ended_s":0)"));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(std::get<Response::Files>(state->value).transfers.at(0).state, TransferState::moving);
}

TEST(ClientAnswer, AScriptedKorvanedIsReadInEveryKind) {
  RunFolder run;
  FakeKorvaned fake("kinds", run.socket());
  ASSERT_TRUE(fake.ready());
  auto ask = [&](Request r) {
    auto got = client::exchange(run.socket(), r, 7s);
    EXPECT_TRUE(got) << r.op() << ": " << (got ? "" : got.error().message());
    return got ? *got : Response{};
  };

  const Status s = std::get<Status>(ask(Request::Status{}).value);
  EXPECT_EQ(s.seat, "desk");
  EXPECT_FALSE(s.alias);
  EXPECT_EQ(s.listen, "0.0.0.0:47400");
  EXPECT_EQ(s.input, InputView(InputView::There{"lap"}));
  ASSERT_EQ(s.peers.size(), 1u);
  EXPECT_EQ(s.peers[0].platform, kr_core::Platform::Windows);
  EXPECT_EQ(s.peers[0].volume, 80);
  EXPECT_EQ(s.peers[0].laptop, true);
  EXPECT_EQ(s.pairing, (PairingView{"123456", 120}));
  ASSERT_TRUE(s.pair_check);
  EXPECT_EQ(s.pair_check->platform, kr_core::Platform::Other);
  EXPECT_EQ(s.pair_check->expires_in_s, 18446744073709551615u);
  ASSERT_EQ(s.said.size(), 2u);
  EXPECT_EQ(s.said.begin()->first, "alpha");
  EXPECT_EQ(s.said.at("zeta").args.begin()->first, "alpha");
  EXPECT_EQ(s.chords.next, "Ctrl+Alt+N");
  EXPECT_FALSE(s.chords.home);
  ASSERT_TRUE(s.last_pairing);
  EXPECT_TRUE(std::holds_alternative<PairingOutcome::Joined>(s.last_pairing->outcome.value));
  EXPECT_EQ(s.clipboard.said->code, "clipboard_off");
  EXPECT_TRUE(s.audio.listen.bluetooth);
  EXPECT_EQ(s.audio.now, AudioNow(AudioNow::NotThere{"lap", "asleep"}));
  EXPECT_TRUE(s.audio.muted_here);
  EXPECT_EQ(s.bluetooth, "on");
  EXPECT_EQ(s.devices.mic_to, "lap");
  EXPECT_EQ(s.travel, (Travel{true, true, false, true, true}));
  EXPECT_EQ(s.sound_follows, kr_store::settings::SoundFollowMode::last_input);
  EXPECT_TRUE(s.edge.placed);
  ASSERT_EQ(s.transfers.size(), 1u);
  EXPECT_EQ(s.transfers[0].state, TransferState::moving);
  EXPECT_EQ(s.transfers[0].placed, "/home/me/Downloads/a.txt");
  ASSERT_TRUE(s.latency.pointer);
  EXPECT_EQ(s.latency.pointer->pace, Pace::target_battery);
  EXPECT_EQ(s.latency.pointer->round_trip, (Spread{300, 900}));
  ASSERT_TRUE(s.latency.sound);
  EXPECT_EQ(s.latency.sound->wanted_ms, 15u);
  EXPECT_FALSE(s.latency.sound->late_us);
  EXPECT_EQ(s.latency.game_desk, std::vector<std::string>{"lap"});
  EXPECT_EQ(s.next, "lap");
  EXPECT_EQ(s.unpaired.at(0).size, (std::array<std::uint32_t, 2>{3000, 2000}));
  EXPECT_EQ(s.laptop, false);
  EXPECT_TRUE(s.locate.on);

  const auto open = std::get<Response::PairOpen>(ask(Request::PairOpen{}).value);
  EXPECT_EQ(open, (Response::PairOpen{"123456", 120, "desk"}));
  const auto check = std::get<PairCheck>(ask(Request::PairJoin{"123456", std::nullopt}).value);
  EXPECT_EQ(check.check, "4821");
  const auto peers = std::get<Response::Peers>(ask(Request::Peers{}).value);
  EXPECT_EQ(peers.peers.at(0).address, "192.168.1.20:47400");
  const auto bt = std::get<BluetoothView>(ask(Request::Bluetooth{}).value);
  EXPECT_EQ(bt.headset, "Bose");
  EXPECT_TRUE(bt.devices.at(0).headset);
  const auto displays = std::get<Response::Displays>(ask(Request::Displays{}).value);
  const LayoutSeat& seat = displays.seats.at(0);
  EXPECT_EQ(seat.at, (Placement{-100, 250}));
  EXPECT_EQ(seat.hidden, std::vector<std::uint32_t>{2});
  EXPECT_EQ(seat.shared_by_hand, 1u);
  const Display& d = seat.screens->displays.at(0);
  EXPECT_EQ(d.connector, kr_core::layout::Connector::displayport);
  EXPECT_EQ(d.model.product, 41200);
  EXPECT_EQ(d.rect.w, 2560);
  const auto layout = std::get<LayoutView>(ask(Request::Layout{std::nullopt}).value);
  EXPECT_EQ(layout.push_px, 4294967295u);
  EXPECT_EQ(layout.owner, "lap");
  ASSERT_EQ(layout.portals.size(), 1u);
  EXPECT_EQ(layout.portals[0].b.model, "X");
  EXPECT_EQ(layout.portals[0].b.span, (std::array<std::uint8_t, 2>{10, 90}));
  const auto files = std::get<Response::Files>(ask(Request::Files{}).value);
  EXPECT_EQ(files.transfers.at(0).more, 2u);
  EXPECT_EQ(std::get<Response::Done>(ask(Request::Home{}).value).message, "home again");
  const auto failed = std::get<Response::Failed>(ask(Request::Stop{}).value);
  EXPECT_EQ(failed.message, "not now");
  EXPECT_EQ(failed.said->args.size(), 2u);
}
