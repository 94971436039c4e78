#include "start/logargs.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "store/conf.h"

namespace {

constexpr const char *LOGEXTS[] = {"LOG", "TXT"};

// The extension of the last component of name, without its dot; "" if none.
const char *extension(const char *name) {
  const char *ext = "";
  for (const char *p = name; *p; p++) {
    if (sjlead((unsigned char)*p) && p[1]) {
      p++;
    } else if (*p == '\\' || *p == '/') {
      ext = "";
    } else if (*p == '.') {
      ext = p + 1;
    }
  }
  return ext;
}

bool logext(const char *ext) {
  if (!ext[0]) return false;
  for (const char *e : LOGEXTS)
    if (strcasecmp(ext, e) == 0) return true;
  for (int i = 1; i <= logcount && logtab; i++)
    if (logtab[i].fname[0] && strcasecmp(ext, extension(logtab[i].fname)) == 0) return true;
  return false;
}

bool filelike(const char *w) {
  bool drive = ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z')) && w[1] == ':';
  bool backslash = false;
  for (const char *p = w; *p; p++) {
    if (sjlead((unsigned char)*p) && p[1]) p++;
    else if (*p == '\\') backslash = true;
  }
  return drive || backslash || logext(extension(w));
}

}  // namespace

bool tell_notlog(const char *word) {
  if (!word || !word[0] || !filelike(word)) return false;
  char conf[CONFNAMEMAX + 1];
  namecopy(conf, sizeof conf, word, '/');
  if (conf[0] && findconf(conf, "r")->state != CONF_SENTINEL) return false;
  dos_stat st;
  if (dos_stat_of(word, &st) != 0) {
    syserr(word);
  } else if (st.isdir) {
    hf_printf(hf_err, "%s: %s\n", word, errtext(EISDIR));
  } else if (strchr(word, '/')) {
    // The file is there, but "/" on the command line parts a conference
    // from its topic.
    hf_printf(hf_err, "%s: \"/\" を含む名前は会議/分科会の名前です。ログは \\ で区切って指定してください。\n",
              word);
  } else {
    return false;  // a program file, or one that could not be read: said where it was tried
  }
  return true;
}
