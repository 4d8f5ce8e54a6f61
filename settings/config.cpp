// The settings file "zorvik.cfg": one "key = value" entry a line, read and
// rewritten whole under the file's mutex slot.
#include "settings/config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "settings/routines.h"

#define LINESIZE 500
#define KEYPAD 20


// Opens and reads the whole file. Every line of the text ends with CR LF, whatever
// ended it in the file: CR LF, LF alone (as Linux editors write it) or nothing (the last
// line). Returns a result code; *text is set (none when the file could not be opened).
// *openrc tells whether the file could be opened at all.
static APIRET loadConfig(const char *configfile, char **text, APIRET *openrc) {
  *text = nullptr;
  HFILE hf;
  ULONG action;
  *openrc = os2(DosOpen(configfile, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
                "DosOpen config file");
  if (*openrc != NO_ERROR) return *openrc;
  FILESTATUS3 fs;
  APIRET rc = os2(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), "Query info file size");
  if (rc != NO_ERROR) {
    DosClose(hf);
    return rc;
  }
  if (fs.cbFile > 0x7FFFFF00u) {
    DosClose(hf);
    return os2(ERROR_NOT_ENOUGH_MEMORY, "Query info file size");
  }
  char *buf = (char *)getmem((LONG)(fs.cbFile + 20));
  if (!buf) {
    DosClose(hf);
    return os2(ERROR_NOT_ENOUGH_MEMORY, "Dosread cfg file");
  }
  ULONG got = 0;
  APIRET readrc = os2(DosRead(hf, buf, fs.cbFile, &got), "Dosread cfg file");
  os2(DosClose(hf), "DosClose configfile");
  buf[got] = 0;  // the text ends behind the bytes read or at the first NUL in them
  size_t len = strlen(buf), lone = 0;
  for (size_t i = 0; i < len; i++)
    if (buf[i] == '\n' && (i == 0 || buf[i - 1] != '\r')) lone++;
  char *lines = (char *)getmem((LONG)(len + lone + 3));
  if (!lines) {
    freemem(buf);
    return os2(ERROR_NOT_ENOUGH_MEMORY, "Dosread cfg file");
  }
  size_t out = 0;
  for (size_t i = 0; i < len; i++) {
    if (buf[i] == '\n' && (i == 0 || buf[i - 1] != '\r')) lines[out++] = '\r';
    lines[out++] = buf[i];
  }
  if (out > 0 && lines[out - 1] != '\n') {
    lines[out++] = '\r';
    lines[out++] = '\n';
  }
  lines[out] = 0;
  freemem(buf);
  *text = lines;
  return readrc;
}

// Splits a trimmed line at its first "=": the trimmed key goes to key; returns the
// text behind the "=", or null when the line has none.
static char *splitEntry(char *line, char *key, size_t keysize) {
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  size_t n = (size_t)(eq - line);
  if (n >= keysize) n = keysize - 1;
  memcpy(key, line, n);
  key[n] = 0;
  trim(key);
  return eq + 1;
}

BOOL Read_Config(char *dest, size_t destsize, const char *searchstr, const char *configfile) {
  sem(3, 4);
  char *text;
  APIRET openrc;
  loadConfig(configfile, &text, &openrc);
  if (!text) {
    sem(4, 4);
    return FALSE;
  }
  char *line = (char *)getmem(LINESIZE);
  char key[LINESIZE];
  BOOL found = FALSE;
  readfrommem(nullptr, 0, nullptr);
  while (line && readfrommem(line, LINESIZE, text)) {
    trim(line);
    char *value = splitEntry(line, key, sizeof key);
    if (!value) continue;
    if (strcasecmp(key, searchstr) == 0) {
      char v[LINESIZE];
      strcopy(v, sizeof v, value);
      trim(v);
      strcopy(dest, destsize, v);
      found = TRUE;
      break;
    }
  }
  readfrommem(nullptr, 0, nullptr);
  freemem(line);
  freemem(text);
  sem(4, 4);
  return found;
}

static APIRET writeBytes(HFILE hf, const char *s, size_t len) {
  ULONG done;
  ULONG n = (ULONG)len;
  APIRET rc = DosWrite(hf, s, n, &done);
  if (rc == NO_ERROR && done != n) rc = ERROR_DISK_FULL;
  return rc;
}

