/*
 * Opens a filter module as a shared library, binds its six entry points into one table, and keeps
 * the library mapped for as long as the loader lives.
 */
#include "flic/ModuleBridge/ModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

ModuleLoader::~ModuleLoader() {
    if (handle_) dlclose(handle_);
}

namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, const std::string& path,
             std::string& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        error = "module " + path + " has no export " + name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

} // namespace

bool ModuleLoader::Load(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call into the module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load module " + path + ": " + (reason ? reason : "unknown reason");
        return false;
    }
    FilterModule module;
    // The chain stops at the first missing export, so `error` names that one.
    bool resolved = Resolve(handle, "fltInfo", module.info, path, error) &&
                    Resolve(handle, "fltLoad", module.load, path, error) &&
                    Resolve(handle, "fltSave", module.save, path, error) &&
                    Resolve(handle, "fltGetStamp", module.getStamp, path, error) &&
                    Resolve(handle, "fltDeletePage", module.deletePage, path, error) &&
                    Resolve(handle, "fltFreeData", module.freeData, path, error);
    if (!resolved) {
        dlclose(handle);
        return false;
    }
    // The earlier module goes only after the new one has resolved fully, so a failed Load leaves
    // it usable. Loading the same file twice is fine, as dlopen counts references.
    if (handle_) dlclose(handle_);
    handle_ = handle;
    module_ = module;
    return true;
}

// Goes up from the program's directory: /opt/x/bin/tool gives /opt/x/lib/libfltflic.so.
std::string ModuleLoader::DefaultPath() {
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return "libfltflic.so"; // left to the dynamic loader's search path
    return (program.parent_path().parent_path() / "lib" / "libfltflic.so").string();
}
