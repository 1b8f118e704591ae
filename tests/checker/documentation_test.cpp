// The checker's documentation keeps up with its command line: every option --help lists is in
// the manual page and in the bash completion.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "safeurl/checker/arguments.h"

namespace safeurl::checker {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DocumentationTest, ManualPageAndCompletionNameEveryOptionOfHelp) {
  const std::string help = usage_text();
  std::set<std::string> options;
  const std::regex option(R"((^|[ ,])(--?[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2].str());
  }
  ASSERT_GT(options.size(), 10u) << help;
  const std::string manual = read_file(SAFEURL_DOC_DIR "/safeurl-check.1");
  const std::string completion = read_file(SAFEURL_DOC_DIR "/safeurl-check.bash");
  for (const std::string& name : options) {
    std::string in_roff;
    for (const char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(in_roff), std::string::npos) << name << " is not in the manual page";
    EXPECT_NE(completion.find(name), std::string::npos) << name << " is not in the completion";
  }
}

}  // namespace
}  // namespace safeurl::checker
