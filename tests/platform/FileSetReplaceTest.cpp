// Replacing a set of files: a failure injected at every system call of a
// save, and a kill at every one of them (in a forked child), leave the whole
// old set or the whole new one once the set is opened (recovered), every
// time; the backups are the old files; hostile journals and names are
// refused without touching the set.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/FileSetReplace.h"
#include "tests/platform/ReplaceInjector.h"
#include "tests/platform/RunAsUser.h"

namespace fs = std::filesystem;
using namespace cc::files;
using namespace replace_injector;
using run_as_user::RunAs;

namespace {

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Get(const std::string& path) {
  std::string out;
  if (!ReadWholeFile(path, 1 << 20, out)) return "<none>";
  return out;
}

struct Case {
  const char* what;
  std::vector<std::string> exts;  // the set's files
  bool backups;                   // the format keeps backups
  bool refuseLinks;               // the file system refuses hard links
  bool oldExists;                 // an old set stands at the names
};

const Case kCases[] = {
    {"three files with backups", {".shp", ".shx", ".dbf"}, true, false, true},
    {"three files, links refused", {".shp", ".shx", ".dbf"}, true, true, true},
    {"two files without backups", {".mif", ".mid"}, false, false, true},
    {"two files without backups, links refused", {".mif", ".mid"}, false, true, true},
    {"a new set", {".shp", ".shx", ".dbf"}, true, false, false},
};

class FileSet : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fileset-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Restore();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& ext) const { return (dir_ / ("roads" + ext)).string(); }
  static std::string Backup(const std::string& path) {
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + ".~" + path.substr(dot + 1);
  }
  static std::string OldText(const std::string& ext) { return "old" + ext; }
  static std::string NewText(const std::string& ext) { return "the new content of" + ext; }

  void MakeOld(const Case& c) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (!c.oldExists) return;
    for (const std::string& e : c.exts) Put(Path(e), OldText(e));
  }

  std::vector<std::string> Paths(const Case& c) const {
    std::vector<std::string> paths;
    for (const std::string& e : c.exts) paths.push_back(Path(e));
    return paths;
  }
  std::vector<std::string> Backups(const Case& c) const {
    std::vector<std::string> backups;
    for (const std::string& e : c.exts) backups.push_back(c.backups ? Backup(Path(e)) : std::string());
    return backups;
  }
  // What an open of the set calls.
  bool Recover(const Case& c) const { return RecoverFileSet(Paths(c), Backups(c)); }

  // One save of the new set, as a writer does it.
  void Save(const Case& c) {
    std::vector<std::string> paths, backups;
    for (const std::string& e : c.exts) {
      paths.push_back(Path(e));
      backups.push_back(c.backups ? Backup(Path(e)) : std::string());
    }
    FileSetReplace set(paths, backups);
    for (size_t i = 0; i < c.exts.size(); ++i) Put(set.TemporaryPath(i), NewText(c.exts[i]));
    set.Commit();
  }

  // "old", "new" or what the names hold when it is neither, after an open
  // has recovered the set. Leftovers of the save (temporaries, journal,
  // names set aside) count against it, but for those named in `harmless`
  // (what a kill leaves for the next save to remove).
  std::string State(const Case& c, const std::vector<std::string>& harmless = {}) {
    Recover(c);
    bool old = true, young = true;
    std::string seen;
    for (const std::string& e : c.exts) {
      const std::string got = Get(Path(e));
      old &= got == (c.oldExists ? OldText(e) : "<none>");
      young &= got == NewText(e);
      seen += e + "=" + got + " ";
    }
    for (const auto& item : fs::directory_iterator(dir_)) {
      const std::string name = item.path().filename().string();
      bool left = false;
      for (const char* end : {"~tmp", "~set", "~old"})
        if (name.ends_with(end) && std::find(harmless.begin(), harmless.end(), end) == harmless.end())
          left = true;
      if (left) seen += "left:" + name + " ";
    }
    if (seen.find("left:") != std::string::npos) return seen;
    if (old) return "old";
    if (young) return "new";
    return seen;
  }

  // Calls made by one save that nothing disturbs.
  int CountCalls(const Case& c) {
    MakeOld(c);
    Inject(0, false, c.refuseLinks);
    Save(c);
    const int n = Injector::count;
    Restore();
    EXPECT_EQ(State(c), "new") << c.what;
    return n;
  }

  // A sticky folder (as the system's temporary folder) in which users
  // kOwner and kOther can both be taken; empty, with the reason printed,
  // where that cannot be set up (not root, a closed folder on the way).
  static constexpr uid_t kOwner = 4001, kOther = 65534;
  // The files of a shapefile set in a folder, and their backup names
  // (empty without backups).
  static void RoadsSet(const std::string& folder, bool backups, std::vector<std::string>& paths,
                       std::vector<std::string>& backs) {
    paths.clear();
    backs.clear();
    for (const char* e : {".shp", ".shx", ".dbf"}) {
      paths.push_back(folder + "/roads" + e);
      backs.push_back(backups ? Backup(paths.back()) : std::string());
    }
  }
  std::string SharedFolder() {
    if (::geteuid() != 0) {
      std::printf("[  SKIPPED ] not root: no two users to save and to plant as\n");
      return "";
    }
    for (fs::path up = dir_; up != up.root_path(); up = up.parent_path()) {
      struct stat st {};
      if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        std::printf("[  SKIPPED ] %s is closed to other users\n", up.c_str());
        return "";
      }
    }
    const std::string shared = (dir_ / "shared").string();
    fs::create_directories(shared);
    if (::chmod(shared.c_str(), 01777) != 0 || RunAs(kOwner, [] { return "taken"; }) != "taken" ||
        RunAs(kOther, [] { return "taken"; }) != "taken") {
      std::printf("[  SKIPPED ] no two other users could be taken\n");
      return "";
    }
    return shared;
  }

  fs::path dir_;
};

