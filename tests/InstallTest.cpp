// Installs the built project into a fresh prefix and checks what lands
// there, then builds the small consumer in tests/install against it, once
// through the CMake package and once through pkg-config, and runs it: each
// build loads the installed module by the path its package names and reads
// page 1 of a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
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

uint32_t Fnv(const flictest::Bytes& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(FLIC_TEST_SANITIZED)
        GTEST_SKIP() << "the consumer would need the sanitizer runtime; run in a plain build";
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

    // Runs a consumer on the test file and checks that it loaded the
    // installed module and got page 1 as written.
    void ExpectConsumerReadsPageOne(const std::string& program) {
        CommandResult run = RunCommand(Quote(program) + " " + Quote(flicPath_));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const TestImage& page = pages_[0];
        char pageLine[128];
        std::snprintf(pageLine, sizeof pageLine,
                      "page 1 of 2: %dx%d, delay 40 ms, pixels 0x%08x, palette 0x%08x\n",
                      page.width, page.height, unsigned(Fnv(page.pixels)),
                      unsigned(Fnv(page.palette)));
        EXPECT_EQ(run.output, "module " + Installed("lib/libfltflic.so") + "\n" + pageLine);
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
          "bin/flic", "share/man/man1/flic.1", "share/man/man3/flic-module.3",
          "share/bash-completion/completions/flic", "lib/pkgconfig/flic.pc",
          "lib/cmake/flic/flicConfig.cmake", "lib/cmake/flic/flicConfigVersion.cmake",
          "lib/cmake/flic/flicTargets.cmake"})
        EXPECT_TRUE(fs::is_regular_file(Installed(file))) << file;
    // The kernel is versioned: the link name leads to the SONAME file.
    EXPECT_TRUE(fs::is_symlink(Installed("lib/libkern.so")));
    EXPECT_TRUE(fs::is_regular_file(Installed("lib/libkern.so.1")));
    // Test controls and module internals stay in the build; of the programs
    // only the host is installed.
    for (const char* file : {"include/kern/KernelTesting.h", "include/Common", "include/FlicTool.h"})
        EXPECT_FALSE(fs::exists(Installed(file))) << file;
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

TEST_F(InstallTest, CMakePackageBuildsAConsumerThatLoadsTheModule) {
    std::string build = temp_.Path("cmake-consumer");
    CommandResult configure = RunCommand(
        Quote(FLIC_CMAKE_COMMAND) + " -S " + Quote(FLIC_SOURCE_DIR "/tests/install") + " -B " +
        Quote(build) + " -G " + Quote(FLIC_CMAKE_GENERATOR) + " -DCMAKE_CXX_COMPILER=" +
        Quote(FLIC_CXX_COMPILER) + " -DCMAKE_PREFIX_PATH=" + Quote(prefix_));
    ASSERT_EQ(configure.exitCode, 0) << configure.output;
    CommandResult compile = RunCommand(Quote(FLIC_CMAKE_COMMAND) + " --build " + Quote(build));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    ExpectConsumerReadsPageOne(build + "/flic_consumer");
}

TEST_F(InstallTest, PkgConfigBuildsAConsumerThatLoadsTheModule) {
    std::string env = "PKG_CONFIG_PATH=" + Quote(Installed("lib/pkgconfig"));
    CommandResult flags = RunCommand(env + " pkg-config --cflags --libs flic");
    ASSERT_EQ(flags.exitCode, 0) << flags.output;
    EXPECT_NE(flags.output.find("-I" + Installed("include")), std::string::npos) << flags.output;
    EXPECT_NE(flags.output.find("-L" + Installed("lib")), std::string::npos) << flags.output;
    EXPECT_NE(flags.output.find("-lkern"), std::string::npos) << flags.output;

    std::string out = temp_.Path("pc-consumer");
    fs::create_directory(out);
    CommandResult compile = RunCommand(env + " make --no-print-directory -f " +
                                       Quote(FLIC_SOURCE_DIR "/tests/install/Makefile") +
                                       " CXX=" + Quote(FLIC_CXX_COMPILER) + " OUT=" + Quote(out));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    ExpectConsumerReadsPageOne(out + "/flic_consumer");
}

} // namespace
