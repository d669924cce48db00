// A child by posix_spawnp, its two output streams on one pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "npl/platform/child_process.h"

extern char** environ;

namespace npl::platform {

ChildStart RunChildProcess(const std::vector<std::string>& arguments, ChildResult* result)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Both ends are close-on-exec so the child does not inherit them; the dup2 actions below give
    // it copies on 1 and 2, which do not carry that flag.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return ChildStart::Failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is /dev/null, so it never waits for input that this process will
    // not send.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: otherwise read never sees end of file
    // and the loop below never ends.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        // posix_spawnp returns its error rather than setting errno; ENOENT means no program of
        // that name was found on the search path.
        return spawned == ENOENT ? ChildStart::NotFound : ChildStart::Failed;
    }
    result->output.clear();
    char buffer[4096];
    for (;;) {
        // A read interrupted by a signal is retried; any other error ends the loop with the output
        // gathered so far.
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0)
            result->output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    // The child is reaped even when reading stopped early; a child ended by a signal gives
    // exitStatus -1.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return ChildStart::Failed;
    }
    // The C library's spawn reports a program it could not execute as exit status 127.
    result->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ChildStart::Ran;
}

} // namespace npl::platform
