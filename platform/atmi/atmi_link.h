// Declarations of the libwtuxws32.so exports for the library's own definitions and
// the programs that link it (ifmargin, the tests); the module looks them up with
// dlsym instead. The static_asserts hold them to the types of abi/atmi.h.
#ifndef IFHEDGE_ATMI_ATMI_LINK_H_
#define IFHEDGE_ATMI_ATMI_LINK_H_

#include <type_traits>

#include "abi/atmi.h"

extern "C" {
int tpinit(TPINIT* tpinfo);
int tpterm();
int tpchkauth();
void tpfree(char* ptr);
char* tpalloc(char* type, char* subtype, long size);
int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);
int tpacall(char* svc, char* data, long len, long flags);
int tpgetrply(int* cd, char** data, long* len, long flags);
int gettperrno();
char* tpstrerror(int err);
long gettpurcode();
int tuxputenv(char* string);
}

static_assert(std::is_same_v<decltype(&tpinit), TpInitFn>);
static_assert(std::is_same_v<decltype(&tpterm), TpTermFn>);
static_assert(std::is_same_v<decltype(&tpchkauth), TpChkAuthFn>);
static_assert(std::is_same_v<decltype(&tpfree), TpFreeFn>);
static_assert(std::is_same_v<decltype(&tpalloc), TpAllocFn>);
static_assert(std::is_same_v<decltype(&tpcall), TpCallFn>);
static_assert(std::is_same_v<decltype(&tpacall), TpACallFn>);
static_assert(std::is_same_v<decltype(&tpgetrply), TpGetRplyFn>);
static_assert(std::is_same_v<decltype(&gettperrno), GetTpErrnoFn>);
static_assert(std::is_same_v<decltype(&tpstrerror), TpStrErrorFn>);
static_assert(std::is_same_v<decltype(&gettpurcode), GetTpUrcodeFn>);
static_assert(std::is_same_v<decltype(&tuxputenv), TuxPutEnvFn>);

#endif  // IFHEDGE_ATMI_ATMI_LINK_H_
