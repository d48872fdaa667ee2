/*
 * Runs the configuration loader and saver against real files in a temporary directory and checks
 * the returned record, the bytes left on disk and the lines logged. The fixture sets process-wide
 * state before each test: working directory, key variable, host pointers and the log singleton; it
 * takes that state down again afterwards and searches the captured lines for passwords.
 * Table-driven tests write one file per case, load it and compare. Failure tests add a file system
 * fault or a lowered resource limit, which must be lifted before the results are inspected. The
 * concurrency test forks children that report only through their exit status, because their memory
 * is lost to the parent.
 */
#include "infra/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "abi/module_exports.h"
#include "cipher/des_cipher.h"
#include "entry/module_state.h"
#include "infra/kx_log.h"
#include "infra/xml_doc.h"
#include "support/fake_host.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "tuxedo/server_type.h"

namespace {

namespace fs = std::filesystem;

// The fixture puts this key in the environment, and kSecretUnderDefault is the cipher text it
// gives for kPlain. The three constants belong together: changing one means recomputing the
// others.
constexpr const char* kDefaultKey = "GrEeNlAnTeRn";
constexpr const char* kPlain = "secret";
// "secret" under the derived keys of "GrEeNlAnTeRn" and "abc", composed from
// single-DES operations of another DES implementation.
constexpr const char* kSecretUnderDefault = "7E5810DD7406F1376EF03DCC1A581B1D";
// Both cipher texts have 32 hex digits, which is 16 bytes or two DES blocks, although the plain
// text has only 6 bytes.
constexpr const char* kSecretUnderAbc = "18C6258CC1A54B721CC7DBF069BD288F";

// It sits at namespace scope so that the captureless lambdas in the case tables can use it.
const std::string kLockFileName = std::string(kConfigFileName) + ".lock";

// Lowers one resource limit of this process for a scope: a way to make the system
// refuse a new file or a longer one even to root. SIGXFSZ is ignored meanwhile, so
// a write past the size limit fails with EFBIG instead of ending the process.
class ScopedLimit {
 public:
  // The constructor reports a failed system call as a test failure but does not throw, so the
  // object is complete and its destructor runs in either case.
  ScopedLimit(int resource, rlim_t value) : resource_(resource) {
    if (::getrlimit(resource_, &saved_) != 0) ADD_FAILURE() << "getrlimit";
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    lowered.rlim_cur = value;
    if (::setrlimit(resource_, &lowered) != 0) ADD_FAILURE() << "setrlimit";
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  // The limit goes back first and the signal handler second. In the other order a write between
  // the two steps could still exceed the limit and end the process.
  ~ScopedLimit() {
    static_cast<void>(::setrlimit(resource_, &saved_));  // raising back to the saved value
    std::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would restore the limit and the handler a second time, possibly while the first object
  // is still meant to hold them down.
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

// The limit a case needs while the tested call runs. kNone is for cases whose fault lies in the
// file system alone.
enum class Limit { kNone, kNoDescriptor, kFileSize };

// The limit lasts as long as the returned object. A null result for kNone lets a caller hold the
// result in the same way for every case. Callers end the scope before they read directories or
// files, since those steps need a descriptor too.
std::unique_ptr<ScopedLimit> Impose(Limit limit) {
  switch (limit) {
    case Limit::kNone:
      return nullptr;
    case Limit::kNoDescriptor: {
      // The lowest free descriptor becomes the limit: no new one can be opened.
      const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (probe < 0) ADD_FAILURE() << "open /dev/null";
      ::close(probe);
      // RLIMIT_NOFILE is one more than the highest descriptor allowed. If 0 to 6 are open, the
      // probe gets 7 and the limit becomes 7, so the next open finds nothing below it and fails.
      return std::make_unique<ScopedLimit>(RLIMIT_NOFILE, static_cast<rlim_t>(probe));
    }
    case Limit::kFileSize:
      // One byte is less than any configuration document, so the new file can be created but its
      // content cannot be written in full.
      return std::make_unique<ScopedLimit>(RLIMIT_FSIZE, 1);
  }
  return nullptr;
}

// A file as a person writes it: declaration, comment, indentation with blanks, and
// the log level that lets every line of the test reach the fake host.
std::string ConfigXml(const std::string& db, const std::string& tuxedo = "") {
  // Both arguments go in as raw XML, not escaped, so a test passes whole elements such as a
  // password element. Special characters in a value would have to be escaped by the caller.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
      "<!-- ifhedge settings -->\n"
      "<if-config>\n"
      "  <db>" + db + "</db>\n";
  // With an empty argument the element is left out altogether, which is a different case from an
  // element that is present but empty.
  if (!tuxedo.empty()) xml += "  <VelaAppServer>" + tuxedo + "</VelaAppServer>\n";
  xml += "  <log><loglevel>0</loglevel></log>\n</if-config>\n";
  return xml;
}

// Layout: <root>/work is the working directory, <root>/bin may hold the Tuxedo
// library that makes the mode NOVA. Every line the module logs is captured.
class ConfigFile : public ::testing::Test {
 protected:
  // The order matters: the old key is saved before it is overwritten, and the work directory
  // exists before it is entered. The log object is shared by the whole process, so it is reset
  // both here and in TearDown.
  void SetUp() override {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv below.
    if (const char* value = std::getenv(kDefaultKeyVariable)) savedKey_ = value;
    setenv(kDefaultKeyVariable, kDefaultKey, 1);
    fs::create_directories(root_.path() / "work");
    chdir_ = std::make_unique<ScopedChdir>(root_.path() / "work");
    g_pKnown = host_.known();
    g_pHostContext = host_.context();
    CKXLog::GetInstance()->ResetForTest();
  }

  void TearDown() override {
    // This must run while host_ still holds its lines. It sees those captured since the last
    // host_.lines.clear(), so a test that clears between cases leaves the lines of its last case
    // for this search.
    for (const LoggedLine& line : host_.lines) {
      for (const std::string& secret : secrets_) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << "logged: " << line.text;
      }
    }
    // Both pointers come from host_, which is destroyed with the fixture soon after this, so they
    // must not outlive it.
    g_pKnown = nullptr;
    g_pHostContext = nullptr;
    // The working directory lies inside root_, so this object ends while root_ still exists.
    chdir_.reset();
    CKXLog::GetInstance()->ResetForTest();
    // An unset variable and an empty one are different states, so the variable is removed again if
    // it was not there before.
    if (savedKey_) {
      setenv(kDefaultKeyVariable, savedKey_->c_str(), 1);
    } else {
      unsetenv(kDefaultKeyVariable);
    }
  }

  std::string Path() const { return (root_.path() / "work" / kConfigFileName).string(); }
  void WriteConfig(const std::string& text) const {
    static_cast<void>(root_.Write(std::string("work/") + kConfigFileName, text));
  }
  std::string FileText() const { return ReadFile(Path()); }

  // The password element of the file as it is on disk now.
  std::string StoredPassword() const {
    // The file is parsed afresh on every call, so the result shows the disk and not a loaded
    // record. It is returned as a string because the nodes end with doc.
    XmlDocument doc;
    doc.Parse(FileText());
    return XmlText(XmlChild(XmlChild(doc.Root(), "db"), "password"));
  }

  void SetNovaLibrary(bool present) const {
    // The library is an empty file: its presence alone decides the mode. Removing a file that is
    // not there is no error, so consecutive cases may both ask for its absence.
    const fs::path library = root_.path() / "bin" / "libwtuxws32.so";
    if (present) {
      static_cast<void>(root_.Write("bin/libwtuxws32.so", ""));
    } else {
      fs::remove(library);
    }
  }

  // The names in the working directory, sorted.
  std::vector<std::string> WorkEntries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(root_.path() / "work")) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, and the tests compare with literal lists. Those
    // lists must be in sorted order too: the plain file name comes before the same name with a
    // suffix.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_;
  FakeHost host_;
  std::unique_ptr<ScopedChdir> chdir_;
  // Empty when the variable was not set before the test.
  std::optional<std::string> savedKey_;
  std::vector<std::string> secrets_{kPlain};  // no logged line may contain these
};

// The password starts between two other elements and must end up last, which shows that the old
// element is taken out and a new one appended. The first load goes through encryption, the second
// through decryption, and both must give the same plain password.
TEST_F(ConfigFile, EncryptsPlainPasswordInPlace) {
  WriteConfig(ConfigXml(
      "<dbname>sqlite:hedge.db</dbname><password>secret</password><username>hedge</username>"));

  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(config->password, kPlain);
  EXPECT_EQ(config->encryptKey, std::optional<std::string>(kDefaultKey));

  // RapidXML's printing: declaration and comment gone, tabs, password now last in db.
  const std::string rewritten = FileText();
  // Two newlines end the text because RapidXML's printer adds one after the root element and
  // another after the document node that contains it.
  EXPECT_EQ(rewritten, std::string("<if-config>\n"
                                   "\t<db>\n"
                                   "\t\t<dbname>sqlite:hedge.db</dbname>\n"
                                   "\t\t<username>hedge</username>\n"
                                   "\t\t<password>") +
                           kSecretUnderDefault +
                           "</password>\n"
                           "\t</db>\n"
                           "\t<log>\n"
                           "\t\t<loglevel>0</loglevel>\n"
                           "\t</log>\n"
                           "</if-config>\n\n");
  XmlDocument doc;
  doc.Parse(rewritten);
  EXPECT_STREQ(XmlChild(doc.Root(), "db")->last_node()->name(), "password");
  // The lock file stays after a successful rewrite; a temporary file must not.
  EXPECT_EQ(WorkEntries(), (std::vector<std::string>{kConfigFileName, kLockFileName}));

  // The file now holds cipher text, so this load has to decrypt it and must not write the file
  // again.
  std::unique_ptr<CIfConfig> again = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(again->password, kPlain);
  EXPECT_EQ(FileText(), rewritten);
}

// An absent, empty or self-closing element falls back to the key from the environment, while a key
// with text wins over it. The last case removes the variable to show that an own key works without
// any default.
TEST_F(ConfigFile, EncryptKeyChoosesCipherKey) {
  struct Case {
    const char* name;
    const char* encryptKeyXml;
    bool defaultKeySet;
    const char* expectedKey;
    const char* expectedCipher;
  };
  const Case cases[] = {
      {"no element", "", true, kDefaultKey, kSecretUnderDefault},
      {"empty element", "<encryptkey></encryptkey>", true, kDefaultKey, kSecretUnderDefault},
      {"self-closing element", "<encryptkey/>", true, kDefaultKey, kSecretUnderDefault},
      {"own key", "<encryptkey>abc</encryptkey>", true, "abc", kSecretUnderAbc},
      {"own key without default", "<encryptkey>abc</encryptkey>", false, "abc",
       kSecretUnderAbc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment carries over from one case to the next, so each case sets or removes the
    // variable explicitly.
    if (c.defaultKeySet) {
      setenv(kDefaultKeyVariable, kDefaultKey, 1);
    } else {
      unsetenv(kDefaultKeyVariable);
    }
    WriteConfig(ConfigXml(std::string("<password>secret</password>") + c.encryptKeyXml));
    std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
    EXPECT_EQ(config->encryptKey, std::optional<std::string>(c.expectedKey));
    EXPECT_EQ(config->password, kPlain);
    EXPECT_EQ(StoredPassword(), c.expectedCipher);

    // This load reads the key from the rewritten file. If the rewrite had dropped the encryptkey
    // element, the password under "abc" would be decrypted with the wrong key or with none.
    std::unique_ptr<CIfConfig> again = CIfConfig::Load(Path(), kServerNova);
    EXPECT_EQ(again->password, kPlain);
  }
}

// The mode is not passed in here: LoadFromWorkingDirectory finds it from the library file beside
// the working directory. In TUXEDO mode the address is cut at the first semicolon, so "a:1;b:2"
// gives "a:1" and ";b:2" gives an empty address, not the second one.
TEST_F(ConfigFile, TuxedoAddressFollowsServerMode) {
  struct Case {
    const char* name;
    bool novaLibrary;
    const char* address;
    int32_t expectedMode;
    const char* expectedAddress;
  };
  const Case cases[] = {
      {"NOVA keeps both addresses", true, "a:1;b:2", kServerNova, "a:1;b:2"},
      {"TUXEDO keeps the first", false, "a:1;b:2", kServerTuxedo, "a:1"},
      {"TUXEDO with one address", false, "host:7001", kServerTuxedo, "host:7001"},
      {"TUXEDO with an empty first", false, ";b:2", kServerTuxedo, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetNovaLibrary(c.novaLibrary);
    WriteConfig(ConfigXml("", std::string("<TuxedoIp>") + c.address + "</TuxedoIp>"));
    std::unique_ptr<CIfConfig> config = CIfConfig::LoadFromWorkingDirectory();
    EXPECT_EQ(config->serverType, c.expectedMode);
    EXPECT_EQ(config->tuxedoIp, c.expectedAddress);
  }
}

// The cases sit on both sides of the boundary: 31 bytes pass unchanged, while with 32 or 40 bytes
// each X after the 31st byte must be gone.
TEST_F(ConfigFile, TuxedoPasswordIsCutTo31Bytes) {
  const std::string k31(31, 'p');
  struct Case {
    const char* name;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "tux", "tux"},
      {"31 bytes", k31, k31},
      {"32 bytes", k31 + "X", k31},
      {"40 bytes", k31 + "XXXXXXXXX", k31},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(ConfigXml("", "<TuxedoPassword>" + c.stored + "</TuxedoPassword>"));
    EXPECT_EQ(CIfConfig::Load(Path(), kServerNova)->tuxedoPassword, c.expected);
  }
}

// The file has neither a db nor a VelaAppServer element. The text fields are then empty, while the
// server type still comes from the argument, the key from the environment and the path from the
// caller.
TEST_F(ConfigFile, AbsentKeysKeepDefaults) {
  WriteConfig("<if-config><log><loglevel>0</loglevel></log></if-config>");
  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerTuxedo);
  EXPECT_EQ(config->password, "");
  EXPECT_EQ(config->tuxedoIp, "");
  EXPECT_EQ(config->tuxedoPassword, "");
  EXPECT_EQ(config->serverType, kServerTuxedo);
  EXPECT_EQ(config->encryptKey, std::optional<std::string>(kDefaultKey));
  EXPECT_EQ(config->path, Path());
}

// The two failures must have different messages, each with the full path. An exception of another
// type is not caught here and fails the test.
TEST_F(ConfigFile, UnreadableFileThrowsWithPath) {
  try {
    static_cast<void>(CIfConfig::Load(Path(), kServerNova));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file " + Path());
  }

  fs::create_directory(Path());
  try {
    static_cast<void>(CIfConfig::Load(Path(), kServerNova));
    ADD_FAILURE() << "a directory loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), Path() + " is not a regular file (a directory)");
  }
}

// The expected texts are RapidXML's own wording. Its parse_error derives from std::exception, not
// from std::runtime_error, so the catch below also checks that the loader reports the error under
// the latter type.
TEST_F(ConfigFile, MalformedFileThrowsParserErrorAndStaysAsIs) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"<if-config><db><password>secret</password>", "unexpected end of data"},
      {"password=secret", "expected <"},
      {"<if-config><db><password>secret</password></db></if-config", "expected >"},
      {"<if-config version=1><db><password>secret</password></db></if-config>",
       "expected ' or \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteConfig(c.text);
    try {
      static_cast<void>(CIfConfig::Load(Path(), kServerNova));
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(FileText(), c.text);
    // Not even a lock file may appear: parsing has to fail before the rewrite begins.
    EXPECT_EQ(WorkEntries(), std::vector<std::string>{kConfigFileName});
  }
}

// A rewrite that cannot happen leaves the file as it was and nothing beside it,
// keeps the plain password usable, and says so without showing the password. The
// faults hold for root too, except the read-only directory.
TEST_F(ConfigFile, FailedRewriteKeepsOriginal) {
  struct Case {
    const char* name;
    // Runs after the original file is written and before the load, so it can rely on the file
    // being there.
    void (*makeFault)(const fs::path& work);
    Limit limit;
    bool rootIgnoresFault;  // root writes into a read-only directory all the same
    bool saveFails;         // the lock was taken and the new file failed
    const char* line;
  };
  // The faults strike at successive steps: taking the lock, creating the new file and writing it.
  // A directory in the lock file's place stops the first step for root as well, since a directory
  // cannot be opened for writing.
  const Case cases[] = {
      {"lock file cannot be made",
       [](const fs::path& work) { fs::create_directory(work / kLockFileName); }, Limit::kNone,
       false, false, "[CIfConfig::Load]无法锁定配置文件，文件中的密码保持原样：open lock file "},
      {"new file cannot be written", [](const fs::path&) {}, Limit::kFileSize, false, true,
       "[WriteConfigNode]write "},
      {"read-only directory",
       [](const fs::path& work) {
         // The lock file must exist before the directory loses its write permission. Otherwise
         // making the lock would fail first and the case would never reach the creation of the new
         // file.
         std::ofstream(work / kLockFileName).flush();  // left by an earlier start
         fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
       },
       Limit::kNone, true, true, "[WriteConfigNode]create "},
  };
  // The cipher text must not be logged either, so TearDown looks for it as well.
  secrets_.push_back(kSecretUnderDefault);
  const fs::path work = root_.path() / "work";
  const std::string original = ConfigXml("<password>secret</password><encryptkey></encryptkey>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootIgnoresFault && ::geteuid() == 0) {
      std::cout << "skipped \"" << c.name << "\": permission bits do not stop root\n";
      continue;
    }
    // Each case starts from an empty directory. The directory that the first case puts in the lock
    // file's place would otherwise make the second case fail at the lock too.
    for (const fs::directory_entry& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    WriteConfig(original);
    c.makeFault(work);
    // The lock file is the one thing a failed rewrite may leave.
    std::vector<std::string> entriesAfter = WorkEntries();
    // Two of the faults already put this name in the directory. For the file size case it is added
    // here, because the lock is taken before the write fails.
    if (std::find(entriesAfter.begin(), entriesAfter.end(), kLockFileName) == entriesAfter.end()) {
      entriesAfter.push_back(kLockFileName);
      std::sort(entriesAfter.begin(), entriesAfter.end());
    }
    host_.lines.clear();

    std::unique_ptr<CIfConfig> config;
    {
      // The limit ends with this block. The checks below may print, and output that goes to a file
      // would be cut by the same limit.
      const std::unique_ptr<ScopedLimit> limit = Impose(c.limit);
      config = CIfConfig::Load(Path(), kServerNova);
    }
    // The directory gets its permissions back before anything is checked, so that the next case
    // can empty it and the temporary tree can be removed.
    fs::permissions(work, fs::perms::owner_all);
    EXPECT_EQ(config->password, kPlain);
    EXPECT_TRUE(config->passwordPlain);
    EXPECT_EQ(FileText(), original);
    EXPECT_EQ(WorkEntries(), entriesAfter);
    EXPECT_EQ(host_.CountLines(c.line), 1);
    // This second line, with the password masked, comes from WriteConfigNode. It is expected only
    // if the lock was taken, as a failure at the lock ends the rewrite earlier.
    EXPECT_EQ(host_.CountLines("[WriteConfigNode]保存配置文件失败:[" + Path() +
                               "],[password=******]"),
              c.saveFails ? 1 : 0);
  }
}

// Calls the saver directly, so no lock is involved and the number of directory entries must be
// exactly the same before and after. The cases fail at the rename, at the creation and at the
// write; in the first and the last a temporary file already exists and has to be removed.
TEST_F(ConfigFile, SaveConfigDocumentLeavesNothingBehindOnFailure) {
  XmlDocument doc;
  doc.Parse("<if-config><db><password>X</password></db></if-config>");
  struct Case {
    const char* name;
    void (*makeFault)(const fs::path& target);
    Limit limit;
    // The error text must begin with the name of the step that failed, which proves that the fault
    // struck where the case intended.
    const char* failedStep;
  };
  const Case cases[] = {
      {"target is a directory that rename cannot replace",
       [](const fs::path& target) { fs::create_directories(target / "occupied"); },
       Limit::kNone, "rename"},
      {"no descriptor left for the new file", [](const fs::path&) {}, Limit::kNoDescriptor,
       "create"},
      {"new file cannot grow", [](const fs::path&) {}, Limit::kFileSize, "write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as a directory name, so the cases cannot disturb one another.
    const fs::path target = root_.path() / "work" / c.name / kConfigFileName;
    fs::create_directories(target.parent_path());
    c.makeFault(target);
    // A directory iterator can be walked only once and std::distance uses it up, so a new one is
    // made for the count after the save. The count here is 1 in the first case, which has a
    // directory as its target, and 0 in the others.
    const auto before = fs::directory_iterator(target.parent_path());
    const std::size_t entriesBefore =
        static_cast<std::size_t>(std::distance(before, fs::directory_iterator()));

    std::string error;
    bool saved = true;
    {
      // The limit must be gone before the directory is listed again, because listing needs a
      // descriptor of its own.
      const std::unique_ptr<ScopedLimit> limit = Impose(c.limit);
      saved = SaveConfigDocument(doc, target.string(), &error);
    }
    EXPECT_FALSE(saved);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the step.
    EXPECT_EQ(error.rfind(c.failedStep, 0), 0u) << error;
    const auto after = fs::directory_iterator(target.parent_path());
    EXPECT_EQ(static_cast<std::size_t>(std::distance(after, fs::directory_iterator())),
              entriesBefore);
  }
  // The failed rename must leave the obstacle itself untouched, content included.
  EXPECT_TRUE(fs::exists(root_.path() / "work" / cases[0].name / kConfigFileName / "occupied"));
}

TEST_F(ConfigFile, SaveConfigDocumentKeepsModeAndLeavesOthersAlone) {
  XmlDocument doc;
  doc.Parse("<if-config><db><password>X</password></db></if-config>");
  WriteConfig("<if-config/>");
  // This is mode 0640. It differs from the 0600 of a newly made file, so a saver that did not
  // carry the old mode over would be noticed.
  const fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(Path(), kMode);
  // Another writer's file, named as a temporary file once was: not ours to touch.
  const std::string foreign = std::string(kConfigFileName) + ".tmp";
  static_cast<void>(root_.Write("work/" + foreign, "another writer's"));

  // A strict umask must not narrow the file's mode.
  const mode_t previousMask = umask(077);
  std::string error;
  const bool saved = SaveConfigDocument(doc, Path(), &error);
  // The mask belongs to the whole process and the ASSERT below may leave the test, so it is put
  // back first.
  umask(previousMask);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(FileText(),
            "<if-config>\n\t<db>\n\t\t<password>X</password>\n\t</db>\n</if-config>\n\n");
  // There is no lock file in this list: SaveConfigDocument does not take the lock, its caller
  // does.
  EXPECT_EQ(WorkEntries(), (std::vector<std::string>{kConfigFileName, foreign}));
  EXPECT_EQ(root_.Read("work/" + foreign), "another writer's");
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all, kMode);

  // A file that is not there yet is made for its owner only.
  const std::string fresh = (root_.path() / "work" / "fresh.xml").string();
  // The usual mask is in force again here, so the narrow mode has to come from the saver and not
  // from the strict mask above.
  ASSERT_TRUE(SaveConfigDocument(doc, fresh, &error)) << error;
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Without a password element there is no place to store the cipher text, so the call returns false
// and leaves the file alone. A null record gives the same result.
TEST_F(ConfigFile, WriteConfigNodeNeedsPasswordElement) {
  const std::string original = ConfigXml("<username>hedge</username>");
  WriteConfig(original);
  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_FALSE(WriteConfigNode(config.get(), kSecretUnderDefault));
  EXPECT_FALSE(WriteConfigNode(nullptr, kSecretUnderDefault));
  EXPECT_EQ(FileText(), original);
}

// With neither a variable nor an own key, encryptKey is empty as an optional, which is not the
// same as an empty string. Loading still succeeds: plain text and cipher text are both handed over
// exactly as stored, and one line names the variable to set.
TEST_F(ConfigFile, UnsetKeyLeavesPasswordAsRead) {
  unsetenv(kDefaultKeyVariable);
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {"plain password", kPlain},
      {"cipher text", kSecretUnderDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original =
        ConfigXml(std::string("<password>") + c.stored + "</password><encryptkey/>");
    WriteConfig(original);
    host_.lines.clear();
    std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
    EXPECT_EQ(config->encryptKey, std::nullopt);
    EXPECT_EQ(config->password, c.stored);
    EXPECT_EQ(FileText(), original);
    EXPECT_EQ(host_.CountLines(std::string("[CIfConfig::Load]未设置密码加密密钥(环境变量") +
                               kDefaultKeyVariable),
              1);
  }
}

// The first two cases are taken as plain text and fail in encryption. The last two are taken as
// cipher text and fail in decryption, even though one has an odd number of digits and the other
// ends in letters that are not hex. An empty encryptKey means the default key.
TEST_F(ConfigFile, CipherFailureLeavesPasswordAsRead) {
  struct Case {
    const char* name;
    const char* password;
    const char* encryptKey;
    const char* line;
  };
  const Case cases[] = {
      {"17-byte plain text", "ABCDEFGHIJKLMNOPQ", "", "[CIfConfig::Load]数据库密码加密失败"},
      {"16-byte key", kPlain, "1234567890123456", "[CIfConfig::Load]数据库密码加密失败"},
      {"33 digits", "7E5810DD7406F1376EF03DCC1A581B1D0", "",
       "[CIfConfig::Load]数据库密码解密失败"},
      {"32 characters, not hex", "7E31BA8871B66EDB4DBC770B16F91BXY", "",
       "[CIfConfig::Load]数据库密码解密失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's password joins the list before the load, so TearDown checks for it as well.
    secrets_.push_back(c.password);
    const std::string original = ConfigXml(std::string("<password>") + c.password +
                                           "</password><encryptkey>" + c.encryptKey +
                                           "</encryptkey>");
    WriteConfig(original);
    host_.lines.clear();
    std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
    EXPECT_EQ(config->password, c.password);
    EXPECT_EQ(FileText(), original);
    EXPECT_EQ(host_.CountLines(c.line), 1);
  }
}

TEST_F(ConfigFile, FindConfigNodeWalksDottedKey) {
  WriteConfig(ConfigXml("<dbname>sqlite:hedge.db</dbname><dbname>second</dbname>",
                        "<TuxedoIp>a:1</TuxedoIp>"));
  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  struct Case {
    const char* key;
    bool found;
    const char* name;
    const char* text;
  };
  // The key is split at the dots and followed from the top. "if-config.db." has an empty third
  // part, so the walk stops and returns db. ".if-config" is empty at its first part, before
  // anything was found, and gives null.
  const Case cases[] = {
      {"if-config.db.dbname", true, "dbname", "sqlite:hedge.db"},  // the first of two
      {"if-config.VelaAppServer.TuxedoIp", true, "TuxedoIp", "a:1"},
      {"if-config", true, "if-config", ""},
      {"if-config.db.", true, "db", ""},     // stops at the empty part
      {"if-config..dbname", true, "if-config", ""},
      {"if-config.db.nothing", false, "", ""},
      {"db.dbname", false, "", ""},          // db is no top-level element
      {"If-Config.db", false, "", ""},       // names keep their case
      {".if-config", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const XmlNode* node = FindConfigNode(config.get(), c.key);
    ASSERT_EQ(node != nullptr, c.found);
    if (node == nullptr) continue;
    EXPECT_STREQ(node->name(), c.name);
    // Text is compared only for a node that has no children or starts with data. For if-config and
    // db the first child is an element, so their text column is not used.
    if (node->first_node() == nullptr || node->first_node()->type() == rapidxml::node_data) {
      EXPECT_EQ(XmlText(node), c.text);
    }
  }
  EXPECT_EQ(FindConfigNode(nullptr, "if-config"), nullptr);
  EXPECT_EQ(FindConfigNode(config.get(), nullptr), nullptr);
}

// What a process that loads the configuration saw (its exit status).
enum ChildOutcome : int {
  // Zero is kept for success, as usual for an exit status. DescribeChild turns the other values
  // into words for the parent's failure message.
  kChildOk = 0,
  kChildLoadThrew = 1,
  kChildNoDbNode = 2,
  kChildWrongPassword = 3,
  kChildLostSettings = 4,
  kChildBrokenLevelRead = 5,
  kChildLoggedPassword = 6,
};

std::string DescribeChild(int status) {
  // The exit status has a meaning only if the child exited by itself, so an end by signal has to
  // be ruled out first.
  if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kChildOk: return "ok";
    case kChildLoadThrew: return "Load threw (an empty or half-written file)";
    case kChildNoDbNode: return "db element missing or incomplete";
    case kChildWrongPassword: return "password not the plain one";
    case kChildLostSettings: return "Tuxedo address lost";
    case kChildBrokenLevelRead: return "the log level reader saw a broken file";
    case kChildLoggedPassword: return "a line showed the password";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// What one module process does at start: the log object reads its level, the
// configuration record is loaded, and the level is read again.
ChildOutcome StartLikeModule(const std::string& path, const FakeHost& host) {
  // Runs in a forked child, where a failed EXPECT would never reach the parent. It therefore
  // returns the first problem it finds as a value.
  CKXLog* log = CKXLog::GetInstance();
  // ConfigXml writes level 0, which must be read as kLogDebug. Any other result means that this
  // reader met a file that was not whole while another process was replacing it.
  if (log->RefreshLevel() != 0 || log->Level() != kLogDebug) return kChildBrokenLevelRead;
  std::unique_ptr<CIfConfig> config;
  try {
    config = CIfConfig::Load(path, kServerNova);
  } catch (const std::exception&) {
    return kChildLoadThrew;
  }
  const XmlNode* db = FindConfigNode(config.get(), "if-config.db");
  if (db == nullptr || XmlChild(db, "dbname") == nullptr || XmlChild(db, "username") == nullptr ||
      XmlChild(db, "password") == nullptr) {
    return kChildNoDbNode;
  }
  // The plain password is required in each child, whether it encrypted the file itself or found
  // the cipher text of another process.
  if (config->password != kPlain || !config->passwordPlain) return kChildWrongPassword;
  if (config->tuxedoIp != "a:1") return kChildLostSettings;
  if (log->RefreshLevel() != 0 || log->Level() != kLogDebug) return kChildBrokenLevelRead;
  // The captured lines live in the child's own copy of the host and vanish with it. The search in
  // the parent's TearDown cannot see them, so it is done here.
  for (const LoggedLine& line : host.lines) {
    if (line.text.find(kPlain) != std::string::npos) return kChildLoggedPassword;
  }
  return kChildOk;
}

// Several module processes start at once on a file that still holds the plain
// password: each must read the file whole and end with the plain password, and
// one well-formed cipher text must be left behind with nothing else. The children
// start as fast as they can be forked, so their reads and rewrites interleave.
TEST_F(ConfigFile, ConcurrentStartsShareOneRewrite) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 200;
  const std::string original = ConfigXml(
      "<dbname>sqlite:hedge.db</dbname><password>secret</password><username>hedge</username>",
      "<TuxedoIp>a:1</TuxedoIp>");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The lock file of the previous round stays, so the first round also covers its creation while
    // later rounds start with it in place.
    WriteConfig(original);

    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      // Leaving the loop instead of the test lets the children already started be waited for; the
      // count below then reports the failed fork.
      if (pid < 0) break;
      if (pid == 0) {
        // A child that blocks, on the lock for example, must not keep the parent waiting forever.
        // The _exit that follows keeps the child out of TearDown and the fixture's destructors,
        // and does not flush the stdio buffers copied from the parent.
        ArmHangGuard();
        ::_exit(StartLikeModule(Path(), host_));
      }
      children.push_back(pid);
    }
    EXPECT_EQ(children.size(), static_cast<std::size_t>(kProcesses)) << "fork failed";
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildOk)
          << "child " << pid << ": " << DescribeChild(status);
    }

    XmlDocument doc;
    // The parse must succeed before any element is examined; on failure the message shows the file
    // as it was found.
    ASSERT_NO_THROW(doc.Parse(FileText())) << FileText();
    const XmlNode* db = XmlChild(doc.Root(), "db");
    const std::string stored = XmlText(XmlChild(db, "password"));
    EXPECT_EQ(stored, kSecretUnderDefault);
    // The extra byte leaves room for the terminator that the string comparison below needs.
    char plain[kMaxPasswordBytes + 1] = {};
    EXPECT_EQ(DecryptPassword(stored.c_str(), kDefaultKey, plain), 0) << stored;
    EXPECT_STREQ(plain, kPlain);
    // The neighbours of the password must survive the rewrite too, in db as well as in the other
    // sections.
    EXPECT_EQ(XmlText(XmlChild(db, "dbname")), "sqlite:hedge.db");
    EXPECT_EQ(XmlText(XmlChild(db, "username")), "hedge");
    EXPECT_EQ(XmlText(XmlChild(XmlChild(doc.Root(), "VelaAppServer"), "TuxedoIp")), "a:1");
    EXPECT_EQ(XmlText(XmlChild(XmlChild(doc.Root(), "log"), "loglevel")), "0");
    for (const std::string& name : WorkEntries()) {
      EXPECT_TRUE(name == kConfigFileName || name == kLockFileName) << "left behind: " << name;
    }
    if (HasFailure()) break;  // one broken round tells the story
  }
}

