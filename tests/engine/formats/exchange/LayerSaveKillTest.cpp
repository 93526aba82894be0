// Saving a layer made of several files (shapefile: .shp/.shx/.dbf; MIF:
// .mif/.mid), killed at every system call of the save in a forked child,
// or failing at every one of them: the next open reads the whole old layer
// or the whole new one, never shapes of one with attributes of the other.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "ExchangeDump.h"
#include "ExchangeTestSupport.h"
#include "engine/core/GisPaths.h"
#include "platform/OpenInfo.h"
#include "tests/platform/ReplaceInjector.h"
#include "tests/platform/RunAsUser.h"

using namespace exchange_test;
using namespace replace_injector;
namespace fs = std::filesystem;

namespace {

struct Format {
  const char* name;
  std::vector<std::string> files;  // fixture names under the data folder
  std::vector<std::string> exts;   // the set, main file first
};

const Format kFormats[] = {
    {"shapefile", {"polygons.shp", "polygons.shx", "polygons.dbf", "polygons.cpg"}, {".shp", ".shx", ".dbf"}},
    {"MIF", {"mif_polygons.mif", "mif_polygons.mid"}, {".mif", ".mid"}},
};

std::string Fresh(const Format& f) {
  const std::string dir = TempDir() + "/kill_" + f.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const std::string& file : f.files) {
    const std::string ext = file.substr(file.rfind('.'));
    fs::copy_file(DataDir() + "/" + file, dir + "/layer" + ext);
  }
  return dir + "/layer" + f.exts[0];
}

// The edit every save writes: one shape fewer, one value changed.
void Edit(TGIS_LayerVector& layer) {
  layer.Delete(1);
  layer.SetField(layer.GetShape(2), "NAME", TGIS_Variant(std::string("changed")));
}

// Saves the edited layer with call `at` failing (or killing); answers the
// layer's path, and the save's error in *error.
std::string Saved(const Format& f, int at, bool kill, std::string* error = nullptr) {
  const std::string path = Fresh(f);
  auto layer = exchange_dump::OpenLayer(path);
  Edit(*layer);
  Inject(at, kill, false);
  try {
    layer->SaveData();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  Restore();
  return path;
}

// Saved(f, at, true) in a child process, which the save's call `at` kills;
// the child's status as waitpid gives it.
int KilledSave(const Format& f, int at) {
  const pid_t child = ::fork();
  if (child == 0) {
    Saved(f, at, true);
    ::_exit(3);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child for call " << at;
  return status;
}

}  // namespace

TEST(LayerSaveKill, SavesKilledOrFailingAtEveryCallOpenWhole) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string path = Fresh(f);
    const std::string before = exchange_dump::Layer(path);
    const std::string after = exchange_dump::Layer(Saved(f, 0, false));
    const int calls = Injector::count;
    ASSERT_NE(before, after);
    ASSERT_GT(calls, 10);
    bool sawOld = false, sawNew = false;
    for (int k = 1; k <= calls; ++k) {
      for (bool kill : {true, false}) {
        std::string saved;
        if (kill) {
          const std::string p = Fresh(f);
          const int status = KilledSave(f, k);
          ASSERT_TRUE(WIFSIGNALED(status)) << "call " << k;
          saved = p;
        } else {
          saved = Saved(f, k, false);
        }
        // The open puts back a set whose replacement did not finish.
        const std::string got = exchange_dump::Layer(saved);
        EXPECT_TRUE(got == before || got == after)
            << (kill ? "killed" : "failing") << " at call " << k << ":\n" << got;
        sawOld |= got == before;
        sawNew |= got == after;
      }
    }
    EXPECT_TRUE(sawOld && sawNew);
  }
}

