#include "driver/process_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "driver/command_line.h"
#include "driver/driver_paths.h"
#include "driver/launcher_fixture.h"

#include <shellapi.h>

namespace sorbel::driver {
namespace {

namespace fs = std::filesystem;
using ::sorbel::testing::ProcessWatch;

std::wstring wide(const std::string& text) {
    return pathFromUtf8(text).wstring();
}

// What the system's own splitting makes of a command line.
std::vector<std::string> systemSplit(const std::string& commandLine) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(wide(commandLine).c_str(), &argc);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(utf8FromPath(fs::path(argv[i])));
    LocalFree(argv);
    return words;
}

TEST(WindowsCommandLine, EveryWordComesBackWholeFromTheSystemsSplitting) {
    const std::vector<std::string> words = {
        "--minimized", "", "two words", "tab\there", "say \"hi\"", "\"", "trailing\\", "C:\\dir with space\\",
        "a\\\\\"b", "back\\slash", "\\\\server\\share", "\" --injected", "caf\xc3\xa9"};
    const std::string line = windowsCommandLine("C:\\Program Files\\Sorbel\\sorbel.exe", words);
    std::vector<std::string> expected = {"C:\\Program Files\\Sorbel\\sorbel.exe"};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(systemSplit(line), expected) << line;
    EXPECT_EQ(quoteWindowsArgument("--minimized"), "--minimized");
    EXPECT_EQ(quoteWindowsArgument("a b"), "\"a b\"");
}

// The launcher's reading of appArgs is the system's own: each text gives the words
// CommandLineToArgvW gives after a program name.
TEST(WindowsCommandLine, ArgumentsAreSplitAsTheSystemSplitsThem) {
    for (const char* text : {"--x C:\\temp\\a.txt", "\"C:\\Program Files\\x\" \\\\server\\share trail\\",
                             "\"C:\\dir with space\\\\\"", "a\\\\\\\"b a\\\\\\\\\"b c\"", "\"say \\\"hi\\\"\"",
                             "\"say \"\"hi\"\"\"", "\"\" x", "it's 'a b'", "\"\\\" --injected\"",
                             " \t lead and trail \t "}) {
        SCOPED_TRACE(text);
        std::vector<std::string> expected = systemSplit(std::string("prog.exe ") + text);
        expected.erase(expected.begin());
        const auto words = splitWindowsArguments(text);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, expected);
    }
}

TEST_F(LauncherTest, ArgumentsArriveAsWordsAndNoneCanInjectAnother) {
    // Written as for any Windows program: paths keep their backslashes.
    ProcessLauncher launcher = ProcessLauncher::launch(
        kApp,
        args("--minimized \"two words\" --x C:\\temp\\a.txt \"C:\\dir with space\\\\\" it's \"say \\\"hi\\\"\" "
             "\"\\\" --injected\" trail\\ & | %PATH%"),
        "");
    ASSERT_TRUE(launcher.hasProcess());
    ProcessWatch watch(launcher.pid());
    auto report = reports.next();
    EXPECT_EQ(report["args"], nlohmann::json::array({"--minimized", "two words", "--x", "C:\\temp\\a.txt",
                                                     "C:\\dir with space\\", "it's", "say \"hi\"", "\" --injected",
                                                     "trail\\", "&", "|", "%PATH%"}));
    EXPECT_TRUE(launcher.isRunning());
    EXPECT_TRUE(launcher.terminate(100));
    EXPECT_FALSE(launcher.hasProcess());
    EXPECT_EQ(watch.exitCode(std::chrono::seconds(5)), 0);  // no window: ended by force
}

// The close request goes to visible top-level windows, or to hidden ones when none is visible (a
// program in the tray); the program chooses what to do.
TEST_F(LauncherTest, CloseRequestReachesVisibleWindowsElseHiddenOnesThenTheProgramIsEndedByForceIfNeeded) {
    struct Case {
        const char* args;
        int timeoutMs;
        std::vector<std::string> lines;
        std::vector<std::string> closed;  // windows that got the request
        long exitCode;
    };
    const std::string sent = "ProcessLauncher: Sent WM_CLOSE to process windows, waiting for graceful termination\n";
    const std::string graceful = "ProcessLauncher: Process terminated gracefully\n";
    const std::string notGraceful = "ProcessLauncher: Process did not terminate gracefully, forcing termination\n";
    const std::string forced = "ProcessLauncher: Process forcefully terminated\n";
    const Case cases[] = {
        {"--window visible", 10000, {sent, graceful}, {"visible"}, 7},
        {"--window both", 10000, {sent, graceful}, {"visible"}, 7},
        {"--window hidden", 10000, {sent, graceful}, {"hidden"}, 9},
        {"--window none", 300, {notGraceful, forced}, {}, 0},
        {"--window visible --ignore-close", 300, {sent, notGraceful, forced}, {"visible"}, 0},
    };
    // Without a display wine shows the windows of one program to no other: nothing to close.
    char display[256];
    ASSERT_GT(GetEnvironmentVariableA("DISPLAY", display, sizeof(display)), 0u)
        << "needs an X display (Xvfb) for wine's windows";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessLauncher launcher = ProcessLauncher::launch(kApp, args(c.args), reports.dir().string());
        ASSERT_TRUE(launcher.hasProcess());
        ProcessWatch watch(launcher.pid());
        ASSERT_TRUE(watch.valid());
        reports.next();
        host.takeLines();
        EXPECT_TRUE(launcher.terminate(c.timeoutMs));
        EXPECT_EQ(host.takeLines(), c.lines);
        EXPECT_FALSE(launcher.hasProcess());
        EXPECT_EQ(watch.exitCode(std::chrono::seconds(5)), c.exitCode);
        std::vector<std::string> closed;
        for (std::size_t i = 0; i < c.closed.size(); ++i) closed.push_back(reports.next()["closed"]);
        EXPECT_EQ(closed, c.closed);
    }
}

