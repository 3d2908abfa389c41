/*
 * Runs a WebSocket server on a loopback port, on its own thread, that serves one connection at a
 * time so DevTools clients can be tested against scripted answers. ScriptedDevTools accepts a
 * connection and reads the HTTP upgrade itself to note any Origin header. It then records each
 * JSON object message and hands it to the test's Script, which answers through reply, replyError,
 * event, send or drop. FakeChromium puts a per-method handler table on top of that script, and
 * FakeControl records control-socket word lists and answers them by their second word. errorOf
 * turns a thrown ToolError or CDPError into the sentence a test compares.
 */
#pragma once
// Test double for the DevTools endpoint: a WebSocket server on 127.0.0.1 whose answers come
// from a script the test gives, a Chromium stand-in built on it and a control-socket
// stand-in. Header-only, for the browser and mcp tests.

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/probes.h"
#include "browser/tool_error.h"

namespace vesk::browser::testing {

/// The agent's sentence a call throws (a DevTools failure as the tools word it), or
/// "(no error)".
inline std::string errorOf(const std::function<void()>& body) {
  // Only ToolError and CDPError are caught; any other exception propagates to the caller.
  try {
    body();
  } catch (const ToolError& error) {
    return error.message();
  } catch (const CDPError& error) {
    return sentenceFor(error);
  }
  return "(no error)";
}

class ScriptedDevTools {
 public:
  /// Called on the peer's thread for each command received; it may `reply`, `send`, sleep or
  /// `drop` the connection.
  using Script = std::function<void(ScriptedDevTools&, const boost::json::object& command)>;

  // Binding to port 0 lets the kernel pick a free port, which is read back into port_ before the
  // serving thread starts, so url() and port() are valid once construction returns.
  explicit ScriptedDevTools(Script script) : script_(std::move(script)) {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The thread runs serve() until an accept fails or stopping_ is set; io_ and acceptor_ are
    // declared before thread_, so they already exist here.
    thread_ = std::thread([this] { serve(); });
  }

  // Order matters: stopping_ is set first so serve() returns once its accept is interrupted,
  // shutting down the listening socket breaks a blocking accept, and drop() breaks a blocking read
  // on the live connection, so join() does not wait on either.
  ~ScriptedDevTools() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    drop();
    thread_.join();
  }

