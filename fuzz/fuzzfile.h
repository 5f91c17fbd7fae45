// Helpers shared by the fuzz harnesses: the input as a file that the core's
// readers can open by name, and the rule for what counts as a finding.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace simvane::fuzz {

// One in-memory file, rewritten with each input; its name opens a fresh
// reader at the start, as a file on disk would.
class InputFile {
public:
    InputFile() {
        fd_ = ::memfd_create("simvane-fuzz-input", 0);
        if (fd_ < 0) Fail("cannot create the in-memory input file");
        name_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) Fail("cannot empty the input file");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) Fail("cannot write the input file");
            done += static_cast<std::size_t>(n);
        }
        return name_;
    }

private:
    static void Fail(const char* what) {
        std::fprintf(stderr, "fuzz harness: %s\n", what);
        std::abort();
    }

    int fd_ = -1;
    std::string name_;
};

// A broken invariant: reported and turned into a crash, which libFuzzer keeps.
[[noreturn]] inline void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

}  // namespace simvane::fuzz
