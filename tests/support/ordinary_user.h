// Running a scenario as an ordinary user with the descriptor limit of a desktop session.
// Root is exempt from the per-user limit on descriptors in flight over local sockets, so a test
// running as root never meets what an ordinary user meets; such a scenario runs in a child
// process that drops to a uid of its own and lowers RLIMIT_NOFILE to 1024.
//
// A scenario names what that user must reach: the programs it executes and the files and folders
// it works in, which are handed to the user. Before dropping, the harness checks from a process of
// that user that each can be reached. One that cannot (a build tree or a scratch folder behind a
// folder of mode 0700, as root's home and new home folders are) is copied into a fresh folder of
// the user under the temporary folder ($TMPDIR, else /tmp), and the scenario finds it there
// through its Reach. When the scenario ends, what it left in copied scratch folders and files is
// copied back and the fresh folder is removed. A scenario runs nowhere else: when even the copy
// cannot be reached, it does not run, and NotRun names the folder that the user cannot pass.
#ifndef TAVIRON_TESTS_SUPPORT_ORDINARY_USER_H
#define TAVIRON_TESTS_SUPPORT_ORDINARY_USER_H

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace taviron::testing {

// The exit status of a scenario that could not drop its privileges.
constexpr int kCannotDrop = 77;
// The result of a scenario that did not run because what it needs is out of the user's reach.
constexpr int kUnreachable = 78;
// The result of a scenario that did not end in time (it is killed with all its processes).
constexpr int kTimedOut = -1;

// The uid and gid a scenario runs under: this process's when it is not root, else an unused
// pair of its own, so that parallel tests do not share the per-user limits.
inline uid_t OrdinaryUid() {
  return getuid() != 0 ? getuid() : static_cast<uid_t>(200000 + getpid() % 100000);
}

// Where a scenario finds what it named: the path itself, or the path of its copy (a path inside
// a copied folder maps into the copy).
class Reach {
public:
  std::string operator()(const std::string &path) const {
    for (const auto &[from, to] : moved_)
      if (path == from || (path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                           path[from.size()] == '/'))
        return to + path.substr(from.size());
    return path;
  }
  void Move(const std::string &from, const std::string &to) { moved_.emplace_back(from, to); }

private:
  std::vector<std::pair<std::string, std::string>> moved_;
};

class OrdinaryUserScenario {
public:
  // A program the scenario executes.
  OrdinaryUserScenario &Executes(const std::string &program) {
    programs_.push_back(Absolute(program));
    return *this;
  }
  // Files and folders the scenario works in, handed to the user; copied (a folder with what it
  // holds) when the user cannot reach them.
  OrdinaryUserScenario &Uses(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) used_.push_back({Absolute(path), true});
    return *this;
  }
  // Files and folders handed to the user where they are: a body that does not look its paths up
  // in its Reach names them so. Out of the user's reach, the scenario does not run.
  OrdinaryUserScenario &Keeps(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) used_.push_back({Absolute(path), false});
    return *this;
  }

  // Runs body in a child process (a process group of its own) as the ordinary user with at most
  // 1024 descriptors. Returns body's result, kCannotDrop, kUnreachable, or kTimedOut (and then
  // kills the whole group).
  int Run(const std::function<int(const Reach &)> &body, std::chrono::seconds timeout) {
    copiedTo_.clear();
    blocked_.clear();
    const uid_t uid = OrdinaryUid();
    Reach reach;
    std::vector<std::pair<std::string, std::string>> scratch; // copies to bring back
    if (getuid() == 0) {
      // Handed over first: a folder handed to the user lets it reach what lies inside.
      for (const Used &used : used_)
        if (chown(used.path.c_str(), uid, uid) != 0) return kCannotDrop;
      std::vector<std::string> places = Places();
      std::vector<std::string> blocked;
      if (!Probe(uid, places, blocked)) return kCannotDrop;
      std::vector<std::size_t> moving;
      for (std::size_t i = 0; i < programs_.size() + used_.size(); ++i) {
        const bool program = i < programs_.size();
        if (blocked[i].empty()) continue;
        if (!program && !used_[i - programs_.size()].movable) {
          blocked_ = blocked[i];
          return kUnreachable;
        }
        moving.push_back(i);
      }
      if (!moving.empty()) {
        if (!blocked.back().empty()) { // the temporary folder itself
          blocked_ = blocked.back();
          return kUnreachable;
        }
        if (!CopyWithinReach(uid, moving, reach, scratch)) {
          blocked_ = copiedTo_.empty() ? TemporaryFolder() : copiedTo_;
          Remove();
          return kUnreachable;
        }
      }
    }
    const int result = RunChild(uid, reach, body, timeout);
    for (const auto &[original, copy] : scratch) CopyTree(copy, original);
    Remove();
    return result;
  }

  // The fresh folder the copies were made in ("" when nothing was copied); removed by the time
  // Run returns.
  const std::string &CopiedTo() const { return copiedTo_; }

  // Why the scenario did not run, as the skip message of a test; "" when it ran.
  std::string NotRun(int result) const {
    if (result == kCannotDrop) return "cannot run as an ordinary user";
    if (result == kUnreachable)
      return "an ordinary user cannot pass " + blocked_ + ": the scenario cannot be brought within its reach";
    return "";
  }

