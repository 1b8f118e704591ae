// What a blind user hears: the real tool (app_screen_reader_tool, the tool's own start-up against
// a loopback service of the test's) with a real Orca, driven from the keyboard through the X
// server as a user drives it. tests/app/with_screen_reader.sh starts Xvfb, the buses, a window
// manager, speech-dispatcher and Orca around this binary; what Orca says is read step by step
// from speech-dispatcher's log, which records every message it is handed. Each test prints what
// was said during its steps, so that a failure shows what was heard instead.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "safeurl/settings/build_settings.h"
#include "safeurl/tools/child_process.h"
#include "tests/support/hostile_server.h"
#include "tests/support/httplib_server.h"

namespace safeurl {
namespace {

using namespace std::chrono_literals;
using standin::ChildProcess;
using testing_support::Connection;
using testing_support::HostileServer;
using testing_support::HttplibServer;
using testing_support::LoopbackServer;

// A service URL where nothing listens: the query fails at once, and nothing is sent anywhere.
constexpr char kNoService[] = "http://127.0.0.1:1/safeurl/api/";

std::string folder() {
  const char* dir = std::getenv("SAFEURL_SCREEN_READER_DIR");
  return dir != nullptr ? dir : "";
}

// The text of a message as speech-dispatcher logs it: the SSML between <speak> and </speak>,
// without its marks and with its five entities read.
//   "<speak><mark name=\"0:6\"/>Screen <mark name=\"7:13\"/>reader</speak>" -> "Screen reader"
std::string spoken_text(std::string_view ssml) {
  std::string out;
  bool in_tag = false;
  for (std::size_t i = 0; i < ssml.size(); ++i) {
    const char c = ssml[i];
    if (in_tag) {
      in_tag = c != '>';
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '&') {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
      bool read = false;
      for (const auto& [entity, character] : kEntities) {
        if (ssml.substr(i, entity.size()) == entity) {
          out += character;
          i += entity.size() - 1;
          read = true;
          break;
        }
      }
      if (read) continue;
    }
    out += c;
  }
  return out;
}

// What speech-dispatcher has been handed, read from its log as it grows, split into steps.
class SpeechLog {
 public:
  explicit SpeechLog(std::string path) : path_(std::move(path)) {}

  // Starts a step: said() and heard() see only what is said from now on.
  void step(std::string what) {
    read();
    if (!step_name_.empty()) print();
    step_name_ = std::move(what);
    step_.clear();
  }

