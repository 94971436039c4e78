#include "options/options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <kvarversion.h>

#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/sjis.h"
#include "state/level.h"
#include "state/settings.h"

namespace {

constexpr int DEFWIDTH = 80;
constexpr int DEFHEIGHT = 22;
constexpr int KEYDIGITS = 4;
constexpr int BARCHARS = static_cast<int>(sizeof settings.bar) - 1;

// -@ files opened inside one another at this moment, outermost first.
hfile *cfgopen[CFGNESTMAX];
int cfgnest = 0;
// Files read since the outermost one was opened; ten files that each name
// the next ten times would otherwise open 10^8 files within the depth.
int cfgreads = 0;

const char *const usagetext[] = {
    "Zel Simulator ver " KVAR_VERSION,
    "",
    "Usage: kvar [-Idir ..options] [logfile..]",
    "",
    "      -Idir   : conf index file directry",
    "      -Rn     : log file reload mode (n=1:newfile 2:all)",
    "      -Ldir   : log file directry",
    "      -Ufile  : upload text directry & name",
    "      -Nname  : user name",
    "      -Wn*m   : screen size (n=Width,m=Height)",
    "      -Hxy    : x=H/V header mode (y=H/V browse header mode)",
    "      -T-     : skip title message",
    "      -M[-+c] : -m- = use -Vpager, -m+ = internal pager (-mc = each cls)",
    "      -Vpager : pager command ; -Eeditor: editor command ",
    "      -Ad1;d2 : archive directry 1,2",
    "      -Ze;p;u : archiver e=exp,p=pack command,u=unpack command",
    "      -X      : archive extract mode (-x:auto -x-:manual(default))",
    "      -Pxxx   : prompt string",
    "      -Q      : auto quit. (for batch)",
    "      -Jn     : n readers scan a long log (-j1 one; -j one a processor)",
    "      -@file  : option file name",
    "",
};


bool isblank_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The longest beginning of s, at most max bytes, that does not end inside a
// double-byte character.

// Whether the last character of s is a backslash; the 0x5C that ends a
// double-byte character does not count.
bool endsbs(std::string_view s) {
  size_t i = 0, lastch = std::string_view::npos;
  while (i < s.size()) {
    lastch = i;
    i += sjlead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
  }
  return lastch != std::string_view::npos && s[lastch] == '\\' && lastch + 1 == s.size();
}


// An option word cannot hold a blank, so commands write "_" for it.  A 0x5F
// trail byte belongs to its double-byte character and stays.
void blanks(std::string &s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (sjlead(c) && i + 1 < s.size())
      ++i;
    else if (c == '_')
      s[i] = ' ';
  }
}

