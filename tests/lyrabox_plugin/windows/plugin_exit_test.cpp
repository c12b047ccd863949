// Hosts that exit while a melody plays, without tearing the plug-in down: the private copy that MCI
// played must not stay in the temporary folder. A host whose window closes first stops the
// playback there and removes its copy; one that simply ends (MCI still holding the copy open, and
// no call into MCI allowed once a process is ending) leaves it to the next player that starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace host_test {
namespace {

std::filesystem::path Melody() {
    const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                   0x01, 0x90, 'M',  'T',  'r',  'k',  0,    0,    0,    13,   0x00, 0x90,
                                   0x3c, 0x40, 0x8f, 0x10, 0x80, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00};
    const auto path = std::filesystem::temp_directory_path() / L"sonvaro exit \u6d4b\u8bd5.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

struct HostRun {
    DWORD pid = 0;
    DWORD exitCode = 0;
};

// Runs the exiting host with its arguments and waits for its end.
HostRun RunHost(const std::wstring& arguments) {
    const auto program =
        sonvaro::channel::PluginLoader::ExecutableDirectory() / L"lyrabox_plugin_exit_host.exe";
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    HostRun run;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the host: " << GetLastError();
        return run;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the host did not end";
        TerminateProcess(process.hProcess, 9);
    }
    run.pid = process.dwProcessId;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

std::vector<std::filesystem::path> CopiesOf(DWORD pid) {
    std::vector<std::filesystem::path> copies;
    const std::wstring prefix = L"lyrabox_plugin_" + std::to_wstring(pid) + L"_";
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().wstring().rfind(prefix, 0) == 0) copies.push_back(entry.path());
    }
    return copies;
}

TEST(PluginExitTest, AHostThatEndsWhilePlayingLeavesItsCopyToTheNextPlayer) {
    const auto melody = Melody();
    const HostRun playing = RunHost(L"play-and-exit \"" + melody.wstring() + L"\"");
    ASSERT_EQ(playing.exitCode, 0u) << "the host could not play";
    // Its copy may still be there: MCI held it open when the process ended.
    const HostRun next = RunHost(L"start");
    ASSERT_EQ(next.exitCode, 0u);
    EXPECT_EQ(CopiesOf(playing.pid), std::vector<std::filesystem::path>{});
    std::filesystem::remove(melody);
}

TEST(PluginExitTest, AHostWhoseWindowClosesWhilePlayingLeavesNoCopy) {
    const auto melody = Melody();
    const HostRun closing = RunHost(L"play-close-and-exit \"" + melody.wstring() + L"\"");
    ASSERT_EQ(closing.exitCode, 0u) << "the host could not play";
    EXPECT_EQ(CopiesOf(closing.pid), std::vector<std::filesystem::path>{});
    std::filesystem::remove(melody);
}

}  // namespace
}  // namespace host_test
