// `korvane report` as a real process of the test user, beside a stand-in korvaned of theirs,
// with every folder it reads or writes made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_korvaned.hpp"
#include "kr_ddc/session.hpp"
#include "kr_test/run_korvane.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/test_user.hpp"
#include "report_key.hpp"

namespace fs = std::filesystem;
using korvane_test::FakeKorvaned;
using korvane_test::run_korvane;

namespace {

constexpr std::chrono::seconds kReportLimit{60};

// Every form of the identity key, and a pairing code in the forms a log or a setting may hold.
const std::vector<std::string> kForms = [] {
  auto forms = korvane_test::kReportKeyForms;
  forms.insert(forms.end(), {"482 913", "482-913", "482913"});
  return forms;
}();
const std::string kReportRemoved = "[secret removed]";

const std::string kReportStatus =
    R"({"kind":"status","version":"0.9.0","seat":"desk","alias":null,"fingerprint":"f",)"
    R"("listen":"192.168.1.20:47400","input":{"where":"there","to":"lap"},"capture":"on",)"
    R"("devices":{"keyboard":"desk","mouse":"desk"},"clipboard":{"follow":true},)"
    R"("pairing":{"code":"482 913","expires_in_s":100},)"
    R"("peers":[{"name":"lap","fingerprint":"k","platform":"linux","online":true,)"
    R"("keyboard":true,"pointer":true,"monitor":false,"clipboard":false}],)"
    R"("problems":[],"log_file":"l","chords":{"panic":"P","home":"H"}})";

std::string replaced(std::string text) {
  for (const auto& form : kForms) {
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
      text.replace(at, form.size(), kReportRemoved);
      at += kReportRemoved.size();
    }
  }
  return text;
}

// The report's sections by title, each body as written.
std::vector<std::pair<std::string, std::string>> sections(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string mark = "\n== ";
  for (auto at = text.find(mark); at != std::string::npos;) {
    const auto title_end = text.find('\n', at + mark.size());
    const auto next = text.find(mark, title_end);
    out.emplace_back(text.substr(at + mark.size(), title_end - at - mark.size()),
                     text.substr(title_end + 1, next == std::string::npos ? std::string::npos
                                                                          : next - title_end - 1));
    at = next;
  }
  return out;
}

// The one report file in `folder`.
fs::path report_in(const fs::path& folder) {
  fs::path found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("korvane-report-")) found = e.path();
  }
  return found;
}

// Runs the test's commands from `folder`, and goes back afterwards.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : back_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(back_); }

 private:
  fs::path back_;
};

}  // namespace

