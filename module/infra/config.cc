#include "infra/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidxml/rapidxml_print.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "abi/module_exports.h"
#include "cipher/des_cipher.h"
#include "infra/kx_log.h"
#include "infra/str_util.h"
#include "tuxedo/server_type.h"

namespace {

constexpr const char* kPasswordKey = "if-config.db.password";
constexpr const char* kEncryptKeyKey = "if-config.db.encryptkey";
constexpr const char* kTuxedoIpKey = "if-config.VelaAppServer.TuxedoIp";
constexpr const char* kTuxedoPasswordKey = "if-config.VelaAppServer.TuxedoPassword";
// mkostemp's pattern, appended to the file's name: the new file is unique per writer.
constexpr const char* kTempPattern = ".tmp.XXXXXX";
constexpr const char* kLockSuffix = ".lock";
// A file that did not exist yet holds a password: only its owner may read it.
constexpr mode_t kNewFileMode = 0600;
// Written in place of a password wherever a line would otherwise show it.
constexpr const char* kSecretMask = "******";

// Closes a descriptor on every path out of a scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { static_cast<void>(Close()); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // close()'s result, for a caller that must know the data reached the file.
  [[nodiscard]] int Close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd) {
    static_cast<void>(Close());
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string SystemError(const char* step, const std::string& file) {
  return std::string(step) + " " + file + ": " + std::strerror(errno);
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}

// The file a rewrite replaces and locks: `path` itself, or the file a symbolic link
// at `path` finally names, so that the link survives the rename and every link to
// one file shares one lock. A path that does not exist yet stands for itself.
bool ResolveTarget(const std::string& path, std::string* target, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = SystemError("stat", path);
      return false;
    }
    *target = path;
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *error = SystemError("resolve link", path);
    return false;
  }
  *target = resolved;
  std::free(resolved);
  return true;
}

// An exclusive lock on "<file>.lock" beside the configuration file, held from the
// re-read to the rename. A file of its own because the configuration file is
// replaced by rename: a lock on it would stay with the old file while the next
// process opens the new one. flock rather than fcntl: fcntl locks belong to the
// process and vanish when any of its descriptors of the file is closed. The lock
// file is never removed; two processes could otherwise lock two different files
// of that name. Closing the descriptor releases the lock.
class ConfigFileLock {
 public:
  ConfigFileLock() = default;
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;

  // Waits for the lock. False with the reason in *error.
  [[nodiscard]] bool Acquire(const std::string& configPath, std::string* error) {
    std::string target;
    if (!ResolveTarget(configPath, &target, error)) return false;
    const std::string lockPath = target + kLockSuffix;
    // Whoever may rewrite the file may lock it: the lock file, which holds nothing,
    // gets the file's read and write bits.
    struct stat config {};
    const mode_t mode =
        ::stat(target.c_str(), &config) == 0 ? (config.st_mode & 0666) : kNewFileMode;
    // O_NONBLOCK and the check below: a FIFO of that name must not hold the open.
    fd_.Reset(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                     mode));
    if (!fd_.valid()) {
      *error = SystemError("open lock file", lockPath);
      return false;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = lockPath + " is not a regular file";
      fd_.Reset(-1);
      return false;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        *error = SystemError("lock", lockPath);
        fd_.Reset(-1);
        return false;
      }
    }
    return true;
  }

 private:
  FileDescriptor fd_;  // closing it releases the lock
};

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
  const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) static_cast<void>(::fsync(fd.get()));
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

bool ReadConfigText(const std::string& path, std::string* text, std::string* error) {
  // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer. It changes
  // nothing for a regular file.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    *error = "cannot open file " + path;
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    *error = SystemError("cannot read file", path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file (" + FileKind(st.st_mode) + ")";
    return false;
  }
  text->clear();
  text->reserve(static_cast<std::size_t>(st.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read file", path);
      return false;
    }
    text->append(chunk, static_cast<std::size_t>(n));
  }
}

void CIfConfig::ReadDocument() {
  std::string text;
  std::string error;
  if (!ReadConfigText(path, &text, &error)) throw std::runtime_error(error);
  try {
    document.Parse(text);
  } catch (const rapidxml::parse_error& e) {
    // The error's position points into the document, which goes away with it.
    throw std::runtime_error(e.what());
  }
}

std::unique_ptr<CIfConfig> CIfConfig::Load(const std::string& path, int32_t serverType) {
  std::unique_ptr<CIfConfig> config(new CIfConfig);
  config->path = path;
  config->serverType = serverType;
  config->encryptKey = DefaultCipherKey();
  config->ReadDocument();
  KX_DEBUG("[CIfConfig::Load]读取配置文件:%s", path.c_str());

  // A plain password is about to be encrypted into the file, perhaps by several
  // processes at once: read the file again under the lock and take every setting
  // from that reading, so the decision rests on what the file holds now.
  ConfigFileLock lock;
  bool locked = false;
  if (const XmlNode* node = FindConfigNode(config.get(), kPasswordKey);
      node != nullptr && node->value_size() < kCipherTextDigits) {
    std::string error;
    locked = lock.Acquire(path, &error);
    if (locked) {
      config->ReadDocument();
    } else {
      KX_ERROR("[CIfConfig::Load]无法锁定配置文件，文件中的密码保持原样：%s", error.c_str());
    }
  }

  if (const XmlNode* node = FindConfigNode(config.get(), kEncryptKeyKey)) {
    config->encryptKey = CipherKeyFor(XmlText(node));
  }
  if (const XmlNode* node = FindConfigNode(config.get(), kPasswordKey)) {
    config->password = XmlText(node);
    config->CleanUpPassword(locked);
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

// `locked`: the file's lock is held, so a plain password may be written back
// encrypted. A cipher text needs no lock: it is only read.
void CIfConfig::CleanUpPassword(bool locked) {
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
  if (!locked) return;  // the failed lock has written its line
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

  std::string failure;
  std::string target;
  if (!ResolveTarget(path, &target, &failure)) {
    if (error != nullptr) *error = failure;
    return false;
  }
  // The new file keeps the old one's permissions: it holds the password.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replacing ? (old.st_mode & 07777) : kNewFileMode;

  // A name of its own for every writer (mkostemp opens with O_EXCL, mode 0600), so
  // that no two processes ever write or rename one another's file.
  std::string temp = target + kTempPattern;
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) {
    if (error != nullptr) *error = SystemError("create", temp);
    return false;
  }
  if (replacing) {
    // The owner as well, where the system allows it (a privileged process rewriting
    // someone else's file); otherwise the file passes to the writer, which could
    // read and write the old one anyway.
    struct stat now {};
    if (::fstat(fd.get(), &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // Not a failure: see above.
    }
  }
  if (::fchmod(fd.get(), mode) != 0) {
    failure = SystemError("chmod", temp);
  } else if (!WriteAll(fd.get(), printed)) {
    failure = SystemError("write", temp);
  } else if (::fsync(fd.get()) != 0) {
    failure = SystemError("sync", temp);
  } else if (fd.Close() != 0) {
    failure = SystemError("close", temp);
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    failure = SystemError("rename", temp);
  }
  if (!failure.empty()) {
    static_cast<void>(::unlink(temp.c_str()));  // best effort: the failure is reported
    if (error != nullptr) *error = failure;
    return false;
  }
  SyncDirectoryOf(target);
  return true;
}
