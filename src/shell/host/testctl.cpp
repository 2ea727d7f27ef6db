/*
 * Serves JSON requests, one per line, over a Unix socket on a thread of its own, and carries those
 * that need the window to the UI thread and back. Each connection is a coroutine: it reads a line,
 * plan() turns it into an immediate answer or a piece of UI work, and onUi() suspends the
 * coroutine until that work replies. Replies return as posts to the io_context, matched to their
 * request by ID, so the map of waiting requests needs no lock.
 */
#include "shell/host/testctl.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <thread>
#include <utility>

namespace tolm::shell {

namespace asio = boost::asio;
using asio::awaitable;
using stream = asio::local::stream_protocol;

namespace {
// Bounds the input buffered for one connection to 4 MiB. A longer line makes the read fail, and
// serve() then drops the connection.
constexpr std::size_t kMaxLine = 4 << 20;
// Yields the error as a value beside the result, so a closed connection ends a coroutine by a
// plain test, not an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// A request that waits for the UI thread keeps only an ID there, so nothing
// of the socket's machinery outlives the control in the view's queue.
struct testControl::impl {
  impl(webView& v, std::map<std::string, testCommand> x) : view(v), extra(std::move(x)) {}

  webView& view;
  std::map<std::string, testCommand> extra;
  // Must be set before the thread starts: onUi() copies it into queued work, which gives up when
  // lock() fails.
  std::weak_ptr<impl> self;
  asio::io_context io;
  stream::acceptor acceptor{io};
  // Touched on the control's thread only.
  std::map<std::uint64_t, std::function<void(json)>> waiting;
  std::uint64_t nextID = 0;
  std::thread thread;
  std::filesystem::path path;

  using uiWork = std::function<void(webView&, std::function<void(json)> reply)>;

  // Runs `work` on the UI thread; its reply resumes the caller.
  awaitable<json> onUi(uiWork work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(json)>(
        [this, work = std::move(work)](auto handler) {
          const std::uint64_t id = nextID++;
          // The handler can only be moved, but std::function needs something copyable, so a shared
          // pointer holds it.
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          waiting.emplace(id, [h](json v) { std::move (*h)(std::move(v)); });
          view.dispatch([w = self, id, work, &v = view] {
            work(v, [w, id](json answer) {
              const auto c = w.lock();
              if (!c) return;
              // The coroutine must resume on the control's thread, so the answer crosses over as a
              // post. The raw pointer is deliberate: the io_context belongs to impl, and a shared
              // pointer inside one of its own queued handlers would keep both alive forever.
              asio::post(c->io, [p = c.get(), id, answer = std::move(answer)]() mutable {
                const auto it = p->waiting.find(id);
                // A second reply to the same request ends here, as the first one erased the ID and
                // IDs are not reused.
                if (it == p->waiting.end()) return;
                auto resume = std::move(it->second);
                p->waiting.erase(it);
                resume(std::move(answer));
              });
            });
          });
        },
        asio::use_awaitable);
  }

  static json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

  // What a request asks of the UI thread; empty with `now` set when it is
  // answered at once.
  uiWork plan(const std::string& line, json& now) {
    auto req = parseJson(line);
    if (!req || !req->is_object() || !req->contains("cmd") || !(*req)["cmd"].is_string()) {
      now = failure("a request is one JSON object with a text \"cmd\"");
      return {};
    }
    const std::string cmd = (*req)["cmd"].get<std::string>();
    if (cmd == "eval") {
      if (!req->contains("script") || !(*req)["script"].is_string()) {
        now = failure("eval needs a text \"script\"");
        return {};
      }
      return [body = (*req)["script"].get<std::string>()](webView& v,
                                                          std::function<void(json)> reply) {
        // The script may finish after this work has returned, so the callback keeps its own copy
        // of the reply.
        v.evalResult(body, [reply](result<json> r) {
          reply(r ? json{{"ok", true}, {"value", *r}} : failure(r.err().message));
        });
      };
    }
    if (cmd == "shot") {
      if (!req->contains("path") || !(*req)["path"].is_string()) {
        now = failure("shot needs a text \"path\"");
        return {};
      }
      return [png = std::filesystem::path((*req)["path"].get<std::string>())](
                 webView& v, std::function<void(json)> reply) {
        v.snapshot(png, [reply](status st) {
          reply(st ? json{{"ok", true}} : failure(st.err().message));
        });
      };
    }
    // The built-in names are tested first, so an entry of `extra` named "eval" or "shot" is never
    // reached.
    const auto it = extra.find(cmd);
    if (it == extra.end()) {
      now = failure("unknown command " + cmd);
      return {};
    }
    // Copies both the command and the request, because this runs later on the UI thread, when
    // plan() and its locals are gone.
    return [fn = it->second, r = *req](webView&, std::function<void(json)> reply) {
      try {
        reply(fn(r));
      } catch (const std::exception& e) {
        // Turns a throwing command into an ordinary error answer, so the exception does not reach
        // the UI thread's loop and the client is not left waiting.
        reply(failure(e.what()));
      }
    };
  }

