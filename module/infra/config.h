// The configuration record: the settings this module takes from <cwd>/if-config.xml
// (the Tuxedo address and password, the database password), the parsed file kept
// for lookups, and the rewriting of the file once a plain password has been
// encrypted. The Tuxedo client reads the record; the database connection reads its
// own keys but shares the cipher (infra/des_cipher.h) and the safe rewrite below.
//
// The process-wide record is created by the first successful GetConfig() and lives
// to the end of the process. It is filled once and only read afterwards, so it needs
// no lock; GetConfig() itself may be called from several threads.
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
  // `password` and the file gets its cipher text instead (WriteConfigNode). When the
  // clean-up cannot run (no key, cipher error, failed rewrite) an error line is
  // written and the file and `password` stay as read.
  // Throws std::runtime_error: "cannot open file <path>" when the file cannot be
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
  void CleanUpPassword();
};

// The process-wide record; the first call loads it. A failed load throws as
// CIfConfig::Load does and leaves no record, so a later call tries again. The
// result belongs to the module and must never be deleted.
[[nodiscard]] CIfConfig* GetConfig();

// <cwd>/if-config.xml, the one file every reader of the configuration uses.
[[nodiscard]] std::string ConfigFilePath();

// The element a dotted key names ("if-config.db.password"): the first part among
// the top-level elements, each further one among the children found so far; the
// walk stops at the first empty part. Null for an empty key, a missing element or
// a null record.
[[nodiscard]] XmlNode* FindConfigNode(CIfConfig* config, const char* dottedKey);

// Replaces if-config.db.password by a new element holding `text`, appended as the
// last child of db, and rewrites the file with SaveConfigDocument. False, with an
// error line that names the element but never the text, when the element is
// missing or the file could not be rewritten.
[[nodiscard]] bool WriteConfigNode(CIfConfig* config, const char* text);

// Prints `document` (RapidXML's default printing) into a new file beside `path`,
// syncs it and renames it over `path`, so that a failure at any step leaves the
// old file as it was. False with the failed step and the system's reason in
// *error (it may be null).
[[nodiscard]] bool SaveConfigDocument(const XmlDocument& document, const std::string& path,
                                      std::string* error);

#endif  // IFHEDGE_INFRA_CONFIG_H_
