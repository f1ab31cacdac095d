#pragma once
// A piece of a test run in a forked child, for what must not touch the test's own process: a
// lower memory limit, another user's identity, a program started in its place.
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kalvex::testing {

struct ChildOutcome {
  int wait_status = 0;  // as waitpid gives it
  std::string report;   // what the body returned
  std::string err;      // everything the child wrote to its standard error

  bool exited_with(int code) const;
  // "exit 3", "signal 6": for failure messages.
  std::string how_it_ended() const;
};

// Forks, runs `body` in the child and hands its returned text back to the parent; the child
// then ends with status 0 (a body that execs another program ends as that program does).
// The child's standard error is collected, its standard output goes nowhere.
ChildOutcome run_in_child(const std::function<std::string()>& body);

// The user an ordinary account stands for in tests: root passes every permission check, so a
// test of one runs as `nobody`. When the tests themselves do not run as root, it is their own
// user.
uid_t ordinary_uid();
gid_t ordinary_gid();

// In a child: takes on the ordinary user's identity for good (groups, group, user). False when
// the process may not do so.
bool become_ordinary_user();

// In a child: caps the address space at what the process already has plus `headroom` bytes, so
// an allocation larger than the headroom fails as it would on a machine short of memory.
bool limit_address_space(std::size_t headroom);

}  // namespace kalvex::testing