  // Temporaries are kept out of co_await expressions: GCC 12 destroys some
  // of them twice.
  awaitable<json> answer(std::string line) {
    json now;
    uiWork work = plan(line, now);
    if (!work) co_return now;
    json later = co_await onUi(std::move(work));
    co_return later;
  }

  // Requests of one connection are answered strictly in order, as the next line is taken up only
  // after the last answer is written.
  awaitable<void> serve(stream::socket sock) {
    std::string in;
    for (;;) {
      auto [ec, n] =
          co_await asio::async_read_until(sock, asio::dynamic_buffer(in, kMaxLine), '\n', kTuple);
      if (ec) co_return;
      // n counts up to and including the newline, and the read may have brought in more. With
      // "{}\n{" n is 3: the line is "{}" and "{" stays for the next round.
      std::string line = in.substr(0, n - 1);
      in.erase(0, n);
      json reply = co_await answer(std::move(line));
      const std::string out = jsonCompact(reply) + "\n";
      auto [wec, m] = co_await asio::async_write(sock, asio::buffer(out), kTuple);
      if (wec) co_return;
    }
  }

  awaitable<void> accept() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(sock)), asio::detached);
    }
  }
};

testControl::testControl(std::shared_ptr<impl> p) : p_(std::move(p)) {}

testControl::~testControl() {
  // The join must come before p_ is released, since the thread runs on the io_context inside impl.
  p_->io.stop();
  if (p_->thread.joinable()) p_->thread.join();
  std::error_code ec;
  std::filesystem::remove(p_->path, ec);
}

result<std::unique_ptr<testControl>> startTestControl(webView& view,
                                                      std::filesystem::path socketPath,
                                                      std::map<std::string, testCommand> extra) {
  std::error_code ec;
  // Only a socket is removed; another kind of file stays and makes bind() fail below.
  if (std::filesystem::is_socket(socketPath, ec)) std::filesystem::remove(socketPath, ec);
  auto p = std::make_shared<testControl::impl>(view, std::move(extra));
  p->self = p;
  boost::system::error_code bec;
  p->acceptor.open(stream(), bec);
  if (!bec) p->acceptor.bind(stream::endpoint(socketPath.string()), bec);
  if (bec) return error("cannot listen on " + socketPath.string() + ": " + bec.message());
  // Owner-only before listen(), so no one else ever gets to connect.
  std::filesystem::permissions(
      socketPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  if (ec) return error("cannot restrict " + socketPath.string() + ": " + ec.message());
  p->acceptor.listen(asio::socket_base::max_listen_connections, bec);
  if (bec) return error("cannot listen on " + socketPath.string() + ": " + bec.message());
  p->path = socketPath;
  // Spawned before the thread starts, because run() returns at once when there is no work; the
  // pending accept keeps it running.
  asio::co_spawn(p->io, p->accept(), asio::detached);
  p->thread = std::thread([io = &p->io] { io->run(); });
  return std::make_unique<testControl>(std::move(p));
}

}  // namespace tolm::shell