TEST_F(FileSet, FailureAtEveryCallLeavesTheOldSetOrTheNew) {
  for (const Case& c : kCases) {
    const int calls = CountCalls(c);
    ASSERT_GT(calls, 10) << c.what;
    for (int k = 1; k <= calls; ++k) {
      MakeOld(c);
      Inject(k, false, c.refuseLinks);
      bool failed = false;
      std::string error;
      try {
        Save(c);
      } catch (const ReplaceError& e) {
        failed = true;
        error = e.what();
      }
      Restore();
      // A reported failure leaves the old set, a save reported done the
      // new one: never the other way round, never a mix. A failed removal
      // of an old file set aside after the commit leaves its name behind,
      // for the next save to remove.
      EXPECT_EQ(State(c, failed ? std::vector<std::string>{} : std::vector<std::string>{"~old"}),
                failed ? "old" : "new") << c.what << ", call " << k << ": " << error;
      if (failed) {
        EXPECT_NE(error.find(dir_.string()), std::string::npos) << error;
      } else if (c.oldExists && c.backups) {
        for (const std::string& e : c.exts) EXPECT_EQ(Get(Backup(Path(e))), OldText(e)) << c.what;
      }
    }
  }
}

TEST_F(FileSet, KillAtEveryCallLeavesTheOldSetOrTheNew) {
  for (const Case& c : kCases) {
    const int calls = CountCalls(c);
    bool sawOld = false, sawNew = false, sawJournal = false;
    for (int k = 1; k <= calls; ++k) {
      MakeOld(c);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Inject(k, true, c.refuseLinks);
        try {
          Save(c);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(3);  // the call was never made
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what << ", call " << k;
      sawJournal |= fs::exists(FileSetJournalName(Path(c.exts[0])));
      // The temporaries of a killed save stay until the next save.
      const std::string state = State(c, {"~tmp", "~old"});
      EXPECT_TRUE(state == "old" || state == "new") << c.what << ", killed at call " << k << ": " << state;
      sawOld |= state == "old";
      sawNew |= state == "new";
    }
    EXPECT_TRUE(sawOld && sawNew && sawJournal) << c.what;
  }
}

// A kill while an open puts the old set back: the next open finishes it.
TEST_F(FileSet, KillDuringRecoveryIsRecoveredByTheNextOpen) {
  const Case& c = kCases[0];
  const int calls = CountCalls(c);
  int journals = 0;
  for (int k = 1; k <= calls; ++k) {
    for (int j = 1;; ++j) {
      MakeOld(c);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Inject(k, true, false);
        Save(c);
        ::_exit(3);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!fs::exists(FileSetJournalName(Path(c.exts[0])))) break;
      ++journals;
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Inject(j, true, false);
        Recover(c);
        ::_exit(3);
      }
      ::waitpid(child, &status, 0);
      EXPECT_EQ(State(c, {"~tmp"}), "old") << "save killed at " << k << ", open killed at " << j;
      if (WIFEXITED(status)) break;  // the open ran to its end
    }
  }
  EXPECT_GT(journals, 0);
}