  // Waits up to `bound` for an utterance of this step that holds `part`; true when one came.
  bool heard(std::string_view part, std::chrono::milliseconds bound = 15s) {
    return wait([part](const std::string& said) { return said.find(part) != std::string::npos; },
                bound);
  }
  bool wait(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      read();
      for (const std::string& said : step_) {
        if (match(said)) return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

  // Everything said in this step after a pause of `quiet`, for steps that check what is not said.
  const std::vector<std::string>& said_after(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    read();
    return step_;
  }

  // Prints the last step's utterances.
  void print() const {
    std::cout << "[" << step_name_ << "] Orca said:";
    for (const std::string& said : step_) std::cout << " '" << said << "'";
    std::cout << "\n";
  }

 private:
  // Each message speech-dispatcher queues (a text, a character, a key) is logged on one line,
  // "Queueing message |<the message>| with priority N"; a text comes as SSML.
  void read() {
    std::ifstream log(path_, std::ios::binary);
    if (!log) return;
    log.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    // Only whole lines: a line being written is read at the next call.
    while (std::getline(log, line) && !log.eof()) {
      offset_ += line.size() + 1;
      static constexpr std::string_view kBefore = "Queueing message |";
      static constexpr std::string_view kAfter = "| with priority";
      const std::size_t open = line.find(kBefore);
      const std::size_t close = line.rfind(kAfter);
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      const std::string_view message =
          std::string_view(line).substr(open + kBefore.size(), close - open - kBefore.size());
      step_.push_back(message.starts_with("<speak>") ? spoken_text(message) : std::string(message));
    }
  }

  std::string path_;
  std::size_t offset_ = 0;
  std::string step_name_;
  std::vector<std::string> step_;
};

// Runs xdotool, found on PATH, with `args`; true when it succeeded within `bound` (what it said on
// standard error is printed otherwise).
bool xdotool(std::vector<std::string> args, std::string* out = nullptr,
             std::chrono::milliseconds bound = 20s) {
  args.insert(args.begin(), {"/usr/bin/env", "xdotool"});
  ChildProcess x(args);
  const standin::ProcessResult result = x.wait(bound);
  if (out != nullptr) *out = result.out;
  if (result.status != 0) std::cout << "xdotool: " << result.err;
  return result.status == 0;
}

// Keys pressed through the X server, as a keyboard presses them, one after another; e.g.
// keys({"shift+Tab"}), keys({"Insert+KP_Enter"}). Each comes after a pause longer than Orca's
// double-press time (0.5 s), so that two keys in a row are never taken for a double press
// (Return then Insert+KP_Enter would read the status bar instead of the title).
void keys(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(xdotool({"key", name})) << name;
  }
}

// A move through the text of a box: `keys` pressed one after another, with the modifier `held`
// ("ctrl"; none when empty) held down from before the first until Orca has said `said` for the
// last, as a user holds ctrl while the screen reader answers. Orca tells a word move from a
// character move by the modifiers of the last key event it has seen when the caret's event comes:
// "xdotool key ctrl+Right" lets go of ctrl a few milliseconds after Right, and a window slowed
// down (AddressSanitizer, a busy machine) moves its caret after that, when Orca reads a character
// instead of the word. `said` is empty where the caret stays where it is, and nothing is said.
struct Move {
  std::string held;
  std::vector<std::string> keys;
  std::string said;
};

// The tool, started against `service_url` (and with `url_text` in its URL box, when given) with
// its window active; stopped with SIGTERM.
class Tool {
 public:
  explicit Tool(const std::string& service_url, const std::string& url_text = {})
      : child_(url_text.empty()
                   ? std::vector<std::string>{SAFEURL_SCREEN_READER_TOOL, service_url}
                   : std::vector<std::string>{SAFEURL_SCREEN_READER_TOOL, service_url, url_text}) {}
  ~Tool() {
    if (!child_.started()) return;
    kill(child_.pid(), SIGTERM);
    (void)child_.wait(10s);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // Waits for the window and gives it the focus. A window just mapped may not take the focus
  // yet (the window manager is still framing it), so activating is tried a few times.
  bool activate() {
    std::string window;
    if (!child_.started() ||
        !xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(child_.pid())},
                 &window)) {
      return false;
    }
    window = window.substr(0, window.find('\n'));
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (xdotool({"windowactivate", "--sync", window}, nullptr, 5s)) return true;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }

 private:
  ChildProcess child_;
};

class ScreenReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    speech_ = std::make_unique<SpeechLog>(folder() + "/speechd-log/speech-dispatcher.log");
    speech_->step("Orca starts");
    orca_ready_ = speech_->heard("Screen reader on", 60s);
  }
  static void TearDownTestSuite() {
    speech_->step("");
    speech_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(folder().empty()) << "run me through tests/app/with_screen_reader.sh";
    ASSERT_TRUE(orca_ready_) << "Orca never said it was on";
  }
  void TearDown() override { speech_->step("closing the tool"); }

  // Starts the tool against `service_url` (with `url_text` in the URL box, when given) and waits
  // until Orca has told the box that has the focus at start, the URL box (and, mostly, the window's
  // title before it), to its text, the last of what it says on focus.
  void start_tool(const std::string& service_url, const std::string& url_text = {}) {
    speech_->step("the window appears");
    tool_ = std::make_unique<Tool>(service_url, url_text);
    ASSERT_TRUE(tool_->activate()) << "no window";
    ASSERT_TRUE(speech_->heard("待检测网址")) << "the URL box was not spoken on focus";
    const std::string text = url_text.empty() ? std::string(build::kExampleUrl) : url_text;
    ASSERT_TRUE(speech_->heard(text)) << "the URL box's text was not spoken on focus";
  }

  // Starts a step named `what` and presses `names`.
  void press(const std::string& what, const std::vector<std::string>& names) {
    speech_->step(what);
    keys(names);
  }

  // Makes `moves` in the box that has the focus (`where`, for the steps' names), each a step of
  // its own that ends when Orca has said what it says for it.
  void walk(const std::string& where, const std::vector<Move>& moves) {
    for (const Move& move : moves) {
      std::string name = where + ":";
      for (const std::string& key : move.keys) {
        name += " " + (move.held.empty() ? key : move.held + "+" + key);
      }
      speech_->step(name);
      if (!move.held.empty()) {
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(xdotool({"keydown", move.held})) << name;
      }
      keys(move.keys);
      const bool answered = move.said.empty() || speech_->heard(move.said);
      if (!move.held.empty()) {
        ASSERT_TRUE(xdotool({"keyup", move.held})) << name;
      }
      ASSERT_TRUE(answered) << name << ": '" << move.said << "' was not said";
    }
  }

