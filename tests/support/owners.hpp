#pragma once
// Entries owned by the ordinary user a permission test runs as, or by root, with a given mode:
// the fixtures of the tests that run as `nobody` in a child (see child.hpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "child.hpp"

namespace kalvex::testing {

// Who owns an entry of a case: the ordinary user the test's child runs as, or root.
enum class Owner { User, Root };

struct Entry {
  Owner owner;
  mode_t mode;
};

inline uid_t uid_of(Owner o) { return o == Owner::User ? ordinary_uid() : 0; }
inline gid_t gid_of(Owner o) { return o == Owner::User ? ordinary_gid() : 0; }

// Gives `p` the entry's owner and mode; a symbolic link itself is given the owner, while the
// mode goes to what it names (links have none of their own).
inline void make_owned(const std::filesystem::path& p, Entry e) {
  ASSERT_EQ(::lchown(p.c_str(), uid_of(e.owner), gid_of(e.owner)), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), e.mode), 0) << p;
}

}  // namespace kalvex::testing
