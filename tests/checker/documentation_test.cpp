// The programs' documentation keeps up with their command lines: every option the checker's
// --help lists is in its manual page and in the bash completion, and so is every option of the
// stand-in service's in its page; each --help's exit statuses are its manual page's; and the
// manual pages draw no word from mandoc's lint.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "safeurl/checker/arguments.h"
#include "safeurl/tools/child_process.h"

namespace safeurl::checker {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The options a --help text names: "--name" and "-n" after a blank or a comma.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> options;
  const std::regex option(R"((^|[ ,])(--?[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2].str());
  }
  return options;
}

// `option` as a manual page writes it, each "-" as "\-".
std::string in_roff(const std::string& option) {
  std::string roff;
  for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

TEST(DocumentationTest, ManualPageAndCompletionNameEveryOptionOfHelp) {
  const std::string help = usage_text();
  const std::set<std::string> options = help_options(help);
  ASSERT_GT(options.size(), 10u) << help;
  const std::string manual = read_file(SAFEURL_BUILT_DOC_DIR "/safeurl-check.1");
  const std::string completion = read_file(SAFEURL_DOC_DIR "/safeurl-check.bash");
  for (const std::string& name : options) {
    EXPECT_NE(manual.find(in_roff(name)), std::string::npos)
        << name << " is not in the manual page";
    EXPECT_NE(completion.find(name), std::string::npos) << name << " is not in the completion";
  }
}

// Every environment variable of the checker that --help names has its entry in the manual page's
// ENVIRONMENT section.
TEST(DocumentationTest, ManualPageDescribesEveryEnvironmentVariableOfHelp) {
  const std::string help = usage_text();
  const std::string manual = read_file(SAFEURL_BUILT_DOC_DIR "/safeurl-check.1");
  const std::size_t section = manual.find(".SH ENVIRONMENT\n");
  ASSERT_NE(section, std::string::npos);
  const std::string environment =
      manual.substr(section, manual.find("\n.SH ", section + 1) - section);
  std::set<std::string> names;
  const std::regex name(R"(SAFEURL_[A-Z]+)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), name); it != std::sregex_iterator();
       ++it) {
    names.insert(it->str());
  }
  EXPECT_EQ(names, (std::set<std::string>{"SAFEURL_PASSWORD", "SAFEURL_SERVICE", "SAFEURL_USER"}));
  for (const std::string& variable : names) {
    EXPECT_NE(environment.find(".B " + variable + "\n"), std::string::npos) << variable;
  }
}

// The manual page's text with its escapes for a minus and a backslash undone.
std::string plain_roff(std::string text) {
  for (const auto& [escape, plain] : {std::pair{"\\-", "-"}, std::pair{"\\e", "\\"}}) {
    for (std::size_t at = text.find(escape); at != std::string::npos;
         at = text.find(escape, at + 1)) {
      text.replace(at, std::string_view(escape).size(), plain);
    }
  }
  return text;
}

// The EXIT STATUS section of the manual page as "<status>  <words>" lines, the words as --help
// writes them: the sentence without its capital and its full stop, its lines joined.
//   .TP / .B 1 / Some URL failed. -> "1  some URL failed"
std::vector<std::string> manual_exit_statuses(const std::string& manual) {
  std::vector<std::string> statuses;
  const std::size_t begin = manual.find(".SH EXIT STATUS\n");
  EXPECT_NE(begin, std::string::npos) << "no EXIT STATUS section";
  if (begin == std::string::npos) return statuses;
  std::istringstream section(manual.substr(begin, manual.find("\n.SH ", begin + 1) - begin));
  std::string line, status, words;
  const auto finish = [&] {
    if (status.empty()) return;
    if (words.ends_with('.')) words.pop_back();
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(words[0]));
    statuses.push_back(status + "  " + plain_roff(words));
    status.clear();
    words.clear();
  };
  while (std::getline(section, line)) {
    if (line.starts_with(".B ") && status.empty() && words.empty()) {
      status = line.substr(3);
    } else if (line.starts_with(".")) {
      finish();
    } else if (!status.empty()) {
      words += (words.empty() ? "" : " ") + line;
    }
  }
  finish();
  return statuses;
}

// The "Exit status:" lines of a --help text, without their indent: "1  some URL failed".
std::vector<std::string> help_exit_statuses(const std::string& help) {
  std::vector<std::string> statuses;
  const std::size_t at = help.find("Exit status:\n");
  EXPECT_NE(at, std::string::npos) << help;
  if (at == std::string::npos) return statuses;
  std::istringstream lines(help.substr(at + 13));
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    statuses.push_back(line.substr(2));
  }
  return statuses;
}

TEST(DocumentationTest, HelpGivesTheExitStatusesOfTheManualPage) {
  const std::vector<std::string> in_manual =
      manual_exit_statuses(read_file(SAFEURL_BUILT_DOC_DIR "/safeurl-check.1"));
  EXPECT_EQ(help_exit_statuses(usage_text()), in_manual);
  EXPECT_EQ(in_manual.size(), 3u);
}

// The stand-in service's --help, from the program itself, against its manual page.
TEST(DocumentationTest, ServiceManualPageGivesEveryOptionAndExitStatusOfItsHelp) {
  standin::ChildProcess service({SAFEURL_SERVICE_EXECUTABLE, "--help"});
  ASSERT_TRUE(service.started());
  const standin::ProcessResult help = service.wait();
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::set<std::string> options = help_options(help.out);
  EXPECT_EQ(options, (std::set<std::string>{"--blocklist", "--help", "--password", "--port",
                                            "--user", "--version", "-h"}));
  const std::string manual = read_file(SAFEURL_BUILT_DOC_DIR "/safeurl-service.1");
  for (const std::string& name : options) {
    EXPECT_NE(manual.find(in_roff(name)), std::string::npos)
        << name << " is not in the manual page";
  }
  const std::vector<std::string> in_manual = manual_exit_statuses(manual);
  EXPECT_EQ(help_exit_statuses(help.out), in_manual);
  EXPECT_EQ(in_manual.size(), 3u);
}

// The pages as installed, with the version put in.
TEST(DocumentationTest, ManualPagesPassMandocLint) {
  for (const char* page : {"safeurl-check.1", "safeurl.1", "safeurl-service.1"}) {
    const std::string path = std::string(SAFEURL_BUILT_DOC_DIR "/") + page;
    standin::ChildProcess lint({SAFEURL_MANDOC, "-Tlint", path});
    ASSERT_TRUE(lint.started());
    const standin::ProcessResult r = lint.wait();
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.out + r.err, "") << page;
  }
}

}  // namespace
}  // namespace safeurl::checker
