#include "platform/names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

#include "platform/charset.h"
#include "platform/sjis.h"
#include "platform/stream.h"

namespace {

unsigned step = 1;  // the step of work that lookups are in (see struct listing)
// A forked copy of the program begins a step of its own.
const bool forkstep = pthread_atfork(nullptr, nullptr, [] { step++; }) == 0;
char curdrive = 0;  // the drive that holds the working directory; 0 = not yet known

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The host directory a drive stands for, without a trailing "/" ("" for
// the host root); false for an unmapped drive.
bool drive_root(char drive, std::string &root) {
  char var[] = "KVAR_DRIVE_X";
  // Index 11 is the final X, so drive D looks up KVAR_DRIVE_D. A value of "/" loses its slash
  // below and ends as "", the form that callers join components to.
  var[11] = drive;
  const char *v = getenv(var);
  if (v && *v) {
    root = v;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return true;
  }
  if (drive == 'C') {
    root.clear();
    return true;
  }
  return false;
}

// The working directory changes only by dos_chdir; its name could change
// under it by another program's rename, which is as fresh as the listings.
std::string cwdseen;
unsigned cwdstep;

std::string host_cwd() {
  if (!cwdseen.empty() && cwdstep == step) return cwdseen;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "/";
  cwdseen = buf;
  cwdstep = step;
  return cwdseen;
}

bool under(const std::string &path, const std::string &root) {
  if (root.empty()) return true;
  // The byte after the root must be a slash or the end, so /home/ab does not count as lying under
  // /home/a.
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

char current_drive() {
  if (curdrive) return curdrive;
  std::string cwd = host_cwd(), root;
  // C is tried first and also stays the answer when no mapped root holds the working directory.
  // The result is cached, so later calls skip the search.
  curdrive = 'C';
  if (drive_root('C', root) && under(cwd, root)) return curdrive;
  for (char d = 'A'; d <= 'Z'; d++)
    if (d != 'C' && drive_root(d, root) && under(cwd, root)) return curdrive = d;
  return curdrive;
}

// A CP932 name with its ASCII letters in upper case, trail bytes kept: two
// names equal but for the case of ASCII letters have the same key.
std::string fold_key(const std::string &a) {
  std::string k = a;
  for (size_t i = 0; i < k.size(); i++) {
    if (sjlead((unsigned char)k[i]) && i + 1 < k.size()) i++;
    else k[i] = upper(k[i]);
  }
  return k;
}

// What this process knows of the directories it looked into: a name is
// looked up here instead of asking the system, and a directory is read
// whole once rather than at each lookup.
//
// A listing is true at the moment its directory is compared with it; the
// question is how long after that it may be believed.  It is believed for
// one step of work: from its first use in a step (one stat of the
// directory, and a reading when its modification time or file number
// changed) to the step's end, with every change this process makes told to
// it (names_there).  A step ends whenever time passes for others: a
// question to the user (the console), a lock taken (which may have waited,
// and after which the index directory is this run's), a batch of
// replacements begun (a checkpoint of a scan), a change of directory, and
// another program run by this one (names_forget).  Within a step a lookup
// sees the directory as it was at the step's start with this process's own
// changes, which is what a lookup that raced with another program could
// have seen anyway.  The index directory, where nearly all lookups go, is
// changed by no other run of the program while this one holds its lock, so
// there a listing is only ever as old as the changes of a program that
// ignores the lock; those are seen at the next step, when the directory's
// time differs.
//
// A directory is read whole only once a name is not found there as
// written; until then the listing holds the names found so (a directory
// on the way to a file, whose names match, costs a stat, not a reading).
struct listing {
  timespec mtime = {};
  ino_t ino = 0;
  unsigned checked = 0;     // the step in which it was last compared with its directory
  bool whole = false;       // names holds every entry, else only names found as written
  bool unreadable = false;  // it cannot be read whole: names as written are all there is
  std::unordered_map<std::string, std::vector<std::string>> names;  // by fold_key, host names
};
std::unordered_map<std::string, listing> listings;  // by host directory path
constexpr size_t LISTINGSMAX = 64;                   // directories kept
// Names found as written before a directory is read whole all the same: a
// reading costs about as much as a few stats, and a directory looked into
// for many names (the logs, the index) is looked into for more.
constexpr size_t FOUNDMAX = 4;

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A directory as the listings know it: by its full path, so that a name
// relative to the working directory and a full one find the same listing
// (host_path gives "./X" while it builds a relative name, "X" when made).
std::string dirkey(const std::string &dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string key = host_cwd();
  std::string rest = dir.compare(0, 2, "./") == 0 ? dir.substr(2) : dir == "." ? "" : dir;
  if (!rest.empty()) {
    if (key.back() != '/') key += '/';
    key += rest;
  }
  return key;
}

// The listing of dir, compared with the directory once a step, what it
// held dropped when the directory changed; read whole when whole asks for
// it.  None when dir is no directory, or with whole when it cannot be read.
listing *listing_of(const std::string &dir, bool whole, bool make = true) {
  auto it = listings.find(dir);
  if (it == listings.end() && !make) return nullptr;
  if (it == listings.end() || it->second.checked != step) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if (it != listings.end()) listings.erase(it);
      return nullptr;
    }
    if (it == listings.end()) {
      if (listings.size() >= LISTINGSMAX) listings.clear();
      it = listings.emplace(dir, listing{}).first;
    }
    listing &l = it->second;
    if (!same_time(l.mtime, st.st_mtim) || l.ino != st.st_ino) {
      l.names.clear();
      l.whole = l.unreadable = false;
      l.mtime = st.st_mtim;
      l.ino = st.st_ino;
    }
    l.checked = step;
  }
  listing &l = it->second;
  if (!whole || l.whole) return &l;
  if (l.unreadable) return nullptr;
  DIR *d = opendir(dir.c_str());
  if (!d) {
    l.unreadable = true;
    return nullptr;
  }
  l.names.clear();
  while (struct dirent *e = readdir(d)) l.names[fold_key(cs_from_host(e->d_name))].push_back(e->d_name);
  closedir(d);
  l.whole = true;
  return &l;
}

void split_host(const std::string &path, std::string &dir, std::string &base) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// Appends one CP932 component to a host directory path: the entry of that
// name if it exists, else the first entry equal to it with ASCII letters
// folded, else the component as written.
void add_component(std::string &path, const std::string &comp) {
  std::string dir = path.empty() ? "/" : path;
  if (path.empty() || path.back() != '/') path.push_back('/');
  if (comp == "." || comp == "..") {
    path += comp;
    return;
  }
  std::string host = cs_to_host(comp), key = fold_key(comp);
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  listing *l = listing_of(dirkey(dir), false, false);
  if (l) {
    auto it = l->names.find(key);
    bool any = it != l->names.end() && !it->second.empty();
    if (any && std::find(it->second.begin(), it->second.end(), host) != it->second.end()) {
      path += host;
      return;
    }
    if (!l->whole && l->names.size() >= FOUNDMAX) l = listing_of(dirkey(dir), true);
    if (l && l->whole) {
      auto at = l->names.find(key);
      path += at != l->names.end() && !at->second.empty() &&
                      std::find(at->second.begin(), at->second.end(), host) == at->second.end()
                  ? at->second.front()
                  : host;
      return;
    }
  }
  struct stat st;
  if (lstat((path + host).c_str(), &st) == 0) {
    // A directory first seen so is compared at the next step, where its
    // unknown time differs: the names found so are asked for again.
    if (!l && listings.size() < LISTINGSMAX) {
      l = &listings[dirkey(dir)];
      l->checked = step;
    }
    if (l) l->names[key].push_back(host);
    path += host;
    return;
  }
  if ((l = listing_of(dirkey(dir), true))) {
    auto it = l->names.find(key);
    if (it != l->names.end() && !it->second.empty()) host = it->second.front();
  }
  // Else a directory that may be searched but not read: the name as
  // written is all that can be found there.
  path += host;
}

}  // namespace