// Copies s into a fixed field of N bytes, cut at the field's width.
template <size_t N>
void putfield(char (&dst)[N], std::string_view s) {
  size_t n = sjfit(s, N - 1);
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

template <size_t N>
void putcmd(char (&dst)[N], std::string_view s) {
  std::string t(s);
  blanks(t);
  putfield(dst, t);
}

// An overlong directory is cut so that the backslash still fits.
template <size_t N>
void putdir(char (&dst)[N], std::string_view s) {
  std::string t = dirform(s);
  if (t.size() > N - 1) {
    t.resize(sjfit(t, N - 2));
    if (!endsbs(t)) t += '\\';
  }
  putfield(dst, t);
}

// An optionally signed decimal number; false (and p unchanged) when there
// are no digits.  Kept within 16 bits.
bool getnum(const char *&p, int &v) {
  const char *q = p;
  bool neg = false;
  if (*q == '-' || *q == '+') neg = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  int n = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    n = n * 10 + (*q - '0');
    if (n > INT16_MAX) n = INT16_MAX;
  }
  v = neg ? -n : n;
  p = q;
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void usage() {
  show_usage();
  if (level == LV_OFF) host_exit(1);
}

void setarchiver(const char *arg) {
  std::string_view a(arg);
  std::string_view ext, pack, unpack;
  size_t s1 = a.find(';');
  ext = a.substr(0, s1);
  if (s1 != std::string_view::npos) {
    std::string_view rest = a.substr(s1 + 1);
    size_t s2 = rest.find(';');
    pack = rest.substr(0, s2);
    if (s2 != std::string_view::npos) unpack = rest.substr(s2 + 1);
  }
  std::string e(ext);
  sjupper(e.data());
  putfield(settings.arcext, e);
  putcmd(settings.packcmd, pack);
  putcmd(settings.unpackcmd, unpack);

  std::string_view x(settings.arcext);
  std::string p(settings.packcmd), u(settings.unpackcmd);
  if (x == "LZH") {
    if (p.empty()) p = "lha";
    if (u.empty()) u = "lha";
    if (p == "lha") p += " u -r -x -l $A $l";
    if (u == "lha" || u == "lfd")
      u += " x -le0 $A $L $l";
    else if (u == "lhe")
      u += " x -n $A $L $l";
  } else if (x == "ZIP") {
    if (p.empty()) p = "pkzip";
    if (u.empty()) u = "pkunzip";
    if (p == "pkzip") p += " -u -r -P $A $l";
    if (u == "pkunzip") u += " -e -d -n $A $L $l";
  }
  putfield(settings.packcmd, p);
  putfield(settings.unpackcmd, u);
}

void setkey(const char *arg) {
  const char *eq = strchr(arg, '=');
  if (eq == nullptr) return;
  int k;
  switch (arg[0]) {
    case 'u': k = 0; break;
    case 'd': k = 1; break;
    case 'r': k = 2; break;
    case 'l': k = 3; break;
    case 'n': k = 4; break;
    case 'b': k = 5; break;
    default: return;
  }
  unsigned code = 0;
  int digits = 0;
  for (const char *p = eq + 1; digits < KEYDIGITS && hexval(*p) >= 0; ++p, ++digits)
    code = code * 16 + static_cast<unsigned>(hexval(*p));
  if (digits == 0) return;
  settings.keys[k] = static_cast<uint16_t>(code);
}

bool size_fixed;  // a -W came from an option source

void setsize(const char *arg) {
  size_fixed = true;
  const char *p = arg;
  int w = settings.width, h = settings.height;
  getnum(p, w);
  while (*p == '*' || *p == 'x') ++p;
  getnum(p, h);
  settings.width = static_cast<int16_t>(w <= 0 ? DEFWIDTH : w);
  settings.height = static_cast<int16_t>(h <= 0 ? DEFHEIGHT : h);
}

// Applies the first word of each line that begins with "-".  Only the first
// CFGLINEMAX characters of a line count; the rest of a longer line is
// skipped, not read as a line of its own.
void applycfg(hfile *f) {
  char line[CFGLINEMAX + 2];
  for (;;) {
    size_t n = 0;
    bool any = false;
    int c;
    while ((c = hf_getc(f)) != HF_EOF && c != '\n') {
      any = true;
      if (n < CFGLINEMAX + 1) line[n++] = static_cast<char>(c);
    }
    if (c == HF_EOF && !any) break;
    n = sjfit(std::string_view(line, n), CFGLINEMAX);
    line[n] = '\0';
    char *w = line;
    while (isblank_byte(static_cast<unsigned char>(*w))) ++w;
    char *e = w;
    while (*e != '\0' && !isblank_byte(static_cast<unsigned char>(*e))) ++e;
    *e = '\0';
    if (*w == '-') setopt(w);
    if (c == HF_EOF) break;
  }
}

void optfile(const char *name) {
  if (*name == '\0') return;
  if (cfgnest == 0) cfgreads = 0;
  if (cfgnest >= CFGNESTMAX) {
    hf_printf(hf_err, "%s: option files nested too deeply\n", name);
    return;
  }
  if (cfgreads >= CFGREADMAX) {
    // Said once: every further -@ of the same outermost file is skipped.
    if (cfgreads == CFGREADMAX) {
      hf_printf(hf_err, "%s: too many option files\n", name);
      ++cfgreads;
    }
    return;
  }
  hfile *f = xfopen(name, "r");
  if (f == nullptr) return;
  ++cfgreads;
  for (int i = 0; i < cfgnest; ++i) {
    // Reading a file again inside itself would only repeat it.
    if (hf_same(f, cfgopen[i])) {
      hf_printf(hf_err, "%s: option file already being read\n", name);
      hf_close(f);
      return;
    }
  }
  cfgopen[cfgnest++] = f;
  applycfg(f);
  --cfgnest;
  hf_close(f);
}

const char *hdrname(int mode) {
  switch (mode) {
    case HM_TERSE: return "terse";
    case HM_SUPERTERSE: return "superterse";
    default: return "verbose";
  }
}

const char *pagername(int mode) {
  switch (mode) {
    case PG_VIEWER: return "textViewer";
    case PG_INTERNAL: return "internal";
    default: return "internal (each cls)";
  }
}

}  // namespace

