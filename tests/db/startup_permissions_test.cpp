// The permissions of the data folder and the database at start-up, through the real start-up in
// kalvex-invoke run by an ordinary user (root passes every permission check): the group's and
// others' are taken away, the owner's stay as they are, and where nothing may be changed the
// database open decides.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.hpp"
#include "db/database.hpp"
#include "files.hpp"
#include "invoke_process.hpp"
#include "owners.hpp"

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::Entry;
using kalvex::testing::InvokeProcess;
using kalvex::testing::gid_of;
using kalvex::testing::make_owned;
using kalvex::testing::Owner;
using kalvex::testing::uid_of;
using kalvex::testing::read_file;
using kalvex::testing::TempDir;

struct Case {
  const char* name;
  Entry folder;
  std::optional<Entry> database;  // none: the first start creates it
  mode_t folder_after;
  mode_t database_after;
  // What start-up says after "Failed to setup app: error encountered during setup hook: ", or
  // none when it starts.
  const char* failure;
};

const Case kCases[] = {
    {"a folder and a database open to the group and others", {Owner::User, 0755},
     Entry{Owner::User, 0664}, 0700, 0600, nullptr},
    {"a new database in a folder open to the group", {Owner::User, 0770}, std::nullopt, 0700,
     0600, nullptr},
    // Made read-only by its user, it stays so, and start-up fails with the database's text.
    {"a read-only database", {Owner::User, 0755}, Entry{Owner::User, 0444}, 0700, 0400,
     "DB 스키마 초기화 실패: attempt to write a readonly database"},
    {"a read-only data folder", {Owner::User, 0555}, Entry{Owner::User, 0644}, 0500, 0600,
     "DB 스키마 초기화 실패: attempt to write a readonly database"},
    // Permissions that the user may not change do not stop start-up by themselves.
    {"another user's data folder open to all", {Owner::Root, 0777}, std::nullopt, 0777, 0600,
     nullptr},
    {"another user's database that all may write", {Owner::User, 0700},
     Entry{Owner::Root, 0666}, 0700, 0666, nullptr},
    {"another user's data folder that takes no new file", {Owner::Root, 0755},
     Entry{Owner::User, 0644}, 0755, 0600, "DB 스키마 초기화 실패: attempt to write a readonly database"},
};

constexpr const char* kSetupFailure = "Failed to setup app: error encountered during setup hook: ";

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(StartUp, TakesOnlyTheGroupsAndOthersPermissionsAwayAndTheDatabaseOpenDecides) {
  const bool root = ::geteuid() == 0;
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  struct Prepared {
    const Case* c;
    fs::path home, folder;
    std::string database_bytes;  // as it was before start-up
  };
  std::vector<Prepared> prepared;
  for (const auto& c : kCases) {
    if (!root && (c.folder.owner == Owner::Root ||
                  (c.database && c.database->owner == Owner::Root))) {
      std::cout << "not run without root (files of two owners): " << c.name << '\n';
      continue;
    }
    const fs::path home = fs::path(tmp.path()) / ("case-" + std::to_string(prepared.size()));
    const fs::path folder = home / kAppIdentifier;
    fs::create_directories(folder);
    make_owned(home, {Owner::User, 0755});
    std::string bytes;
    if (c.database) {
      {
        auto db = open_database_in(folder);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->execute("UPDATE settings SET value = 'light' WHERE key = 'theme'"));
      }
      make_owned(folder / kDatabaseFileName, *c.database);
      bytes = read_file(folder / kDatabaseFileName);
    }
    make_owned(folder, c.folder);
    prepared.push_back({&c, home, folder, bytes});
  }

  // Every case starts twice: a failed start must leave nothing that lets the next one write.
  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (!kalvex::testing::become_ordinary_user()) return "cannot become the ordinary user";
    nlohmann::json starts = nlohmann::json::array();
    for (const auto& p : prepared) {
      nlohmann::json both = nlohmann::json::array();
      for (int start = 0; start < 2; ++start) {
        InvokeProcess app({{"XDG_DATA_HOME", p.home.string()}, {"HOME", p.home.string()}});
        std::string theme;
        if (!p.c->failure) {
          try {
            const auto reply = app.call("get_setting", {{"key", "theme"}});
            theme = reply.ok ? reply.value.dump() : reply.error;
          } catch (const std::exception& e) {
            theme = e.what();
          }
        }
        const int status = app.finish();
        both.push_back({{"status", status}, {"stderr", app.stderr_text()}, {"theme", theme}});
      }
      starts.push_back(both);
    }
    return starts.dump();
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
  if (outcome.report == "cannot become the ordinary user") {
    GTEST_SKIP() << "a child cannot take on uid " << kalvex::testing::ordinary_uid()
                 << ", so start-up cannot run as an ordinary user here";
  }
  const auto starts = nlohmann::json::parse(outcome.report, nullptr, false);
  ASSERT_TRUE(starts.is_array()) << outcome.report;
  ASSERT_EQ(starts.size(), prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const auto& p = prepared[i];
    SCOPED_TRACE(p.c->name);
    for (const auto& start : starts[i]) {
      if (p.c->failure) {
        EXPECT_EQ(start["status"], 101);
        EXPECT_EQ(start["stderr"], std::string(kSetupFailure) + p.c->failure + "\n");
      } else {
        EXPECT_EQ(start["status"], 0) << start["stderr"];
        // A database that was there is the one opened, with what its user had stored.
        EXPECT_EQ(start["theme"], p.c->database ? "\"light\"" : "\"dark\"");
      }
    }
    EXPECT_EQ(mode_of(p.folder), p.c->folder_after);
    EXPECT_EQ(mode_of(p.folder / kDatabaseFileName), p.c->database_after);
    if (p.c->failure) {
      EXPECT_EQ(read_file(p.folder / kDatabaseFileName), p.database_bytes);
    }
  }
}

// On a read-only file system nothing may be changed, not even by root: start-up leaves the
// permissions as they are and the database open decides.
TEST(StartUp, OnAReadOnlyFileSystemTheDatabaseOpenDecides) {
  TempDir tmp;
  const fs::path home = fs::path(tmp.path()) / "home";
  const fs::path folder = home / kAppIdentifier;
  fs::create_directories(home);
  // The file system exists only in the child's own mount namespace, which ends with it.
  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      return "cannot mount";
    }
    {
      auto db = open_database_in(folder);
      if (!db) return db.error();
      if (!db->execute("UPDATE settings SET value = 'light' WHERE key = 'theme'")) return "update";
    }
    if (::chmod(folder.c_str(), 0755) != 0 ||
        ::chmod((folder / kDatabaseFileName).c_str(), 0644) != 0) {
      return "chmod";
    }
    if (::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "cannot make the file system read-only";
    }
    InvokeProcess app({{"XDG_DATA_HOME", home.string()}, {"HOME", home.string()}});
    const int status = app.finish();
    return nlohmann::json{{"status", status},
                          {"stderr", app.stderr_text()},
                          {"folder", mode_of(folder)},
                          {"database", mode_of(folder / kDatabaseFileName)}}
        .dump();
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
  if (outcome.report == "cannot mount") {
    GTEST_SKIP() << "this process may not mount a file system of its own";
  }
  const auto seen = nlohmann::json::parse(outcome.report, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << outcome.report;
  EXPECT_EQ(seen["status"], 101);
  EXPECT_EQ(seen["stderr"],
            std::string(kSetupFailure) + "DB 스키마 초기화 실패: unable to open database file\n");
  EXPECT_EQ(seen["folder"], 0755);
  EXPECT_EQ(seen["database"], 0644);
}

}  // namespace
}  // namespace kalvex::db
