// Small helpers around the libwtuxws32.so exports for tests that link the library,
// as a client program would.
#ifndef IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_ATMI_CALLS_H_
#define IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_ATMI_CALLS_H_

#include <string>

#include "atmi/atmi_link.h"

// tpalloc of a type given as a literal.
inline char* Alloc(const char* type, long size) {
  std::string t = type;
  return tpalloc(t.data(), nullptr, size);
}

// A STRING buffer holding `text`.
inline char* StringBuffer(const std::string& text) {
  char* buffer = Alloc("STRING", static_cast<long>(text.size() + 1));
  if (buffer != nullptr) text.copy(buffer, text.size()), buffer[text.size()] = '\0';
  return buffer;
}

// Points the library at "//ADDRESS" (the text is kept for the process, as tuxputenv may
// keep it).
inline int SetAddress(const std::string& address) {
  static std::string* kept = nullptr;
  kept = new std::string("WSNADDR=//" + address);  // never freed: the library may hold it
  return tuxputenv(kept->data());
}

// tpinit with a password and flags.
inline int Join(const std::string& password, long flags = TPMULTICONTEXTS) {
  char* buffer = Alloc("TPINIT", 0);
  if (buffer == nullptr) return -1;
  auto* info = reinterpret_cast<TPINIT*>(buffer);
  password.copy(info->passwd, sizeof info->passwd - 1);
  info->flags = flags;
  const int result = tpinit(info);
  tpfree(buffer);
  return result;
}

// One synchronous call of a STRING body: tpcall's result; the answer text and the
// error number (0 on success) in the out arguments.
inline int CallText(const std::string& service, const std::string& body, std::string* answer,
                    int* error) {
  char* request = StringBuffer(body);
  char* reply = Alloc("STRING", 0);
  long length = 0;
  std::string name = service;
  const int result = tpcall(name.data(), request, 0, &reply, &length, 0);
  *error = result < 0 ? gettperrno() : 0;
  answer->assign(length > 0 ? reply : "");
  tpfree(request);
  tpfree(reply);
  return result;
}

#endif  // IFHEDGE_TESTS_UNIT_PLATFORM_ATMI_ATMI_CALLS_H_
