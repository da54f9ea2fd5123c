// LocalInterface.h - one local network interface as the search uses it: its name, kernel index,
// flags and IPv4 addresses.
#pragma once

#include <string>
#include <vector>

struct LocalInterface {
    std::string name;                   // as the system names it, e.g. "eth0"
    unsigned index = 0;                 // the kernel's interface index
    unsigned flags = 0;                 // IFF_* flags
    std::vector<std::string> addresses; // its IPv4 addresses, dotted, in the system's order
};
