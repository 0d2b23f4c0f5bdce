// wirecheck's window modes: --ui answers each frame's window value, --from-ui
// takes each line as a window's message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs wirecheck with these arguments over these lines; gives its output.
std::string run_wirecheck(const std::string& args, const std::string& input) {
  const char* bin_dir = std::getenv("ZULI_TEST_BIN_DIR");
  // This marker text is returned instead of skipping; the test checks the variable itself and
  // skips before it calls here.
  if (bin_dir == nullptr) return "no ZULI_TEST_BIN_DIR";
  std::filesystem::path tool = std::filesystem::path(bin_dir) / "tools/wirecheck/wirecheck";
  // Both calls in the test use this same path one after the other, and each removes it before
  // returning.
  auto path = std::filesystem::temp_directory_path() /
              ("wirecheck_ui_" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream f(path);
    // The input is written as given; callers end each line with "\n".
    f << input;
  }
  std::string command = tool.string() + " " + args + " < " + path.string();
  std::string output;
  // If the process cannot be started, the output stays empty and no status is checked, so the
  // caller's comparison fails instead.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    // A run ends with status 0 even when lines answer ERR.
    EXPECT_EQ(pclose(pipe), 0);
  }
  std::filesystem::remove(path);
  return output;
}

TEST(WirecheckUi, WindowValuesAndWindowMessages) {
  if (std::getenv("ZULI_TEST_BIN_DIR") == nullptr)
    GTEST_SKIP() << "ZULI_TEST_BIN_DIR is not set (run through ctest)";

  // With --ui each value comes back with its members sorted by name, type among them. term_unlearn
  // gains "mishearing_id":null, which its input lacks, and a review without action is refused as a
  // missing field.
  EXPECT_EQ(
      run_wirecheck("--ui", R"({"type":"status","code":"superseded"})"
                            "\n"
                            R"({"type":"term_unlearn","remove_word":false,"word_id":"w"})"
                            "\n"
                            R"({"type":"term_learned","req_id":"r","ok":true,"mishearing_id":null})"
                            "\n"
                            R"({"type":"review","utt_id":"u1"})"
                            "\n"),
      "OK {\"code\":\"superseded\",\"type\":\"status\"}\n"
      "OK {\"mishearing_id\":null,\"remove_word\":false,\"type\":\"term_unlearn\","
      "\"word_id\":\"w\"}\n"
      "OK {\"mishearing_id\":null,\"ok\":true,\"req_id\":\"r\",\"type\":\"term_learned\"}\n"
      "ERR Data missing field `action`\n");

  // With --from-ui the accepted review is written with type first, then utt_id, then action,
  // whatever the input order. do_insert is refused as a type the UI cannot send, and "ok":"no"
  // fails because ok must be a boolean.
  EXPECT_EQ(run_wirecheck("--from-ui", R"({"utt_id":"u1","action":"accept","type":"review"})"
                                       "\n"
                                       R"({"type":"do_insert","utt_id":"u1","text":""})"
                                       "\n"
                                       R"({"type":"inserted","utt_id":"u1","ok":"no"})"
                                       "\n"),
            "OK {\"type\":\"review\",\"utt_id\":\"u1\",\"action\":\"accept\"}\n"
            "ERR this message type cannot be sent from the UI\n"
            "ERR not a protocol message: invalid type: string \"no\", expected a boolean\n");
}

}  // namespace