TEST(KorvaneReport, EveryFormOfTheKeyAndTheCodeIsTakenOut) {
  const auto user = kr_test::TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  FakeKorvaned korvaned(kReportStatus, *user);
  const fs::path home = korvaned.home();

  kr_test::write_file(home / "data" / "identity.key", korvane_test::kReportKey);
  ::chmod((home / "data" / "identity.key").c_str(), 0600);
  // Settings of 300 KiB with every form at the top: the first 256 KiB are shown.
  std::string settings = "[link]\n";
  for (const auto& form : kForms) settings += "# " + form + "\n";
  while (settings.size() < 300 * 1024) settings += "# " + std::string(97, 'p') + "\n";
  std::string shown = settings.substr(0, 262144);
  ASSERT_NE(shown.back(), '\n');
  kr_test::write_file(home / "config" / "korvaned.toml", settings);
  kr_test::write_file(home / "monitors.toml",
                      "version = 1\nkey = \"" + korvane_test::kReportKey + "\"\n");
  // A log of 5000 lines with every form in its last 2000.
  std::string log;
  std::string tail;
  for (int i = 1; i <= 5000; ++i) {
    std::string line = "line " + std::to_string(i);
    if (i > 4000 && i <= 4000 + static_cast<int>(kForms.size())) line += " " + kForms[i - 4001];
    log += line + "\n";
    if (i > 3000) tail += line + "\n";
  }
  kr_test::write_file(home / "logs" / "korvaned.log", log);
  for (int n = 1; n <= 5; ++n) {
    kr_test::write_file(home / "logs" / ("crash-korvaned-" + std::to_string(n) + ".txt"),
                        "crash " + std::to_string(n) + "\n");
  }
  kr_test::give_tree(home, *user);

  kr_test::TempDir place("korvane-report");
  for (const char* folder : {"home", "xdg", "tmp", "here"})
    fs::create_directory(place.path() / folder);
  kr_test::give_tree(place.path(), *user);
  const fs::path tmp = place.path() / "tmp";
  const std::vector<std::string> env = {
      korvaned.home_env(), "KORVANE_CONFIG=" + (home / "monitors.toml").string(),
      "HOME=" + (place.path() / "home").string(),
      "XDG_CONFIG_HOME=" + (place.path() / "xdg").string(), "TMPDIR=" + tmp.string()};

  const auto status = run_korvane({"status"}, env, kReportLimit, *user);
  ASSERT_EQ(status.status, 0) << status.out << status.err;

  const fs::path here = place.path() / "here";
  korvane_test::Ran ran;
  {
    InFolder in(here);
    ran = run_korvane({"report"}, env, kReportLimit, *user);
  }
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  const fs::path file = report_in(here);
  ASSERT_FALSE(file.empty()) << ran.out;
  EXPECT_EQ(
      ran.out,
      "Gathering what a bug report needs; reading the displays takes a few seconds.\n"
      "Wrote " +
          file.string() +
          "\n"
          "Attach it to the bug report. It holds no identity key, no pairing code and nothing "
          "typed; read it first if you like.\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, user->uid);

  const std::string report = kr_test::read_file(file);
  for (const auto& form : kForms) EXPECT_EQ(report.find(form), std::string::npos) << form;
  const auto found = sections(report);
  auto body = [&](const std::string& title) {
    for (const auto& [t, b] : found) {
      if (t == title) return b;
    }
    ADD_FAILURE() << "no section " << title << " in\n" << report;
    return std::string();
  };
  // The status as `korvane status` shows it, its code taken out, then the display list: here
  // the diagnosis of a computer where no display answers.
  EXPECT_NE(status.out.find("482 913"), std::string::npos) << status.out;
  EXPECT_TRUE(status.out.ends_with("\n\n" + kr_ddc::display_report())) << status.out;
  EXPECT_EQ(body("korvane status"), replaced(status.out));
  EXPECT_EQ(body("File " + (home / "config" / "korvaned.toml").string()), replaced(shown) + "\n");
  EXPECT_EQ(body("File " + (home / "monitors.toml").string()),
            "Left out: it holds the identity key.\n");
  EXPECT_EQ(
      body("korvaned log " + (home / "logs" / "korvaned.log").string() + " (its last 2000 lines)"),
      replaced(tail));
  // No login entry in this home: what `autostart status` says.
  EXPECT_TRUE(body("Autostart").starts_with("Autostart: off. Run `korvane autostart on`"))
      << body("Autostart");
  std::vector<std::string> crashes;
  for (const auto& [title, text] : found) {
    if (title.starts_with("Crash")) crashes.push_back(title + ": " + text);
  }
  EXPECT_EQ(crashes, (std::vector<std::string>{
                         "Crash of korvaned (" + (home / "logs" / "crash-korvaned-5.txt").string() +
                             "): crash 5\n",
                         "Crash of korvaned (" + (home / "logs" / "crash-korvaned-4.txt").string() +
                             "): crash 4\n",
                         "Crash of korvaned (" + (home / "logs" / "crash-korvaned-3.txt").string() +
                             "): crash 3\n"}));
  EXPECT_NE(body("About").find("Identity: " + (home / "data" / "identity.key").string() +
                               ": 32 bytes (what it holds is never shown)\n"),
            std::string::npos)
      << body("About");

  // A current folder the user cannot write to: the report goes to the temporary folder.
  const fs::path closed = place.path() / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  korvane_test::Ran elsewhere;
  {
    InFolder in(closed);
    elsewhere = run_korvane({"report"}, env, kReportLimit, *user);
  }
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  const fs::path in_tmp = report_in(tmp);
  ASSERT_FALSE(in_tmp.empty()) << elsewhere.out;
  EXPECT_NE(elsewhere.out.find("\nWrote " + in_tmp.string() + "\n"), std::string::npos)
      << elsewhere.out;
  ASSERT_EQ(::stat(in_tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_empty(closed));
}

TEST(KorvaneReport, WithoutAHomeItEndsWithTheStoresError) {
  const auto user = kr_test::TestUser::find();
  ASSERT_TRUE(user) << "the test user is missing: run scripts/dev";
  kr_test::TempDir place("korvane-report");
  kr_test::give_tree(place.path(), *user);
  korvane_test::Ran ran;
  {
    InFolder in(place.path());
    ran = run_korvane({"report"}, {"TMPDIR=" + place.path().string()}, kReportLimit, *user);
  }
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "Error: cannot find a home directory for korvane's files; set KORVANE_HOME to a "
            "writable directory\n");
  EXPECT_TRUE(fs::is_empty(place.path()));
}

TEST(KorvaneReport, AsRootItAsksNobodyAndSaysWhyWhereKorvanedWouldBe) {
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, which this case needs";
  // A korvaned of root's own would answer; the report still does not ask it.
  FakeKorvaned korvaned(kReportStatus);
  kr_test::TempDir place("korvane-report");
  korvane_test::Ran ran;
  {
    InFolder in(place.path());
    ran = run_korvane({"report"}, {korvaned.home_env(), "TMPDIR=" + place.path().string()},
                      kReportLimit);
  }
  EXPECT_EQ(ran.status, 0) << ran.err;
  const fs::path file = report_in(place.path());
  ASSERT_FALSE(file.empty()) << ran.out;
  const std::string report = kr_test::read_file(file);
  const std::string why =
      "this terminal runs as root, and korvaned must run as you: open a normal terminal, not "
      "with sudo, and run this command there";
  std::string about, status, autostart;
  for (const auto& [title, text] : sections(report)) {
    if (title == "About") about = text;
    if (title == "korvane status") status = text;
    if (title == "Autostart") autostart = text;
  }
  EXPECT_NE(about.find("\nSocket: " + why + "\n"), std::string::npos) << about;
  EXPECT_TRUE(status.starts_with(why + "\n\n")) << status;
  EXPECT_EQ(autostart, why + "\n");
  EXPECT_EQ(korvaned.requests(), "");
}
