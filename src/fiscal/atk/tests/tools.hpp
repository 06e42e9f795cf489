/*
 * Gives a test its own folder on disk and a way to run a command-line tool over the files in it.
 * TempDir creates the folder, and its write methods return full paths that can go straight into
 * the argument vector of run. run waits for the tool and hands back its exit status together with
 * all it printed. The folder is deleted with the TempDir, so the object must outlive each use of
 * its paths.
 */
#pragma once
// Small test helpers: a private temporary folder and running an outside tool
// (openssl) with an argument vector, its output captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace atk_test {

// Must be created while a test is running, since the folder's name comes from the current test's
// information. The process id in the name keeps parallel runs of one test apart.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterised tests have slashes in their names, as in "Suite/Case.Name/0"; left alone,
        // they would turn into nested folders.
        for (char& c : name)
            if (c == '/') c = '_';
        path = std::filesystem::temp_directory_path() /
               ("atk-" + std::to_string(::getpid()) + "-" + name);
        // A crashed earlier run with the same process id may have left files behind.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code doesn't throw, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& file, std::span<const std::uint8_t> bytes) const {
        const auto p = path / file;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // Views the characters as bytes and uses the overload above, so line ends and NULs are written
    // unchanged.
    std::string write(const std::string& file, const std::string& text) const {
        return write(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

struct RunResult {
    int status = -1;     // exit status, -1 when the tool did not end normally
    std::string output;  // standard output and standard error
};

// argv[0] is looked up in PATH, and no shell is involved, so spaces and quotes in an argument need
// no escaping. `argv` must hold at least the program. A tool that can't be started gives status
// 127; a failed pipe or fork gives -1.
inline RunResult run(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // execvp wants a null-terminated array of pointers. They point into the strings of `argv`,
        // which stay alive until the program is replaced.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    RunResult r;
    char buf[4096];
    // Reads to the end before waiting: a tool that prints more than the pipe holds would block,
    // and waiting first would then never finish. The end comes only because the parent has closed
    // its own copy of the writing side.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int wstatus = 0;
    // WEXITSTATUS means something only after a normal exit, so a tool killed by a signal keeps -1.
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    return r;
}

}  // namespace atk_test
