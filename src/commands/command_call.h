// One call of the web interface, as the shell hands it to the command
// dispatcher: the command name, its JSON argument object, the calling window
// and a reply that answers the page's pending call exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace pallacor::commands {

class CommandCall {
 public:
  // `send(ok, json)`: ok resolves the page's promise with the JSON value,
  // otherwise it is rejected with it.
  using Sender = std::function<void(bool ok, std::string json)>;

  CommandCall(std::string name, std::string args_json, std::string window_label, Sender send)
      : name_(std::move(name)),
        args_json_(std::move(args_json)),
        window_label_(std::move(window_label)),
        state_(std::make_shared<State>(std::move(send))) {}

  const std::string& name() const { return name_; }
  const std::string& args_json() const { return args_json_; }
  const std::string& window_label() const { return window_label_; }

  // Resolve with a JSON value / reject with a JSON value. Only the first
  // answer reaches the page; copies of the call share that rule.
  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string json) const { answer(false, std::move(json)); }

 private:
  // Copies of a call may travel to other threads; the flag makes "answered
  // once" hold even when two of them answer at the same time.
  struct State {
    explicit State(Sender s) : send(std::move(s)) {}
    std::atomic<bool> answered{false};
    Sender send;
  };
  void answer(bool ok, std::string json) const {
    if (!state_->answered.exchange(true) && state_->send) state_->send(ok, std::move(json));
  }
  std::string name_;
  std::string args_json_;
  std::string window_label_;
  std::shared_ptr<State> state_;
};

// The command dispatcher as the shell sees it: true when the name is one of
// the application's commands (the command then answers the call), false
// otherwise (the shell answers with its not-found error).
using InvokeHandler = std::function<bool(const CommandCall& call)>;

}  // namespace pallacor::commands
