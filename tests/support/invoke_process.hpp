#pragma once
// Drives build/kalvex-invoke as a child process for end-to-end tests of the back end:
// requests go to its stdin as JSON lines, replies and events come back from its stdout.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvex::testing {

using Json = nlohmann::ordered_json;

class InvokeProcess {
 public:
  // Starts the driver with `env` added to (or replacing in) the test's own environment.
  // Typical: {{"XDG_DATA_HOME", temp_dir}}.
  explicit InvokeProcess(std::map<std::string, std::string> env = {},
                         std::string working_dir = {});
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;
  ~InvokeProcess();

  struct Reply {
    bool ok = false;
    Json value;         // the reply value when ok
    std::string error;  // the error text otherwise
  };

  // Sends one request and waits for its reply (events that arrive meanwhile are kept).
  Reply call(const std::string& cmd, const Json& args = Json::object(),
             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a raw line without waiting.
  void send_line(const std::string& line);
  // The next reply line (in request order).
  std::optional<Reply> next_reply(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  struct Event {
    std::string name;
    Json payload;
  };
  // Every event seen so far, in order.
  const std::vector<Event>& events() const { return events_; }
  // Reads output until an event matching (name, payload when given) arrives; false on timeout.
  bool wait_event(const std::string& name, const std::optional<Json>& payload = std::nullopt,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Closes stdin and waits for the process; returns its exit status.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the process wrote to stderr so far (complete after finish).
  std::string stderr_text();

 private:
  bool read_line(std::string& line, std::chrono::milliseconds timeout);
  void take_line(const std::string& line);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_text_;
  std::vector<Event> events_;
  std::vector<Reply> replies_;
  std::size_t replies_taken_ = 0;
  std::size_t events_scanned_ = 0;
  std::optional<int> status_;
};

// Path of build/kalvex-invoke (next to the test binaries' build folder).
std::string invoke_binary_path();

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kalvex::testing