TEST_F(FileSet, BackupsAndPermissionsAreThoseOfTheOldFiles) {
  const Case& c = kCases[0];
  MakeOld(c);
  ASSERT_EQ(::chmod(Path(".dbf").c_str(), 0640), 0);
  Save(c);
  EXPECT_EQ(State(c), "new");
  for (const std::string& e : c.exts) EXPECT_EQ(Get(Backup(Path(e))), OldText(e));
  struct stat st;
  ASSERT_EQ(::stat(Path(".dbf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A link put at a temporary name after the set created it (a writer would
// follow it out of the folder) fails the commit; the old set stays and the
// link's target is not replaced.
TEST_F(FileSet, LinkAtATemporaryNameFailsTheCommit) {
  const Case& c = kCases[0];
  MakeOld(c);
  const std::string outside = (dir_ / "outside").string();
  Put(outside, "outside");
  FileSetReplace set({Path(".shp"), Path(".shx"), Path(".dbf")});
  for (size_t i = 0; i < 3; ++i) Put(set.TemporaryPath(i), NewText(c.exts[i]));
  fs::remove(set.TemporaryPath(1));
  fs::create_symlink(outside, set.TemporaryPath(1));
  try {
    set.Commit();
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(e.path(), set.TemporaryPath(1));
    EXPECT_EQ(e.error(), ELOOP);
  }
  EXPECT_EQ(State(c), "old");
  EXPECT_EQ(Get(outside), "outside");
}

// A save killed with its journal written, and the folder then copied (or
// moved to another disk): the copy's names hold other files than the ones
// the journal identifies, so an open of the copy refuses the journal,
// naming it, and touches nothing (the journal stays); the original folder
// still recovers.
TEST_F(FileSet, AJournalBesideCopiedFilesIsRefused) {
  const fs::path copy = dir_.string() + "-copy";
  int journals = 0;
  for (const Case* c : {&kCases[0], &kCases[2]}) {
    const int calls = CountCalls(*c);
    for (int k = 1; k <= calls; ++k) {
      MakeOld(*c);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Inject(k, true, c->refuseLinks);
        Save(*c);
        ::_exit(3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (!fs::exists(FileSetJournalName(Path(c->exts[0])))) continue;
      ++journals;
      fs::remove_all(copy);
      fs::copy(dir_, copy, fs::copy_options::recursive);
      auto snapshot = [&] {
        std::vector<std::string> files;
        for (const auto& item : fs::directory_iterator(copy))
          files.push_back(item.path().filename().string() + "=" + Get(item.path().string()));
        std::sort(files.begin(), files.end());
        return files;
      };
      const std::vector<std::string> before = snapshot();
      std::vector<std::string> paths, backups;
      for (const std::string& e : c->exts) {
        paths.push_back((copy / ("roads" + e)).string());
        backups.push_back(c->backups ? Backup(paths.back()) : std::string());
      }
      try {
        RecoverFileSet(paths, backups);
        ADD_FAILURE() << c->what << ", killed at call " << k << ": no exception";
      } catch (const ReplaceError& e) {
        EXPECT_EQ(e.path(), FileSetJournalName(paths[0])) << c->what << ", killed at call " << k;
      }
      EXPECT_EQ(snapshot(), before) << c->what << ", killed at call " << k;
      EXPECT_EQ(State(*c, {"~tmp", "~old"}), "old") << c->what << ", killed at call " << k;
    }
  }
  fs::remove_all(copy);
  EXPECT_GT(journals, 0);
}

// Files of the user's at the names a save of a set uses beside its files:
// "<name>~old" stays as it was (the old file is set aside under another
// name), also when the save is killed at any call; "<name>~tmp" fails the
// save, naming it, with the old set in place.
TEST_F(FileSet, FilesOfTheUsersBesideTheSetAreLeftAlone) {
  const Case& c = kCases[2];  // no backups: the old files are set aside
  const std::string aside = Path(".mif") + "~old", tmp = Path(".mid") + "~tmp";
  MakeOld(c);
  Put(aside, "the user's");
  Save(c);
  EXPECT_EQ(Get(aside), "the user's");
  EXPECT_FALSE(fs::exists(aside + "1"));
  EXPECT_EQ(State(c, {"~old"}), "new");

  const int calls = CountCalls(c) + 4;
  for (int k = 1; k <= calls; ++k) {
    MakeOld(c);
    Put(aside, "the user's");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Inject(k, true, c.refuseLinks);
      try {
        Save(c);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A name set aside by the killed save stays, as the user's does.
    const std::string state = State(c, {"~tmp", "~old", "~old1"});
    EXPECT_TRUE(state == "old" || state == "new") << "killed at call " << k << ": " << state;
    EXPECT_EQ(Get(aside), "the user's") << "killed at call " << k;
  }

  MakeOld(c);
  Put(aside, "the user's");
  Put(tmp, "the user's too");
  try {
    Save(c);
    ADD_FAILURE() << "no exception";
  } catch (const ReplaceError& e) {
    EXPECT_EQ(e.path(), tmp);
    EXPECT_EQ(e.error(), EEXIST);
  }
  EXPECT_EQ(Get(aside), "the user's");
  EXPECT_EQ(Get(tmp), "the user's too");
  EXPECT_EQ(State(c, {"~old", "~tmp"}), "old");
}

// A journal is input like any file: one that is not ours, names files
// outside the folder or outside the set, names backups this program does
// not give, is no regular file, or would move files it does not identify
// is refused with its name, and nothing is touched. Planted beside a set,
// such a journal named other files of the folder to be deleted or moved
// over the set's table.
TEST_F(FileSet, HostileJournalsAreRefused) {
  const Case& c = kCases[0];
  const std::string journal = FileSetJournalName(Path(".shp"));
  const std::string old1 = "file set journal 1\n";
  const std::string header = "file set journal 2\nwritten by the set replacement of this program\n";
  auto entry = [](const std::string& name, const std::string& backup, char kept,
                  const std::string& ids = " 0 0 0 0") {
    return name + std::string(1, '\0') + backup + std::string(1, '\0') + kept + ids + "\n";
  };
  const std::string shx = entry("roads.shx", "roads.~shx", '1'), dbf = entry("roads.dbf", "roads.~dbf", '1');
  const std::string own = entry("roads.shp", "roads.~shp", '1') + shx + dbf;
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"foreign", "hello\n"},
      {"no entries", header},
      {"cut short", header + std::string("roads.shp\0roads.~s", 18)},
      {"a folder on the way", header + entry("roads.shp", "../etc/x", '1') + shx + dbf},
      {"an absolute name", header + entry("roads.shp", "/tmp/x", '1') + shx + dbf},
      {"an unknown mark", header + entry("roads.shp", "roads.~shp", '7') + shx + dbf},
      {"another set", header + entry("other.shp", "other.~shp", '1') + shx + dbf},
      {"no line end", header + own.substr(0, own.size() - 1)},
      {"no identities", header + entry("roads.shp", "roads.~shp", '1', "") + shx + dbf},
      {"the earlier header", old1 + std::string("roads.shp\0roads.~shp\0" "1\n", 23)},
      {"part of the set", header + entry("roads.shp", "roads.~shp", '1')},
      {"more than the set", header + own + entry("notes.txt", "", '0')},
      {"another file of the folder removed",
       header + entry("roads.shp", "roads.~shp", '1') + shx + entry("tax-return.pdf", "", '0')},
      {"another file moved over the table",
       header + entry("roads.shp", "roads.~shp", '1') + shx + entry("roads.dbf", "thesis.odt", '1')},
      {"a backup under another name", header + own.substr(0, own.size() - dbf.size()) +
                                          entry("roads.dbf", "roads.dbf.bak", '1')},
      // Well formed, but the files it names are not the ones it identifies:
      // the table would be removed as new, or a backup moved over it.
      {"a set file taken for a new one",
       header + entry("roads.shp", "roads.~shp", '1') + shx + entry("roads.dbf", "", '0', " 1 2 3 4")},
  };
  for (const auto& b : bad) {
    MakeOld(c);
    Put((dir_ / "tax-return.pdf").string(), "pdf");
    Put((dir_ / "thesis.odt").string(), "odt");
    Put((dir_ / "roads.dbf.bak").string(), "bak");
    for (const std::string& e : c.exts) Put(Backup(Path(e)), "backup" + e);
    Put(journal, b.text);
    try {
      Recover(c);
      ADD_FAILURE() << b.what << ": no exception";
    } catch (const ReplaceError& e) {
      EXPECT_EQ(e.path(), journal) << b.what;
    }
    for (const std::string& e : c.exts) {
      EXPECT_EQ(Get(Path(e)), OldText(e)) << b.what;
      EXPECT_EQ(Get(Backup(Path(e))), "backup" + e) << b.what;
    }
    EXPECT_EQ(Get((dir_ / "tax-return.pdf").string()), "pdf") << b.what;
    EXPECT_EQ(Get((dir_ / "thesis.odt").string()), "odt") << b.what;
    EXPECT_EQ(Get((dir_ / "roads.dbf.bak").string()), "bak") << b.what;
    EXPECT_TRUE(fs::exists(journal)) << b.what;
  }
  // A FIFO at the journal's name fails at once instead of waiting for a
  // writer.
  fs::remove(journal);
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  EXPECT_THROW(Recover(c), ReplaceError);
  fs::remove(journal);

  // The journal of a save of ours killed after its first rename is acted
  // upon: the old set comes back, backups and journal as our writer left
  // them. The journal is its owner's alone whatever the file mask of the
  // saving process (one that others may write is refused).
  MakeOld(c);
  bool killedMidway = false;
  for (int k = 1; !killedMidway && k <= CountCalls(c); ++k) {
    MakeOld(c);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::umask(0);
      Inject(k, true, false);
      Save(c);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    killedMidway = fs::exists(journal) && Get(Path(".shp")) == NewText(".shp");
  }
  ASSERT_TRUE(killedMidway);
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Recover(c));
  for (const std::string& e : c.exts) EXPECT_EQ(Get(Path(e)), OldText(e));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(Recover(c));

  EXPECT_THROW(FileSetReplace({Path(".shp"), (dir_ / "sub" / "roads.dbf").string()}),
               std::invalid_argument);
}


// In a sticky shared folder another user cannot remove the owner's files
// but may add a name. After a save killed at any call, a name of the set
// that had no old file is free until the save's rename; another user's
// file put there is neither made nor kept by the save: the owner's open
// puts the old set back around it (or finds the new one), leaves it where
// it is, and the owner's next save either succeeds or fails naming it,
// never because of a journal left for good. Every mix of old files, every
// call, every free name; with and without backups.
TEST_F(FileSet, AnotherUsersFileAtAFreeNameOfAKilledSaveIsLeftAlone) {
  const std::string shared = SharedFolder();
  if (shared.empty()) GTEST_SKIP();
  const std::vector<std::string> exts = {".shp", ".shx", ".dbf"};
  auto at = [&](const std::string& ext) { return shared + "/roads" + ext; };
  const std::string strangers = "another user's";
  for (const bool backups : {true, false}) {
    std::vector<std::string> paths, backs;
    RoadsSet(shared, backups, paths, backs);
    auto save = [&](int k, const std::string& text) {
      return RunAs(kOwner, [&] {
        Inject(k, k > 0, false);
        FileSetReplace set(paths, backs);
        for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), text + exts[i]);
        set.Commit();
        return "saved " + std::to_string(Injector::count);
      });
    };
    for (int mask = 0; mask < 8; ++mask) {
      // The backups differ only for the names that had an old file.
      if (backups && mask != 3 && mask != 5 && mask != 6) continue;
      auto fresh = [&] {
        for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
        for (size_t i = 0; i < exts.size(); ++i)
          if (mask >> i & 1) {
            Put(at(exts[i]), OldText(exts[i]));
            ASSERT_EQ(::chown(at(exts[i]).c_str(), kOwner, kOwner), 0);
          }
      };
      fresh();
      const std::string counted = save(0, "new");
      ASSERT_TRUE(counted.starts_with("saved ")) << counted;
      const int calls = std::stoi(counted.substr(6));
      for (size_t plant = 0; plant < exts.size(); ++plant) {
        if (mask >> plant & 1) continue;  // that name is never free
        for (int k = 1; k <= calls; ++k) {
          SCOPED_TRACE((backups ? "backups, " : "no backups, ") + std::string("old files ") +
                       std::to_string(mask) + ", planted at " + exts[plant] + ", killed at call " +
                       std::to_string(k));
          fresh();
          ASSERT_EQ(save(k, "new"), "killed");
          const std::string planted = at(exts[plant]);
          const bool free = !fs::exists(fs::symlink_status(planted));
          if (free) RunAs(kOther, [&] {
            const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
              (void)!::write(fd, strangers.data(), strangers.size());
              ::close(fd);
            }
            return "";
          });
          ASSERT_EQ(Get(planted) == strangers, free);
          // The owner's open, what it leaves, then the owner's next save
          // (one child: a fork is the slow part here).
          const std::string said = RunAs(kOwner, [&] {
            std::string out = RecoverFileSet(paths, backs) ? "undone" : "none";
            out += fs::exists(FileSetJournalName(paths[0])) ? " journal" : "";
            for (const std::string& e : exts) out += "\n" + Get(at(e));
            try {
              FileSetReplace set(paths, backs);
              for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), "next" + exts[i]);
              set.Commit();
              out += "\nsaved";
            } catch (const ReplaceError& e) {
              out += "\nerror " + e.path() + " " + std::to_string(e.error());
            }
            return out;
          });
          std::vector<std::string> got;
          for (std::stringstream lines(said); got.emplace_back(), std::getline(lines, got.back());) {
          }
          got.pop_back();
          ASSERT_EQ(got.size(), 5u) << said;
          EXPECT_TRUE(got[0] == "undone" || got[0] == "none") << said;
          // The whole old set (another user's file where it had none) or
          // the whole new one.
          bool old = true, young = true;
          for (size_t i = 0; i < exts.size(); ++i) {
            old &= got[1 + i] == (mask >> i & 1 ? OldText(exts[i]) : (free && i == plant) ? strangers : "<none>");
            young &= got[1 + i] == "new" + exts[i];
          }
          EXPECT_TRUE(old || young) << said;
          // The next save: whole, or refused naming the other user's file,
          // which stays, with the old set in place.
          if (got[4] == "saved") {
            for (const std::string& e : exts) EXPECT_EQ(Get(at(e)), "next" + e);
          } else {
            EXPECT_TRUE(free) << said;
            EXPECT_EQ(got[4], "error " + planted + " " + std::to_string(EPERM));
            EXPECT_EQ(Get(planted), strangers);
            for (size_t i = 0; i < exts.size(); ++i) {
              if (i != plant) {
                EXPECT_EQ(Get(at(exts[i])), got[1 + i]) << exts[i];
              }
            }
          }
          EXPECT_FALSE(fs::exists(FileSetJournalName(paths[0])));
        }
      }
    }
  }
}

}  // namespace

