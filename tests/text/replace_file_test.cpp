#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/run_dir.hpp"
#include "text/replace_file.hpp"

namespace torva {
namespace {

using torva::testing::run_dir;
namespace fs = std::filesystem;

// What a name is, without following it: "file", "link", "char", "pipe",
// "dir", or "none".
std::string kind(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "other";
}

// Every name in the folder and below, so that a temporary file left behind
// shows.
std::vector<std::string> names(const run_dir &dir) {
  std::vector<std::string> n;
  for (const auto &e : fs::recursive_directory_iterator(dir.path("")))
    n.push_back(e.path().lexically_relative(dir.path("")).string());
  std::sort(n.begin(), n.end());
  return n;
}

// Each kind of target: what the call answers, what each name is afterwards
// and where the new bytes are. Links and devices keep what they are; only a
// plain file or nothing is replaced. The check beforehand gives the same
// answer, but for what only writing shows, and leaves every name as it was.
TEST(ReplaceFile, TargetsOfEveryKind) {
  const std::string bytes = "60 61 8 9 0.25 0.25\n1 2 3\n";
  struct row {
    const char *what;
    std::function<void(const run_dir &)> make;
    const char *target;                                       // relative to the folder, or absolute
    const char *reason;                                       // "" when written
    std::vector<std::pair<const char *, const char *>> kinds; // name, kind afterwards
    const char *holder; // where the bytes are, "" for nowhere in the folder
    std::vector<const char *> left;
    const char *check = nullptr; // replace_file_check's answer, when not the reason
  } rows[] = {
      {"nothing there",
       [](const run_dir &) {},
       "out.txt",
       "",
       {{"out.txt", "file"}},
       "out.txt",
       {"out.txt"}},
      {"an older file",
       [](const run_dir &d) { d.write("out.txt", "old\n"); },
       "out.txt",
       "",
       {{"out.txt", "file"}},
       "out.txt",
       {"out.txt"}},
      {"a link to a file",
       [](const run_dir &d) {
         d.write("t.txt", "old\n");
         fs::create_symlink("t.txt", d.path("l.txt"));
       },
       "l.txt",
       "",
       {{"l.txt", "link"}, {"t.txt", "file"}},
       "t.txt",
       {"l.txt", "t.txt"}},
      {"a link to nothing yet",
       [](const run_dir &d) { fs::create_symlink("new.txt", d.path("l.txt")); },
       "l.txt",
       "",
       {{"l.txt", "link"}, {"new.txt", "file"}},
       "new.txt",
       {"l.txt", "new.txt"}},
      {"a relative link in a subfolder, through a second link",
       [](const run_dir &d) {
         fs::create_directory(d.path("sub"));
         d.write("sub/t.txt", "old\n");
         fs::create_symlink("t.txt", d.path("sub/l2.txt"));
         fs::create_symlink("sub/l2.txt", d.path("l.txt"));
       },
       "l.txt",
       "",
       {{"l.txt", "link"}, {"sub/l2.txt", "link"}, {"sub/t.txt", "file"}},
       "sub/t.txt",
       {"l.txt", "sub", "sub/l2.txt", "sub/t.txt"}},
      {"a link to the null device",
       [](const run_dir &d) { fs::create_symlink("/dev/null", d.path("l.txt")); },
       "l.txt",
       "",
       {{"l.txt", "link"}},
       "",
       {"l.txt"}},
      {"a full device through a link",
       [](const run_dir &d) { fs::create_symlink("/dev/full", d.path("full")); },
       "full",
       "No space left on device",
       {{"full", "link"}},
       "",
       {"full"},
       ""},
      {"a pipe that nothing reads",
       [](const run_dir &d) { ASSERT_EQ(::mkfifo(d.path("p").c_str(), 0600), 0); },
       "p",
       "it is a pipe that nothing reads",
       {{"p", "pipe"}},
       "",
       {"p"},
       ""},
      {"a directory",
       [](const run_dir &d) { fs::create_directory(d.path("d")); },
       "d",
       "it is a directory",
       {{"d", "dir"}},
       "",
       {"d"}},
      {"a link loop",
       [](const run_dir &d) {
         fs::create_symlink("b", d.path("a"));
         fs::create_symlink("a", d.path("b"));
       },
       "a",
       "Too many levels of symbolic links",
       {{"a", "link"}, {"b", "link"}},
       "",
       {"a", "b"}},
      {"a missing folder",
       [](const run_dir &) {},
       "no/such/out.txt",
       "No such file or directory",
       {},
       "",
       {}},
      {"a folder that is a file",
       [](const run_dir &d) { d.write("f", "x\n"); },
       "f/out.txt",
       "Not a directory",
       {{"f", "file"}},
       "",
       {"f"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    run_dir dir;
    r.make(dir);
    const std::string target = dir.path(r.target);
    const std::vector<std::string> before = names(dir);
    EXPECT_EQ(text::replace_file_check(target), r.check ? r.check : r.reason);
    EXPECT_EQ(names(dir), before);
    EXPECT_EQ(text::replace_file(target, bytes), r.reason);
    for (const auto &[name, k] : r.kinds) EXPECT_EQ(kind(dir.path(name)), k) << name;
    if (*r.holder) {
      EXPECT_EQ(dir.read(r.holder), bytes);
    }
    EXPECT_EQ(names(dir), std::vector<std::string>(r.left.begin(), r.left.end()));
  }
}

// A folder that takes no new file is found by the check, as by the
// writing: one without write permission (for a user other than root), and
// one of the kernel's (sysfs takes no files from anyone).
TEST(ReplaceFile, CheckFindsAFolderThatTakesNoFile) {
  std::vector<std::string> targets;
  run_dir dir;
  fs::create_directory(dir.path("ro"));
  fs::permissions(dir.path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) targets.push_back(dir.path("ro/out.txt"));
  if (fs::is_directory("/sys/kernel")) targets.push_back("/sys/kernel/torva-check.txt");
  if (targets.empty()) GTEST_SKIP() << "no folder here refuses a new file";
  for (const std::string &t : targets) {
    SCOPED_TRACE(t);
    const std::string why = text::replace_file_check(t);
    EXPECT_NE(why, "");
    EXPECT_EQ(text::replace_file(t, "x\n"), why);
    EXPECT_FALSE(fs::exists(t));
  }
  fs::permissions(dir.path("ro"), fs::perms::owner_all);
}

// A pipe with a reader gets the bytes as they are.
TEST(ReplaceFile, PipeWithAReaderIsWrittenInPlace) {
  run_dir dir;
  const std::string p = dir.path("p");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(text::replace_file(p, "grid\n"), "");
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "grid\n");
  EXPECT_EQ(kind(p), "pipe");
}

// A file that was there keeps its permissions; a new one gets the usual
// ones.
TEST(ReplaceFile, PermissionsOfTheFileReplaced) {
  run_dir dir;
  dir.write("ro.txt", "old\n");
  fs::permissions(dir.path("ro.txt"), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(text::replace_file(dir.path("ro.txt"), "new\n"), "");
  EXPECT_EQ(fs::status(dir.path("ro.txt")).permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(dir.read("ro.txt"), "new\n");

  const mode_t mask = ::umask(022);
  ASSERT_EQ(text::replace_file(dir.path("new.txt"), "new\n"), "");
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path("new.txt")).permissions()), 0644u);
}

// An output written piece by piece is the file's content only once
// committed: until then, and for ever when it is given up, the old file
// stays as it was and a given-up one leaves no temporary behind.
TEST(ReplaceFile, PiecesReplaceTheFileOnlyWhenCommitted) {
  enum class end { commit, abandon, destroy };
  struct row {
    const char *what;
    end how;
    const char *target, *holder; // the name written to, the file its bytes land in
    const char *after;           // the holder's content afterwards
  } rows[] = {
      {"committed", end::commit, "out.txt", "out.txt", "one two "},
      {"abandoned", end::abandon, "out.txt", "out.txt", "old\n"},
      {"dropped unfinished", end::destroy, "out.txt", "out.txt", "old\n"},
      {"committed through a link", end::commit, "l.txt", "t.txt", "one two "},
      {"abandoned through a link", end::abandon, "l.txt", "t.txt", "old\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    run_dir dir;
    dir.write(r.holder, "old\n");
    if (std::string(r.target) != r.holder) fs::create_symlink(r.holder, dir.path(r.target));
    const std::vector<std::string> before = names(dir);
    {
      text::file_replacement out;
      ASSERT_EQ(out.open(dir.path(r.target)), "");
      EXPECT_EQ(out.write("one "), "");
      EXPECT_EQ(out.write("two "), "");
      EXPECT_EQ(dir.read(r.holder), "old\n") << "replaced before the end";
      if (r.how == end::commit) {
        EXPECT_EQ(out.commit(), "");
      }
      if (r.how == end::abandon) out.abandon();
    }
    EXPECT_EQ(dir.read(r.holder), r.after);
    EXPECT_EQ(kind(dir.path(r.target)), std::string(r.target) == r.holder ? "file" : "link");
    EXPECT_EQ(names(dir), before);
  }

  // A device takes the pieces as they come; a full one says so at once.
  text::file_replacement null_out, full_out;
  ASSERT_EQ(null_out.open("/dev/null"), "");
  EXPECT_EQ(null_out.write("piece"), "");
  EXPECT_EQ(null_out.commit(), "");
  ASSERT_EQ(full_out.open("/dev/full"), "");
  EXPECT_EQ(full_out.write("piece"), "No space left on device");
  EXPECT_EQ(kind("/dev/null"), "char");
}

// Only the file created, still under its name, is removed: through links
// to it, never a link itself, a device or what took its place.
TEST(RemoveCreatedFile, OnlyTheFileCreatedStillThere) {
  struct row {
    const char *what;
    const char *name;                                   // the name the file was created by
    std::function<void(const run_dir &)> before, after; // before it is created, after
    bool removed;
    std::vector<const char *> left;
    const char *check = nullptr; // replace_file_check's answer, when not the reason
  } rows[] = {
      {"a plain file", "out.las", [](const run_dir &) {}, [](const run_dir &) {}, true, {}},
      {"through a link",
       "l.las",
       [](const run_dir &d) { fs::create_symlink("t.las", d.path("l.las")); },
       [](const run_dir &) {},
       true,
       {"l.las"}},
      {"the name taken by another file since",
       "out.las",
       [](const run_dir &) {},
       [](const run_dir &d) {
         d.write("other.las", "someone else's\n");
         fs::rename(d.path("other.las"), d.path("out.las"));
       },
       false,
       {"out.las"}},
      {"the link pointed elsewhere since",
       "l.las",
       [](const run_dir &d) { fs::create_symlink("t.las", d.path("l.las")); },
       [](const run_dir &d) {
         fs::remove(d.path("l.las"));
         d.write("u.las", "someone else's\n");
         fs::create_symlink("u.las", d.path("l.las"));
       },
       false,
       {"l.las", "t.las", "u.las"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    run_dir dir;
    r.before(dir);
    const std::string path = dir.path(r.name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    r.after(dir);
    EXPECT_EQ(text::remove_created_file(path, st.st_dev, st.st_ino), r.removed);
    EXPECT_EQ(names(dir), std::vector<std::string>(r.left.begin(), r.left.end()));
    if (!r.removed) {
      EXPECT_NE(dir.read(r.name), "");
    }
  }

  struct stat null_st;
  ASSERT_EQ(::stat("/dev/null", &null_st), 0);
  EXPECT_FALSE(text::remove_created_file("/dev/null", null_st.st_dev, null_st.st_ino));
  EXPECT_EQ(kind("/dev/null"), "char");
}

} // namespace
} // namespace torva
