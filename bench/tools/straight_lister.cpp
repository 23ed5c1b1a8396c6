/* The two passes written straight, in plain C, as the floor that any program doing the same job
 * must pay: no text store, no blocks, no statement records. Run in a folder that holds a
 * CALLERS.LOG, it writes the KBD that the extraction pass writes and the UPDOWN.LIS that the
 * listing pass writes from that KBD (unsorted: the passes with a sort that does nothing), byte
 * for byte, for the logs of bench/tools/generate_log (no commas and no double quotes, every line
 * ended by CR LF, no caller header on the last line). Files are read and written in calls of
 * 128 KiB; an output is opened without O_TRUNC and cut to length zero before its first write, as
 * kb-ud's are.
 *
 * Usage: straight_lister
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { ioSize = 128 * 1024, longestLine = 1 << 20 };

static void stop(const char* what) {
  perror(what);
  exit(1);
}

/* A file read a line at a time through a buffer of ioSize. */
struct LineInput {
  int fd;
  char buffer[ioSize];
  size_t at, end;
  char line[longestLine]; /* a line that runs over the end of the buffer */
};

static size_t fill(struct LineInput* in) {
  ssize_t got;
  do {
    got = read(in->fd, in->buffer, ioSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) stop("read");
  in->at = 0;
  in->end = (size_t)got;
  return in->end;
}

/* The next line without its CR LF (LF ends it; a CR before the LF is dropped), in the buffer or,
 * when it runs over the buffer's end, in `line`; NULL at the end. */
static const char* nextLine(struct LineInput* in, size_t* length) {
  if (in->at == in->end && fill(in) == 0) return NULL;
  const char* from = in->buffer + in->at;
  const char* lf = (const char*)memchr(from, '\n', in->end - in->at);
  const char* line;
  size_t size;
  if (lf) {
    line = from;
    size = (size_t)(lf - from);
    in->at += size + 1;
  } else {
    size = in->end - in->at;
    memcpy(in->line, from, size);
    in->at = in->end;
    while (fill(in) > 0) {
      const char* rest = (const char*)memchr(in->buffer, '\n', in->end);
      const size_t take = rest ? (size_t)(rest - in->buffer) : in->end;
      if (size + take >= longestLine) stop("line too long");
      memcpy(in->line + size, in->buffer, take);
      size += take;
      in->at = take + (rest ? 1 : 0);
      if (rest) break;
    }
    line = in->line;
  }
  if (size > 0 && line[size - 1] == '\r') --size;
  *length = size;
  return line;
}

/* An output gathered into calls of ioSize, cut before its first write. */
struct Output {
  int fd;
  int cut;
  size_t used;
  char buffer[ioSize];
};

static void flushOutput(struct Output* out) {
  if (!out->cut) {
    if (ftruncate(out->fd, 0) != 0) stop("ftruncate");
    out->cut = 1;
  }
  size_t done = 0;
  while (done < out->used) {
    const ssize_t n = write(out->fd, out->buffer + done, out->used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) stop("write");
    done += (size_t)n;
  }
  out->used = 0;
}

static void put(struct Output* out, const char* bytes, size_t size) {
  while (size > 0) {
    size_t room = ioSize - out->used;
    if (room == 0) {
      flushOutput(out);
      room = ioSize;
    }
    const size_t n = size < room ? size : room;
    memcpy(out->buffer + out->used, bytes, n);
    out->used += n;
    bytes += n;
    size -= n;
  }
}

static void putLine(struct Output* out, const char* bytes, size_t size) {
  put(out, bytes, size);
  put(out, "\r\n", 2);
}

static int openOutput(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) stop(name);
  return fd;
}

/* The first place of `pattern` (of `length` bytes, one or more) in `text`, or -1. */
static long find(const char* text, size_t size, const char* pattern, size_t length) {
  if (length > size) return -1;
  const char* const last = text + (size - length);
  for (const char* at = text; at <= last; ++at) {
    at = (const char*)memchr(at, pattern[0], (size_t)(last - at) + 1);
    if (!at) return -1;
    if (memcmp(at + 1, pattern + 1, length - 1) == 0) return (long)(at - text);
  }
  return -1;
}

/* find of a keyword (its length a constant where the keyword is one). */
static inline long findWord(const char* text, size_t size, const char* word) {
  return find(text, size, word, strlen(word));
}

/* The field of a line: without its leading blanks and tabs and its trailing blanks. */
static const char* fieldOf(const char* line, size_t* size) {
  size_t start = 0, end = *size;
  while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
  while (end > start && line[end - 1] == ' ') --end;
  *size = end - start;
  return line + start;
}

/* The length of the text up to and including the blank that begins a pattern found at `at`: 0
 * when there is none. */
static size_t cutBefore(long at) {
  return at < 0 ? 0 : (size_t)at + 1;
}

static struct LineInput input;
static struct Output output;
static char name[longestLine];
static char current[2 * longestLine];
static char lastCaller[longestLine];

