#include "infra/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidxml/rapidxml_print.hpp>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "abi/module_exports.h"
#include "infra/des_cipher.h"
#include "infra/kx_log.h"
#include "infra/str_util.h"
#include "tuxedo/server_type.h"

namespace {

constexpr const char* kPasswordKey = "if-config.db.password";
constexpr const char* kEncryptKeyKey = "if-config.db.encryptkey";
constexpr const char* kTuxedoIpKey = "if-config.VelaAppServer.TuxedoIp";
constexpr const char* kTuxedoPasswordKey = "if-config.VelaAppServer.TuxedoPassword";
constexpr const char* kTempSuffix = ".tmp";
// Written in place of a password wherever a line would otherwise show it.
constexpr const char* kSecretMask = "******";

std::string ReadWholeFile(const std::string& path) {
  const std::runtime_error cannotOpen("cannot open file " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw cannotOpen;
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a directory opens but cannot be read
      ::close(fd);
      throw cannotOpen;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string SystemError(const char* step, const std::string& file) {
  return std::string(step) + " " + file + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the rename itself durable; the new file's content already is, so a failure
// here is not reported.
void SyncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

}  // namespace

std::string ConfigFilePath() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return kConfigFileName;
  return std::string(cwd) + "/" + kConfigFileName;
}

std::unique_ptr<CIfConfig> CIfConfig::LoadFromWorkingDirectory() {
  const int32_t serverType = GetServerType();
  return Load(ConfigFilePath(), serverType);
}

std::unique_ptr<CIfConfig> CIfConfig::Load(const std::string& path, int32_t serverType) {
  std::unique_ptr<CIfConfig> config(new CIfConfig);
  config->path = path;
  config->serverType = serverType;
  config->encryptKey = DefaultCipherKey();

  const std::string text = ReadWholeFile(path);
  try {
    config->document.Parse(text);
  } catch (const rapidxml::parse_error& e) {
    // The error's position points into the document, which goes away with it.
    throw std::runtime_error(e.what());
  }
  KX_DEBUG("[CIfConfig::Load]读取配置文件:%s", path.c_str());

  if (const XmlNode* node = FindConfigNode(config.get(), kEncryptKeyKey)) {
    config->encryptKey = CipherKeyFor(XmlText(node));
  }
  if (const XmlNode* node = FindConfigNode(config.get(), kPasswordKey)) {
    config->password = XmlText(node);
    config->CleanUpPassword();
  }
  if (const XmlNode* node = FindConfigNode(config.get(), kTuxedoIpKey)) {
    config->tuxedoIp = XmlText(node);
    if (serverType == kServerTuxedo) config->tuxedoIp = GetSeparatedField(config->tuxedoIp, ';', 0);
  }
  if (const XmlNode* node = FindConfigNode(config.get(), kTuxedoPasswordKey)) {
    config->tuxedoPassword = XmlText(node);
    if (config->tuxedoPassword.size() > kMaxTuxedoPasswordBytes) {
      config->tuxedoPassword.resize(kMaxTuxedoPasswordBytes);
    }
  }
  return config;
}

void CIfConfig::CleanUpPassword() {
  passwordPlain = password.size() < kCipherTextDigits;
  if (!encryptKey) {
    KX_ERROR("[CIfConfig::Load]未设置密码加密密钥(环境变量%s或if-config.db.encryptkey)，"
             "配置文件中的密码保持原样",
             kDefaultKeyVariable);
    return;
  }
  if (password.size() >= kCipherTextDigits) {
    char plain[kMaxPasswordBytes + 1];
    if (DecryptPassword(password.c_str(), encryptKey->c_str(), plain) != 0) {
      KX_ERROR("[CIfConfig::Load]数据库密码解密失败：密文须为32位十六进制数字，密钥至多15字节");
      return;
    }
    password = plain;
    passwordPlain = true;
    return;
  }
  char cipher[kCipherTextDigits + 1];
  if (EncryptPassword(password.c_str(), encryptKey->c_str(), cipher) != 0) {
    KX_ERROR("[CIfConfig::Load]数据库密码加密失败：明文至多16字节，密钥至多15字节");
    return;
  }
  // A failed rewrite has written its own error line; the plain password stays usable.
  static_cast<void>(WriteConfigNode(this, cipher));
}

CIfConfig* GetConfig() {
  // A throwing initialiser leaves the static unset, so the next call loads again.
  static CIfConfig* const config = CIfConfig::LoadFromWorkingDirectory().release();
  return config;
}

XmlNode* FindConfigNode(CIfConfig* config, const char* dottedKey) {
  if (config == nullptr || dottedKey == nullptr || *dottedKey == '\0') return nullptr;
  XmlNode* current = &config->document.Doc();
  for (int index = 0;; ++index) {
    const std::string part = GetSeparatedField(dottedKey, '.', index);
    if (part.empty()) break;
    current = XmlChild(current, part.c_str());
    if (current == nullptr) return nullptr;
  }
  // A key that starts with "." names no element.
  return current == &config->document.Doc() ? nullptr : current;
}

bool WriteConfigNode(CIfConfig* config, const char* text) {
  XmlNode* old = FindConfigNode(config, kPasswordKey);
  if (old == nullptr || text == nullptr) return false;
  const std::string keyText = kPasswordKey;
  const std::string name = keyText.substr(keyText.rfind('.') + 1);

  rapidxml::xml_document<char>& doc = config->document.Doc();
  XmlNode* parent = old->parent();
  parent->remove_node(old);
  parent->append_node(doc.allocate_node(rapidxml::node_element, doc.allocate_string(name.c_str()),
                                        doc.allocate_string(text)));

  std::string error;
  if (!SaveConfigDocument(config->document, config->path, &error)) {
    KX_ERROR("[WriteConfigNode]保存配置文件失败:[%s],[%s=%s]", config->path.c_str(), name.c_str(),
             kSecretMask);
    KX_ERROR("[WriteConfigNode]%s", error.c_str());
    return false;
  }
  return true;
}

bool SaveConfigDocument(const XmlDocument& document, const std::string& path,
                        std::string* error) {
  std::string printed;
  rapidxml::print(std::back_inserter(printed), document.Doc(), 0);

  // The new file keeps the old one's permissions: it holds the password.
  struct stat old {};
  const mode_t mode =
      ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0600;
  const std::string temp = path + kTempSuffix;
  // A leftover of an earlier attempt goes first; O_EXCL then makes sure the file
  // written is a new one and nothing the name may point to. Whatever cannot be
  // removed makes the open fail, which is reported.
  static_cast<void>(::unlink(temp.c_str()));
  std::string failure;
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    failure = SystemError("create", temp);
  } else {
    if (::fchmod(fd, mode) != 0) {
      failure = SystemError("chmod", temp);
    } else if (!WriteAll(fd, printed)) {
      failure = SystemError("write", temp);
    } else if (::fsync(fd) != 0) {
      failure = SystemError("sync", temp);
    }
    if (::close(fd) != 0 && failure.empty()) failure = SystemError("close", temp);
    if (failure.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
      failure = SystemError("rename", temp);
    }
    if (!failure.empty()) static_cast<void>(::unlink(temp.c_str()));  // best effort
  }
  if (!failure.empty()) {
    if (error != nullptr) *error = failure;
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}