// A save whose system calls fail in turn (a full disk for every write of
// its files, an I/O error for a sync, a refusal for the rest) names the file
// (or the folder, for a step on the folder) and the system's reason, never
// a bare stream error, and leaves the old layer.
TEST(LayerSaveKill, FailingSavesNameTheFileAndTheReason) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string before = exchange_dump::Layer(Fresh(f));
    Saved(f, 0, false);
    const int calls = Injector::count;
    const std::string folder = fs::path(Fresh(f)).parent_path().string();
    int fullDisk = 0;
    for (int k = 1; k <= calls; ++k) {
      std::string error;
      const std::string path = Saved(f, k, false, &error);
      if (error.empty()) continue;
      SCOPED_TRACE("call " + std::to_string(k) + ": " + error);
      EXPECT_EQ(error.find("Stream write error"), std::string::npos);
      // A file of the set, or the folder for a step on the folder.
      EXPECT_NE(error.find("\"" + folder), std::string::npos);
      bool reason = false;
      for (const int e : {ENOSPC, EIO, EACCES, EPERM})
        reason |= error.find(std::generic_category().message(e)) != std::string::npos;
      EXPECT_TRUE(reason);
      fullDisk += error.find(std::generic_category().message(ENOSPC)) != std::string::npos;
      EXPECT_EQ(exchange_dump::Layer(path), before);
    }
    EXPECT_GT(fullDisk, 1);
  }
}

// The same on a disk that is really full (a small memory file system,
// where one can be mounted): the first write of the save fails.
TEST(LayerSaveKill, AFullDiskLeavesTheOldLayerAndSaysSo) {
  const std::string dir = TempDir() + "/full";
  fs::create_directories(dir);
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + dir + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no small file system could be mounted\n");
    GTEST_SKIP();
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("umount '" + dir + "'").c_str()); }
  } unmount{dir};
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    for (const auto& item : fs::directory_iterator(dir)) fs::remove_all(item.path());
    for (const std::string& file : f.files)
      fs::copy_file(DataDir() + "/" + file, dir + "/layer" + file.substr(file.rfind('.')));
    const std::string path = dir + "/layer" + f.exts[0];
    const std::string before = exchange_dump::Layer(path);
    {
      // What space is left is taken.
      std::FILE* fill = std::fopen((dir + "/filler").c_str(), "wb");
      ASSERT_NE(fill, nullptr);
      const std::string block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
      }
      std::fclose(fill);
    }
    std::string error;
    try {
      auto layer = exchange_dump::OpenLayer(path);
      Edit(*layer);
      layer->SaveData();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(dir + "/layer."), std::string::npos) << error;
    EXPECT_NE(error.find(std::generic_category().message(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(exchange_dump::Layer(path), before);
  }
}

namespace {

// A journal as the set replacement writes it, marking every file of the set
// as new ("no old file, made = the file standing there"): acted upon, it
// removes the whole layer. Everything in it can be read by anyone who lists
// the folder.
std::string ForgedJournal(const std::string& dir, const Format& f) {
  std::string text = "file set journal 2\nwritten by the set replacement of this program\n";
  for (const std::string& ext : f.exts) {
    struct stat st {};
    ::stat((dir + "/layer" + ext).c_str(), &st);
    text += "layer" + ext + std::string(1, '\0') + std::string(1, '\0') + "0 " + std::to_string(st.st_dev) + " " +
            std::to_string(st.st_ino) + " 0 0\n";
  }
  return text;
}

bool PutJournal(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fchmod(fd, mode) == 0;
  return ::close(fd) == 0 && ok;
}

std::vector<std::string> Snapshot(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    files.push_back(item.path().filename().string() + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_size));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A sticky folder every user may add names to (as the system's temporary
// folder), removed at the end; `reached` names a folder on the way that
// other users cannot pass, when there is one.
constexpr uid_t kOther = 65534;  // nobody
struct StickyFolder {
  std::string dir = (fs::temp_directory_path() / "cc_sticky_XXXXXX").string();
  std::string reached;
  StickyFolder() {
    if (!::mkdtemp(dir.data()) || ::chmod(dir.c_str(), 01777) != 0) reached = dir;
    for (fs::path up = fs::path(dir).parent_path(); reached.empty() && up != up.root_path(); up = up.parent_path()) {
      struct stat st {};
      if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) reached = up.string();
    }
  }
  ~StickyFolder() { fs::remove_all(dir); }
};

}  // namespace

// A journal is the owner's only when it belongs to the user who opens the
// layer and to the owner of the files it names, and no one else may write
// it. In a sticky shared folder (the system's temporary folder) another
// user cannot remove the owner's files, but can add a name: a journal
// planted there, made only of what stat tells, must not make the owner's
// plain open remove the layer. It is refused, naming it, and kept; so are
// the owner's own journal beside another user's files and a journal others
// may write. The same journal, the owner's and private, is acted upon:
// what is refused is refused for its owner, not its content.
TEST(LayerSaveKill, AJournalOfAnotherUserIsRefusedAndKept) {
  if (::geteuid() != 0) {
    std::printf("[  SKIPPED ] not root: no second user to plant a journal as\n");
    GTEST_SKIP();
  }
  const StickyFolder sticky;
  if (!sticky.reached.empty()) {
    std::printf("[  SKIPPED ] %s is closed to other users\n", sticky.reached.c_str());
    GTEST_SKIP();
  }
  const std::string& shared = sticky.dir;

  const struct Case {
    const char* what;
    bool plantedByOther;  // written by another user
    bool filesOfOther;    // the layer's files belong to another user
    mode_t mode;          // the journal's permissions
    bool actedOn;
    bool otherAtTemporary = false;  // another user's file at the first file's temporary name
  } cases[] = {
      {"planted by another user", true, false, 0600, false},
      {"planted by another user, readable by all", true, false, 0644, false},
      {"the opener's, beside another user's files", false, true, 0600, false},
      {"the opener's, writable by its group", false, false, 0620, false},
      {"the opener's, writable by all", false, false, 0666, false},
      {"the opener's own and private", false, false, 0600, true},
      // The temporary name is free once a killed save renamed its file:
      // another user's file there is left alone, not a reason to leave
      // the owner's set mixed for good.
      {"the opener's own and private, another user's file at a temporary name", false, false, 0600, true, true},
  };
  for (const Format& f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.what);
      for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
      for (const std::string& file : f.files) {
        const std::string to = shared + "/layer" + file.substr(file.rfind('.'));
        fs::copy_file(DataDir() + "/" + file, to);
        if (c.filesOfOther) {
          ASSERT_EQ(::chown(to.c_str(), kOther, kOther), 0);
        }
      }
      const std::string path = shared + "/layer" + f.exts[0];
      const std::string journal = path + "~set";
      const std::string text = ForgedJournal(shared, f);
      const std::string planted = path + "~tmp";
      if (c.otherAtTemporary) {
        ASSERT_TRUE(std::ofstream(planted) << "another user's");
        ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
      }
      if (c.plantedByOther) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(77);
          ::_exit(PutJournal(journal, text, c.mode) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) {
          std::printf("[  SKIPPED ] no other user could be taken\n");
          GTEST_SKIP();
        }
        ASSERT_EQ(WEXITSTATUS(status), 0);
      } else {
        ASSERT_TRUE(PutJournal(journal, text, c.mode));
      }
      const std::vector<std::string> before = Snapshot(shared);
      std::string error;
      try {
        exchange_dump::OpenLayer(path);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (c.actedOn) {
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(fs::exists(planted), c.otherAtTemporary);
        continue;
      }
      EXPECT_NE(error.find(journal), std::string::npos) << error;
      EXPECT_EQ(Snapshot(shared), before);
    }
  }
}