// A linked configuration file stays linked: the file it points to is rewritten.
TEST_F(ConfigFile, SymlinkedFileKeepsItsLink) {
  // A rename onto the link's own path would replace the link with a regular file. The rewrite has
  // to find the target first and replace the file there.
  const fs::path target = root_.path() / "shared" / "settings.xml";
  fs::create_directories(target.parent_path());
  static_cast<void>(root_.Write(
      "shared/settings.xml", ConfigXml("<password>secret</password><username>hedge</username>")));
  // The mode is 0640 again, so that a target remade with default permissions would show.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, Path());

  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(config->password, kPlain);
  ASSERT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(fs::read_symlink(Path()), target);
  EXPECT_EQ(StoredPassword(), kSecretUnderDefault);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The lock and any temporary file belong beside the target, not beside the link.
  EXPECT_EQ(WorkEntries(), std::vector<std::string>{kConfigFileName});
  std::vector<std::string> shared;
  for (const fs::directory_entry& e : fs::directory_iterator(target.parent_path())) {
    shared.push_back(e.path().filename().string());
  }
  std::sort(shared.begin(), shared.end());
  // The lock takes its name from the target, not from the link, so processes that reach the same
  // file through different links share one lock.
  EXPECT_EQ(shared, (std::vector<std::string>{"settings.xml", "settings.xml.lock"}));

  std::unique_ptr<CIfConfig> again = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(again->password, kPlain);
}