void Write_Config(const char *option, const char *value, const char *configfile) {
  // A CR in the key or the value would end the line early and make what follows it a
  // line of its own, that is another entry (a trailer text from the server holding
  // CR "MServerID=..." would set the server): both end at their first CR.
  char optionbuf[LINESIZE];
  strcopy(optionbuf, sizeof optionbuf, option);
  optionbuf[strcspn(optionbuf, "\r")] = 0;
  option = optionbuf;
  size_t valuelen = strcspn(value, "\r");
  sem(3, 4);
  char *text;
  APIRET openrc;
  APIRET rc = loadConfig(configfile, &text, &openrc);
  if (openrc == ERROR_FILE_NOT_FOUND) {
    // No file yet: start from an empty text.
    text = (char *)getmem(4);
    rc = NO_ERROR;
  } else if (rc != NO_ERROR) {
    // The file is there but could not be read whole: leave it as it is rather than
    // rewrite it from a part of its entries.
    freemem(text);
    sem(4, 4);
    return;
  }
  if (!text) {
    sem(4, 4);
    return;
  }

  char *line = (char *)getmem(LINESIZE);
  char *copy = (char *)getmem(LINESIZE);
  char key[LINESIZE];
  BOOL found = FALSE;
  if (!line || !copy) rc = ERROR_NOT_ENOUGH_MEMORY;
  std::string out;
  readfrommem(nullptr, 0, nullptr);
  while (rc == NO_ERROR && readfrommem(line, LINESIZE, text)) {
    strcopy(copy, LINESIZE, line);
    trim(line);
    // Every line but the entry's own stays as it was: other entries, and also comments,
    // blank lines and anything else without "=".
    if (!splitEntry(line, key, sizeof key) || strcasecmp(key, option) != 0) {
      out += copy;
      out += "\r\n";
    } else {
      size_t n = strlen(option);
      out += option;
      if (n < KEYPAD) out.append(KEYPAD - n, ' ');
      out += "=";
      out.append(value, valuelen);
      out += "\r\n";
      found = TRUE;
    }
  }
  readfrommem(nullptr, 0, nullptr);
  if (!found) {
    out += option;
    out += "  =  ";
    out.append(value, valuelen);
    out += "\r\n";
  }
  // A value written again as it stands (the window's place at every start) leaves the
  // file alone: no rewrite, no wait for the disk.
  if (rc == NO_ERROR && out == text) {
    freemem(copy);
    freemem(line);
    freemem(text);
    sem(4, 4);
    return;
  }

  // The new text goes to a file beside the old one, which it replaces only once
  // it is complete and on the disk: a crash, a kill or a full disk leaves the old one.
  char tmpname[CCHMAXPATH + 8];
  snprintf(tmpname, sizeof tmpname, "%s.new", configfile);
  HFILE hf = 0;
  ULONG action;
  if (rc == NO_ERROR)
    rc = DosOpen(tmpname, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE, nullptr);
  if (rc != NO_ERROR) {
    freemem(copy);
    freemem(line);
    freemem(text);
    sem(4, 4);
    return;
  }
  rc = writeBytes(hf, out.data(), out.size());
  if (rc == NO_ERROR) rc = DosResetBuffer(hf);
  APIRET closerc = DosClose(hf);
  if (rc == NO_ERROR) rc = closerc;
  if (rc == NO_ERROR)
    rc = os2(DosReplaceFile(tmpname, configfile), "Replace config file");
  else
    os2(rc, "Write config file");
  if (rc != NO_ERROR) DosDelete(tmpname);
  freemem(copy);
  freemem(line);
  freemem(text);
  sem(4, 4);
}

size_t configvalueroom(const char *option) {
  // A replaced line is the key padded to KEYPAD, "=" and the value; an appended one the
  // key, "  =  " and the value.
  size_t n = strlen(option);
  size_t replaced = (n < KEYPAD ? KEYPAD : n) + 1, appended = n + 5;
  size_t head = replaced > appended ? replaced : appended;
  return head < LINESIZE - 1 ? LINESIZE - 1 - head : 0;
}

void RWConfig(char *valuein, size_t size, const char *option, const char *def, const char *cname) {
  strcopy(valuein, size, def);
  if (!Read_Config(valuein, size, option, cname)) Write_Config(option, def, cname);
}
