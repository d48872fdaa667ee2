#include "infra/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/module_exports.h"
#include "entry/module_state.h"
#include "infra/kx_log.h"
#include "infra/xml_doc.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "tuxedo/server_type.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultKey = "GrEeNlAnTeRn";
constexpr const char* kPlain = "secret";
// "secret" under the derived keys of "GrEeNlAnTeRn" and "abc", composed from
// single-DES operations of another DES implementation.
constexpr const char* kSecretUnderDefault = "7E31BA8871B66EDB4DBC770B16F91B0D";
constexpr const char* kSecretUnderAbc = "183A85FA379B53930485E677C12BF681";

// A file as a person writes it: declaration, comment, indentation with blanks, and
// the log level that lets every line of the test reach the fake host.
std::string ConfigXml(const std::string& db, const std::string& tuxedo = "") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
      "<!-- ifhedge settings -->\n"
      "<if-config>\n"
      "  <db>" + db + "</db>\n";
  if (!tuxedo.empty()) xml += "  <VelaAppServer>" + tuxedo + "</VelaAppServer>\n";
  xml += "  <log><loglevel>0</loglevel></log>\n</if-config>\n";
  return xml;
}

// Layout: <root>/work is the working directory, <root>/bin may hold the Tuxedo
// library that makes the mode NOVA. Every line the module logs is captured.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv(kDefaultKeyVariable)) savedKey_ = value;
    setenv(kDefaultKeyVariable, kDefaultKey, 1);
    fs::create_directories(root_.path() / "work");
    chdir_ = std::make_unique<ScopedChdir>(root_.path() / "work");
    g_pKnown = host_.known();
    g_pHostContext = host_.context();
    CKXLog::GetInstance()->ResetForTest();
  }

  void TearDown() override {
    for (const LoggedLine& line : host_.lines) {
      for (const std::string& secret : secrets_) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << "logged: " << line.text;
      }
    }
    g_pKnown = nullptr;
    g_pHostContext = nullptr;
    chdir_.reset();
    CKXLog::GetInstance()->ResetForTest();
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
    XmlDocument doc;
    doc.Parse(FileText());
    return XmlText(XmlChild(XmlChild(doc.Root(), "db"), "password"));
  }

  void SetNovaLibrary(bool present) const {
    const fs::path library = root_.path() / "bin" / "libwtuxws32.so";
    if (present) {
      static_cast<void>(root_.Write("bin/libwtuxws32.so", ""));
    } else {
      fs::remove(library);
    }
  }

  TempDir root_;
  FakeHost host_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::optional<std::string> savedKey_;
  std::vector<std::string> secrets_{kPlain};  // no logged line may contain these
};

TEST_F(ConfigFile, EncryptsPlainPasswordInPlace) {
  WriteConfig(ConfigXml(
      "<dbname>sqlite:hedge.db</dbname><password>secret</password><username>hedge</username>"));

  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(config->password, kPlain);
  EXPECT_EQ(config->encryptKey, std::optional<std::string>(kDefaultKey));

  // RapidXML's printing: declaration and comment gone, tabs, password now last in db.
  const std::string rewritten = FileText();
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
  EXPECT_FALSE(fs::exists(Path() + ".tmp"));

  std::unique_ptr<CIfConfig> again = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(again->password, kPlain);
  EXPECT_EQ(FileText(), rewritten);
}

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

    std::unique_ptr<CIfConfig> again = CIfConfig::Load(Path(), kServerNova);
    EXPECT_EQ(again->password, kPlain);
  }
}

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
    EXPECT_EQ(std::string(e.what()), "cannot open file " + Path());
  }
}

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
    EXPECT_FALSE(fs::exists(Path() + ".tmp"));
  }
}

TEST_F(ConfigFile, FailedRewriteKeepsOriginal) {
  // The new file cannot be created: its name is taken by a directory.
  const std::string temp = Path() + ".tmp";
  fs::create_directories(fs::path(temp) / "occupied");
  const std::string original =
      ConfigXml("<password>secret</password><encryptkey></encryptkey>");
  WriteConfig(original);

  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_EQ(config->password, kPlain);
  EXPECT_EQ(FileText(), original);
  EXPECT_EQ(host_.CountLines("[WriteConfigNode]保存配置文件失败:[" + Path() +
                             "],[password=******]"),
            1);
  EXPECT_TRUE(fs::is_directory(temp));  // not ours to remove
}

