#include "platform/Launch.h"

#include <sys/wait.h>
#include <unistd.h>

namespace trov
{
bool launchDetached(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    // Everything the child needs is prepared before the fork: a multi-threaded process may
    // only call async-signal-safe functions between fork and exec.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // The grandchild runs the program; the child ends at once, so the program is
        // adopted by init and never left a zombie of ours.
        if (fork() == 0)
        {
            execvp(argv[0], argv.data());
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace trov