// After a save killed at any call, a name of the layer that had no old file
// (the .mid of a MIF read without one) is free until the save's rename:
// another user's file put there in a sticky shared folder is neither made
// nor kept by the save. The owner's next open puts the old layer back
// around it (or finds the new one) and leaves it where it is; no open or
// save of the owner's is refused for the journal ever after.
TEST(LayerSaveKill, AnotherUsersFileAtANameAKilledSaveHadNotTakenIsLeftAlone) {
  constexpr uid_t kOwner = 4001;
  if (::geteuid() != 0) {
    std::printf("[  SKIPPED ] not root: no two users to save and to plant as\n");
    GTEST_SKIP();
  }
  const StickyFolder sticky;
  if (!sticky.reached.empty()) {
    std::printf("[  SKIPPED ] %s is closed to other users\n", sticky.reached.c_str());
    GTEST_SKIP();
  }
  const std::string path = sticky.dir + "/layer.mif", mid = sticky.dir + "/layer.mid";
  const std::string journal = path + "~set";
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return in ? std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()} : "<none>";
  };
  auto fresh = [&] {
    for (const auto& item : fs::directory_iterator(sticky.dir)) fs::remove_all(item.path());
    fs::copy_file(DataDir() + "/mif_polygons.mif", path);
    EXPECT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
  };
  // The owner's save of an edited layer, with call `at` killing it.
  auto save = [&](int at) {
    return run_as_user::RunAs(kOwner, [&] {
      auto layer = exchange_dump::OpenLayer(path);
      Edit(*layer);
      Inject(at, at > 0, false);
      layer->SaveData();
      return "saved " + std::to_string(Injector::count);
    });
  };
  fresh();
  const std::string old = read(path);
  const std::string counted = save(0);
  const std::string saved = read(path);
  if (counted == "no user" || run_as_user::RunAs(kOther, [] { return "taken"; }) != "taken") {
    std::printf("[  SKIPPED ] no other users could be taken\n");
    GTEST_SKIP();
  }
  ASSERT_TRUE(counted.starts_with("saved ")) << counted;
  const int calls = std::stoi(counted.substr(6));
  const std::string strangers = read(DataDir() + "/mif_polygons.mid");
  int planted = 0;
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE("killed at call " + std::to_string(k));
    fresh();
    ASSERT_EQ(save(k), "killed");
    if (fs::exists(fs::symlink_status(mid))) continue;  // the new .mid took its name
    run_as_user::RunAs(kOther, [&] {
      std::ofstream(mid, std::ios::binary) << strangers;
      return "";
    });
    ASSERT_EQ(read(mid), strangers);
    ++planted;
    // The owner's open, then the owner's save.
    const std::string opened = run_as_user::RunAs(kOwner, [&] {
      try {
        return "opened " + std::to_string(exchange_dump::OpenLayer(path)->GetLastUid());
      } catch (const std::exception& e) {
        return std::string("error ") + e.what();
      }
    });
    EXPECT_TRUE(opened.starts_with("opened ")) << opened;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(read(path) == old || read(path) == saved);
    const std::string next = save(0);
    EXPECT_TRUE(next.starts_with("saved ") || next.find("\"" + mid + "\"") != std::string::npos) << next;
    EXPECT_EQ(next.find(journal), std::string::npos) << next;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(read(mid), strangers);
  }
  EXPECT_GT(planted, 0);
}