private:
  struct Used {
    std::string path;
    bool movable;
  };

  static std::string Absolute(const std::string &path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.lexically_normal().string();
  }
  static std::string TemporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return Absolute(dir && *dir ? dir : "/tmp");
  }

  // What the probe checks, in order: each program (executable), each used path (its folder
  // reachable), and last the temporary folder.
  std::vector<std::string> Places() const {
    std::vector<std::string> places = programs_;
    for (const Used &used : used_)
      places.push_back(std::filesystem::path(used.path).parent_path().string());
    places.push_back(TemporaryFolder());
    return places;
  }

  // Checks each place as the user, from a child process that drops to it: blocked[i] is "" when
  // the user reaches place i, else the first folder on its way that the user cannot pass (the
  // place itself when that is what refuses). False when the child could not drop.
  static bool Probe(uid_t uid, const std::vector<std::string> &places,
                    std::vector<std::string> &blocked) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      close(channel[0]);
      if (!Drop(uid)) _exit(kCannotDrop);
      std::string answer;
      for (const std::string &place : places) {
        if (access(place.c_str(), X_OK) != 0) answer += Blocking(place);
        answer += '\n';
      }
      const bool written =
          write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      _exit(written ? 0 : 1);
    }
    close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    blocked.clear();
    for (std::size_t at = 0, end; (end = answer.find('\n', at)) != std::string::npos; at = end + 1)
      blocked.push_back(answer.substr(at, end - at));
    return blocked.size() == places.size();
  }

  // The first folder on the way to path that the user (this process) cannot pass.
  static std::string Blocking(const std::string &path) {
    std::filesystem::path walked = "/";
    for (const auto &part : std::filesystem::path(path).relative_path()) {
      if (access(walked.c_str(), X_OK) != 0) return walked.string();
      walked /= part;
    }
    return path;
  }

  // Copies the places that moved into a fresh folder of the user under the temporary folder.
  bool CopyWithinReach(uid_t uid, const std::vector<std::size_t> &moving, Reach &reach,
                       std::vector<std::pair<std::string, std::string>> &scratch) {
    std::string pattern = TemporaryFolder() + "/taviron_user_XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    copiedTo_ = pattern;
    namespace fs = std::filesystem;
    std::error_code error;
    for (std::size_t n = 0; n < moving.size(); ++n) {
      const std::size_t i = moving[n];
      const bool program = i < programs_.size();
      const std::string &from = program ? programs_[i] : used_[i - programs_.size()].path;
      const std::string to =
          copiedTo_ + "/" + std::to_string(n) + "/" + fs::path(from).filename().string();
      fs::create_directories(fs::path(to).parent_path(), error);
      if (error || !CopyTree(from, to)) return false;
      reach.Move(from, to);
      if (!program) scratch.emplace_back(from, to);
    }
    for (auto it = fs::recursive_directory_iterator(copiedTo_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      if (lchown(it->path().c_str(), uid, uid) != 0) return false;
    return !error && chown(copiedTo_.c_str(), uid, uid) == 0;
  }

  // Copies a file, or a folder with its folders and files (other kinds, such as the endpoints of
  // sockets, stay behind), over what the target holds; modes go with them.
  static bool CopyTree(const std::string &from, const std::string &to) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(from, error)) {
      return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
    }
    fs::create_directories(to, error);
    fs::permissions(to, fs::status(from, error).permissions(), error);
    for (auto it = fs::recursive_directory_iterator(from, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const std::string target = to + "/" + fs::relative(it->path(), from, error).string();
      if (it->is_directory(error) && !it->is_symlink(error)) {
        fs::create_directories(target, error);
        fs::permissions(target, it->status(error).permissions(), error);
      } else if (it->is_regular_file(error) && !it->is_symlink(error)) {
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
      }
    }
    return !error;
  }

  void Remove() {
    if (copiedTo_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(copiedTo_, ignored);
  }

  static bool Drop(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0 && geteuid() == uid;
  }

  static int RunChild(uid_t uid, const Reach &reach, const std::function<int(const Reach &)> &body,
                      std::chrono::seconds timeout) {
    pid_t child = fork();
    if (child < 0) return kTimedOut;
    if (child == 0) {
      setpgid(0, 0);
      if (getuid() == 0) {
        if (!Drop(uid)) _exit(kCannotDrop);
        prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      }
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max = std::min<rlim_t>(limit.rlim_max, 1024);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(kCannotDrop);
      _exit(body(reach));
    }
    setpgid(child, child);
    // The child is seen ended without being reaped, so that its group id cannot be reused before
    // what it left behind is killed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    siginfo_t info{};
    bool ended = false;
    while (!(ended = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == child) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ended) return kTimedOut;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kTimedOut;
  }

  std::vector<std::string> programs_;
  std::vector<Used> used_;
  std::string copiedTo_;
  std::string blocked_;
};

// A scenario whose body needs no program and finds its paths where they are: the paths are
// handed to the user in place.
inline int RunAsOrdinaryUser(const std::function<int()> &body, std::chrono::seconds timeout,
                             const std::vector<std::string> &paths = {}) {
  return OrdinaryUserScenario().Keeps(paths).Run([&](const Reach &) { return body(); }, timeout);
}

} // namespace taviron::testing

#endif
