/*
 * Checks that ending a job, by a call or by destroying it, ends a whole process tree. The helper
 * started in the job starts a child of its own and passes that child's id back through a file, so
 * the test can wait on both processes.
 */
#include "platforms/process/windows_job.hpp"

#include "job_child_helper_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::platforms {
namespace {

// Reads the process id the helper wrote, waiting for it up to ten seconds.
std::optional<DWORD> readProcessId(const std::string &file) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (FILE *in = std::fopen(file.c_str(), "r")) {
            unsigned long id = 0;
            // The file can exist before the number is in it, so a failed read means another try.
            const bool read = std::fscanf(in, "%lu", &id) == 1;
            std::fclose(in);
            if (read) {
                return static_cast<DWORD>(id);
            }
        }
        Sleep(50);
    }
    return std::nullopt;
}

// Deletes any leftover of that name, so an old process id is not read as the new one.
std::string temporaryFile(const char *name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + name + std::to_string(GetCurrentProcessId());
    DeleteFileA(path.c_str());
    return path;
}

TEST(WindowsJob, EndingTheJobEndsTheChildAndTheProcessesItStarted) {
    enum class End { terminate, close };
    for (const End end : {End::terminate, End::close}) {
        const std::string pidFile = temporaryFile("tarvo-job-test-");
        auto job = std::make_unique<WindowsJob>();
        // Kept in a mutable string because CreateProcessW may write into its command line.
        std::wstring command = std::wstring(L"\"") + kJobChildHelperPath + L"\" spawn \"" +
                               std::wstring(pidFile.begin(), pidFile.end()) + L"\"";
        STARTUPINFOW base{};
        base.cb = sizeof base;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, job->creationFlags(), nullptr,
                                   nullptr, job->startupInfoFor(base), &child));
        const auto grandchildId = readProcessId(pidFile);
        ASSERT_TRUE(grandchildId.has_value()) << "the helper did not start its own child";
        // Opened while the grandchild still runs. The open handle keeps its id from being reused,
        // so the later wait concerns the right process.
        const HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, *grandchildId);
        ASSERT_NE(grandchild, nullptr);

        if (end == End::terminate) {
            EXPECT_TRUE(job->terminate());
        } else {
            job.reset();
        }
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "the grandchild outlived the job";

        // Matters when an expectation failed: no process is left behind. On processes that have
        // ended these calls change nothing.
        TerminateProcess(grandchild, 1);
        TerminateProcess(child.hProcess, 1);
        CloseHandle(grandchild);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        DeleteFileA(pidFile.c_str());
    }
}

} // namespace
} // namespace tarvo::platforms
