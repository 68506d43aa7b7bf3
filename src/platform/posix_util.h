// Small pieces that the Linux side of the seam shares between its files.
#pragma once

#include "platform/platform.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::detail {

// The parent's half of starting a detached program: an intermediate child forks the
// program's process and ends, and a close-on-exec pipe (`report`, both ends still open
// here) carries errno from a fork or exec that failed. Reaps the intermediate child and
// closes the pipe. 0: the exec worked (the pipe closed unread); above 0: the errno sent;
// -1: the pipe gave no clear answer.
inline int exec_report(pid_t child, const int report[2])
{
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == 0)
        return 0;
    return got == static_cast<ssize_t>(sizeof err) && err > 0 ? err : -1;
}

// Starts xdg-open on `target` in a process of its own. With `answer_ms` above 0, waits up to
// that long for its exit status: false when it could not be started or ended with a status
// other than 0; still running after the bound counts as handed on. With 0, true as soon as
// it has started.
bool start_opener(const std::string &target, int answer_ms);

// The single-instance lock file that every launcher of this user holds while it runs.
std::string instance_lock_path();

// A regular file's stamp from what stat() gave for it.
inline FileStamp stamp_of(const struct stat &st)
{
    FileStamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.index = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

} // namespace platform::detail