namespace {

// Another user's file at a temporary name of the set (a file's "~tmp", the
// journal's "~set~tmp") in a sticky shared folder, where the owner can
// neither remove it nor write through it: the owner's saves take the next
// numbered name and leave it alone, whole or killed at any call.
// In a folder open to everyone (no sticky bit) the save could remove any
// name; another user's link or empty file at a temporary name is still
// theirs and stays, and the save takes the next free name.
TEST_F(FileSet, AnotherUsersLinkOrEmptyFileAtATemporaryNameStaysInAnOpenFolder) {
  const std::string shared = SharedFolder();
  if (shared.empty()) GTEST_SKIP();
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::vector<std::string> exts = {".shp", ".shx", ".dbf"};
  std::vector<std::string> paths, backs;
  RoadsSet(shared, true, paths, backs);
  const std::string planted = TemporaryName(paths[0]);
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to the layer" : "an empty file");
    for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
    for (size_t i = 0; i < exts.size(); ++i) {
      Put(paths[i], "old" + exts[i]);
      ASSERT_EQ(::chown(paths[i].c_str(), kOwner, kOwner), 0);
    }
    RunAs(kOther, [&] {
      if (link) {
        if (::symlink(paths[0].c_str(), planted.c_str()) != 0) return "";
      } else {
        Put(planted, "");
      }
      return "";
    });
    const std::string saved = RunAs(kOwner, [&] {
      FileSetReplace set(paths, backs);
      for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), "new" + exts[i]);
      set.Commit();
      return "saved";
    });
    EXPECT_EQ(saved, "saved");
    for (size_t i = 0; i < exts.size(); ++i) EXPECT_EQ(Get(paths[i]), "new" + exts[i]);
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << "the other user's name was removed";
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(S_ISLNK(st.st_mode), link);
  }
}

