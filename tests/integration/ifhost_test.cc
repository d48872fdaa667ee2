// ifhost as a user runs it: the built binary, the real module, a scratch directory.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

using HostRun = ProcessRun;

// Binary mode keeps the bytes as they were written. A file that cannot be opened reads as an empty
// string, so callers must also look for text they expect to be there.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own scratch tree. Requests, logs and host configurations go directly in
// dir_, while workdir_ below it is what the tests pass as --workdir, so nothing carries over from
// one test to the next.
class IfhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string;
    // afterwards pattern holds the name of the directory it made.
    std::string pattern = (fs::temp_directory_path() / "ifhost_it_XXXXXX").string();
    // A fatal failure here ends SetUp and makes gtest skip the test body. TearDown still runs,
    // with dir_ empty, and then finds nothing to remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    workdir_ = dir_ / "work";
    fs::create_directories(workdir_);
  }
  void TearDown() override {
    // The error_code overload does not throw on a file system error, so a directory that cannot be
    // removed does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs ifhost with `args`, feeding `input` on standard input.
  HostRun Ifhost(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> command = {IFHOST_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    HostRun run = RunProcess(std::move(command), input);
    // A non-fatal failure, since this method returns a value. The caller still receives the run,
    // and its own status checks follow.
    if (!run.started) ADD_FAILURE() << "cannot start " << IFHOST_BINARY;
    return run;
  }

  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a later Ifhost call starts the process. Call it before Ifhost.
  void WriteConfig(const std::string& xml) { std::ofstream(workdir_ / "if-config.xml") << xml; }

  fs::path dir_;
  fs::path workdir_;
};

// No --module is given, so the binary has to find its module by itself. The whole listing is
// compared, so a change in order, number, name or kind fails the test.
TEST_F(IfhostTest, ListsTheNineFunctionsFromTheDefaultModule) {
  HostRun run = Ifhost({"functions"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "1601\thedging_tracking\ttext\n"
            "1602\thedging_regression\ttext\n"
            "1603\ttime_varying\ttext\n"
            "1604\tcalc_position\ttext\n"
            "1605\tselect_contract\ttext\n"
            "1606\tscenario_analysis\ttext\n"
            "1607\ttrend_analysis\ttext\n"
            "1608\tdeposit_analysis\tmessage\n"
            "1609\thistory_reprodcut\tmessage\n");
}

TEST_F(IfhostTest, MalformedXmlGetsAnErrorAnswer) {
  // A function can be called by name or by number; both forms must give the same kind of answer.
  for (const char* function : {"hedging_regression", "1602"}) {
    SCOPED_TRACE(function);
    HostRun run = Ifhost({"--module", IFHEDGE_MODULE, "call", function, "--in", "-", "--workdir",
                      workdir_.string()},
                     "<hedging_regression><para");
    // Malformed XML is answered by the function, not refused by the host: the status stays 0 and
    // the error travels in the answer on standard output.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<ErrorMsg code=\"-1\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
  }
}

// --json prints the typed answer: the module's ErrorMsg as the error's code and message.
TEST_F(IfhostTest, JsonAnswerOfATextFunction) {
  fs::path in = dir_ / "request.xml";
  std::ofstream(in) << "<not closed";
  HostRun run = Ifhost({"--module", IFHEDGE_MODULE, "call", "hedging_regression", "--in",
                    in.string(), "--workdir", workdir_.string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json answer = nlohmann::json::parse(run.out);
  EXPECT_EQ(answer["function"], "hedging_regression");
  EXPECT_EQ(answer["number"], 1602);
  EXPECT_FALSE(answer.contains("out_param"));
  EXPECT_EQ(answer["outcome"]["code"], -1);
  // rfind with position 0 can match only at the start, so this tests a prefix; the text after it
  // may vary.
  EXPECT_EQ(answer["outcome"]["message"].get<std::string>().rfind("传入参数不是合法的XML", 0), 0u)
      << answer["outcome"];
  EXPECT_EQ(answer["missing"], nlohmann::json::array());
  EXPECT_EQ(answer["result"], nlohmann::json::object());
}

TEST_F(IfhostTest, MessageFunctionLogsThroughTheHostLog) {
  WriteConfig("<if-config><log><loglevel>0</loglevel></log></if-config>");
  fs::path log = dir_ / "host.log";
  HostRun run = Ifhost({"--module", IFHEDGE_MODULE, "call", "deposit_analysis", "--field",
                    "indexRange=0.05", "--workdir", workdir_.string(), "--log", log.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string lines = ReadFile(log);
  EXPECT_NE(lines.find("[deposit_analysis]"), std::string::npos) << lines;
  // Every line is a local time with milliseconds and a level name.
  std::istringstream in(lines);
  // An empty log would pass this loop without a check; the search for the function's name above
  // rules that out.
  for (std::string line; std::getline(in, line);) {
    // In "YYYY-MM-DD hh:mm:ss.mmm LEVEL" the first dash is at 4, the space at 10 and the point at
    // 19. The milliseconds take 20 to 22 and a space 23, so a size above 24 means at least one
    // character of the level follows. The size is tested first, which keeps the indexing in range
    // for short lines.
    EXPECT_EQ(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[19] == '.', true)
        << line;
  }
}

TEST_F(IfhostTest, PackedFieldsReachAMessageFunction) {
  WriteConfig("<if-config><log><loglevel>0</loglevel></log></if-config>");
  fs::path log = dir_ / "host.log";
  HostRun run = Ifhost({"--module", IFHEDGE_MODULE, "call", "1608", "--packed", "--field",
                    "indexRange=0.05", "--workdir", workdir_.string(), "--log", log.string(),
                    "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json answer = nlohmann::json::parse(run.out);
  EXPECT_EQ(answer["function"], "deposit_analysis");
  EXPECT_TRUE(answer["record_sets"].is_array());
  // The adapter logs the length of the packed in_param; it is not 0.
  std::string lines = ReadFile(log);
  // This must hold for the next check to mean anything, because "[iLen=0]" is also absent from a
  // log that was never written.
  EXPECT_NE(lines.find("[deposit_analysis]"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("[iLen=0]"), std::string::npos) << lines;
}

// Status 2 goes with a command line, input or configuration that the host rejects; status 1 goes
// with a module that is missing or does not offer the function asked for.
TEST_F(IfhostTest, RefusesWhatItCannotServe) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string message;  // part of standard error
  };
  const std::string module = IFHEDGE_MODULE;
  const std::string bad_config = (dir_ / "bad.json").string();
  std::ofstream(bad_config) << "{\"default_key\": ";
  const std::string wrong_key = (dir_ / "wrong_key.json").string();
  std::ofstream(wrong_key) << "{\"default_key\": 7}";
  // 1610 is the first number past the listed 1601 to 1609. The byte 0xff never occurs in UTF-8,
  // and the ".none" path is one that no step here creates.
  const Case cases[] = {
      {"ids come from flags only", {"call", "deposit_analysis", "--field", "corporationId=3"},
       "", 2, "corporationId"},
      {"department id from a field", {"call", "1608", "--field", "departmentId=3"}, "", 2,
       "departmentId"},
      {"field without a value separator", {"call", "1608", "--field", "indexRange"}, "", 2,
       "name=value"},
      {"input that is not UTF-8", {"call", "hedging_regression", "--in", "-"}, "<a>\xff</a>",
       2, "UTF-8"},
      {"packed for a text function", {"call", "1602", "--packed"}, "", 2, "--packed"},
      {"no subcommand", {}, "", 2, ""},
      {"unknown option", {"call", "1602", "--bogus"}, "", 2, ""},
      {"unknown function", {"--module", module, "call", "no_such_function"}, "", 1,
       "[no_such_function]"},
      {"unknown number", {"--module", module, "call", "1610"}, "", 1, "[1610]"},
      {"configuration that is not JSON", {"--config", bad_config, "functions"}, "", 2,
       "[" + bad_config + "]"},
      {"key that is not a text", {"--config", wrong_key, "functions"}, "", 2, "default_key"},
      {"missing configuration", {"--config", bad_config + ".none", "functions"}, "", 2,
       "[" + bad_config + ".none]"},
      {"missing module", {"--module", "/nonexistent/libifhedge.so", "functions"}, "", 1,
       "[/nonexistent/libifhedge.so]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = c.args;
    // Only the call subcommand gets --workdir; the other cases run with exactly the arguments in
    // the table.
    if (std::find(args.begin(), args.end(), "call") != args.end()) {
      args.push_back("--workdir");
      args.push_back(workdir_.string());
    }
    HostRun run = Ifhost(args, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The digests are Python's hashlib.sha256(token.encode()).hexdigest().
TEST_F(IfhostTest, TokenHashTakesTokensOfThirtyTwoCharactersOrMore) {
  const std::string ascii32 = "0123456789abcdef0123456789abcdef";
  std::string chinese32;
  for (int i = 0; i < 32; ++i) chinese32 += "令";  // 96 bytes
  // substr(3) removes one whole three-byte character, leaving 31 characters in 93 bytes. A check
  // on bytes would accept that, as 93 is above 32, so this case tells the two ways of counting
  // apart.
  const struct {
    const char* label;
    std::string input;
    const char* digest;  // null: refused
  } cases[] = {
      {"32 characters", ascii32 + "\n",
       "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9"},
      {"32 characters, a CRLF line", ascii32 + "\r\n",
       "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9"},
      {"32 characters of three bytes each", chinese32 + "\n",
       "21093fde74987b42c3f74f9e7f02be2b4fc4224d2bdd959a6415249155a67b1b"},
      {"31 characters", ascii32.substr(1) + "\n", nullptr},
      {"31 characters in 93 bytes", chinese32.substr(3) + "\n", nullptr},
      {"one character", "x\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HostRun run = Ifhost({"token-hash"}, c.input);
    if (c.digest != nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, std::string(c.digest) + "\n");
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("a token must have at least 32"), std::string::npos) << run.err;
    }
  }
  // Absent input is refused with its own message, not reported as a token that is too short.
  HostRun none = Ifhost({"token-hash"}, "");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no token on standard input"), std::string::npos) << none.err;
}

}  // namespace