  // The path is fixed text; serve() never checks the request target.
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/scripted";
  }
  int port() const { return port_; }

  /// Sends one message to the client (from the script).
  void send(const boost::json::object& message) {
    // writeLock_ guards ws_ against serve() clearing it when a connection ends; with no connection
    // the message is silently dropped, and write errors are ignored.
    std::lock_guard guard(writeLock_);
    if (!ws_) return;
    boost::beast::error_code ignored;
    ws_->text(true);
    ws_->write(boost::asio::buffer(boost::json::serialize(message)), ignored);
  }

  /// Sends raw text (for malformed messages).
  void sendText(const std::string& text) {
    std::lock_guard guard(writeLock_);
    if (!ws_) return;
    boost::beast::error_code ignored;
    ws_->text(true);
    ws_->write(boost::asio::buffer(text), ignored);
  }

  // The reply echoes the command's id so the client can match it; at() throws if the command has
  // no id.
  void reply(const boost::json::object& command, boost::json::object result = {}) {
    send({{"id", command.at("id")}, {"result", std::move(result)}});
  }

  void replyError(const boost::json::object& command, boost::json::object error) {
    send({{"id", command.at("id")}, {"error", std::move(error)}});
  }

  // An event carries no id, and sessionId is added only for a non-empty session.
  void event(const std::string& method, boost::json::object params,
             const std::string& session = "") {
    boost::json::object message{{"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    send(message);
  }

  /// Cuts the current connection without a closing handshake.
  void drop() {
    // Shuts the socket down rather than closing it: serve() still owns the descriptor and closes
    // it when its stream is destroyed, while the pending read fails and ends that connection's
    // loop. With no live connection this does nothing.
    int fd = liveFd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Returns a copy taken under lock_, so a test can read it while the serving thread is still
  // appending.
  std::vector<boost::json::object> received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

  /// Methods received, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    // at() throws if a recorded command lacks a method, and as_string() throws if the method is
    // not a string.
    for (const auto& command : received()) names.emplace_back(command.at("method").as_string());
    return names;
  }

  int connections() const { return connections_.load(); }
  bool sawOrigin() const { return sawOrigin_.load(); }

 private:
  // Serves connections one after another: accept, read the HTTP upgrade request, accept the
  // WebSocket with that request, then read messages until a read fails.
  void serve() {
    namespace beast = boost::beast;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      // liveFd_ is set straight after accept so drop() can cut even a connection still in its
      // handshake; each later exit path resets it to -1.
      liveFd_ = socket.native_handle();
      ++connections_;
      beast::flat_buffer buffer;
      beast::http::request<beast::http::string_body> request;
      // Reading the request here, before the WebSocket accept, is what lets the Origin header be
      // inspected.
      beast::http::read(socket, buffer, request, error);
      if (error) {
        liveFd_ = -1;
        continue;
      }
      if (request.find(beast::http::field::origin) != request.end()) sawOrigin_ = true;
      beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      // Messages up to 64 MiB are accepted; a larger one fails the read and ends the connection.
      ws.read_message_max(64 * 1024 * 1024);
      ws.accept(request, error);
      if (error) {
        liveFd_ = -1;
        continue;
      }
      {
        std::lock_guard guard(writeLock_);
        // ws_ points at a local of this loop; it is published under writeLock_ and cleared under
        // it before ws goes out of scope, so send never writes to a destroyed stream.
        ws_ = &ws;
      }
      for (;;) {
        beast::flat_buffer message;
        ws.read(message, error);
        if (error) break;
        boost::system::error_code parseError;
        auto value = boost::json::parse(beast::buffers_to_string(message.data()), parseError);
        // Malformed text and JSON that is not an object are neither recorded nor passed to the
        // script.
        if (parseError || !value.is_object()) continue;
        {
          std::lock_guard guard(lock_);
          // The command is recorded before the script runs, so a test sees it even if the script
          // drops the connection.
          received_.push_back(value.get_object());
        }
        // The script runs on this thread, so while it sleeps no further message is read.
        script_(*this, value.get_object());
      }
      {
        std::lock_guard guard(writeLock_);
        ws_ = nullptr;
      }
      liveFd_ = -1;
    }
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  // -1 whenever no connection is live.
  std::atomic<int> liveFd_{-1};
  std::atomic<int> connections_{0};
  std::atomic<bool> sawOrigin_{false};
  std::recursive_mutex writeLock_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>* ws_ = nullptr;
  mutable std::mutex lock_;
  std::vector<boost::json::object> received_;
};

namespace json = boost::json;

/// A stand-in for Chromium: handlers by method, everything else answered with {}.
class FakeChromium {
 public:
  using Handler = std::function<void(ScriptedDevTools&, const json::object&)>;

  // peer_ is declared after lock_ and handlers_, so both are constructed before the server thread
  // can call this lambda.
  FakeChromium()
      : peer_([this](ScriptedDevTools& peer, const json::object& command) {
          // The handler is copied out and called after the lock is released, so a handler may call
          // on() without deadlocking on the non-recursive lock_.
          Handler handler;
          {
            std::lock_guard guard(lock_);
            auto it = handlers_.find(std::string(command.at("method").as_string()));
            if (it != handlers_.end()) handler = it->second;
          }
          if (handler) return handler(peer, command);
          // Methods with no handler get an empty result object.
          peer.reply(command);
        }) {
    // The session id is built from the target, so targetId "T1" gives sessionId "S-T1"; a test can
    // replace this handler with on().
    on("Target.attachToTarget", [](ScriptedDevTools& peer, const json::object& command) {
      std::string target(command.at("params").at("targetId").as_string());
      peer.reply(command, {{"sessionId", "S-" + target}});
    });
  }

  // A later registration for the same method replaces the earlier one.
  void on(const std::string& method, Handler handler) {
    std::lock_guard guard(lock_);
    handlers_[method] = std::move(handler);
  }
  /// Answers `method` with this result, or this error message.
  void answer(const std::string& method, json::object result) {
    // result is captured by value, so every matching command gets the same reply.
    on(method, [result](ScriptedDevTools& peer, const json::object& command) {
      peer.reply(command, result);
    });
  }
  void refuse(const std::string& method, const std::string& message) {
    on(method, [message](ScriptedDevTools& peer, const json::object& command) {
      peer.replyError(command, {{"code", -32000}, {"message", message}});
    });
  }

  ScriptedDevTools& peer() { return peer_; }
  std::vector<std::string> methods() const { return peer_.methods(); }

 private:
  std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  ScriptedDevTools peer_;
};

/// The browser's control socket: answers (or refusals) by the command's second word
/// ("endpoint", "tabs", "open", ...); every request is recorded.
struct FakeControl {
  std::map<std::string, json::object> replies;
  std::map<std::string, std::string> refusals;
  std::vector<std::vector<std::string>> sent;

  // The returned function captures this, so the FakeControl must outlive it; sent, replies and
  // refusals have no locking.
  std::function<json::object(const std::vector<std::string>&)> runner() {
    return [this](const std::vector<std::string>& words) -> json::object {
      sent.push_back(words);
      // With fewer than two words the command is the empty string.
      std::string command = words.size() >= 2 ? words[1] : "";
      // A refusal wins over a reply registered for the same command.
      if (auto refusal = refusals.find(command); refusal != refusals.end()) {
        throw ToolError(refusal->second);
      }
      auto reply = replies.find(command);
      // Commands with no registered reply get an empty object.
      return reply == replies.end() ? json::object() : reply->second;
    };
  }
};

}  // namespace vesk::browser::testing