  SpeechLog& speech() { return *speech_; }

 private:
  static inline std::unique_ptr<SpeechLog> speech_;
  static inline bool orca_ready_ = false;
  std::unique_ptr<Tool> tool_;
};

TEST_F(ScreenReaderTest, TheAnswerIsSpokenAfterAPress) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"域名正常：www.example.com"})");
  ASSERT_NO_FATAL_FAILURE(start_tool(server.url()));
  press("Return in the URL box", {"Return"});
  EXPECT_TRUE(speech().heard("查询结果：域名正常：www.example.com"));
}

TEST_F(ScreenReaderTest, AFailuresReasonIsSpoken) {
  ASSERT_NO_FATAL_FAILURE(start_tool(kNoService));
  press("Return in the URL box, no service", {"Return"});
  EXPECT_TRUE(speech().heard("无法连接到服务器。请检查网络连接，或稍后再试。"));
}

// A reason missed as it was spoken can be heard again: the screen reader's status-bar command
// (the read-title key pressed twice quickly) finds the status line and reads its sentence.
TEST_F(ScreenReaderTest, TheStatusBarCommandReadsTheLastReasonAgain) {
  ASSERT_NO_FATAL_FAILURE(start_tool(kNoService));
  press("Return in the URL box, no service", {"Return"});
  const std::string reason = "无法连接到服务器。请检查网络连接，或稍后再试。";
  ASSERT_TRUE(speech().heard(reason));
  speech().step("Insert+KP_Enter twice (read the status bar)");
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(xdotool({"key", "--delay", "150", "Insert+KP_Enter", "Insert+KP_Enter"}));
  EXPECT_TRUE(speech().heard("状态 statusbar"));
  EXPECT_TRUE(speech().heard(reason));
}

// Two answers 0.1 s apart (Return pressed twice quickly, a service that answers each time with
// another message, at once and after 50 ms): the last is spoken, and nothing of the first comes
// after it.
TEST_F(ScreenReaderTest, OfTwoQuickAnswersTheLastIsSpoken) {
  std::atomic<int> requests = 0;
  std::atomic<int> delay_ms = 0;
  HttplibServer http;
  http.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    const int n = ++requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    res.set_content(R"({"msg":"回答)" + std::to_string(n) + R"("})",
                    "application/json; charset=utf-8");
  });
  http.start();
  ASSERT_NO_FATAL_FAILURE(start_tool(http.url("/safeurl/api/")));
  for (const int delay : {0, 50}) {
    SCOPED_TRACE(delay);
    delay_ms = delay;
    const int before = requests.load();
    speech().step("Return twice, 0.1 s apart, answers after " + std::to_string(delay) + " ms");
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(xdotool({"key", "--delay", "100", "Return", "Return"}));
    const std::string last_answer = "查询结果：回答" + std::to_string(before + 2);
    ASSERT_TRUE(speech().heard(last_answer));
    EXPECT_EQ(requests.load(), before + 2);
    const std::vector<std::string>& said = speech().said_after(1s);
    const auto last = std::find_if(said.rbegin(), said.rend(), [](const std::string& s) {
      return s.find("查询结果：") != std::string::npos;
    });
    ASSERT_NE(last, said.rend());
    EXPECT_NE(last->find(last_answer), std::string::npos) << *last;
  }
}

TEST_F(ScreenReaderTest, ACancelIsSpoken) {
  HostileServer server([](Connection& c) { c.wait_for_peer_close(); });
  ASSERT_TRUE(server.ok());
  ASSERT_NO_FATAL_FAILURE(start_tool(server.url()));
  press("Return in the URL box, the service hangs", {"Return"});
  ASSERT_TRUE(speech().heard("正在查询"));
  press("Escape", {"Escape"});
  EXPECT_TRUE(speech().heard("查询已取消。"));
}