TEST_F(FileSet, AnotherUsersFileAtATemporaryNameTakesNoSaveDown) {
  const std::string shared = SharedFolder();
  if (shared.empty()) GTEST_SKIP();
  const std::vector<std::string> exts = {".shp", ".shx", ".dbf"};
  auto at = [&](const std::string& ext) { return shared + "/roads" + ext; };
  std::vector<std::string> paths, backs;
  RoadsSet(shared, true, paths, backs);
  const std::string strangers = "another user's";
  auto save = [&](int k, const std::string& text) {
    return RunAs(kOwner, [&] {
      Inject(k, k > 0, false);
      RecoverFileSet(paths, backs);
      FileSetReplace set(paths, backs);
      for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), text + exts[i]);
      set.Commit();
      return "saved " + std::to_string(Injector::count);
    });
  };
  auto state = [&] {
    std::string seen;
    for (const std::string& e : exts) seen += Get(at(e)) + " ";
    return seen;
  };
  for (const std::string& planted : {TemporaryName(at(".shp")), TemporaryName(at(".dbf")),
                                    TemporaryName(FileSetJournalName(at(".shp")))}) {
    SCOPED_TRACE(planted);
    auto fresh = [&] {
      for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
      for (const std::string& e : exts) {
        Put(at(e), "old" + e);
        ASSERT_EQ(::chown(at(e).c_str(), kOwner, kOwner), 0);
      }
      RunAs(kOther, [&] {
        Put(planted, strangers);
        return "";
      });
      ASSERT_EQ(Get(planted), strangers);
    };
    fresh();
    const std::string counted = save(0, "new");
    ASSERT_TRUE(counted.starts_with("saved ")) << counted;
    EXPECT_EQ(state(), "new.shp new.shx new.dbf ");
    EXPECT_EQ(Get(planted), strangers);
    const int calls = std::stoi(counted.substr(6));
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE("killed at call " + std::to_string(k));
      fresh();
      ASSERT_EQ(save(k, "new"), "killed");
      const std::string next = save(0, "next");
      EXPECT_TRUE(next.starts_with("saved ")) << next;
      EXPECT_EQ(state(), "next.shp next.shx next.dbf ");
      EXPECT_EQ(Get(planted), strangers);
      EXPECT_FALSE(fs::exists(FileSetJournalName(paths[0])));
    }
  }
}


