#pragma once

#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// A test program that talks to services on the session bus runs on a private one: started by
// hand or by ctest, it executes itself again under dbus-run-session, with a bus that starts no
// service of the machine's (`config`), and PELORIN_PRIVATE_BUS set so that the second run goes
// on. Returns only in that second run; a failed start ends the program with a reason.
inline void run_on_private_bus(int argc, char** argv, const char* config) {
    if (!qEnvironmentVariableIsEmpty("PELORIN_PRIVATE_BUS"))
        return;
    qputenv("PELORIN_PRIVATE_BUS", "1");
    static char program[] = "dbus-run-session";
    static char dashes[] = "--";
    std::vector<char> config_option;
    const char prefix[] = "--config-file=";
    config_option.insert(config_option.end(), prefix, prefix + sizeof prefix - 1);
    config_option.insert(config_option.end(), config, config + std::strlen(config) + 1);
    std::vector<char*> args{program, config_option.data(), dashes};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(program, args.data());
    std::fprintf(stderr, "%s: cannot start dbus-run-session (Debian package dbus-daemon): %s\n",
                 argv[0], std::strerror(errno));
    std::_Exit(127);
}
