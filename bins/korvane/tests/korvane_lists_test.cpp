#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_korvaned.hpp"
#include "kr_test/run_korvane.hpp"

using korvane_test::FakeKorvaned;
using korvane_test::line;
using korvane_test::run_korvane;

namespace {

const std::string kDone = R"({"kind":"done","message":"Done."})";
const std::string kTransfers =
    R"({"kind":"files","transfers":[)"
    R"({"id":"ab12cd34ef","peer":"lap","outgoing":false,"clipboard":false,"name":"a.txt",)"
    R"("more":0,"files":1,"total":2000000,"done":500000,"rate":1000,"state":"moving",)"
    R"("paused_here":false,"paused_there":false,"detail":"slow","placed":null,"ended_s":0},)"
    R"({"id":"ab34","peer":"lap","outgoing":true,"clipboard":true,"name":"b","more":2,)"
    R"("files":3,"total":999,"done":0,"rate":0,"state":"held","paused_here":false,)"
    R"("paused_there":false,"detail":null,"placed":null,"ended_s":0}]})";

}  // namespace

TEST(KorvaneLists, EachListSendsItsLineAndPrintsTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    std::string request;
    std::string out;
  } cases[] = {
      {{"peers"},
       R"({"kind":"peers","peers":[{"name":"caf\u00e9","fingerprint":"k","platform":"macos",)"
       R"("online":false,"keyboard":false,"pointer":true,"monitor":false,"clipboard":false},)"
       R"({"name":"den","fingerprint":"k","platform":"linux","online":false,"keyboard":false,)"
       R"("pointer":false,"monitor":false,"clipboard":false}]})",
       R"({"op":"peers"})",
       "NAME  OS     KEY  STATE    ADDRESS  MAY USE THIS COMPUTER\n"
       "caf\xc3\xa9  macos  k    offline  -        mouse\n"
       "den   linux  k    offline  -        nothing\n"
       "An offline computer: is korvaned running there, on this network? If it is, `korvane "
       "status` there shows its address; give it here with `korvane peers address <name> "
       "<host:port>`.\n"},
      {{"files"},
       kTransfers,
       R"({"op":"files"})",
       "ab12cd34  from lap: a.txt (1 file, 2.0 MB): 500 KB of 2.0 MB, 1.0 KB/s\n"
       "          slow\n"
       "ab34  to lap: b and 2 more (3 files, 999 bytes, from the clipboard): waits: `korvane "
       "files resume ab34` fetches it\n"},
      {{"bluetooth"},
       R"({"kind":"bluetooth","headset":null,"receiver":true,"devices":[)"
       R"({"name":"Pixel","address":"AA:BB","connected":true,"streams_here":true,"headset":false}]})",
       R"({"op":"bluetooth"})",
       "Headset: none follows the keyboard. To have one follow, pair it with every computer, "
       "then set headset = \"AA:BB:CC:DD:EE:FF\" (its address, below) under [bluetooth] in "
       "korvaned.toml on each, and restart korvaned\n"
       "Receiver: on: paired phones and Quests can play their sound here\n"
       "Paired devices:\n"
       "  Pixel  AA:BB  connected, can play here\n"
       "`korvane bluetooth connect <name>` plays a device's sound here; `korvane bluetooth "
       "disconnect <name>` stops it.\n"},
      {{"layout"},
       R"({"kind":"layout","paused":false,"push_px":5,"corner_px":8,"seats":[)"
       R"({"name":"desk","os":"linux","this":true,"online":true,"at":null,"screens":null,)"
       R"("hidden":[]}],"portals":[{"a":{"seat":"desk","display":1,"side":"top","span":[0,100]},)"
       R"("b":{"seat":"lap","display":2,"side":"bottom","span":[25,75]}}]})",
       R"({"op":"layout","set":null})",
       "Crossing at a screen's edge: on; a push of 5 px crosses, 8 px at each corner never do\n"
       "The shared monitor shows: nobody knows yet, so its edges stay closed until it is "
       "switched\n"
       "desk (this computer), not placed: it takes no part:\n"
       "  its displays are not known yet\n"
       "Portal: desk #1, top edge <-> lap #2, bottom edge from 25 to 75 %\n"
       "Place the computers and draw portals in the [layout] section of korvaned.toml (places in "
       "tenths of a millimetre: 100 is 1 cm).\n"},
      {{"layout", "shared", "desk-2"},
       R"({"kind":"layout","paused":false,"push_px":5,)"
       R"("corner_px":8,"owner":"desk-2","seats":[]})",
       R"({"op":"layout-mark-shared","seat":"desk-2","display":null})",
       "Crossing at a screen's edge: on; a push of 5 px crosses, 8 px at each corner never do\n"
       "The shared monitor shows: desk-2\n"
       "Place the computers and draw portals in the [layout] section of korvaned.toml (places in "
       "tenths of a millimetre: 100 is 1 cm).\n"},
      {{"bluetooth", "connect", " Pixel 4\t"},
       kDone,
       R"({"op":"bluetooth-connect","device":"Pixel 4"})",
       "Done.\n"},
      {{"bluetooth", "disconnect", "AA:BB"},
       kDone,
       R"({"op":"bluetooth-disconnect","device":"AA:BB"})",
       "Done.\n"},
  };
  for (const auto& c : cases) {
    FakeKorvaned korvaned(c.answer);
    const auto ran = run_korvane(c.args, {korvaned.home_env()});
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.status, 0) << what << ran.err;
    EXPECT_EQ(ran.err, "") << what;
    EXPECT_EQ(ran.out, c.out) << what;
    EXPECT_EQ(korvaned.requests(), line(c.request)) << what;
  }
}