std::string dirform(std::string_view s) {
  std::string t(s);
  // A lone lead byte at the end would swallow the backslash added below.
  if (!t.empty() && sjlead(static_cast<unsigned char>(t.back())) &&
      sjfit(t, t.size() - 1) == t.size() - 1)
    t.pop_back();
  if (!t.empty()) {
    sjupper(t.data());
    if (!endsbs(t)) t += '\\';
  }
  return t;
}

int setopt(const char *word) {
  char letter = word[0] != '\0' ? word[1] : '\0';
  const char *arg = letter != '\0' ? word + 2 : "";
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  switch (letter) {
    case '@':
      optfile(arg);
      break;
    case 'A': {
      const char *semi = strchr(arg, ';');
      if (semi != nullptr) {
        putdir(settings.arcdir2, semi + 1);
        putdir(settings.arcdir1, std::string_view(arg, static_cast<size_t>(semi - arg)));
      } else {
        putdir(settings.arcdir2, "");
        putdir(settings.arcdir1, arg);
      }
      break;
    }
    case 'B':
      if (arg[0] == '=') {
        std::string_view b(arg + 1);
        memset(settings.bar, 0, sizeof settings.bar);
        memcpy(settings.bar, b.data(), sjfit(b, BARCHARS));
      }
      break;
    case 'D':
      putdir(settings.downdir, arg);
      break;
    case 'E':
      putcmd(settings.editor, arg);
      break;
    case 'H': {
      if (arg[0] == '\0') break;
      switch (arg[0]) {
        case 'T': case 't': settings.hdrmode = HM_TERSE; break;
        case 'V': case 'v': settings.hdrmode = HM_VERBOSE; break;
        case 'S': case 's': settings.hdrmode = HM_SUPERTERSE; break;
        default: break;
      }
      switch (arg[1]) {
        case 'T': case 't': settings.brhdrmode = HM_TERSE; break;
        case 'V': case 'v': settings.brhdrmode = HM_VERBOSE; break;
        default: break;
      }
      break;
    }
    case 'I':
      putdir(settings.idxdir, arg);
      break;
    case 'J': {
      // -j alone: one copy a processor; -jN: N at once, -j1 none besides
      // the program itself.
      int n = 0;
      for (const char *q = arg; *q >= '0' && *q <= '9' && n <= WORKERSMAX; q++) n = n * 10 + (*q - '0');
      settings.workers = static_cast<uint8_t>(n > WORKERSMAX ? WORKERSMAX : n);
      break;
    }
    case 'K':
      setkey(arg);
      break;
    case 'L':
      putdir(settings.logdir, arg);
      break;
    case 'M':
      if (arg[0] == '-')
        settings.pager = PG_VIEWER;
      else if (arg[0] == 'c' && arg[1] == '\0')
        settings.pager = PG_CLEAR;
      else if (arg[0] == '+' || arg[0] == '\0')
        settings.pager = PG_INTERNAL;
      break;
    case 'N':
      putfield(settings.username, arg);
      break;
    case 'P':
      putcmd(settings.prompt, arg);
      break;
    case 'Q':
      settings.autoquit = true;
      break;
    case 'R':
      settings.reload = arg[0] == '-' ? RL_ADDED : arg[0] == '2' ? RL_ALL : RL_CHANGED;
      break;
    case 'T':
      settings.title = arg[0] != '-';
      break;
    case 'U': {
      std::string u(arg);
      // A directory names the file "zelupld." in it; the trailing dot makes
      // "clear" keep numbered backups.
      if (endsbs(u)) u += "zelupld.";
      putfield(settings.upload, u);
      break;
    }
    case 'V':
      putcmd(settings.viewer, arg);
      break;
    case 'W':
      setsize(arg);
      break;
    case 'X':
      settings.extract = settings.extract_now = arg[0] == '-' ? 0 : 1;
      break;
    case 'Z':
      setarchiver(arg);
      break;
    default:
      usage();
      break;
  }
  return 1;
}

