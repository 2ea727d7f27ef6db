// The Windows edition offers no terminal: the console explains that on the
// page instead of starting ssh.
#include "pty.h"

namespace tolmvps {

namespace {

// Shared by available() and start(), so both give the user the same advice: the web terminal is
// not offered on Windows for now, connect with ssh from a command line.
constexpr const char* kNoTerminal =
    "Windows 版的面板暂不提供网页终端，请在命令行里用 ssh 连接这台服务器";

}  // namespace

// Empty, but it must be a complete type for unique_ptr to delete it.
struct ptyChild::impl {};

ptyChild::ptyChild(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
ptyChild::ptyChild(ptyChild&&) noexcept = default;
ptyChild::~ptyChild() = default;

tolm::status ptyChild::available() { return tolm::error(kNoTerminal); }

// Never yields a ptyChild, so the methods below mainly complete the class.
tolm::result<ptyChild> ptyChild::start(const boost::asio::any_io_executor&,
                                       const std::vector<std::string>&, unsigned short,
                                       unsigned short) {
  return tolm::error(kNoTerminal);
}

boost::asio::awaitable<ptyChild::ioResult> ptyChild::readSome(boost::asio::mutable_buffer) {
  // Reports the failure as a value, as the Linux side does.
  co_return ioResult{boost::asio::error::operation_not_supported, 0};
}

boost::asio::awaitable<ptyChild::ioResult> ptyChild::write(boost::asio::const_buffer) {
  co_return ioResult{boost::asio::error::operation_not_supported, 0};
}

void ptyChild::resize(unsigned short, unsigned short) {}

boost::asio::awaitable<void> ptyChild::end(std::chrono::milliseconds) { co_return; }

}  // namespace tolmvps
