// Installs the built project into a fresh prefix and checks what lands
// there, then builds the examples against it as a user does, once through
// the CMake package (examples/CMakeLists.txt) and once through pkg-config
// (examples/Makefile), and runs them without LD_LIBRARY_PATH: each build
// finds the installed kernel through its run path and loads the installed
// module by the path its package names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLIC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLIC_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using flictest::TestImage;

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Run before a command: the programs must find the installed kernel by their
// run path alone.
const std::string kWithoutLibraryPath = "env -u LD_LIBRARY_PATH ";

uint32_t Fnv(const flictest::Bytes& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(FLIC_TEST_SANITIZED)
        GTEST_SKIP() << "the examples would need the sanitizer runtime; run in a plain build";
#endif
        if (!fs::exists(FLIC_CMAKE_COMMAND)) GTEST_SKIP() << "cmake not found at " FLIC_CMAKE_COMMAND;
        prefix_ = temp_.Path("prefix");
        CommandResult install = RunCommand(Quote(FLIC_CMAKE_COMMAND) + " --install " +
                                           Quote(FLIC_BINARY_DIR) + " --prefix " + Quote(prefix_));
        ASSERT_EQ(install.exitCode, 0) << install.output;

        pages_ = {flictest::PatternImage(13, 7, 1), flictest::PatternImage(13, 7, 2)};
        flicPath_ = temp_.Path("clip.flc");
        flictest::WriteFile(flicPath_, flictest::SimpleFlc(pages_, 40));
    }

    // Runs the examples of `folder`, built against the installed package:
    // `run` (the build's own target that saves, loads and describes
    // bar.flc) first, then the loader and the C host on the test file.
    void ExpectExamplesWork(const std::string& folder, const std::string& run) {
        CommandResult ran = RunCommand(kWithoutLibraryPath + run);
        ASSERT_EQ(ran.exitCode, 0) << ran.output;
        EXPECT_NE(ran.output.find("bar.flc: 8 pages of 64 x 48\n"), std::string::npos)
            << ran.output;
        EXPECT_NE(ran.output.find("page 8: 40 ms, pixels "), std::string::npos) << ran.output;
        EXPECT_NE(ran.output.find("bar.flc: FLC, 64 x 48, 8 pages, page 1: 40 ms, 104 colours "
                                  "used\n"),
                  std::string::npos)
            << ran.output;

        std::string module = Installed("lib/libfltflic.so");
        CommandResult load = RunCommand(kWithoutLibraryPath + Quote(folder + "/load") + " " +
                                        Quote(module) + " " + Quote(flicPath_));
        std::string pages = flicPath_ + ": 2 pages of 13 x 7\n";
        for (size_t page = 0; page < pages_.size(); ++page) {
            char line[64];
            std::snprintf(line, sizeof line, "page %zu: 40 ms, pixels %08x\n", page + 1,
                          unsigned(Fnv(pages_[page].pixels)));
            pages += line;
        }
        EXPECT_EQ(load.exitCode, 0);
        EXPECT_EQ(load.output, pages);

        std::set<uint8_t> colours(pages_[0].pixels.begin(), pages_[0].pixels.end());
        CommandResult info = RunCommand(kWithoutLibraryPath + Quote(folder + "/info") + " " +
                                        Quote(module) + " " + Quote(flicPath_));
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_EQ(info.output, flicPath_ + ": FLC, 13 x 7, 2 pages, page 1: 40 ms, " +
                                   std::to_string(colours.size()) + " colours used\n");
    }

    std::string Installed(const std::string& relative) const { return prefix_ + "/" + relative; }

    flictest::TempDir temp_;
    std::string prefix_;
    std::string flicPath_;
    std::vector<TestImage> pages_;
};