void names_recheck() {
  step++;
}

bool names_absent(const std::string &hostpath) {
  std::string dir, base;
  split_host(hostpath, dir, base);
  if (base.empty() || base == "." || base == "..") return false;
  listing *l = listing_of(dirkey(dir), false);
  if (!l || !l->whole) return false;
  auto it = l->names.find(fold_key(cs_from_host(base)));
  return it == l->names.end() || std::find(it->second.begin(), it->second.end(), base) == it->second.end();
}

void names_there(const std::string &hostpath, bool there) {
  std::string dir, base;
  split_host(hostpath, dir, base);
  auto it = listings.find(dirkey(dir));
  if (it == listings.end() || base.empty()) return;
  // The directory's time is left as it was seen: the next step reads it
  // again, and with it whatever others changed meanwhile.
  std::vector<std::string> &v = it->second.names[fold_key(cs_from_host(base))];
  auto at = std::find(v.begin(), v.end(), base);
  if (there && at == v.end()) v.push_back(base);
  if (!there && at != v.end()) v.erase(at);
}

std::vector<std::string> names_in(const std::string &hostdir) {
  std::string dir = hostdir.empty() ? std::string(".") : hostdir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string> v;
  if (listing *l = listing_of(dirkey(dir), true))
    for (const auto &[key, names] : l->names)
      for (const std::string &n : names)
        if (n != "." && n != "..") v.push_back(n);
  return v;
}

