// A stand-in release for real runs of the helper, installed as the host program of a staged or
// installed tree. Started by the helper it appends one line to the file named by
// TARVO_STUB_RECORD ("<release> rolled_back=<value> token=<value>", "-" for unset variables),
// then exits at once when "stub-exit-early" is in its folder, and otherwise confirms its health
// the way the client does and stays up for a moment. With "--client" it only lives briefly, as
// the client the helper waits for.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "-";
}

std::string ReleaseName() {
  std::ifstream in("release.txt");
  std::string release;
  std::getline(in, release);
  return release.empty() ? "?" : release;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc > 1 && std::string(argv[1]) == "--client") {
    std::this_thread::sleep_for(300ms);
    return 0;
  }
  if (const char* record = std::getenv("TARVO_STUB_RECORD"); record != nullptr) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << ReleaseName() << " rolled_back=" << Variable("TARVO_UPDATE_ROLLED_BACK")
        << " token=" << Variable("TARVO_UPDATE_HEALTH_TOKEN") << "\n";
  }
  if (std::filesystem::exists("stub-exit-early")) return 3;

  const std::string healthFile = Variable("TARVO_UPDATE_HEALTH_FILE");
  const std::string token = Variable("TARVO_UPDATE_HEALTH_TOKEN");
  if (healthFile != "-" && token != "-") {
    std::ofstream(healthFile, std::ios::binary | std::ios::trunc) << token;
    // The helper checks that the release still runs before it reads the confirmation.
    std::this_thread::sleep_for(1500ms);
  }
  return 0;
}
