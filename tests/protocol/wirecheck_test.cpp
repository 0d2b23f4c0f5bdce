// wirecheck answers one line per frame read from its standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Wirecheck, AnswersOneLinePerFrame) {
  // The tool's location comes from the environment; without it the test is skipped rather than
  // failed.
  const char* bin_dir = std::getenv("ZULI_TEST_BIN_DIR");
  if (bin_dir == nullptr) GTEST_SKIP() << "ZULI_TEST_BIN_DIR is not set (run through ctest)";
  std::filesystem::path tool = std::filesystem::path(bin_dir) / "tools/wirecheck/wirecheck";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;

  // The random seed in the name gives runs with different seeds different input files.
  auto input = std::filesystem::temp_directory_path() /
               ("wirecheck_input_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
  {
    // The inner scope closes the stream, so every line is flushed before the tool reads the file.
    std::ofstream f(input);
    f << R"({"utt_id":"u1","type":"utt_end"})"
      << "\n"
      << R"({"type":"utt_end","utt_id":"u1","extra":1})"
      << "\n"
      << R"(["status","superseded"])"
      << "\n"
      << "\n"
      << R"({"type":"utt_end","utt_id":"u1"} x)"
      << "\n";
  }
  std::string command = tool.string() + " < " + input.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  // The exit status is expected to be 0 even though three lines answer ERR.
  int status = pclose(pipe);
  std::filesystem::remove(input);
  EXPECT_EQ(status, 0);
  // Each input line gets one answer. The first line's members come back with type first, the array
  // form is written as an object, and the blank line gives the EOF error at column 0. The object
  // before " x" is 32 characters, so the space is column 33 and the stray x is column 34.
  EXPECT_EQ(output,
            "OK {\"type\":\"utt_end\",\"utt_id\":\"u1\"}\n"
            "ERR Data unknown field `extra`, expected `utt_id`\n"
            "OK {\"type\":\"status\",\"code\":\"superseded\"}\n"
            "ERR Eof EOF while parsing a value at line 1 column 0\n"
            "ERR Syntax trailing characters at line 1 column 34\n");
}

}  // namespace