void names_forget() {
  listings.clear();
  names_recheck();
}

std::string host_path(const char *dosname) {
  const char *p = dosname;
  char drive = 0;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    drive = upper(p[0]);
    p += 2;
  }
  bool rooted = *p == '\\' || *p == '/';
  std::string path;
  // No directory is remembered per drive, so a name on another drive starts at that drive's root:
  // with C: current, "D:X" means the same as "D:\X".
  if (drive && drive != current_drive()) {
    if (!drive_root(drive, path)) return "";
    rooted = true;
  } else if (rooted) {
    if (!drive_root(drive ? drive : current_drive(), path)) return "";
  } else {
    path = ".";
  }
  std::string comp;
  bool any = false;
  auto flush = [&](bool last) {
    // Leading, doubled and trailing separators give empty components, which are skipped.
    if (comp.empty()) return;
    // A trailing "." is an empty extension, no part of the name.
    if (comp != "." && comp != "..")
      while (comp.size() > 1 && comp.back() == '.') comp.pop_back();
    add_component(path, comp);
    comp.clear();
    any = true;
    (void)last;
  };
  for (; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (sjlead(c) && p[1]) {
      comp.push_back(*p++);
      comp.push_back(*p);
      continue;
    }
    if (c == '\\' || c == '/') flush(false);
    else comp.push_back(*p);
  }
  flush(true);
  // A bare "\" on a drive mapped to the host root leaves the path empty. It must become "/", since
  // an empty result tells callers that the drive is unmapped.
  if (!any && path.empty()) return "/";
  // Relative names were built on ".", so "./a" is shortened to "a", while a name without
  // components stays ".".
  if (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

std::string host_arg(const char *dosname) {
  std::string hp = host_path(dosname);
  // A name on an unmapped drive has no host path and is quoted as it was given.
  return shell_word(hp.empty() ? std::string(dosname) : cs_from_host(hp));
}

std::string shell_word(const std::string &s) {
  bool safe = !s.empty();
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          strchr("_./+,:=@%-", c)))
      safe = false;
  if (safe) return s;
  std::string q = "'";
  for (char c : s) {
    // A quote cannot stand inside single quotes, so the text is closed, an escaped quote added and
    // the text reopened: it's becomes 'it'\''s'. CP932 trail bytes start at 0x40 and never equal
    // the quote, 0x27.
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  q += "'";
  return q;
}