TEST(KorvaneLists, ATransferIsFoundByTheStartOfItsId) {
  struct Case {
    std::vector<std::string> args;
    std::string second;  // the request after the list, or empty when nothing more is sent
    int status;
    std::string err;
  } cases[] = {
      {{"files", "pause", "AB12"}, R"({"op":"files-pause","id":"ab12cd34ef"})", 0, ""},
      {{"files", "resume", " ab3"}, R"({"op":"files-resume","id":"ab34"})", 0, ""},
      {{"files", "cancel", "ab12cd34ef"}, R"({"op":"files-cancel","id":"ab12cd34ef"})", 0, ""},
      {{"files", "cancel", "ab"},
       "",
       1,
       "Error: more than one transfer starts so: give more of its id\n"},
      {{"files", "pause", "ab345"},
       "",
       1,
       "Error: no transfer has that id: `korvane files` lists them\n"},
  };
  const std::string script = R"({"files":[)" + kTransfers + R"(],"files-pause":[)" + kDone +
                             R"(],"files-resume":[)" + kDone + R"(],"files-cancel":[)" + kDone +
                             "]}";
  for (const auto& c : cases) {
    auto korvaned = FakeKorvaned::scripted(script);
    const auto ran = run_korvane(c.args, {korvaned.home_env()});
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.status, c.status) << what << ran.err;
    EXPECT_EQ(ran.err, c.err) << what;
    EXPECT_EQ(ran.out, c.status == 0 ? "Done.\n" : "") << what;
    EXPECT_EQ(korvaned.requests(),
              line(R"({"op":"files"})") + (c.second.empty() ? "" : line(c.second)))
        << what;
  }
}

TEST(KorvaneLists, RefusalsAndUnexpectedAnswers) {
  {
    FakeKorvaned korvaned(kDone);
    const auto ran = run_korvane({"bluetooth", "connect", " \t"}, {korvaned.home_env()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "Error: name a paired device, by the name or address `korvane bluetooth` lists\n");
    EXPECT_EQ(korvaned.requests(), "");
  }
  struct Case {
    std::vector<std::string> args;
    std::string purpose;
  } cases[] = {
      {{"peers"}, "for the paired computers"},
      {{"files"}, "for the transfers"},
      {{"files", "pause", "x"}, "for the transfers"},
      {{"bluetooth"}, "for its Bluetooth devices"},
      {{"layout"}, "for the layout"},
      {{"layout", "shared", "lap", "3"}, "for the shared monitor's mark"},
  };
  for (const auto& c : cases) {
    FakeKorvaned korvaned(kDone);
    const auto ran = run_korvane(c.args, {korvaned.home_env()});
    EXPECT_EQ(ran.status, 3) << c.purpose;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error: korvaned answered that it was done when asked " + c.purpose +
                           ", which this korvane does not expect. Is korvane from the same build "
                           "as korvaned? Run `korvane autostart on` to restart korvaned from this "
                           "one.\n");
  }
}
