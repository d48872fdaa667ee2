// The ATMI calls of the middleware client libwtuxws32.so, with their published
// signatures, as the module looks them up by name with dlsym; the TPINIT record,
// the flags and the error numbers. Plain C. The numbers and the record's layout
// cannot change without a compatibility break.
//
// Buffers are typed: "STRING" (text up to its NUL; a length of 0 means the string's
// own end), "CARRAY"/"X_OCTET" (bytes of a given length) and "TPINIT". STRING,
// CARRAY and X_OCTET buffers hold at least kAtmiDefaultBufferSize bytes. A buffer
// from tpalloc belongs to the caller until tpfree; tpcall may replace *odata by a
// larger buffer (the old one is then freed) and sets *olen.
//
// The error number of the calling thread's last failure is read with gettperrno();
// tpstrerror() answers a static text, or null for an unknown number.
#ifndef IFHEDGE_ABI_ATMI_H_
#define IFHEDGE_ABI_ATMI_H_

#include <cstddef>

inline constexpr int kTpIdentSize = 32;

extern "C" {

// The join record: user, client, application password, group, and flags. The
// password is at most kTpIdentSize - 1 bytes with its NUL.
struct TPINIT {
  char usrname[kTpIdentSize];
  char cltname[kTpIdentSize];
  char passwd[kTpIdentSize];
  char grpname[kTpIdentSize];
  long flags;
  long datalen;
  long data;
};
static_assert(offsetof(TPINIT, passwd) == 2 * kTpIdentSize);
static_assert(offsetof(TPINIT, flags) == 4 * kTpIdentSize);
static_assert(sizeof(TPINIT) == 4 * kTpIdentSize + 3 * sizeof(long));

}  // extern "C"

// tpinit flags.
inline constexpr long TPMULTICONTEXTS = 0x20;  // one association per thread

// tpcall / tpacall / tpgetrply flags.
inline constexpr long TPNOBLOCK = 0x00000001;
inline constexpr long TPSIGRSTRT = 0x00000002;
inline constexpr long TPNOREPLY = 0x00000004;
inline constexpr long TPNOTRAN = 0x00000008;
inline constexpr long TPNOTIME = 0x00000020;
inline constexpr long TPGETANY = 0x00000080;
inline constexpr long TPNOCHANGE = 0x00000100;

// tpchkauth answers.
inline constexpr int TPNOAUTH = 0;
inline constexpr int TPSYSAUTH = 1;  // the application password
inline constexpr int TPAPPAUTH = 2;

// Error numbers (gettperrno).
inline constexpr int TPEABORT = 1;
inline constexpr int TPEBADDESC = 2;
inline constexpr int TPEBLOCK = 3;
inline constexpr int TPEINVAL = 4;
inline constexpr int TPELIMIT = 5;
inline constexpr int TPENOENT = 6;
inline constexpr int TPEOS = 7;
inline constexpr int TPEPERM = 8;
inline constexpr int TPEPROTO = 9;
inline constexpr int TPESVCERR = 10;
inline constexpr int TPESVCFAIL = 11;
inline constexpr int TPESYSTEM = 12;
inline constexpr int TPETIME = 13;
inline constexpr int TPETRAN = 14;
inline constexpr int TPGOTSIG = 15;
inline constexpr int TPERMERR = 16;
inline constexpr int TPEITYPE = 17;
inline constexpr int TPEOTYPE = 18;

inline constexpr long kAtmiDefaultBufferSize = 512;

extern "C" {
using TpInitFn = int (*)(TPINIT* tpinfo);
using TpTermFn = int (*)();
using TpChkAuthFn = int (*)();
using TpFreeFn = void (*)(char* ptr);
using TpAllocFn = char* (*)(char* type, char* subtype, long size);
using TpCallFn = int (*)(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);
using TpACallFn = int (*)(char* svc, char* data, long len, long flags);
using TpGetRplyFn = int (*)(int* cd, char** data, long* len, long flags);
using GetTpErrnoFn = int (*)();
using TpStrErrorFn = char* (*)(int err);
using GetTpUrcodeFn = long (*)();
// "NAME=VALUE"; the library may keep the pointer, so the text must outlive the process's
// use of the library.
using TuxPutEnvFn = int (*)(char* string);

}  // extern "C"

// The entry points as one record, in the order the module looks them up by name;
// null until resolved.
struct AtmiEntryPoints {
  TpInitFn tpinit = nullptr;
  TpTermFn tpterm = nullptr;
  TpChkAuthFn tpchkauth = nullptr;
  TpFreeFn tpfree = nullptr;
  TpAllocFn tpalloc = nullptr;
  TpCallFn tpcall = nullptr;
  TpACallFn tpacall = nullptr;
  TpGetRplyFn tpgetrply = nullptr;
  GetTpErrnoFn gettperrno = nullptr;
  TpStrErrorFn tpstrerror = nullptr;
  GetTpUrcodeFn gettpurcode = nullptr;
  TuxPutEnvFn tuxputenv = nullptr;
};

inline constexpr const char* kAtmiLibraryName = "libwtuxws32.so";

#endif  // IFHEDGE_ABI_ATMI_H_
