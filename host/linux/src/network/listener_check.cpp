/*
 * Decides whether one process holds both listening ports by joining two kernel tables on the
 * socket inode. The TCP table gives the inodes that listen at a port, and the links in the
 * process's fd folder give the inodes it has open.
 */
#include "listener_check.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;

constexpr char kLoopbackListener[] = "0100007F";  // 127.0.0.1 as the kernel prints it
constexpr char kListenState[] = "0A";

// The socket inodes of the 127.0.0.1 listeners at `port`.
std::set<std::string> ListenerInodes(int port) {
    // A set, since more than one socket can listen at the same address and port.
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream columns(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(columns >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const std::size_t colon = local.find(':');
        if (state != kListenState || colon == std::string::npos || local.substr(0, colon) != kLoopbackListener) {
            continue;
        }
        try {
            // Address and port are printed in hexadecimal: for "0100007F:1F90" the colon is at 8
            // and "1F90" read in base 16 is 8080.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                inodes.insert(inode);
            }
        } catch (const std::exception&) {
        }
    }
    return inodes;
}

}  // namespace

bool ProcessOwnsListeners(pid_t processId, int firstPort, int secondPort) {
    if (processId <= 0) {
        return false;
    }
    const std::set<std::string> first = ListenerInodes(firstPort);
    const std::set<std::string> second = ListenerInodes(secondPort);
    bool ownsFirst = false;
    bool ownsSecond = false;
    std::error_code error;
    // If the folder cannot be opened, because the process has ended or belongs to another user,
    // the loop has no entries and the answer is false.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path("/proc") / std::to_string(processId) / "fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:[", 0) != 0) {
            continue;
        }
        // Cuts off the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
        // characters, so 5 are taken from position 8, giving "12345".
        const std::string inode = target.substr(8, target.size() - 9);
        ownsFirst = ownsFirst || first.count(inode) != 0;
        ownsSecond = ownsSecond || second.count(inode) != 0;
    }
    return ownsFirst && ownsSecond;
}

}  // namespace tarvo::host
