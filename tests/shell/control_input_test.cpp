// The one reader of the shells' control requests: what each line gives, and
// the refusals both shells trace for a line that is no request.
#include "shell/control_input.hpp"

#include "json/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zuli {
namespace {

// The request of a line that must parse.
ControlRequest request_of(std::string_view line) {
  auto parsed = parse_control_line(line);
  EXPECT_TRUE(parsed.has_value()) << line << ": " << (parsed ? "" : parsed.error());
  EXPECT_TRUE(parsed && parsed->has_value()) << line;
  return parsed && *parsed ? **parsed : ControlRequest{ControlExit{99}};
}

TEST(ControlRequests, EachWordGivesItsMembers) {
  auto command = std::get<ControlCommand>(
      request_of(R"({"request":"command","name":"echo","args":{"a":1},"id":"c1"})"));
  EXPECT_EQ(command.name, "echo");
  EXPECT_EQ(json::write(command.args), R"({"a":1})");
  EXPECT_EQ(json::write(command.id), R"("c1")");
  // Arguments left out or null are an empty object; an id left out is null.
  for (auto line :
       {R"({"request":"command","name":"x"})", R"({"request":"command","name":"x","args":null})"}) {
    auto bare = std::get<ControlCommand>(request_of(line));
    EXPECT_EQ(json::write(bare.args), "{}") << line;
    EXPECT_TRUE(bare.id.is_null()) << line;
  }

  EXPECT_EQ(std::get<ControlClose>(request_of(R"({"request":"close","label":"card"})")).label,
            "card");
  EXPECT_EQ(std::get<ControlTrayClick>(request_of(R"({"request":"tray_click","id":"quit"})")).item,
            "quit");
  EXPECT_EQ(std::get<ControlShow>(request_of(R"({"request":"show","label":"consent"})")).label,
            "consent");
  // An end is reported unless the request says otherwise.
  for (const auto& [line, reported] : std::vector<std::pair<std::string_view, bool>>{
           {R"({"request":"terminate_web_process","label":"controller"})", true},
           {R"({"request":"terminate_web_process","label":"controller","reported":true})", true},
           {R"({"request":"terminate_web_process","label":"controller","reported":false})",
            false}}) {
    auto end = std::get<ControlTerminateWebProcess>(request_of(line));
    EXPECT_EQ(end.label, "controller") << line;
    EXPECT_EQ(end.reported, reported) << line;
  }
  auto script = std::get<ControlScript>(
      request_of(R"({"request":"script","label":"card","source":"return 1","id":4})"));
  EXPECT_EQ(script.label, "card");
  EXPECT_EQ(script.source, "return 1");
  EXPECT_EQ(json::write(script.id), "4");
  auto shot = std::get<ControlSnapshot>(
      request_of(R"({"request":"snapshot","label":"card","path":"/tmp/c.png","id":5})"));
  EXPECT_EQ(shot.path, "/tmp/c.png");
  EXPECT_EQ(json::write(shot.id), "5");

  // The screen words keep their whole request for the shell that reads them.
  const std::string pointer = R"({"request":"pointer","x":1,"y":2})";
  auto screen = std::get<ControlScreen>(request_of(pointer));
  EXPECT_EQ(screen.word, "pointer");
  EXPECT_EQ(json::write(screen.request), pointer);
  EXPECT_EQ(control_word(screen), "pointer");
  EXPECT_EQ(control_word(ControlTerminateWebProcess{}), "terminate_web_process");
}

// The exit code becomes the process's status, which holds 0 to 255: every
// code in that range is taken as it is, and nothing else is cut or wrapped
// into it.
TEST(ControlRequests, ExitCodesFromZeroTo255) {
  constexpr int kRefused = -1;
  const std::vector<std::pair<std::string, int>> cases = {
      {R"({"request":"exit"})", 0},
      {R"({"request":"exit","code":0})", 0},
      {R"({"request":"exit","code":1})", 1},
      {R"({"request":"exit","code":254})", 254},
      {R"({"request":"exit","code":255})", 255},
      {R"({"request":"exit","code":256})", kRefused},
      {R"({"request":"exit","code":300})", kRefused},
      {R"({"request":"exit","code":511})", kRefused},         // 255 once cut to a byte
      {R"({"request":"exit","code":4294967296})", kRefused},  // 0 once cut to 32 bits
      {R"({"request":"exit","code":18446744073709551615})", kRefused},
      {R"({"request":"exit","code":-1})", kRefused},
      {R"({"request":"exit","code":-256})", kRefused},
      {R"({"request":"exit","code":1.5})", kRefused},
      {R"({"request":"exit","code":2.0})", kRefused},
      {R"({"request":"exit","code":"3"})", kRefused},
      {R"({"request":"exit","code":true})", kRefused},
      {R"({"request":"exit","code":null})", kRefused},
  };
  for (const auto& [line, code] : cases) {
    auto parsed = parse_control_line(line);
    if (code == kRefused) {
      ASSERT_FALSE(parsed.has_value()) << line;
      EXPECT_EQ(parsed.error(), "the exit code must be an integer from 0 to 255") << line;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << line << ": " << parsed.error();
    ASSERT_TRUE(parsed->has_value()) << line;
    const auto* exit = std::get_if<ControlExit>(&**parsed);
    ASSERT_NE(exit, nullptr) << line;
    EXPECT_EQ(exit->code, code) << line;
  }
}

TEST(ControlRequests, BlankLinesAreNoRequest) {
  for (auto line : {"", "   ", "\t\r"}) {
    auto parsed = parse_control_line(line);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->has_value());
  }
}

TEST(ControlRequests, ALineThatIsNoRequestIsRefusedWithItsReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", "a request needs a \"request\" word"},
      {R"({"request":7})", "a request needs a \"request\" word"},
      {R"({"request":"dance"})", "unknown request dance"},
      {R"({"request":"command"})", "a command request needs a \"name\" text"},
      {R"({"request":"command","name":null,"args":{}})", "a command request needs a \"name\" text"},
      {R"({"request":"close"})", "a close request needs a \"label\" text"},
      {R"({"request":"show","label":1})", "a show request needs a \"label\" text"},
      {R"({"request":"terminate_web_process"})",
       "a terminate_web_process request needs a \"label\" text"},
      {R"({"request":"terminate_web_process","label":"card","reported":"no"})",
       "the \"reported\" of a terminate_web_process request is true or false"},
      {R"({"request":"terminate_web_process","label":"card","reported":null})",
       "the \"reported\" of a terminate_web_process request is true or false"},
      {R"({"request":"tray_click","id":3})", "a tray_click request needs an \"id\" text"},
      {R"({"request":"script","label":"card"})",
       "a script request needs \"label\" and \"source\" texts"},
      {R"({"request":"snapshot","path":"/tmp/x.png"})",
       "a snapshot request needs \"label\" and \"path\" texts"},
  };
  for (const auto& [line, error] : cases) {
    auto parsed = parse_control_line(line);
    ASSERT_FALSE(parsed.has_value()) << line;
    EXPECT_EQ(parsed.error(), error) << line;
  }
  // Text that is not JSON is refused with the reader's reason.
  auto broken = parse_control_line("not json");
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().empty());

  EXPECT_EQ(
      json::write(control_error_act("unknown request dance", R"({"request":"dance"})")),
      R"({"act":"control_error","error":"unknown request dance","line":"{\"request\":\"dance\"}"})");
}

}  // namespace
}  // namespace zuli