// The password box's text never reaches speech: neither the demo password deleted nor the
// characters typed and deleted. What Orca says for a masked character (a mask character's name)
// is fine; the Return at the end shows that the keys went into the box.
TEST_F(ScreenReaderTest, NoPasswordCharacterIsSpokenWhileTypingAndDeleting) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"ok"})");
  ASSERT_NO_FATAL_FAILURE(start_tool(server.url()));
  press("Shift+Tab to the password box", {"shift+Tab"});
  ASSERT_TRUE(speech().heard("password"));
  press("select all, delete, type qx7k, delete two",
        {"ctrl+a", "BackSpace", "q", "x", "7", "k", "BackSpace", "BackSpace"});
  const std::string secret = std::string(build::kDemoPassword) + "qx7k";
  const auto only_secret = [&secret](const std::string& said) {
    std::string rest;
    for (const char c : said) {
      if (c != ' ' && c != '.') rest += c;
    }
    return !rest.empty() && rest.find_first_not_of(secret) == std::string::npos;
  };
  for (const std::string& said : speech().said_after(2s)) {
    EXPECT_FALSE(only_secret(said)) << "spoken: '" << said << "'";
    EXPECT_EQ(said.find(build::kDemoPassword), std::string::npos) << "spoken: '" << said << "'";
  }
  press("Return in the password box", {"Return"});
  ASSERT_TRUE(speech().heard("查询结果：ok"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("&password=qx&"), std::string::npos);
}

TEST_F(ScreenReaderTest, TheTitleIsReadOnRequest) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"域名正常"})");
  ASSERT_NO_FATAL_FAILURE(start_tool(server.url()));
  press("Return in the URL box", {"Return"});
  ASSERT_TRUE(speech().heard("查询结果：域名正常"));
  press("Insert+KP_Enter (read the title)", {"Insert+KP_Enter"});
  EXPECT_TRUE(speech().heard("域名拦截检测:域名正常"));
}

TEST_F(ScreenReaderTest, TheHelpLinkIsReachedByTabAsALink) {
  ASSERT_NO_FATAL_FAILURE(start_tool(kNoService));
  press("Tab to the button, the result box and the help link", {"Tab", "Tab", "Tab"});
  const std::string help = std::string("帮助QQ") + build::kSupportContact;
  EXPECT_TRUE(speech().wait(
      [&help](const std::string& said) {
        return said.find(help) != std::string::npos && said.find("link") != std::string::npos;
      },
      15s));
}

// Moving by line and by word through Chinese text, where the screen reader asks the box for the
// line, the word and the character at the caret, leaves the window answering: each move is read as
// it goes (the character at the caret after Home and End, "blank" at the end, the words passed over
// by a word move), and the next key after the walk (Return in the URL box, Tab in the result box)
// is answered.
TEST_F(ScreenReaderTest, HomeEndAndWordMovesInChineseTextKeepTheWindowAnswering) {
  LoopbackServer server;
  server.answer_json(R"({"msg":"域名正常：www.example.com"})");
  ASSERT_NO_FATAL_FAILURE(start_tool(server.url(), "域名正常检测网址"));
  // The URL box has the focus at start, its caret at the start. A word move goes over the whole
  // run of Chinese characters and says it.
  const std::vector<Move> in_the_url_box = {
      {"", {"End"}, "blank"},
      {"", {"Home"}, "域"},
      {"ctrl", {"Right"}, "域名正常检测网址"},
      {"ctrl", {"Left"}, "域名正常检测网址"},
      {"ctrl", {"Right"}, "域名正常检测网址"},
      {"", {"End"}, ""},
      {"ctrl", {"Left"}, "域名正常检测网址"},
      {"", {"Home"}, ""},
  };
  ASSERT_NO_FATAL_FAILURE(walk("in the URL box", in_the_url_box));
  press("Return in the URL box", {"Return"});
  ASSERT_TRUE(speech().heard("查询结果：域名正常：www.example.com"));

  press("Tab, Tab to the result box", {"Tab", "Tab"});
  ASSERT_TRUE(speech().heard("结果"));
  // The answer is selected as the box takes the focus. A word move stops before each "." and
  // says the word it has passed: the first the whole run up to "www".
  const std::vector<Move> in_the_result_box = {
      {"", {"End"}, "Text unselected"},
      {"", {"Home"}, "域"},
      {"ctrl", {"Right"}, "域名正常：www"},
      {"ctrl", {"Left"}, "域名正常：www"},
      {"ctrl", {"Right"}, "域名正常：www"},
      {"ctrl", {"Right", "Right"}, "example"},
      {"", {"End"}, "blank"},
      {"ctrl", {"Left"}, "com"},
      {"", {"Home"}, "域"},
  };
  ASSERT_NO_FATAL_FAILURE(walk("in the result box", in_the_result_box));
  press("Tab to the help link", {"Tab"});
  EXPECT_TRUE(speech().heard("link"));
}

}  // namespace
}  // namespace safeurl
