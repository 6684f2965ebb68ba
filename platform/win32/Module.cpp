#include "Module.h"

#include "Environment.h"
#include "Files.h"

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::string lastErrorText;

void RememberDlError(DWORD code) {
    lastError = code;
    const char* text = dlerror();
    lastErrorText = text ? text : "";
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The PATH directories are searched for a bare name before the system's own
// library search, so that modules installed below the install directory are
// found once the engine has put those directories on PATH.
std::string FindOnPath(const std::string& name) {
    std::string path;
    if (!GetEnvironmentString("PATH", &path)) return {};
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(kPathListSeparator, start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (IsRegularFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}
} // namespace

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName || !*fileName) {
        lastError = ERROR_MOD_NOT_FOUND;
        lastErrorText = "empty module name";
        return nullptr;
    }
    std::string name = ToPlatformPath(fileName);
    std::string target = name;
    if (name.find('/') == std::string::npos) {
        std::string found = FindOnPath(name);
        if (!found.empty()) target = found;
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
    // Coverage-guided fuzzers keep pointers into every instrumented module and
    // cannot survive one being unloaded; their harnesses set this.
    if (std::getenv("ORVANE_KEEP_MODULES_LOADED")) flags |= RTLD_NODELETE;
    void* handle = dlopen(target.c_str(), flags);
    if (!handle) {
        RememberDlError(IsRegularFile(target) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    lastError = ERROR_SUCCESS;
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) {
        lastError = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    dlerror();
    // A module must answer with its own export, not one of a library it
    // depends on (derived channel modules link their base module, which
    // exports the same two names).
    Dl_info info{};
    void* symbol = dlsym(module, name);
    if (!symbol) {
        RememberDlError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* ownSymbol = nullptr;
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && dladdr(symbol, &info) != 0 &&
        info.dli_fname && map->l_name && std::string(info.dli_fname) != map->l_name) {
        // The symbol came from a dependency: the module itself lacks it.
        lastError = ERROR_PROC_NOT_FOUND;
        lastErrorText = std::string("symbol ") + name + " not defined by the module itself";
        return ownSymbol;
    }
    lastError = ERROR_SUCCESS;
    return symbol;
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) return FALSE;
    return dlclose(module) == 0 ? TRUE : FALSE;
}

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD code) {
    lastError = code;
}
const char* GetLastModuleErrorText() {
    return lastErrorText.c_str();
}
