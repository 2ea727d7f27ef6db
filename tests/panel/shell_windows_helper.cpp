// A stand-in for the shell at the other end of a panel's ssh, as a Windows
// program: it reads commands from its input, one a line, and answers them.
//   say TEXT     TEXT on standard output      warn TEXT  TEXT on standard error
//   env NAME     the variable's value          end        the line "@@end"
//   hang         never answers again           quit N     ends with status N
//   flood N      N bytes of "y" and a line end
//   spawn FILE   starts a copy of itself that hangs, its process id in FILE (UTF-8)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "hang") ::Sleep(INFINITE);
  // Lines end in "\n" alone, as a Unix shell's do.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "say") {
      std::cout << arg << "\n" << std::flush;
    } else if (verb == "warn") {
      std::cerr << arg << "\n" << std::flush;
    } else if (verb == "env") {
      const char* v = std::getenv(arg.c_str());
      std::cout << (v ? v : "(unset)") << "\n" << std::flush;
    } else if (verb == "end") {
      std::cout << "@@end\n" << std::flush;
    } else if (verb == "flood") {
      std::cout << std::string(std::strtoul(arg.c_str(), nullptr, 10), 'y') << "\n" << std::flush;
    } else if (verb == "hang") {
      ::Sleep(INFINITE);
    } else if (verb == "quit") {
      return std::atoi(arg.c_str());
    } else if (verb == "spawn") {
      wchar_t self[MAX_PATH];
      ::GetModuleFileNameW(nullptr, self, MAX_PATH);
      std::wstring cmd = L"\"" + std::wstring(self) + L"\" hang";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!::CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &si, &pi)) {
        return 3;
      }
      // The file name is UTF-8; a narrow path would go through the ANSI code page.
      std::ofstream(std::filesystem::path(std::u8string(arg.begin(), arg.end()))) << pi.dwProcessId;
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      std::cout << "spawned\n" << std::flush;
    }
  }
  return 0;
}