namespace {

// Every file of a folder with its bytes.
std::vector<std::string> Contents(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(dir))
    files.push_back(item.path().filename().string() + "\n" + ReadText(item.path().string()));
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// A layer whose files are held in memory has no journal on the disk: a
// killed save's journal standing at the same path (and the half-replaced
// set beside it) is neither put back nor looked at, and the layer reads the
// bytes it holds, with no date of the disk's files. The disk's layer at that
// path is still put back by its own next open.
TEST(LayerSaveKill, ALayerInMemoryLeavesAJournalAtItsPathAlone) {
  GisRegisterLayerFormats();
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string fresh = Fresh(f);
    const std::string before = exchange_dump::Layer(fresh);
    const std::string after = exchange_dump::Layer(Saved(f, 0, false));
    const int calls = Injector::count;
    // The set as it was, held in memory under the disk's paths.
    auto files = std::make_shared<cc::files::MemoryFiles>();
    std::string path = Fresh(f);
    const std::string dir = fs::path(path).parent_path().string();
    for (const auto& item : fs::directory_iterator(dir))
      files->Add(item.path().string(), ReadBytes(item.path().string()));
    // A save killed where its journal stands beside the half-replaced set.
    const std::string journal = path + "~set";
    for (int k = 1; k <= calls && !fs::exists(journal); ++k) {
      path = Fresh(f);
      KilledSave(f, k);
    }
    ASSERT_TRUE(fs::exists(journal));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(path, old);
    const std::vector<std::string> onDisk = Contents(dir);

    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, files);
    auto* inMemory = dynamic_cast<TGIS_LayerVector*>(l.get());
    ASSERT_NE(inMemory, nullptr);
    inMemory->Open();
    EXPECT_EQ(exchange_dump::Layer(*inMemory), before);
    EXPECT_EQ(Contents(dir), onDisk);
    // Not the date of the file on the disk, 400 days old.
    EXPECT_GT(inMemory->OpenTime, GisFileAge(path) + 300);

    const std::string got = exchange_dump::Layer(path);
    EXPECT_TRUE(got == before || got == after) << got;
    EXPECT_FALSE(fs::exists(journal));
  }
}