// An open killed while it puts the old set back frees backup names as it
// goes; another user's file put at one then is no file the journal
// identifies (though it may take the number of the new file the undoing
// just replaced): the next open finishes the undoing around it.
TEST_F(FileSet, AnotherUsersFileAtABackupNameAnUndoingFreedIsLeftAlone) {
  const std::string shared = SharedFolder();
  if (shared.empty()) GTEST_SKIP();
  const std::vector<std::string> exts = {".shp", ".shx", ".dbf"};
  auto at = [&](const std::string& ext) { return shared + "/roads" + ext; };
  std::vector<std::string> paths, backs;
  RoadsSet(shared, true, paths, backs);
  const std::string strangers = "another user's";
  auto fresh = [&] {
    for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
    for (const std::string& e : exts) {
      Put(at(e), OldText(e));
      ASSERT_EQ(::chown(at(e).c_str(), kOwner, kOwner), 0);
    }
  };
  // The last call of a save that leaves its journal: every file renamed.
  int last = 0;
  for (int k = 1;; ++k) {
    fresh();
    const std::string said = RunAs(kOwner, [&] {
      Inject(k, true, false);
      FileSetReplace set(paths, backs);
      for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), NewText(exts[i]));
      set.Commit();
      return "saved";
    });
    if (said != "killed") break;
    if (fs::exists(FileSetJournalName(paths[0]))) last = k;
  }
  ASSERT_GT(last, 0);
  int freed = 0;
  for (int j = 1;; ++j) {
    SCOPED_TRACE("open killed at call " + std::to_string(j));
    fresh();
    ASSERT_EQ(RunAs(kOwner, [&] {
                Inject(last, true, false);
                FileSetReplace set(paths, backs);
                for (size_t i = 0; i < exts.size(); ++i) Put(set.TemporaryPath(i), NewText(exts[i]));
                set.Commit();
                return "saved";
              }),
              "killed");
    const std::string opened = RunAs(kOwner, [&] {
      Inject(j, true, false);
      RecoverFileSet(paths, backs);
      return "opened";
    });
    if (opened != "killed") break;
    if (!fs::exists(FileSetJournalName(paths[0]))) continue;
    for (const std::string& b : backs) {
      if (fs::exists(fs::symlink_status(b))) continue;
      ++freed;
      RunAs(kOther, [&] {
        Put(b, strangers);
        return "";
      });
      ASSERT_EQ(Get(b), strangers);
    }
    EXPECT_EQ(RunAs(kOwner, [&] { return RecoverFileSet(paths, backs) ? "undone" : "none"; }), "undone");
    for (const std::string& e : exts) EXPECT_EQ(Get(at(e)), OldText(e));
    EXPECT_FALSE(fs::exists(FileSetJournalName(paths[0])));
  }
  EXPECT_GT(freed, 0);
}

}  // namespace
