#include "core_guard.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::host {
namespace {

namespace fs = std::filesystem;

constexpr char kCoreProgramName[] = "sing-box";
// Cores alive at once that the guardian holds; those that ended make room for new ones.
constexpr int kMaxGuarded = 256;
constexpr char kGuarded = 'y';
constexpr char kRefused = 'n';
// How long the host waits for the guardian's answer.
constexpr int kAnswerTimeoutMs = 1000;

int PidfdOpen(pid_t processId) {
    return static_cast<int>(syscall(SYS_pidfd_open, processId, 0));
}

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The parent process id from /proc/<pid>/stat (the field after the parenthesised name).
pid_t ParentOf(pid_t processId) {
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    char state = 0;
    int parent = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The client starts the core from a sealed in-memory copy of the checked program, which the
// kernel names "/memfd:sing-box (deleted)"; a core started from its file keeps the file's name.
bool IsOwnCoreChild(pid_t processId) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(processId) + "/exe", error);
    const std::string sealedCopy = std::string("memfd:") + kCoreProgramName + " (deleted)";
    return !error && (program.filename() == kCoreProgramName || program.filename() == sealedCopy) &&
           ParentOf(processId) == getpid();
}

// A one-byte message that may carry one file descriptor.
struct DescriptorMessage {
    char byte = 'g';
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec vector{&byte, 1};
    msghdr header{};

    DescriptorMessage() {
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Closes the descriptors of cores that have ended (a pidfd reads as ready then) and moves the
// others to the front; answers how many are left.
int ForgetEnded(int* guarded, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        pollfd ended{guarded[i], POLLIN, 0};
        if (poll(&ended, 1, 0) == 1) {
            close(guarded[i]);
        } else {
            guarded[kept++] = guarded[i];
        }
    }
    return kept;
}

// The guardian: only system calls that are safe after fork() in a threaded program.
[[noreturn]] void RunGuardian(int socket) {
    setsid();  // a terminal's signals to the host's group do not reach it
    if (socket != 3) {
        dup2(socket, 3);
    }
    // Holds none of the host's files open, not even its output.
    const int nothing = open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3 && nothing >= 0; ++standard) {
        dup2(nothing, standard);
    }
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int descriptor = 4; descriptor < 1024; ++descriptor) {
            close(descriptor);
        }
    }
    int guarded[kMaxGuarded];
    int count = 0;
    for (;;) {
        DescriptorMessage message;
        const ssize_t received = recvmsg(3, &message.header, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;  // the host has ended
        }
        cmsghdr* header = CMSG_FIRSTHDR(&message.header);
        int pidfd = -1;
        if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&pidfd, CMSG_DATA(header), sizeof(int));
        }
        if (count == kMaxGuarded) {
            count = ForgetEnded(guarded, count);
        }
        const bool kept = pidfd >= 0 && count < kMaxGuarded;
        if (kept) {
            guarded[count++] = pidfd;
        } else if (pidfd >= 0) {
            close(pidfd);
        }
        // Tells the host whether the core is now guarded.
        const char answer = kept ? kGuarded : kRefused;
        send(3, &answer, 1, MSG_NOSIGNAL);
    }
    for (int i = 0; i < count; ++i) {
        PidfdSendSignal(guarded[i], SIGKILL);
    }
    _exit(0);
}

// The host's end of the socket to the guardian, or -1 when it cannot be started.
int StartGuardian() {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        return -1;
    }
    const pid_t guardian = fork();
    if (guardian == 0) {
        close(sockets[0]);
        RunGuardian(sockets[1]);
    }
    close(sockets[1]);
    if (guardian < 0) {
        close(sockets[0]);
        return -1;
    }
    return sockets[0];
}

bool Hand(int socket, int pidfd) {
    DescriptorMessage message;
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pidfd, sizeof(int));
    char answer = kRefused;
    while (recv(socket, &answer, 1, MSG_DONTWAIT) == 1) {
        // an answer that came too late for an earlier guard
    }
    if (sendmsg(socket, &message.header, MSG_NOSIGNAL) != 1) {
        return false;
    }
    pollfd answered{socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&answered, 1, kAnswerTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && recv(socket, &answer, 1, 0) == 1 && answer == kGuarded;
}

}  // namespace

bool GuardCoreProcess(pid_t processId) {
    if (processId <= 0) {
        return false;
    }
    const int pidfd = PidfdOpen(processId);
    if (pidfd < 0) {
        return false;
    }
    // Checked after the descriptor is held, so the answer is about the very process guarded.
    const bool accepted = IsOwnCoreChild(processId) && PidfdSendSignal(pidfd, 0) == 0;
    // One guardian for the life of the host; a failed start is not retried.
    static std::once_flag once;
    static int guardian = -1;
    std::call_once(once, [] { guardian = StartGuardian(); });
    const bool guarded = accepted && guardian >= 0 && Hand(guardian, pidfd);
    close(pidfd);
    return guarded;
}

}  // namespace tarvo::host
