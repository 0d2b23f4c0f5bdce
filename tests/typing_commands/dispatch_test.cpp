// The bodies as the program registers them, called through the dispatcher.
#include <gtest/gtest.h>

#include "commands/invoke_handler.hpp"
#include "json/json.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/fake_clipboard.hpp"
#include "typing_fixture.hpp"
#include "util/runtime.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;

class DispatchTest : public TypingFixture {
 protected:
  // The order matters for the calls below: the simulated writer is brought up and utterance "u1"
  // started before any typing call, then the core and a CommandBodies holding the typing and key
  // bodies are handed to the shell, and last the invoke handler is installed with options pointing
  // at this fixture's runtime.
  DispatchTest() {
    bring_up(writer);
    start_utterance("u1");
    shell.manage(core);
    auto bodies = std::make_shared<CommandBodies>();
    bodies->typing = std::make_shared<DesktopTypingCommands>(clock);
    bodies->keys = std::make_shared<DesktopKeyCommands>(clipboard, clock);
    shell.manage(bodies);
    CommandOptions options;
    options.runtime = &runtime;
    shell.set_command_handler(make_invoke_handler(options));
  }
  // The args text is parsed and dereferenced unchecked, so it must be valid JSON. Success is
  // written back as JSON text and failure gets an "error: " prefix, so one string comparison
  // covers both outcomes.
  std::string call(std::string_view name, std::string_view args) {
    auto answer = shell.invoke(name, *json::parse(args), 30s);
    return answer ? json::write(*answer) : "error: " + answer.error();
  }

  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  Runtime runtime{Runtime::Options{.worker_threads = 1, .blocking_threads = 2, .name = "typert"}};
  HeadlessShell shell;
};

TEST_F(DispatchTest, TheCommandsReachTheirBodies) {
  EXPECT_EQ(call("type_text", R"({"uttId":"u1","text":"hi","erase":null})"), R"("typed")");
  EXPECT_EQ(call("take_back", R"({"uttId":"u1","erase":1})"), R"("typed")");
  // The erase of 1 in take_back shows up as a backspace after the typed "hi".
  EXPECT_EQ(typed(), u"hi\b");
  EXPECT_EQ(call("probe_focus", R"({"uttId":"u1"})"), R"({"editable":true,"trusted":true})");
  EXPECT_EQ(call("take_back_refused", R"({"uttId":"u1","reason":"focus_lost"})"), "null");
  // Both key commands answer not_allowed here, while copy_text below still reaches the clipboard.
  EXPECT_EQ(call("press_key", R"({"key":{"paste":null}})"), R"("not_allowed")");
  EXPECT_EQ(call("press_copy", "{}"), R"({"outcome":"not_allowed","text":null})");
  EXPECT_EQ(call("copy_text", R"({"text":"abc"})"), "null");
  EXPECT_EQ(clipboard->text(), "abc");
  // With the clipboard marked occupied, copy_text fails, and call turns that failure into "error:
  // " plus the occupied message.
  clipboard->occupied = true;
  EXPECT_EQ(call("copy_text", R"({"text":"abc"})"), "error: " + std::string(kClipboardOccupied));
}

}  // namespace
}  // namespace zuli::testing
