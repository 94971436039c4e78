// Every call of the host that can fail is made to fail, one at a time, in
// the middle of a scan, a rescan, composing, a check of an index and an
// export: the run then ends with a failure it says, or with what a clean run
// gives; and a clean run after it leaves every file as a clean run alone
// does.  Nothing captured, written or typed is lost on the way.
//
// The failures come from a preloaded library (inject.cc).  By default each
// kind of call fails at a spread of its call numbers; KVAR_FAULT_SWEEP=all
// fails every call of every kind.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string bindir() { return fs::canonical("/proc/self/exe").parent_path().string(); }
std::string bin(const char *name) { return bindir() + "/" + name; }

std::string readfile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writefile(const fs::path &p, const std::string &text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

struct result {
  int status = -1;
  std::string err;
};

// Runs argv in dir with input on its standard input, the fault given (if
// any), and the environment every run shares.
result run(const fs::path &dir, const std::vector<std::string> &argv, const std::string &input,
           const std::string &fault, const std::string &count = "", const std::string &charset = "CP932",
           bool copies = false) {
  // The input comes on a pipe, as a script gives it, and what the run says
  // goes to one: only files are failed.
  int in[2], er[2];
  if (pipe(in) != 0 || pipe(er) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    int o = open("/dev/null", O_WRONLY);
    close(in[1]);
    close(er[0]);
    dup2(in[0], 0);
    dup2(o, 1);
    dup2(er[1], 2);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "LANG=C",
                                    "KVAR_CHARSET=" + charset, "TERM=dumb",
                                    "EDITOR=" + (dir / "ed").string(),
                                    "LD_PRELOAD=" + bin("libkvarfault.so")};
    if (!fault.empty()) env.push_back("KVAR_FAULT=" + fault);
    if (!count.empty()) env.push_back("KVAR_FAULT_COUNT=" + count);
    if (copies) env.push_back("KVAR_FAULT_COPIES=1");
    env.push_back("KVAR_FAULT_HIT=" + (dir / ".hits").string());
    std::vector<char *> a, v;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    for (const std::string &s : env) v.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    v.push_back(nullptr);
    execve(a[0], a.data(), v.data());
    _exit(127);
  }
  close(in[0]);
  close(er[1]);
  // A run that a fault ends early reads no input: the write then fails, and
  // must not end the test.
  signal(SIGPIPE, SIG_IGN);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
  }
  close(in[1]);
  result r;
  char buf[4096];
  for (ssize_t n; (n = read(er[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  close(er[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// The files below dir (the run's own .in and .err aside), by name.
using snapshot = std::map<std::string, std::string>;
snapshot snap(const fs::path &dir) {
  snapshot s;
  if (!fs::exists(dir)) return s;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dir).string();
    if (rel == ".in" || rel == ".err" || rel == ".hits" || rel.rfind(".kvar_history", 0) == 0) continue;
    s[rel] = readfile(e.path());
  }
  return s;
}

std::string names(const snapshot &a) {
  std::string s;
  for (const auto &[k, v] : a) s += k + "(" + std::to_string(v.size()) + ") ";
  return s;
}

// The files whose bytes differ, with both texts when they are short.
std::string differ(const snapshot &a, const snapshot &b) {
  std::string s;
  for (const auto &[k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second == v) continue;
    s += k;
    if (v.size() < 400 && it->second.size() < 400) s += ":\n[" + v + "]\n[" + it->second + "]";
    s += "\n";
  }
  return s;
}

const char *const kinds[] = {"read", "pread", "write", "fsync", "rename", "open", "close", "unlink"};

bool sweepall() {
  const char *sweep = getenv("KVAR_FAULT_SWEEP");
  return sweep && std::string(sweep) == "all";
}

// The errors each kind of call is given; the whole sweep adds the ones that
// take the same ways through the programs.
std::vector<std::string> errors(const std::string &kind) {
  bool all = sweepall();
  if (kind == "read" || kind == "pread")
    return all ? std::vector<std::string>{"EIO", "EINTR", "PART"} : std::vector<std::string>{"EIO", "EINTR"};
  if (kind == "write") return all ? std::vector<std::string>{"ENOSPC", "EDQUOT", "SHORT", "EINTR"}
                                  : std::vector<std::string>{"ENOSPC", "SHORT", "EINTR"};
  if (kind == "open") return {"EACCES", "EIO", "EINTR"};
  if (kind == "rename") return all ? std::vector<std::string>{"EIO", "EACCES"} : std::vector<std::string>{"EIO"};
  if (kind == "unlink") return {"EACCES"};
  if (kind == "fsync" || kind == "close")
    return all ? std::vector<std::string>{"EIO", "ENOSPC"} : std::vector<std::string>{"EIO"};
  return {"EIO"};
}

// The call numbers to fail among n: all of them, or a spread sample.
std::vector<long> picks(long n) {
  long most = sweepall() ? n : 12;
  std::vector<long> v;
  if (n <= most) {
    for (long i = 1; i <= n; i++) v.push_back(i);
    return v;
  }
  for (long k = 0; k < most; k++) {
    long i = 1 + k * (n - 1) / (most - 1);
    if (v.empty() || v.back() != i) v.push_back(i);
  }
  return v;
}

std::map<std::string, long> counted(const fs::path &file) {
  std::map<std::string, long> m;
  std::ifstream f(file);
  std::string k;
  long n;
  while (f >> k >> n) m[k] = n;
  return m;
}

// One campaign: a directory made ready by prepare, the command to fail in
// it, and what a clean run of it leaves.
struct campaign {
  std::string name;
  std::vector<std::string> argv;
  std::string input;
  // Logs, editor and the index before the command runs.
  void (*prepare)(const fs::path &dir);
  // Besides every file: what must never be lost, checked after the faulty
  // run whatever it ended with (empty when nothing is).
  std::string (*kept)(const fs::path &dir, const result &r);
};

// A copy that keeps the times of the files: a log copied with a new time
// would be a changed log.
void copytree(const fs::path &from, const fs::path &to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto &e : fs::recursive_directory_iterator(from))
    if (e.is_regular_file()) fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
}

fs::path scratch(const std::string &name) {
  // Short: a log's full DOS name must fit in 40 characters.
  fs::path p = fs::temp_directory_path() / ("kf" + std::to_string(getpid()) + "." + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void logs(const fs::path &dir) {
  for (auto [name, seed] : {std::pair{"A.LOG", "3"}, std::pair{"B.LOG", "4"}}) {
    std::string cmd = bin("mklog") + " -s " + seed + " -n 25 -c 2 -t 2 -o " + (dir / name).string();
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  writefile(dir / "ed", "#!/bin/sh\nprintf 'hello\\n' >> \"$1\"\n");
  fs::permissions(dir / "ed", fs::perms::owner_all);
}

std::vector<std::string> kvar(std::vector<std::string> args) {
  args.insert(args.begin(), {bin("kvar"), "-T-", "-Iidx", "-Nme"});
  return args;
}

void scanned(const fs::path &dir, std::vector<std::string> which) {
  which.insert(which.begin(), "-Q");
  result r = run(dir, kvar(which), "", "");
  ASSERT_EQ(r.status, 0) << r.err;
}

void prepare_scan(const fs::path &dir) { logs(dir); }
void prepare_rescan(const fs::path &dir) {
  logs(dir);
  scanned(dir, {"A.LOG"});
}
void prepare_read(const fs::path &dir) {
  logs(dir);
  scanned(dir, {"A.LOG", "B.LOG"});
}

// Composing: the text typed is in the upload file, whole, or still in the
// temporary file; the upload file is never left with part of an entry.
std::string kept_compose(const fs::path &dir, const result &r) {
  std::string up = fs::exists(dir / "zelupld") ? readfile(dir / "zelupld") : "";
  std::string entry = "join lounge/chat cl com 3\r\nhello\r\n.\r\na\r\n";
  bool added = r.err.find("コメントを追加しました") != std::string::npos;
  if (added && up == entry) return "";
  if (added) return "said added, but the upload file holds [" + up + "]";
  if (!up.empty() && up != entry) return "the upload file holds part of an entry: [" + up + "]";
  bool typed = r.err.find("書き込みますか") != std::string::npos;
  if (typed && up.empty() && readfile(dir / "~KVAR1.TMP").find("hello") == std::string::npos)
    return "the text typed is lost";
  return "";
}

std::string kept_none(const fs::path &, const result &) { return ""; }

void prepare_archive(const fs::path &dir) {
  prepare_read(dir);
  fs::create_directories(dir / "ARC");
}

// Archiving: the log is where it was, or in the archive that the log table
// names for it, whole.
std::string kept_archive(const fs::path &dir, const result &) {
  if (fs::exists(dir / "A.LOG")) return "";
  std::string table = readfile(dir / "IDX" / "!KVARLOG.DAT");
  size_t at = table.find("A.LOG");
  if (at == std::string::npos || table.find("TMP.ZIP", at) > table.find('\n', at))
    return "the log is gone and the table does not say where: " + table;
  fs::path out = dir.string() + ".unzipped", want = dir.string() + ".want";
  std::string cmd = "unzip -p " + (dir / "ARC" / "TMP.ZIP").string() + " >" + out.string() + " 2>/dev/null; " +
                    bin("mklog") + " -s 3 -n 25 -c 2 -t 2 -o " + want.string();
  if (system(cmd.c_str()) != 0) return "cannot look into the archive";
  bool same = readfile(out) == readfile(want);
  fs::remove(out);
  fs::remove(want);
  return same ? "" : "the archive does not hold the log whole";
}

std::vector<std::string> archiving() {
  return kvar({"-AARC\\", "-ZZIP;zip_-qX_$A_$l;unzip_-qo_$A_$l_-d_$L"});
}

const campaign campaigns[] = {
    {"scan", kvar({"-Q", "A.LOG", "B.LOG"}), "", prepare_scan, kept_none},
    // The logs read here rather than by the readers, which the faults do not reach.
    {"scan_one_reader", kvar({"-j1", "-Q", "A.LOG", "B.LOG"}), "", prepare_scan, kept_none},
    {"rescan", kvar({"-Q", "A.LOG", "B.LOG"}), "", prepare_rescan, kept_none},
    {"compose", kvar({}), "join lounge/chat\ncomment 3\n\ny\nbye\n", prepare_read, kept_compose},
    {"check", kvar({}), "join lounge/chat\ncheck\nquit\njoin tech/unix\ncheck\nbye\n", prepare_read,
     kept_none},
    {"export", {"", "-Iidx", "-oout", "-j1"}, "", prepare_read, kept_none},
    {"archive", archiving(), "archive A.LOG\ny\nbye\ny\n", prepare_archive, kept_archive},
};

void PrintTo(const campaign &c, std::ostream *os) { *os << c.name; }

class Faults : public testing::TestWithParam<campaign> {};

bool have(const char *cmd) {
  return system((std::string("command -v ") + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_P(Faults, EveryFailureIsSaidOrHarmlessAndARerunMends) {
  campaign c = GetParam();
  if (c.name == "archive" && (!have("zip") || !have("unzip"))) {
    if (getenv("CI")) FAIL() << "zip and unzip are needed (Debian packages zip, unzip)";
    GTEST_SKIP() << "zip or unzip is not installed (Debian packages zip, unzip)";
  }
  if (c.argv[0].empty()) c.argv[0] = bin("kvarexport");
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  // Every run works in one place: the log table keeps the logs' full names.
  fs::path dir = scratch("w"), base = scratch("b");
  c.prepare(dir);
  copytree(dir, base);
  // The clean run, counting the calls it makes.
  fs::path countfile = base.string() + ".count";
  fs::remove(countfile);
  result r0 = run(dir, c.argv, c.input, "", countfile.string());
  ASSERT_EQ(r0.status, 0) << r0.err;
  std::map<std::string, long> calls = counted(countfile);
  fs::remove(countfile);
  ASSERT_EQ(c.kept(dir, r0), "");
  snapshot want = snap(dir);

  int injected = 0;
  for (const char *kind : kinds) {
    for (long n : picks(calls[kind])) {
      for (const std::string &e : errors(kind)) {
        std::string fault = std::string(kind) + ":" + std::to_string(n) + ":" + e;
        copytree(base, dir);
        result r = run(dir, c.argv, c.input, fault);
        injected++;
        fault += " (" + readfile(dir / ".hits") + ")";
        fs::remove(dir / ".hits");
        // An index directory that cannot be written is still read; the
        // reading positions it could not keep are said at the end.
        bool said = (r.status != 0 && !r.err.empty()) ||
                    r.err.find("reading positions not saved") != std::string::npos;
        snapshot got = snap(dir);
        if (!said) {
          EXPECT_EQ(names(got), names(want)) << fault << " status " << r.status << "\n" << r.err;
          EXPECT_TRUE(got == want) << fault << ": a run that ended well left other bytes\n"
                                    << differ(got, want) << r.err;
        }
        EXPECT_EQ(c.kept(dir, r), "") << fault << "\n" << r.err;
        if (r.status > 100) ADD_FAILURE() << fault << " ended by a signal\n" << r.err;
        // A clean run after it mends what the failure left undone.
        if (c.name == "compose") continue;  // composing again would add a second entry
        result again = run(dir, c.argv, c.input, "");
        EXPECT_EQ(again.status, 0) << fault << " then clean:\n" << again.err;
        snapshot mended = snap(dir);
        EXPECT_EQ(names(mended), names(want)) << fault << " then clean";
        EXPECT_TRUE(mended == want) << fault << " then clean: other bytes\n" << differ(mended, want)
                                      << again.err;
      }
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double secs = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  std::cout << c.name << ": " << injected << " injections in " << secs << " s\n";
  fs::remove_all(dir);
  fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Runs, Faults, testing::ValuesIn(campaigns),
                         [](const auto &info) { return info.param.name; });

// One failure at a chosen file, and what it must not do: each of these was
// once done wrong.
struct chosen {
  const char *name;
  void (*prepare)(const fs::path &dir);
  const char *prog;            // nullptr kvar, "export", "search" or "archive"
  const char *input;
  const char *fault;
  int status;                  // the status the run must end with
  std::vector<const char *> said;     // texts the run must say
  std::vector<const char *> unsaid;   // and must not
  std::vector<const char *> unchanged;  // files left as they were
  std::vector<const char *> gone = {};  // files there before and not after
  const char *charset = "CP932";        // of the terminal and of the editor's text
  bool copies = false;                  // the fault is given in the copies of the program too
};

// A stage of a run that was killed while its archiver worked, and that
// holds a link to a log.
void prepare_leftover(const fs::path &dir) {
  prepare_read(dir);
  fs::create_directories(dir / ".KVAR4194303.0" / "sub");
  fs::create_hard_link(dir / "A.LOG", dir / ".KVAR4194303.0" / "sub" / "A.LOG");
  // The half-written text of a ">" that a killed run was writing.
  writefile(dir / ".OUT.TXT.4194303.new", "half\r\n");
}

// The half-written file of an export that was killed, beside a topic's
// file that the next export writes again.
void prepare_export_leftover(const fs::path &dir) {
  prepare_read(dir);
  fs::create_directories(dir / "out" / "lounge");
  writefile(dir / "out" / "lounge" / ".chat.mbox.4194303.new", "From part\n");
}

void prepare_upload(const fs::path &dir) {
  prepare_read(dir);
  writefile(dir / "zelupld", "join lounge/chat cl say\r\nearlier\r\n.\r\na\r\n");
}

void prepare_out(const fs::path &dir) {
  prepare_read(dir);
  writefile(dir / "OUT.TXT", "old\r\n");
}

const char compose3[] = "join lounge/chat\ncomment 3\n\ny\nbye\n";

const chosen cases[] = {
    // A topic file that fails during a rescan: no message goes under
    // another topic, the log is read again by the next run, and that run
    // leaves what a clean rescan leaves.
    {"rescan_topic_file", prepare_rescan, nullptr, nullptr, "read:1:EIO:LOUNGE.CNF", 1,
     {"LOUNGE.CNF: Input/output error", "次の実行で読み直します"}, {}, {}},
    // The index directory that cannot be flushed after a file was renamed
    // into it: the rename may not last, so the scan is not taken as done.
    {"directory_sync", prepare_scan, nullptr, nullptr, "fsync:1:EIO:IDX", 1, {"Input/output error"}, {}, {}},
    // A log that fails to read in a reader of the scan: it is said, that log
    // and the rest of the batch are left to the next run, which reads them
    // as a clean run does.
    {"reader_log", prepare_scan, nullptr, nullptr, "pread:1:EIO:A.LOG", 1,
     {"A.LOG: Input/output error", "B.LOG は次の実行で読みます"}, {}, {}, {}, "CP932", true},
    // A read that gives part of what it was asked for and then fails: the
    // short read is not the end of the log.
    {"reader_log_part", prepare_scan, nullptr, nullptr, "pread:1:PART:A.LOG", 1,
     {"A.LOG: Input/output error", "B.LOG は次の実行で読みます"}, {}, {}, {}, "CP932", true},
    // A message whose log fails to read keeps no later makeindex from
    // scanning: that is a batch of its own.
    {"makeindex_after_failure", prepare_rescan, nullptr, "join lounge/chat\n\nquit\nmakeindex B.LOG\nbye\n",
     "read:1:EIO:A.LOG", 1, {"A.LOG: Input/output error", "B.LOG "}, {"次の実行で読みます"}, {}},
    // Joining a conference whose topic file fails: it is not "no such
    // conference", and the file is not written back without its topics.
    {"join_topic_file", prepare_read, nullptr, "join lounge/chat\nbye\n", "read:1:EIO:LOUNGE.CNF", 1,
     {"LOUNGE.CNF: Input/output error"}, {"という会議/分科会はありません"}, {"IDX/LOUNGE.CNF"}},
    // A check that cannot read a log deletes none of its entries.
    {"check_log", prepare_read, nullptr, "join lounge/chat\ncheck\nbye\n", "read:1:EIO:A.LOG", 1,
     {"A.LOG: Input/output error"}, {"invalid index"}, {"IDX/LOUNGE.IDX"}},
    // Nor one that cannot read the log table.
    {"check_log_table", prepare_read, nullptr, "join lounge/chat\ncheck\nbye\n", "read:1:EIO:!KVARLOG.DAT", 1,
     {"!KVARLOG.DAT: Input/output error"}, {"invalid index"},
     {"IDX/LOUNGE.IDX", "IDX/!KVARLOG.DAT", "IDX/LOUNGE.CNF"}},
    // A full disk while composing: not "added", the upload file keeps only
    // its earlier entry, and the text stays in the temporary file.
    {"compose_full_disk", prepare_upload, nullptr, compose3, "write:1:ENOSPC:zelupld", 1,
     {"No space left on device", "~KVAR1.TMP に残してあります"}, {"追加しました"}, {"zelupld"}},
    {"compose_short_write", prepare_upload, nullptr, compose3, "write:1:SHORT:zelupld", 0,
     {"追加しました"}, {}, {}},
    {"compose_sync", prepare_upload, nullptr, compose3, "fsync:1:EIO:zelupld", 1,
     {"~KVAR1.TMP に残してあります"}, {"追加しました"}, {"zelupld"}},
    // The edited text that cannot be read back appends nothing.
    {"compose_text_unread", prepare_upload, nullptr, compose3, "read:1:EIO:~KVAR1.TMP", 1,
     {"~KVAR1.TMP: Input/output error", "~KVAR1.TMP に残してあります"}, {"追加しました"}, {"zelupld"}},
    // A request for the messages never captured, on a full disk: the
    // upload file keeps what it had, and the run says it failed.
    {"request_full_disk", prepare_upload, nullptr, "join lounge/chat\nmark\nbye\n", "write:1:ENOSPC:zelupld",
     1, {"zelupld: No space left on device"}, {}, {"zelupld"}},
    // The editor's text that cannot be converted back to Shift-JIS stays
    // as the user left it.
    {"compose_text_unconverted", prepare_upload, nullptr, compose3, "read:2:EIO:~KVAR1.TMP", 1,
     {"~KVAR1.TMP: Input/output error"}, {}, {"zelupld"}, {}, "UTF-8"},
    // Output redirected to a full disk: ">" leaves the old file whole, and
    // ">>" adds all of the text or none of it.
    {"replace_full_disk", prepare_out, nullptr, "help >OUT.TXT\nbye\n", "write:1:ENOSPC:.new", 0,
     {"OUT.TXT: No space left on device"}, {}, {"OUT.TXT"}},
    {"append_sync", prepare_out, nullptr, "help >>OUT.TXT\nbye\n", "fsync:1:EIO:OUT.TXT", 0,
     {"OUT.TXT: Input/output error"}, {}, {"OUT.TXT"}},
    // An export that cannot read an index skips the topic and says so.
    {"export_index", prepare_read, "export", nullptr, "read:1:EIO:LOUNGE.IDX", 2,
     {"LOUNGE.IDX: Input/output error", "topics skipped: their index could not be read"}, {}, {}},
    // A log that cannot be opened for the search's first pass through the
    // logs: its messages are still searched one by one, and the failure
    // is said with the log's name.
    {"search_pass_open", prepare_read, "search", nullptr, "open:3:EIO:B.LOG", 2,
     {"B.LOG: Input/output error"}, {}, {}},
    // An export removes what a killed export left half written.
    {"export_leftover", prepare_export_leftover, "export", nullptr, "", 0, {}, {}, {},
     {"out/lounge/.chat.mbox.4194303.new"}},
    // Archiving while the log table cannot be written: the log is not
    // deleted, since nothing would say where it went.
    {"archive_table_unwritten", prepare_archive, "archive", "archive A.LOG\ny\nbye\ny\n",
     "rename:1+:ENOSPC:!KVARLOG.DAT", 1, {"!KVARLOG.DAT: No space left on device"},
     {"を消しますか"}, {"A.LOG", "IDX/!KVARLOG.DAT"}},
    // The stage and the half-written ">" file a killed run left are
    // removed by the next run there; the log the stage linked to stays.
    {"stage_leftover", prepare_leftover, nullptr, "bye\n", "", 0, {}, {}, {"A.LOG"},
     {".KVAR4194303.0/sub/A.LOG", ".OUT.TXT.4194303.new"}},
    // An index directory that cannot be written is read all the same; the
    // positions it cannot keep are said once, at the end.
    {"read_only_index", prepare_read, nullptr, "join lounge/chat\n\njoin tech/unix\n\nbye\n",
     "open:1+:EROFS:.new", 0, {"tech/unix に参加", "reading positions not saved: Read-only file system"},
     {}, {"IDX/LOUNGE.CNF", "IDX/TECH.CNF"}},
};

void PrintTo(const chosen &c, std::ostream *os) { *os << c.name; }

class Chosen : public testing::TestWithParam<chosen> {};

TEST_P(Chosen, FailsAsItShould) {
  const chosen &c = GetParam();
  if (c.prog && std::string(c.prog) == "archive" && (!have("zip") || !have("unzip"))) {
    if (getenv("CI")) FAIL() << "zip and unzip are needed (Debian packages zip, unzip)";
    GTEST_SKIP() << "zip or unzip is not installed (Debian packages zip, unzip)";
  }
  fs::path dir = scratch("c"), base = scratch("cb");
  c.prepare(dir);
  snapshot before = snap(dir);
  std::string prog = c.prog ? c.prog : "";
  std::vector<std::string> argv = prog == "export"    ? std::vector<std::string>{bin("kvarexport"), "-Iidx", "-oout", "-j1"}
                                  : prog == "search"  ? std::vector<std::string>{bin("kvarsearch"), "-Iidx", "-l", "a"}
                                  : prog == "archive" ? archiving()
                                  : c.input           ? kvar({})
                                                      : kvar({"-Q", "A.LOG", "B.LOG"});
  snapshot clean;
  if (!c.input && prog.empty()) {
    copytree(dir, base);
    ASSERT_EQ(run(dir, argv, "", "").status, 0);
    clean = snap(dir);
    copytree(base, dir);
  }
  result r = run(dir, argv, c.input ? c.input : "", c.fault, "", c.charset, c.copies);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const char *t : c.said) EXPECT_NE(r.err.find(t), std::string::npos) << t << "\n" << r.err;
  for (const char *t : c.unsaid) EXPECT_EQ(r.err.find(t), std::string::npos) << t << "\n" << r.err;
  snapshot after = snap(dir);
  for (const char *f : c.unchanged) EXPECT_EQ(after[f], before[f]) << f;
  for (const char *f : c.gone) {
    EXPECT_TRUE(before.count(f)) << f;
    EXPECT_FALSE(after.count(f)) << f;
  }
  if (!clean.empty()) {
    EXPECT_EQ(run(dir, argv, "", "").status, 0);
    EXPECT_TRUE(snap(dir) == clean) << differ(snap(dir), clean);
  }
  if (std::string(c.name) == "read_only_index") {
    size_t at = r.err.find("reading positions not saved");
    EXPECT_EQ(r.err.find("reading positions not saved", at + 1), std::string::npos) << "said twice\n" << r.err;
  }
  if (std::string(c.name).rfind("compose", 0) == 0) {
    std::string up = readfile(dir / "zelupld");
    std::string earlier = "join lounge/chat cl say\r\nearlier\r\n.\r\na\r\n";
    std::string entry = "join lounge/chat cl com 3\r\nhello\r\n.\r\na\r\n";
    if (c.status == 0) {
      EXPECT_EQ(up, earlier + entry);
      EXPECT_FALSE(fs::exists(dir / "~KVAR1.TMP"));
    } else {
      EXPECT_EQ(up, earlier);
      EXPECT_NE(readfile(dir / "~KVAR1.TMP").find("hello"), std::string::npos);
    }
  }
  fs::remove_all(dir);
  fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Faults, Chosen, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A run killed while its archiver packs leaves its stage, a link to the
// log, beside the log; the next run there removes it, and the log stays.
// A search shared out to workers copies out what each wrote to a file of
// its own: one of those files that cannot be opened to be copied loses its
// hits, and is named.
TEST(Workers, AFileOfAWorkerThatCannotBeOpenedIsNamed) {
  fs::path dir = scratch("s");
  prepare_read(dir);
  std::vector<std::string> argv = {bin("kvarsearch"), "-Iidx", "-j", "3", "-l", "a"};
  int met = 0;
  for (int n = 1; n <= 60; n++) {
    fs::remove(dir / ".hits");
    result r = run(dir, argv, "", "open:" + std::to_string(n) + ":EIO");
    std::string hit = readfile(dir / ".hits");
    // Its making failed, the program searches alone and finds every hit.
    if (fs::path(hit).filename().string().rfind("kvar.", 0) != 0 || r.status == 0) continue;
    met++;
    EXPECT_EQ(r.status, 2) << hit << "\n" << r.err;
    EXPECT_NE(r.err.find(fs::path(hit).filename().string() + ": Input/output error"), std::string::npos)
        << hit << "\n" << r.err;
  }
  EXPECT_GT(met, 0) << "no open of a worker's file was failed";
  fs::remove_all(dir);
}

// A log that fails to read in the middle of many read at once by the
// readers of the scan, or whose reader is killed or stopped while reading it: the logs
// before it are recorded, it and the rest are left to the next run, which
// leaves every file as one clean scan.
TEST(Faults, AReadFailingInTheMiddleOfLogsReadAtOnce) {
  fs::path dir = scratch("m"), base = scratch("mb");
  // Readers whatever the machine: with one processor there would be none,
  // and no copy to meet the kill or the stop.
  std::vector<std::string> argv = kvar({"-Q", "-j3"});
  for (int i = 1; i <= 12; i++) {
    char name[16];
    snprintf(name, sizeof name, "L%02d.LOG", i);
    std::string cmd = bin("mklog") + " -s " + std::to_string(20 + i) + " -n 30 -c 3 -t 2 -o " + (dir / name).string();
    ASSERT_EQ(system(cmd.c_str()), 0);
    argv.push_back(name);
  }
  copytree(dir, base);
  ASSERT_EQ(run(dir, argv, "", "").status, 0);
  snapshot clean = snap(dir);
  const struct {
    const char *fault, *said;
  } cases[] = {
      {"pread:1:EIO:L07.LOG", "L07.LOG: Input/output error"},
      {"pread:1:KILL:L07.LOG", "L07.LOG を最後まで読めませんでした"},
      // A reader stopped by itself, not the program.
      {"pread:1:STOP:L07.LOG", "L07.LOG を最後まで読めませんでした"},
  };
  for (const auto &c : cases) {
    // The program reads a log itself when its reader has not begun it in
    // time, and then no copy meets the kill or the stop: such a run must
    // be a clean one, and the case is tried again.
    result r;
    for (int tries = 0; tries < 20; tries++) {
      copytree(base, dir);
      fs::remove(dir / ".hits");
      r = run(dir, argv, "", c.fault, "", "CP932", true);
      if (fs::exists(dir / ".hits")) break;
      EXPECT_EQ(r.status, 0) << c.fault << " given to no copy\n" << r.err;
      EXPECT_TRUE(snap(dir) == clean) << c.fault << " given to no copy\n" << differ(snap(dir), clean);
    }
    ASSERT_TRUE(fs::exists(dir / ".hits")) << c.fault << " was never given";
    fs::remove(dir / ".hits");
    EXPECT_EQ(r.status, 1) << c.fault << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.fault << "\n" << r.err;
    for (int i = 8; i <= 12; i++) {
      std::string left = "L" + std::to_string(i / 10) + std::to_string(i % 10) + ".LOG は次の実行で読みます";
      EXPECT_NE(r.err.find(left), std::string::npos) << c.fault << ": " << left << "\n" << r.err;
    }
    // The table records a log read whole with its size, one left with none.
    std::string table = readfile(dir / "IDX" / "!KVARLOG.DAT");
    auto line = [&](const char *name) {
      size_t at = table.find(name);
      return at == std::string::npos ? std::string() : table.substr(at, table.find('\n', at) - at);
    };
    EXPECT_NE(line("L06.LOG").find(" " + std::to_string(fs::file_size(dir / "L06.LOG")) + " "), std::string::npos)
        << c.fault << "\n" << table;
    EXPECT_EQ(line("L07.LOG").find(" " + std::to_string(fs::file_size(dir / "L07.LOG")) + " "), std::string::npos)
        << c.fault << "\n" << table;
    EXPECT_EQ(run(dir, argv, "", "").status, 0) << c.fault;
    EXPECT_TRUE(snap(dir) == clean) << c.fault << "\n" << differ(snap(dir), clean);
    fs::remove_all(dir);
  }
  fs::remove_all(base);
}

TEST(Killed, AStageLeftByAKilledArchiveGoesWithTheNextRun) {
  fs::path dir = scratch("k");
  prepare_archive(dir);
  fs::path started = dir / "packing";
  std::string pack = "-ZZIP;touch_" + started.string() + "_&&_sleep_30_&&_zip_-qX_$A_$l;unzip_-qo_$A_$l_-d_$L";
  std::vector<std::string> argv = kvar({"-AARC\\", pack});
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in[2];
    if (pipe(in) != 0) _exit(127);
    if (write(in[1], "archive A.LOG\ny\n", 16) != 16) _exit(127);
    dup2(in[0], 0);
    int o = open("/dev/null", O_WRONLY);
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    std::string home = "HOME=" + dir.string();
    char *env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), home.data(), const_cast<char *>("LANG=C"),
                   const_cast<char *>("KVAR_CHARSET=CP932"), nullptr};
    setpgid(0, 0);
    execve(a[0], a.data(), env);
    _exit(127);
  }
  for (int i = 0; i < 1000 && !fs::exists(started); i++) usleep(10000);
  ASSERT_TRUE(fs::exists(started));
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  auto stages = [&] {
    int n = 0;
    for (const auto &e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".KVAR", 0) == 0) n++;
    return n;
  };
  ASSERT_EQ(stages(), 1) << [&] { std::string s; for (const auto &e : fs::recursive_directory_iterator(dir)) s += e.path().string() + "\n"; return s; }();
  result r = run(dir, kvar({}), "bye\n", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stages(), 0);
  EXPECT_TRUE(fs::exists(dir / "A.LOG"));
  fs::remove_all(dir);
}

}  // namespace
