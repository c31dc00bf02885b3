// The README's walkthrough for two computers, followed as written: its command lines are read
// from the README and run in order by a shell on the computer each is meant for, as a person
// types them, and each must do what the README says it does.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kr_test/files_desk.hpp"

namespace korvane_e2e {
namespace {

// A command line of the walkthrough and the computers it is typed on.
struct Line {
  std::string text;
  std::vector<std::string> on;
};

// The walkthrough's command lines in order: the indented lines that start with "korvane "
// between its heading and the next, comments cut. Those before `korvane pair` are typed on both
// computers, `korvane pair --join` on beta, every other on alpha.
std::vector<Line> walkthrough() {
  std::ifstream readme(KR_SOURCE_DIR "/README.md");
  std::vector<Line> lines;
  bool inside = false, paired = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) {
      inside = line == "## Two computers, step by step";
      continue;
    }
    if (!inside || !line.starts_with("    korvane ")) continue;
    std::string text = line.substr(
        4, line.find('#') == std::string::npos ? std::string::npos : line.find('#') - 4);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text == "korvane pair") paired = true;
    if (text == "korvane pair --join") {
      lines.push_back({text, {"beta"}});
    } else if (!paired) {
      lines.push_back({text, {"alpha", "beta"}});
    } else {
      lines.push_back({text, {"alpha"}});
    }
  }
  return lines;
}

class Walkthrough : public Desk {
 protected:
  Computer& computer(const std::string& name) {
    return name == "alpha" ? desk().alpha : desk().beta;
  }

  // `text` typed on `on` in a shell whose current folder is `folder`, korvane found on PATH.
  korvane_test::Ran type(const Computer& on, const std::string& text, const fs::path& folder) {
    const std::string bin = fs::path(KORVANE_PATH).parent_path().string();
    korvane_test::KorvaneProcess shell({"-c", "cd '" + folder.string() + "' && " + text},
                                       {on.env(), "PATH=" + bin + ":/usr/bin:/bin"},
                                       korvane_test::KorvaneProcess::Input::Pipe, user(),
                                       on.daemon().netns, "/bin/sh");
    if (!shell.started()) return {};
    shell.close_input();
    return shell.finish(korvaned_test::kWait);
  }
};

TEST_F(Walkthrough, TheReadmesStepsWorkAsWritten) {
  const auto lines = walkthrough();
  ASSERT_GE(lines.size(), 9u) << "the README's walkthrough was not found";
  TwoComputers& net = desk();
  ASSERT_EQ(net.start(), "") << net.logs();

  // What the file lines send: a file and a folder, in the folder where they are typed.
  SourceFolder src;
  kr_test::write_file(src / "notes.txt", "notes for beta\n");
  fs::create_directories(src / "photos");
  kr_test::write_file(src / "photos" / "desk.jpg", std::string(300'000, 'j'));
  src.give_to(user());
  const fs::path here = src / "";

  std::string last;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    SCOPED_TRACE(line.text);
    if (line.text == "korvane pair") {
      // The pairing runs both lines, answering as the walkthrough says: the code, then yes.
      ASSERT_LT(i + 1, lines.size());
      ASSERT_EQ(lines[i + 1].text, "korvane pair --join");
      ASSERT_NO_FATAL_FAILURE(
          korvaned_test::pair_by_command_line(net.alpha.daemon(), net.beta.daemon()));
      ASSERT_TRUE(korvaned_test::lists_online(net.alpha.daemon(), "beta", last)) << last;
      ++i;
      continue;
    }
    for (const auto& name : line.on) {
      const Computer& on = computer(name);
      const auto ran = type(on, line.text, here);
      ASSERT_EQ(ran.status, 0) << name << ": " << ran.out << ran.err << net.logs();
      if (line.text == "korvane status") {
        EXPECT_NE(ran.out.find("\nKeyboard and mouse: here\n"), std::string::npos) << ran.out;
      } else if (line.text == "korvane move beta") {
        EXPECT_TRUE(on.korvane_until({"status"}, "\nKeyboard and mouse: on beta;", last)) << last;
      } else if (line.text == "korvane home") {
        EXPECT_TRUE(on.korvane_until({"status"}, "\nKeyboard and mouse: here\n", last)) << last;
      } else if (line.text.starts_with("korvane files send beta ")) {
        const fs::path got = received_from(net.beta, "alpha");
        EXPECT_TRUE(comes_true([&] {
          return kr_test::read_file((got / "notes.txt").string()) == "notes for beta\n" &&
                 fs::exists(got / "photos" / "desk.jpg") &&
                 fs::file_size(got / "photos" / "desk.jpg") == 300'000;
        })) << net.logs();
      } else if (line.text == "korvane files") {
        EXPECT_NE(ran.out.find("to beta: "), std::string::npos) << ran.out;
      } else if (line.text == "korvane layout") {
        EXPECT_NE(ran.out.find("beta (online)"), std::string::npos) << ran.out;
      } else if (line.text != "korvane start") {
        ADD_FAILURE() << "the walkthrough has a line this test does not follow";
      }
    }
  }
}

}  // namespace
}  // namespace korvane_e2e
