// Loads the filter module at run time and resolves its six exports by name.
#pragma once

#include <string>

#include "flic/Filter.h"

struct FilterModule {
    FltInfoFunction info = nullptr;
    FltLoadFunction load = nullptr;
    FltSaveFunction save = nullptr;
    FltGetStampFunction getStamp = nullptr;
    FltDeletePageFunction deletePage = nullptr;
    FltFreeDataFunction freeData = nullptr;
};

class ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Opens the module at `path`; on failure returns false with a one-line
    // description in `error`.
    bool Load(const std::string& path, std::string& error);
    const FilterModule& module() const { return module_; }

    // The module beside the program: <dir of the executable>/../lib/libfltflic.so.
    static std::string DefaultPath();

private:
    void* handle_ = nullptr;
    FilterModule module_;
};