static void extractionPass(void) {
  input.fd = open("CALLERS.LOG", O_RDONLY | O_CLOEXEC);
  if (input.fd < 0) stop("CALLERS.LOG");
  output.fd = openOutput("KBD");
  size_t nameSize = 0;
  size_t lineSize;
  const char* line;
  while ((line = nextLine(&input, &lineSize))) {
    size_t size = lineSize;
    const char* field = fieldOf(line, &size);
    memcpy(current, field, size);
    if (findWord(current, size, "CALLER") >= 0) {
      if (!(line = nextLine(&input, &lineSize))) break;
      size_t callerSize = lineSize;
      const char* caller = fieldOf(line, &callerSize);
      nameSize = cutBefore(findWord(caller, callerSize, " called"));
      memcpy(name, caller, nameSize);
      memcpy(current, name, nameSize);
      size = nameSize;
    }
    for (int keyword = 0; keyword < 2; ++keyword) {
      const long found = keyword == 0 ? findWord(current, size, "Uploaded")
                                      : findWord(current, size, "Downloaded");
      if (found < 0) continue;
      /* The record: the name, a blank, the transfer text up to the blank before " at". */
      const size_t kept = cutBefore(findWord(current, size, " at"));
      memmove(current + nameSize + 1, current, kept);
      memcpy(current, name, nameSize);
      current[nameSize] = ' ';
      size = nameSize + 1 + kept;
      putLine(&output, current, size);
    }
  }
  if (close(input.fd) != 0) stop("close");
  flushOutput(&output);
  if (close(output.fd) != 0) stop("close");
}

/* The first of the two keywords in `text`, placed after two blanks (`placed`) or anywhere: the
 * place of the keyword itself, -1 when neither is there. */
static long firstKeyword(const char* text, size_t size, int placed, int* download) {
  const long d = placed ? findWord(text, size, "  Downloaded") : findWord(text, size, "Downloaded");
  const long u = placed ? findWord(text, size, "  Uploaded") : findWord(text, size, "Uploaded");
  const long skip = placed ? 2 : 0;
  if (d >= 0 && (u < 0 || d < u)) {
    *download = 1;
    return d + skip;
  }
  if (u >= 0) {
    *download = 0;
    return u + skip;
  }
  return -1;
}

static void listingPass(void) {
  static const char stars[] =
      "********************************************************************************";
  static const char banner[] = "          Kingbird Upload and Download Lister   ";
  static const char downPrefix[] = "              Downloaded ";
  static const char upPrefix[] = "                Uploaded ";
  input.fd = open("KBD", O_RDONLY | O_CLOEXEC);
  if (input.fd < 0) stop("KBD");
  input.at = input.end = 0;
  output.fd = openOutput("UPDOWN.LIS");
  output.cut = 0;
  output.used = 0;
  putLine(&output, banner, sizeof banner - 1);
  int headed = 0;
  size_t lastSize = 0;
  size_t lineSize;
  const char* line;
  while ((line = nextLine(&input, &lineSize))) {
    size_t start = 0, end = lineSize;
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    while (end > start && line[end - 1] == ' ') --end;
    const char* text = line + start;
    const size_t size = end - start;
    int download = 0;
    long at = firstKeyword(text, size, 1, &download);
    if (at < 0) at = firstKeyword(text, size, 0, &download);
    if (at < 0) continue;
    /* The caller: what stands before the blank before the keyword, without blanks at its ends. */
    size_t callerEnd = at >= 2 ? (size_t)at - 2 : 0;
    size_t callerStart = 0;
    while (callerStart < callerEnd && text[callerStart] == ' ') ++callerStart;
    while (callerEnd > callerStart && text[callerEnd - 1] == ' ') --callerEnd;
    /* The file: what follows the keyword and the byte after it, from its last backslash on. */
    size_t fileStart = (size_t)at + (download ? 10 : 8) + 1;
    if (fileStart > size) fileStart = size;
    for (size_t i = size; i > fileStart; --i) {
      if (text[i - 1] == '\\') {
        fileStart = i;
        break;
      }
    }
    const size_t callerSize = callerEnd - callerStart;
    if (!headed || callerSize != lastSize ||
        memcmp(text + callerStart, lastCaller, callerSize) != 0) {
      putLine(&output, stars, sizeof stars - 1);
      putLine(&output, text + callerStart, callerSize);
      memcpy(lastCaller, text + callerStart, callerSize);
      lastSize = callerSize;
      headed = 1;
    }
    const char* prefix = download ? downPrefix : upPrefix;
    put(&output, prefix, strlen(prefix));
    putLine(&output, text + fileStart, size - fileStart);
  }
  if (close(input.fd) != 0) stop("close");
  flushOutput(&output);
  if (close(output.fd) != 0) stop("close");
}

int main(void) {
  extractionPass();
  listingPass();
  return 0;
}
