/*
 * Opens a module only when asked. It tries a file of the same name beside the program or library
 * holding this code, then the path where the build made it. It returns the address of the named
 * entry from the first file that has it.
 */
#include "moduleloader.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace simvane {

void* LoadModuleEntry(const std::string& builtAt, const char* entry, bool global,
                      std::string& why) {
    std::vector<std::string> places;
    Dl_info self{};
    // dladdr on this function's own address gives the file it was loaded from, so a copy shipped
    // beside that file wins over the build path.
    if (dladdr(reinterpret_cast<void*>(&LoadModuleEntry), &self) && self.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(self.dli_fname).parent_path() /
                                             std::filesystem::path(builtAt).filename();
        places.push_back(beside.string());
    }
    places.push_back(builtAt);
    why.clear();
    for (const std::string& place : places) {
        void* module = dlopen(place.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
        if (!module) {
            // Only the first dlopen error is kept, so a later failure does not hide the earlier
            // cause.
            if (const char* e = dlerror(); e && why.empty()) why = e;
            continue;
        }
        if (void* found = dlsym(module, entry)) return found;
        // A file that opens but lacks the entry overwrites any earlier reason, then the next place
        // is tried.
        why = "the module " + place + " does not match this program";
    }
    return nullptr;
}

}  // namespace simvane
