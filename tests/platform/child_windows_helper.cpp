// Run by the platform tests on Windows, as the child of their children:
//   exit N            ends with status N
//   echo              copies its input to its output
//   print N           writes N bytes of 'o' to stdout and N of 'e' to stderr
//   args              prints its arguments as UTF-8, one per line
//   env NAME          prints the variable NAME as UTF-8
//   cwd               prints its working folder as UTF-8
//   sleep             waits to be killed
//   spawn             starts a second "sleep" of itself, prints its pid, waits
//   bind PIDFILE      starts a "sleep", binds it, writes its pid to PIDFILE, waits
//   rewrite FILE      rewrites FILE atomically for ever
//   ARG, with TOLM_TEST_RECORD=FILE set: a stand-in for another program
//                     (explorer.exe); writes ARG to FILE (via FILE.tmp), waits
//                     for FILE.gate and removes it as it ends
//   unprotect BLOB    prints the secret in BLOB
//   claim DIR         takes the single-instance lock of DIR, prints 1 when it
//                     is another's, else 0, and waits to be killed
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/sys_windows.h"

using namespace tolm;
using platform::sys::narrow;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void waitForEver() {
  for (;;) ::Sleep(INFINITE);
}

void out(const std::string& s) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n,
              nullptr);
}

platform::command self(std::vector<std::string> args) {
  auto exe = platform::selfExecutable();
  return platform::hiddenCmd(stopSignal(), exe ? *exe : fs::path(), std::move(args));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(narrow(wargv[i]));
  if (auto rec = platform::getEnv("TOLM_TEST_RECORD"); !rec.empty()) {
    const fs::path file = platform::fromUtf8(rec);
    fs::path tmp = file, gate = file;
    tmp += L".tmp";
    gate += L".gate";
    std::ofstream(tmp, std::ios::binary) << (a.empty() ? std::string() : a[0]);
    fs::rename(tmp, file);
    while (!fs::exists(gate)) ::Sleep(10);
    // The test may still be writing the gate, and an open file cannot be removed.
    std::error_code ec;
    while (!fs::remove(gate, ec)) ::Sleep(10);
    return 0;
  }
  if (a.empty()) return 2;
  const std::string& what = a[0];
  if (what == "exit" && a.size() == 2) return std::stoi(a[1]);
  if (what == "echo") {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      out(std::string(buf, n));
    }
    return 0;
  }
  if (what == "print" && a.size() == 2) {
    const std::size_t n = std::stoul(a[1]);
    out(std::string(n, 'o'));
    DWORD w = 0;
    std::string e(n, 'e');
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), e.data(), static_cast<DWORD>(e.size()), &w,
                nullptr);
    return 0;
  }
  if (what == "args") {
    for (std::size_t i = 1; i < a.size(); ++i) out(a[i] + "\n");
    return 0;
  }
  if (what == "env" && a.size() == 2) {
    out(platform::getEnv(a[1].c_str()));
    return 0;
  }
  if (what == "cwd") {
    out(platform::utf8(fs::current_path()));
    return 0;
  }
  if (what == "sleep") waitForEver();
  if (what == "spawn" || (what == "bind" && a.size() == 2)) {
    auto c = platform::start(self({"sleep"}));
    if (!c) return 1;
    if (what == "spawn") {
      out(std::to_string(c->pid()) + "\n");
      waitForEver();
    }
    auto stop = platform::bindChild(*c);
    if (!platform::writeFileAtomic(platform::fromUtf8(a[1]), std::to_string(c->pid()))) return 1;
    waitForEver();
  }
  if (what == "rewrite" && a.size() == 2) {
    const std::string big(4 << 20, 'a');
    for (;;) (void)platform::writeFileAtomic(platform::fromUtf8(a[1]), big);
  }
  if (what == "unprotect" && a.size() == 2) {
    auto plain = platform::unprotectSecret(a[1]);
    if (!plain) return 1;
    out(*plain);
    return 0;
  }
  if (what == "claim" && a.size() == 2) {
    auto lock = platform::singleInstance::claim(platform::fromUtf8(a[1]));
    if (!lock) return 1;
    out((*lock)->other() ? "1\n" : "0\n");
    waitForEver();
  }
  return 2;
}
