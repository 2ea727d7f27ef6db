#include "shell/tray/hintbudget.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace tolm::shell {
namespace {

// The count in the file; anything but a decimal number counts as 0.
long long readCount(const std::filesystem::path& file) {
  auto read = platform::readFile(file);
  if (!read) return 0;
  std::string text = std::move(*read);
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  if (first == last || *first == '-' || *first == '+') return 0;
  long long n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (end != last) return 0;
  // A count too large to read has certainly used up the budget.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<long long>::max();
  return ec == std::errc() ? n : 0;
}

}  // namespace

bool hintBudget(const std::filesystem::path& dataDir) {
  const auto file = dataDir / "tray-hint";
  long long n = readCount(file);
  if (n > 1) return false;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  // A count that cannot be written only means the hint may come again.
  (void)platform::writeFileAtomic(file, std::to_string(n + 1));
  return true;
}

}  // namespace tolm::shell