// An anonymous pipe; the test keeps the read end.
class Pipe {
public:
    // An inheritable write end stands for the runtime's own handles (its sockets are
    // inheritable), which must not reach the program.
    explicit Pipe(bool inheritableWrite = false) {
        if (!CreatePipe(&read_, &write_, nullptr, 0)) throw std::runtime_error("CreatePipe failed");
        if (inheritableWrite) SetHandleInformation(write_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    ~Pipe() {
        closeWrite();
        CloseHandle(read_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    HANDLE write() const { return write_; }
    void closeWrite() {
        if (write_ != nullptr) CloseHandle(write_);
        write_ = nullptr;
    }
    // Whether some process still holds the write end (ours closed).
    bool writerAlive() const {
        DWORD available = 0;
        return PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) || GetLastError() != ERROR_BROKEN_PIPE;
    }
    // What was written, once nobody holds the write end any more.
    std::string drain() {
        std::string text;
        DWORD available = 0;
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) {
            if (available == 0) {
                ADD_FAILURE() << "the pipe's write end is still held; read so far: " << text;
                break;
            }
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(read_, chunk.data(), available, &got, nullptr)) break;
            text.append(chunk, 0, got);
        }
        return text;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

// The test process's standard output and error for a while, as a runtime's would be.
class StandardHandlesAs {
public:
    StandardHandlesAs(HANDLE output, HANDLE error)
        : output_(GetStdHandle(STD_OUTPUT_HANDLE)), error_(GetStdHandle(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
    }
    ~StandardHandlesAs() {
        SetStdHandle(STD_OUTPUT_HANDLE, output_);
        SetStdHandle(STD_ERROR_HANDLE, error_);
    }
    StandardHandlesAs(const StandardHandlesAs&) = delete;
    StandardHandlesAs& operator=(const StandardHandlesAs&) = delete;

private:
    HANDLE output_;
    HANDLE error_;
};

// The runtime's standard output and error, where it has them, are the program's, so the
// program's log ends up in the runtime's; no other handle of the runtime's goes along.
TEST_F(LauncherTest, ProgramWritesToTheRuntimesStandardOutputAndErrorAndInheritsNoOtherHandle) {
    struct Case {
        const char* name;
        bool output;
        bool error;
    };
    const Case cases[] = {{"both", true, true}, {"error only", false, true}, {"neither (no console)", false, false}};
    const std::regex logLine(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[INFO\] to the error stream\r?\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe output;
        Pipe error;
        Pipe other(true);
        ProcessLauncher launcher;
        {
            StandardHandlesAs runtime(c.output ? output.write() : nullptr, c.error ? error.write() : nullptr);
            launcher = ProcessLauncher::launch(
                kApp, args("--print \"to the output\" --log \"to the error stream\""), "");
        }
        output.closeWrite();
        error.closeWrite();
        other.closeWrite();
        ASSERT_TRUE(launcher.hasProcess());
        ProcessWatch watch(launcher.pid());
        const auto report = reports.next();
        EXPECT_EQ(report["stdin"], false);
        EXPECT_EQ(report["stdout"], c.output);
        EXPECT_EQ(report["stderr"], c.error);
        // While it runs, the program holds what it was handed, and nothing else.
        EXPECT_EQ(output.writerAlive(), c.output);
        EXPECT_EQ(error.writerAlive(), c.error);
        EXPECT_FALSE(other.writerAlive());

        EXPECT_TRUE(launcher.terminate(100));
        ASSERT_GE(watch.exitCode(std::chrono::seconds(5)), 0);
        EXPECT_EQ(output.drain(), c.output ? "to the output\r\n" : "");
        const std::string errorText = error.drain();
        if (c.error) {
            EXPECT_TRUE(std::regex_match(errorText, logLine)) << errorText;
        } else {
            EXPECT_EQ(errorText, "");
        }
    }
}

}  // namespace
}  // namespace sorbel::driver