bool isoptword(const std::string &word) {
  if (word.size() < 2 || word[0] != '-') return false;
  char letter = word[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter != '\0' && strchr(OPTLETTERS, letter) != nullptr;
}

void show_usage() {
  for (const char *line : usagetext) {
    hf_puts(line, hf_out);
    hf_puts("\n", hf_out);
  }
}

void follow_size(int cols, int rows) {
  if (size_fixed) return;
  settings.width = static_cast<int16_t>(std::clamp(cols, 1, 9999));
  settings.height = static_cast<int16_t>(std::clamp(rows - 2, 1, 9999));
}

void readcfg(const char *progpath) {
  if (progpath != nullptr && *progpath != '\0') {
    // The extension is the last "." of the file name itself; a dot in a
    // directory name above it is no extension.
    std::string name(progpath);
    size_t dot = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (sjlead(c) && i + 1 < name.size())
        ++i;
      else if (c == '\\' || c == '/' || c == ':')
        dot = std::string::npos;
      else if (c == '.')
        dot = i;
    }
    if (dot != std::string::npos) name.resize(dot);
    name += ".CFG";
    optfile(name.c_str());
  }

  std::string env;
  if (env_get("KVAR", env)) {
    size_t keep = sjfit(env, KVARENVMAX);
    // What lies past the length the variable may have is not used; a user
    // who put -L, -A and -Z there is told, or the last of them would be
    // cut short without a word.
    if (env.find_first_not_of(" \t", keep) != std::string::npos)
      hf_printf(hf_err, "KVAR: longer than %d characters; not used: %s\n", KVARENVMAX,
                env.c_str() + keep);
    env.resize(keep);
    size_t i = 0;
    while (i < env.size()) {
      while (i < env.size() && (env[i] == ' ' || env[i] == '\t')) ++i;
      size_t j = i;
      while (j < env.size() && env[j] != ' ' && env[j] != '\t') ++j;
      std::string piece = env.substr(i, j - i);
      if (piece.size() >= 2 && piece[0] == '-') setopt(piece.c_str());
      i = j;
    }
  }
}

void show_option() {
  const settings_t &s = settings;
  hf_printf(hf_out, "Options\n");
  hf_printf(hf_out, "userName:   %s\n", s.username);
  hf_printf(hf_out, "Prompt:     %s\n", s.prompt);
  hf_printf(hf_out, "Indexdir:   %s\n", s.idxdir);
  hf_printf(hf_out, "Downdir:    %s\n", s.downdir);
  hf_printf(hf_out, "Logdir:     %s\n", s.logdir);
  hf_printf(hf_out, "Archive:    %s ; %s\n", s.arcdir1, s.arcdir2);
  hf_printf(hf_out, "Upload:     %s\n", s.upload);
  hf_printf(hf_out, "logReload:  %s\n", s.reload != RL_ADDED ? "reload" : "noload");
  hf_printf(hf_out, "Title:      %s\n", s.title ? "print" : "skip");
  hf_printf(hf_out, "Header:     %s (br. %s)\n", hdrname(s.hdrmode),
            s.brhdrmode != HM_TERSE ? "verbose" : "terse");
  hf_printf(hf_out, "Windowsize: %d*%d\n", s.width, s.height);
  hf_printf(hf_out, "pagerMode:  %s\n", pagername(s.pager));
  hf_printf(hf_out, "textViewer: %s\n", s.viewer);
  hf_printf(hf_out, "Editor:     %s\n", s.editor);
  hf_printf(hf_out, "eXtract:    %s\n", s.extract_now != 0 ? "Auto" : "Manual.");
  hf_printf(hf_out, "archiver(Z):.%-3s pack %s\n", s.arcext, s.packcmd);
  hf_printf(hf_out, "                 ext. %s\n", s.unpackcmd);
  hf_printf(hf_out, "Key:        u=%X d=%X r=%X l=%X n=%X b=%X\n", s.keys[0], s.keys[1],
            s.keys[2], s.keys[3], s.keys[4], s.keys[5]);
  // Unset bar positions are empty, and a terminal or a file shown an empty
  // position as a zero byte would get a byte it cannot show: a blank says
  // that nothing is drawn there.
  char pos[6];
  for (int i = 0; i < 6; i++) pos[i] = s.bar[i] ? s.bar[i] : ' ';
  hf_printf(hf_out, "Bar:        v=%c%c x=%c%c l=%c%c\n", pos[0], pos[1], pos[2], pos[3], pos[4], pos[5]);
}