TEST_F(ConfigFile, SaveConfigDocumentLeavesNothingBehindOnFailure) {
  XmlDocument doc;
  doc.Parse("<if-config><db><password>X</password></db></if-config>");
  struct Case {
    const char* name;
    void (*makeFault)(const fs::path& target);
    const char* failedStep;
  };
  const Case cases[] = {
      {"target is a directory that rename cannot replace",
       [](const fs::path& target) {
         fs::create_directories(target / "occupied");
       },
       "rename"},
      {"temporary name taken by a directory",
       [](const fs::path& target) {
         fs::create_directories(fs::path(target.string() + ".tmp") / "occupied");
       },
       "create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = root_.path() / "work" / c.name / kConfigFileName;
    fs::create_directories(target.parent_path());
    c.makeFault(target);
    const auto before = fs::directory_iterator(target.parent_path());
    const std::size_t entriesBefore =
        static_cast<std::size_t>(std::distance(before, fs::directory_iterator()));

    std::string error;
    EXPECT_FALSE(SaveConfigDocument(doc, target.string(), &error));
    EXPECT_EQ(error.rfind(c.failedStep, 0), 0u) << error;
    const auto after = fs::directory_iterator(target.parent_path());
    EXPECT_EQ(static_cast<std::size_t>(std::distance(after, fs::directory_iterator())),
              entriesBefore);
    EXPECT_TRUE(fs::exists(target / "occupied") ||
                fs::exists(fs::path(target.string() + ".tmp") / "occupied"));
  }
}

TEST_F(ConfigFile, SaveConfigDocumentReplacesStaleTemporaryAndKeepsMode) {
  XmlDocument doc;
  doc.Parse("<if-config><db><password>X</password></db></if-config>");
  WriteConfig("<if-config/>");
  const fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(Path(), kMode);
  static_cast<void>(root_.Write(std::string("work/") + kConfigFileName + ".tmp", "stale"));

  // A strict umask must not narrow the file's mode.
  const mode_t previousMask = umask(077);
  std::string error;
  const bool saved = SaveConfigDocument(doc, Path(), &error);
  umask(previousMask);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(FileText(), "<if-config>\n\t<db>\n\t\t<password>X</password>\n\t</db>\n</if-config>\n\n");
  EXPECT_FALSE(fs::exists(Path() + ".tmp"));
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all, kMode);
}

TEST_F(ConfigFile, WriteConfigNodeNeedsPasswordElement) {
  const std::string original = ConfigXml("<username>hedge</username>");
  WriteConfig(original);
  std::unique_ptr<CIfConfig> config = CIfConfig::Load(Path(), kServerNova);
  EXPECT_FALSE(WriteConfigNode(config.get(), kSecretUnderDefault));
  EXPECT_FALSE(WriteConfigNode(nullptr, kSecretUnderDefault));
  EXPECT_EQ(FileText(), original);
}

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
      {"33 digits", "7E31BA8871B66EDB4DBC770B16F91B0D0", "",
       "[CIfConfig::Load]数据库密码解密失败"},
      {"32 characters, not hex", "7E31BA8871B66EDB4DBC770B16F91BXY", "",
       "[CIfConfig::Load]数据库密码解密失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    if (node->first_node() == nullptr || node->first_node()->type() == rapidxml::node_data) {
      EXPECT_EQ(XmlText(node), c.text);
    }
  }
  EXPECT_EQ(FindConfigNode(nullptr, "if-config"), nullptr);
  EXPECT_EQ(FindConfigNode(config.get(), nullptr), nullptr);
}

// The only test that touches the process-wide record.
TEST_F(ConfigFile, GetConfigLoadsOnceAndRetriesAfterFailure) {
  EXPECT_THROW(static_cast<void>(GetConfig()), std::runtime_error);

  WriteConfig(ConfigXml(std::string("<password>") + kSecretUnderDefault + "</password>",
                        "<TuxedoIp>a:1;b:2</TuxedoIp>"));
  CIfConfig* first = GetConfig();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->password, kPlain);
  EXPECT_EQ(first->path, ConfigFilePath());
  EXPECT_EQ(first->serverType, kServerTuxedo);  // no <root>/bin/libwtuxws32.so
  EXPECT_EQ(first->tuxedoIp, "a:1");

  WriteConfig(ConfigXml("<password>other</password>"));
  EXPECT_EQ(GetConfig(), first);
  EXPECT_EQ(GetConfig()->password, kPlain);
}

}  // namespace