TEST_F(InstallTest, PutsLibrariesHeadersHostAndPackagesInPlace) {
    for (const char* file :
         {"lib/libkern.so", "lib/libfltflic.so", "include/kern/Kernel.h", "include/flic/Filter.h",
          "include/flic/Format.h", "bin/flic", "share/man/man1/flic.1", "share/man/man3/flic-module.3",
          "share/bash-completion/completions/flic", "lib/pkgconfig/flic.pc",
          "lib/cmake/flic/flicConfig.cmake", "lib/cmake/flic/flicConfigVersion.cmake",
          "lib/cmake/flic/flicTargets.cmake"})
        EXPECT_TRUE(fs::is_regular_file(Installed(file))) << file;
    // The kernel is versioned: the link name leads to the SONAME file.
    EXPECT_TRUE(fs::is_symlink(Installed("lib/libkern.so")));
    EXPECT_TRUE(fs::is_regular_file(Installed("lib/libkern.so.1")));
    // Test controls and module internals stay in the build; of the programs
    // only the host is installed.
    for (const char* file : {"include/kern/KernelTesting.h", "include/Common", "include/FlicTool"})
        EXPECT_FALSE(fs::exists(Installed(file))) << file;
    // The installed kernel is the release one, without the testing kernel's
    // controls, and no installed header promises them.
    CommandResult exported = RunCommand("nm -D --defined-only " + Quote(Installed("lib/libkern.so")));
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    EXPECT_NE(exported.output.find(" kernMemAlloc\n"), std::string::npos) << exported.output;
    EXPECT_EQ(exported.output.find("kernTest"), std::string::npos) << exported.output;
    for (const auto& entry : fs::recursive_directory_iterator(Installed("include"))) {
        if (!entry.is_regular_file()) continue;
        flictest::Bytes header = flictest::ReadFile(entry.path().string());
        EXPECT_EQ(std::string(header.begin(), header.end()).find("kernTest"), std::string::npos)
            << entry.path();
    }
    size_t programs = 0;
    for (const auto& entry : fs::directory_iterator(Installed("bin"))) {
        EXPECT_EQ(entry.path().filename(), "flic");
        ++programs;
    }
    EXPECT_EQ(programs, 1u);

    // The installed host finds the installed module through $ORIGIN/../lib.
    CommandResult info = RunCommand("env -u FLIC_MODULE " + Quote(Installed("bin/flic")) +
                                    " info " + Quote(flicPath_));
    EXPECT_EQ(info.exitCode, 0) << info.output;
}

TEST_F(InstallTest, CMakePackageBuildsTheExamples) {
    std::string build = temp_.Path("cmake-examples");
    CommandResult configure = RunCommand(
        Quote(FLIC_CMAKE_COMMAND) + " -S " + Quote(FLIC_SOURCE_DIR "/examples") + " -B " +
        Quote(build) + " -G " + Quote(FLIC_CMAKE_GENERATOR) + " -DCMAKE_C_COMPILER=" +
        Quote(FLIC_C_COMPILER) + " -DCMAKE_CXX_COMPILER=" + Quote(FLIC_CXX_COMPILER) +
        " -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_PREFIX_PATH=" +
        Quote(prefix_));
    ASSERT_EQ(configure.exitCode, 0) << configure.output;
    EXPECT_NE(configure.output.find("Filter module: " + Installed("lib/libfltflic.so") + "\n"),
              std::string::npos)
        << configure.output;
    CommandResult compile = RunCommand(Quote(FLIC_CMAKE_COMMAND) + " --build " + Quote(build));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    ExpectExamplesWork(build, Quote(FLIC_CMAKE_COMMAND) + " --build " + Quote(build) +
                                  " --target run_examples");
}

TEST_F(InstallTest, PkgConfigBuildsTheExamples) {
    std::string env = "PKG_CONFIG_PATH=" + Quote(Installed("lib/pkgconfig"));
    CommandResult flags = RunCommand(env + " pkg-config --cflags --libs flic");
    ASSERT_EQ(flags.exitCode, 0) << flags.output;
    EXPECT_NE(flags.output.find("-I" + Installed("include")), std::string::npos) << flags.output;
    EXPECT_NE(flags.output.find("-L" + Installed("lib")), std::string::npos) << flags.output;
    EXPECT_NE(flags.output.find("-lkern"), std::string::npos) << flags.output;
    CommandResult module = RunCommand(env + " pkg-config --variable=module flic");
    EXPECT_EQ(module.output, Installed("lib/libfltflic.so") + "\n");

    std::string out = temp_.Path("pc-examples");
    fs::create_directory(out);
    std::string make = "make --no-print-directory -f " +
                       Quote(FLIC_SOURCE_DIR "/examples/Makefile") + " " + env + " CC=" + Quote(FLIC_C_COMPILER) + " CXX=" +
                       Quote(FLIC_CXX_COMPILER) + " CFLAGS='-Wall -Wextra -pedantic -Werror'" +
                       " CXXFLAGS='-Wall -Wextra -Werror' OUT=" + Quote(out);
    CommandResult compile = RunCommand(make);
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    ExpectExamplesWork(out, make + " run");
}

} // namespace
