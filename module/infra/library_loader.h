// The module's one way to load a shared library and look up its functions. Loaded
// libraries are never closed: the module keeps them to the end of the process.
#ifndef IFHEDGE_INFRA_LIBRARY_LOADER_H_
#define IFHEDGE_INFRA_LIBRARY_LOADER_H_

#include <string>

// The handle of `file`, reusing one already loaded (RTLD_NOLOAD first), else loading
// it with RTLD_NOW | RTLD_LOCAL through the normal search. Null with the reason in
// *error ("cannot load shared library [FILE]: ...").
[[nodiscard]] void* LoadModuleLibrary(const std::string& file, std::string* error);

// The address of `symbol` in `handle`, or null with the reason in *error
// ("no entry point [SYMBOL] in shared library [FILE]").
[[nodiscard]] void* FindLibrarySymbol(void* handle, const char* symbol, const std::string& file,
                                      std::string* error);

#endif  // IFHEDGE_INFRA_LIBRARY_LOADER_H_
