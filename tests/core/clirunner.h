// Running simvane-cli from a test: its exit status and what it printed.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace simvane {

struct Outcome {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// A shell command line, its standard error joined to its output.
inline Outcome RunCommand(const std::string& commandLine) {
    const std::string command = commandLine + " 2>&1";
    Outcome o;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return o;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) o.out.append(buf.data(), n);
    const int raw = ::pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

inline Outcome RunCli(const std::string& args) {
    return RunCommand(std::string("'") + SIMVANE_CLI + "' " + args);
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace simvane