// In a child: true when Load and GetConfig both refuse the file at the working
// directory's path with `expected`; what went wrong goes to stderr.
bool LoadsRefuse(const std::string& expected) {
  // Both ways in are tried even if the first one goes wrong, and ok remembers any failure. The
  // caller builds the expected text from Path() while Load gets ConfigFilePath(), so the two must
  // be spelled alike.
  const std::pair<const char*, void (*)()> loads[] = {
      {"Load", [] { static_cast<void>(CIfConfig::Load(ConfigFilePath(), kServerNova)); }},
      {"GetConfig", [] { static_cast<void>(GetConfig()); }},
  };
  bool ok = true;
  for (const auto& [name, load] : loads) {
    try {
      load();
      std::fprintf(stderr, "%s loaded\n", name);
      ok = false;
    } catch (const std::runtime_error& e) {
      if (e.what() != expected) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        ok = false;
      }
    }
  }
  return ok;
}

// A directory or a FIFO in the file's place is refused at once with a reason that
// names the path, by Load and by GetConfig; a FIFO must not hold the open until a
// writer comes. Each case in a fresh process of its own, so that GetConfig has not
// loaded yet and a hang ends the child instead of the run.
TEST_F(ConfigFile, NonRegularFileIsRefused) {
  // In this style GoogleTest starts the test program anew for each death statement and runs this
  // test in it from the beginning, SetUp included.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* kind;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { fs::create_directory(path); }},
      {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The obstacle is made inside the statement because the new process has its own temporary
    // directory, and Path() there differs from the parent's. Exit code 0 means that both loads
    // refused with the expected text.
    EXPECT_EXIT(
        {
          ArmHangGuard();
          c.make(Path());
          std::exit(LoadsRefuse(Path() + " is not a regular file (" + c.kind + ")") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The only test that touches the process-wide record.
TEST_F(ConfigFile, GetConfigLoadsOnceAndRetriesAfterFailure) {
  // There is no file yet. The failure must not be remembered, or the call after WriteConfig could
  // not succeed.
  EXPECT_THROW(static_cast<void>(GetConfig()), std::runtime_error);

  // The password is stored as cipher text from the start, so this load only has to decrypt and no
  // rewrite is involved.
  WriteConfig(ConfigXml(std::string("<password>") + kSecretUnderDefault + "</password>",
                        "<TuxedoIp>a:1;b:2</TuxedoIp>"));
  CIfConfig* first = GetConfig();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->password, kPlain);
  EXPECT_EQ(first->path, ConfigFilePath());
  EXPECT_EQ(first->serverType, kServerTuxedo);  // no <root>/bin/libwtuxws32.so
  EXPECT_EQ(first->tuxedoIp, "a:1");

  WriteConfig(ConfigXml("<password>other</password>"));
  // The changed file is not read again: the same record comes back with its old password. The test
  // does not own the pointer, and the record remains for the rest of the process.
  EXPECT_EQ(GetConfig(), first);
  EXPECT_EQ(GetConfig()->password, kPlain);
}

}  // namespace
