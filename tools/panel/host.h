// What the panel asks of the machine it runs on, beside the platform layer:
// host_linux.cpp, host_windows.cpp.
#pragma once

#include <string>

namespace tolmvps {

// This machine's name; empty when the system gives none.
std::string hostName();
// A write to a child that has gone fails as an error rather than ending the
// panel (a server that hangs up while we write to its ssh).
void ignoreBrokenPipes();
// Files the panel creates are for our user only, whatever folder they are in
// (tolm.db holds the password hash and the server list).
void privateNewFiles();

}  // namespace tolmvps
