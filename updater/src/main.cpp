// Entry of TarvoUpdater: a program without a window that reports only through its exit code and
// its log.
#include <string>
#include <vector>

#include "tarvo/updater/update_helper.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "tarvo/updater/windows_updater_os.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tarvo::updater::WindowsUpdaterOs os;
  return tarvo::updater::RunUpdater(os, tarvo::updater::WindowsProcessArguments());
}
#else
#include "tarvo/updater/posix_updater_os.hpp"

int main(int argc, char** argv) {
  tarvo::updater::PosixUpdaterOs os;
  return tarvo::updater::RunUpdater(os, std::vector<std::string>(argv, argv + argc));
}
#endif
