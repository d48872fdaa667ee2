// The configuration record: the settings this module takes from <cwd>/if-config.xml
// (the Tuxedo address and password, the database password), the parsed file kept
// for lookups, and the rewriting of the file once a plain password has been
// encrypted. The Tuxedo client reads the record; the database connection reads its
// own keys but shares the cipher (cipher/des_cipher.h) and the safe rewrite below.
// Every reader of the file, the log level's included, reads it with ReadConfigText.
//
// The process-wide record is created by the first successful GetConfig() and lives
// to the end of the process. It is filled once and only read afterwards, so it needs
// no lock; GetConfig() itself may be called from several threads.
//
// Several module processes may share one file and start at once. The rewrite runs
// under an exclusive lock on "<file>.lock" beside the file (beside the target when
// the file is a symbolic link), re-reads the file under it and replaces the file by
// rename, so readers see the old or the new file whole and never a part of one.
#ifndef IFHEDGE_INFRA_CONFIG_H_
#define IFHEDGE_INFRA_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "infra/xml_doc.h"

inline constexpr const char* kConfigFileName = "if-config.xml";
inline constexpr std::size_t kMaxTuxedoPasswordBytes = 31;

class CIfConfig {
 public:
  // GetServerType(), then Load() of <cwd>/if-config.xml.
  [[nodiscard]] static std::unique_ptr<CIfConfig> LoadFromWorkingDirectory();

  // Reads and parses `path`, takes the settings from it and runs the password
  // clean-up: a cipher text is decrypted into `password`; a plain password stays in
  // `password` and the file gets its cipher text instead (WriteConfigNode). A plain
  // password is decided on under the file's lock, from the file as read again
  // there: when another process has encrypted it meanwhile, its cipher text is
  // decrypted and the file left alone. When the clean-up cannot run (no key, cipher
  // error, no lock, failed rewrite) an error line is written and the file and
  // `password` stay as read.
  // Throws std::runtime_error with ReadConfigText's reason when the file cannot be
  // read, or the parser's description ("expected <", ...) when it is malformed.
  [[nodiscard]] static std::unique_ptr<CIfConfig> Load(const std::string& path,
                                                       int32_t serverType);

  CIfConfig(const CIfConfig&) = delete;
  CIfConfig& operator=(const CIfConfig&) = delete;

  std::string password;        // if-config.db.password, plain once decrypted
  // False when the stored password is cipher text that could not be decrypted (no
  // key, bad digits): `password` then holds the cipher text and must not be used.
  bool passwordPlain = true;
  std::string tuxedoIp;        // cut at the first ";" in mode kServerTuxedo
  std::string tuxedoPassword;  // at most kMaxTuxedoPasswordBytes
  int32_t serverType = 0;      // GetServerType()'s answer
  // The default key (DefaultCipherKey()) unless if-config.db.encryptkey holds a
  // text; nullopt when neither is set.
  std::optional<std::string> encryptKey;
  XmlDocument document;  // the whole file as read (and as rewritten)
  std::string path;

 private:
  CIfConfig() = default;
  void ReadDocument();
  void CleanUpPassword(bool locked);
};

// The process-wide record; the first call loads it. A failed load throws as
// CIfConfig::Load does and leaves no record, so a later call tries again. The
// result belongs to the module and must never be deleted.
[[nodiscard]] CIfConfig* GetConfig();

// <cwd>/if-config.xml, the one file every reader of the configuration uses.
[[nodiscard]] std::string ConfigFilePath();

// Reads the whole configuration file at `path` (a symbolic link is followed) into
// *text. Anything but a regular file is refused without waiting: a FIFO in its
// place must not block the open until some writer comes. False with the reason in
// *error: "cannot open file <path>", "<path> is not a regular file (a directory)"
// (or a FIFO, ...), or "cannot read file <path>: <system reason>". Never throws but
// std::bad_alloc.
[[nodiscard]] bool ReadConfigText(const std::string& path, std::string* text,
                                  std::string* error);

// The element a dotted key names ("if-config.db.password"): the first part among
// the top-level elements, each further one among the children found so far; the
// walk stops at the first empty part. Null for an empty key, a missing element or
// a null record.
[[nodiscard]] XmlNode* FindConfigNode(CIfConfig* config, const char* dottedKey);

// Replaces if-config.db.password by a new element holding `text`, appended as the
// last child of db, and rewrites the file with SaveConfigDocument. False, with an
// error line that names the element but never the text, when the element is
// missing or the file could not be rewritten. The caller holds the file's lock
// (CIfConfig::Load does), so no other process rewrites the file between the read
// the record holds and this write.
[[nodiscard]] bool WriteConfigNode(CIfConfig* config, const char* text);

// Prints `document` (RapidXML's default printing) into a new, uniquely named file
// in the directory of the file `path` names (its target when `path` is a symbolic
// link, which stays a link), with the old file's permissions (0600 for a new one),
// syncs it, renames it over that file and syncs the directory. A failure at any
// step removes the new file and leaves the old one as it was. False with the failed
// step and the system's reason in *error (it may be null). Takes no lock.
[[nodiscard]] bool SaveConfigDocument(const XmlDocument& document, const std::string& path,
                                      std::string* error);

#endif  // IFHEDGE_INFRA_CONFIG_H_