int dos_stat_of(const char *dosname, dos_stat *out) {
  // Wildcards never name a file.
  if (strpbrk(dosname, "?*")) {
    errno = ENOENT;
    return -1;
  }
  std::string hp = host_path(dosname);
  struct stat st;
  if (hp.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (stat(hp.c_str(), &st) != 0) return -1;
  out->isdir = S_ISDIR(st.st_mode);
  out->isfile = S_ISREG(st.st_mode);
  out->mtime = st.st_mtime;
  out->size = (long)st.st_size;
  out->isprog = false;
  const char *dot = strrchr(dosname, '.');
  const char *sep = strrchr(dosname, '\\');
  if (dot && (!sep || dot > sep) && !strchr(dot, '/')) {
    char ext[5] = {};
    for (int i = 0; i < 4 && dot[i]; i++) ext[i] = upper(dot[i]);
    out->isprog = !strcmp(ext, ".EXE") || !strcmp(ext, ".COM") || !strcmp(ext, ".BAT");
  }
  return 0;
}

bool dos_exists(const char *dosname) {
  // A name the listing of its directory lacks is not there: asking the
  // system too is what a fresh index directory would cost at every name.
  if (!strpbrk(dosname, "?*")) {
    std::string hp = host_path(dosname);
    if (hp.empty() || names_absent(hp)) return false;
  }
  dos_stat st;
  return dos_stat_of(dosname, &st) == 0;
}

int dos_remove(const char *dosname) {
  std::string hp = host_path(dosname);
  if (hp.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (names_absent(hp)) {
    errno = ENOENT;
    return -1;
  }
  int r = again([&] { return unlink(hp.c_str()); });
  if (r == 0 || errno == ENOENT) names_there(hp, false);
  return r;
}

namespace {

bool batching;                       // directories are synced at the batch's end
bool deferring;                      // and replacements put in place there
std::vector<std::string> unsynced;  // the directories noted meanwhile

// The renames of a batch, in the order they were asked for: each file is
// written out when it is closed, and only the batch's end flushes them all
// to the disk at once and puts them in place.
struct deferred {
  std::string from, to;
};
std::vector<deferred> pending;

std::string dirof(const std::string &file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

int syncdir(const std::string &dir) {
  int fd = again([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  // Some file systems cannot flush a directory, and need not.
  int r = again([&] { return fsync(fd); });
  if (r != 0 && (errno == EINVAL || errno == ENOTSUP)) r = 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

// One flush of the whole file system that holds dir: the data of every file
// written in it reach the disk, without a wait for each of them.
int syncfsof(const std::string &dir) {
  int fd = again([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int r = again([&] { return syncfs(fd); });
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

}  // namespace

bool host_deferring() { return deferring; }

bool host_defer(bool on) {
  bool was = deferring;
  deferring = on && batching;
  return was;
}

void host_defer_rename(const std::string &from, const std::string &to) { pending.push_back({from, to}); }

int dos_rename(const char *from, const char *to) {
  std::string a = host_path(from), b = host_path(to);
  if (a.empty() || b.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (deferring) {
    host_defer_rename(a, b);
    return 0;
  }
  int r = again([&] { return rename(a.c_str(), b.c_str()); });
  if (r != 0) return -1;
  names_there(a, false);
  names_there(b, true);
  return host_syncdir(b);
}

int host_syncdir(const std::string &file) {
  std::string dir = dirof(file);
  if (!batching) return syncdir(dir);
  if (std::find(unsynced.begin(), unsynced.end(), dir) == unsynced.end()) unsynced.push_back(dir);
  return 0;
}

// A batch is a step of its own: what it replaces is looked up afresh.
void host_syncdirs_begin() {
  names_recheck();
  batching = deferring = true;
}

int host_syncdirs_end() {
  batching = deferring = false;
  int r = 0, e = 0;
  // The data first, once for each file system; a failure there puts none of
  // the files in place, and a failed rename none of those after it, so that
  // the old files stay.
  std::vector<std::string> fsdirs;
  for (const deferred &d : pending) {
    std::string dir = dirof(d.to);
    if (std::find(fsdirs.begin(), fsdirs.end(), dir) == fsdirs.end()) fsdirs.push_back(dir);
  }
  for (const std::string &d : fsdirs)
    if (r == 0 && syncfsof(d) != 0) {
      r = -1;
      e = errno;
    }
  for (const deferred &d : pending) {
    if (r == 0 && again([&] { return rename(d.from.c_str(), d.to.c_str()); }) != 0) {
      r = -1;
      e = errno;
    } else if (r == 0) {
      names_there(d.to, true);
    }
    if (r != 0) unlink(d.from.c_str());
    names_there(d.from, false);
    std::string dir = dirof(d.to);
    if (std::find(unsynced.begin(), unsynced.end(), dir) == unsynced.end()) unsynced.push_back(dir);
  }
  pending.clear();
  for (const std::string &d : unsynced)
    if (syncdir(d) != 0 && r == 0) {
      r = -1;
      e = errno;
    }
  unsynced.clear();
  if (r) errno = e;
  return r;
}

int dos_mkdir(const char *dosname) {
  std::string hp = host_path(dosname);
  while (hp.size() > 1 && hp.back() == '/') hp.pop_back();
  if (hp.empty()) {
    errno = ENOENT;
    return -1;
  }
  int r = again([&] { return mkdir(hp.c_str(), 0777); });
  if (r == 0 || errno == EEXIST) names_there(hp, true);
  return r;
}

int host_mkdir(const std::string &path) {
  int made = mkdir(path.c_str(), 0777);
  if (made == 0 || errno == EEXIST) names_there(path, true);
  if (made == 0) return 0;
  int e = errno;
  struct stat st;
  if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  errno = e;
  return -1;
}

bool host_within(const std::string &path, const char *dosdir) {
  struct stat d, st;
  std::string dir = host_path(dosdir);
  if (dir.empty() || stat(dir.c_str(), &d) != 0) return false;
  std::string p = path.empty() ? "." : path;
  char buf[PATH_MAX];
  // Drops trailing components until the rest exists: if /a/b exists, /a/b/new/x is cut to /a/b/new
  // and then to /a/b. The loop below climbs from there to the root.
  while (!realpath(p.c_str(), buf)) {
    size_t cut = p.find_last_of('/');
    p = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
  }
  // Compared by the file itself, so that links and case make no difference.
  for (std::string r = buf;;) {
    if (stat(r.c_str(), &st) == 0 && st.st_dev == d.st_dev && st.st_ino == d.st_ino) return true;
    size_t cut = r.find_last_of('/');
    if (cut == std::string::npos || r == "/") return false;
    r = cut == 0 ? "/" : r.substr(0, cut);
  }
}

// The DOS form of a host path below the root of drive d: "D:" and the rest
// with "/" turned into "\", ASCII letters upper-cased when asked.
static std::string dos_form(char d, const std::string &rest, bool up) {
  std::string dos = cs_from_host(rest);
  std::string out(1, d);
  out += ":";
  for (size_t i = 0; i < dos.size(); i++) {
    unsigned char c = (unsigned char)dos[i];
    // Both bytes are copied untouched, because upper-casing a trail byte would change the
    // character.
    if (sjlead(c) && i + 1 < dos.size()) {
      out.push_back(dos[i]);
      out.push_back(dos[++i]);
    } else {
      out.push_back(c == '/' ? '\\' : up ? upper((char)c) : (char)c);
    }
  }
  // The root itself has an empty rest and needs the backslash to read as "C:\".
  if (out.size() == 2) out += "\\";
  return out;
}

std::vector<std::string> dos_names(const char *dosdir) {
  std::vector<std::string> v;
  std::string dir = dosdir[0] ? host_path(dosdir) : std::string(".");
  if (dir.empty()) return v;
  for (const std::string &n : names_in(dir)) v.push_back(cs_from_host(n));
  return v;
}

std::string dos_getcwd() {
  std::string cwd = host_cwd(), root;
  char d = current_drive();
  drive_root(d, root);
  // A working directory outside the drive's root is shown whole behind the drive letter.
  return dos_form(d, under(cwd, root) ? cwd.substr(root.size()) : cwd, true);
}

std::string dos_fullname(const char *name) {
  if (name[0] && name[1] == ':') return name;
  std::string cwd = dos_getcwd();
  // The first two characters of the current directory are its drive, so "\X" becomes "C:\X".
  if (name[0] == '\\' || name[0] == '/') return cwd.substr(0, 2) + name;
  if (cwd.back() != '\\') cwd += '\\';
  return cwd + name;
}

std::string dos_dotless(const std::string &name) {
  if (name.size() < 3 || name[1] != ':' || name[2] != '\\') return name;
  std::vector<std::string> parts;
  std::string part;
  auto take = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  bool dir = false;  // the name ends in a separator: it names a directory
  for (size_t i = 3; i < name.size(); i++) {
    unsigned char c = (unsigned char)name[i];
    dir = false;
    if (sjlead(c) && i + 1 < name.size()) {
      part += name.substr(i++, 2);
    } else if (c == '\\') {
      take();
      dir = true;
    } else {
      part += (char)c;
    }
  }
  take();
  std::string out = name.substr(0, 3);
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (dir && !parts.empty()) out += '\\';
  return out;
}

int dos_chdir(const char *dosname) {
  std::string hp = host_path(dosname);
  if (hp.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (chdir(hp.c_str()) != 0) return -1;
  // Relative names now mean other directories.
  names_forget();
  if (dosname[0] && dosname[1] == ':') curdrive = upper(dosname[0]);
  return 0;
}

std::string dos_progpath(const char *argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path;
  if (n > 0) {
    // readlink adds no terminating null, so the length it returned bounds the text.
    path.assign(buf, n);
  } else if (argv0 && *argv0) {
    if (!realpath(argv0, buf)) return argv0;
    path = buf;
  } else {
    return "";
  }
  std::string root;
  char d = 'C';
  drive_root('C', root);
  if (!under(path, root)) {
    for (char x = 'A'; x <= 'Z'; x++)
      if (drive_root(x, root) && under(path, root)) {
        d = x;
        break;
      }
  }
  // Letters keep their case here, unlike in dos_getcwd.
  return dos_form(d, under(path, root) ? path.substr(root.size()) : path, false);
}
