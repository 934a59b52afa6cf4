// tvx-audio: the audio steps of a delivery, run by hand on local files.
// Exit status 0 when the operation succeeded, 1 when it failed, 2 on a
// usage error. The program's console lines go to standard error.
#include "audio/mix.h"
#include "audio/mp2check.h"
#include "audio/mp2wav.h"
#include "audio/riff.h"
#include "audio/samples.h"
#include "audio/scot.h"
#include "audio/wavio.h"
#include "core/log.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// Printed by usage() as a printf format string, which is why the percent sign in the normalize
// line is doubled.
const char USAGE[] =
    "usage: tvx-audio [-q] COMMAND ARGS\n"
    "  mp2wav FILE              MP2 (bare, ID3-tagged or RIFF capture) to FILE.wav\n"
    "  verify FILE              check every MP2 frame of a downloaded capture\n"
    "  addchunks SRC DST        add bext, mext and MPEG fmt chunks (SRC is removed)\n"
    "  normalize SRC DST [PCT]  scale so the peak is PCT %% of full scale (100)\n"
    "  resample SRC DST [2]     built-in 48000 to 44100 Hz (2: mono becomes stereo)\n"
    "  mono FILE | stereo FILE  change the channel count in place\n"
    "  silence FILE HEAD TAIL   add silence, in tenths of a second, in place\n"
    "  combine ADD ACCUM        append ADD's samples to ACCUM\n"
    "  peak FILE                print the peak sample value\n"
    "  mix PROGRAM OVERLAY MS   mix the overlay WAV into the program (PCM WAV, or MP2\n"
    "                           in RIFF) in place, starting MS milliseconds in\n"
    "  scot SRC DST             write DST from the PCM WAV SRC with a scot chunk made\n"
    "                           from SRC's cart chunk\n"
    "  scotlook FILE            print the chunks and scot fields of a Scot file\n";

// Status 2 marks a usage error, as opposed to the 1 that a failed operation returns.
int usage() {
  fprintf(stderr, USAGE);
  return 2;
}

// Maps the library convention, negative on failure, to an exit status: any negative value gives 1,
// and zero or a positive value gives 0.
int result(int r) {
  return r < 0 ? 1 : 0;
}

// Milliseconds: a whole number from 0 to about 24 days.
int millis(const char *s, int *out) {
  char *end;
  long v = strtol(s, &end, 10);
  // end == s rejects an empty or non-numeric argument, *end rejects trailing text such as "500ms",
  // and the upper bound keeps the cast to int exact; "1500" gives 1500, "-5" gives -1.
  if (end == s || *end || v < 0 || v > INT32_MAX) return -1;
  *out = (int)v;
  return 0;
}

// The program's chunks: PCM when its fmt chunk says so, else MP2 frames.
int mix(const char *pgm, const char *oly, int ms) {
  OpenFile f(open(pgm, O_RDONLY | O_CLOEXEC));
  WavChunks w;
  if (f.fd < 0 || walkwav(f.fd, &w, false) < 0) {
    fprintf(stderr, "%s: not a readable RIFF/WAVE file\n", pgm);
    return 1;
  }
  // Format tag 1 is PCM. A program without a fmt chunk takes the MP2 path. mixpcm takes the
  // overlay first and mixmp2 takes the program first.
  if (w.fmt && pcmformat(w.fmt16).tag == 1) return result(mixpcm(oly, pgm, ms));
  return result(mixmp2(pgm, oly, ms));
}

int scot(const char *src, const char *dst) {
  OpenFile f(open(src, O_RDONLY | O_CLOEXEC));
  WavChunks w;
  if (f.fd < 0 || walkwav(f.fd, &w, false) < 0) {
    fprintf(stderr, "%s: not a readable RIFF/WAVE file\n", src);
    return 1;
  }
  // Without a cart chunk, scotout gets a null cart body.
  return result(scotout(src, dst, w.cart ? w.cartbody : nullptr, 0));
}

// Tenths of a second, from 0 to 36000, which is one hour (3600 s).
int tenths(const char *s, int *out) {
  char *end;
  long v = strtol(s, &end, 10);
  if (*end || v < 0 || v > 36000) return -1;
  *out = (int)v;
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  int a = 1;
  // -q is recognized only as the very first argument; it turns off the console's echo to standard
  // error.
  bool quiet = a < argc && !strcmp(argv[a], "-q");
  if (quiet) a++;
  console_echo_stderr(!quiet);
  if (a >= argc) return usage();
  const char *cmd = argv[a++];
  // Each branch below matches both the command name and its argument count, so a known command
  // with the wrong count falls through to usage().
  int n = argc - a;
  char **v = argv + a;

  if (!strcmp(cmd, "mp2wav") && n == 1) {
    int chans = 0;
    // 64 characters plus the terminator; an empty cut id is left out of the printed line.
    char cutid[65] = "";
    if (mp2towave(v[0], &chans, cutid) < 0) return 1;
    char wav[4096];
    // The printed name is the input path with its extension replaced by ".wav", followed by the
    // channel count, for example "a.wav 2 channels".
    replaceext(wav, sizeof wav, v[0], ".wav");
    printf("%s %d channel%s%s%s\n", wav, chans, chans == 1 ? "" : "s", *cutid ? " cut " : "",
           cutid);
    return 0;
  }
  if (!strcmp(cmd, "verify") && n == 1) {
    // The verifier counts a file it cannot read, or one without a RIFF
    // header, as clean: say so here instead.
    std::vector<uint8_t> head;
    if (readwhole(v[0], head, RIFF_HDR) < RIFF_HDR || !isriffwave(head.data(), head.size())) {
      fprintf(stderr, "%s: not a readable RIFF/WAVE capture\n", v[0]);
      return 1;
    }
    int errs = mp2verify(v[0], basename_of(v[0]));
    // Any nonzero error count prints BAD and gives status 1.
    printf("%s: %s\n", v[0], errs ? "BAD" : "ok");
    return errs ? 1 : 0;
  }
  if (!strcmp(cmd, "addchunks") && n == 2) {
    int64_t written = 0;
    // written starts at 0, so a defined time is passed to unix_to_filetime even when the lookup
    // does not set it.
    filetimes(v[0], nullptr, &written);
    return result(addmp2chunks(v[0], v[1], unix_to_filetime(written)));
  }
  if (!strcmp(cmd, "normalize") && (n == 2 || n == 3)) {
    // atoi gives 0 for non-numeric text, which the range check then rejects as a usage error.
    int pct = n == 3 ? atoi(v[2]) : 100;
    if (pct < 1 || pct > 100) return usage();
    int peak = wavpeak(v[0]);
    if (peak < 0) return 1;
    // The target peak is computed in integers, multiplying before dividing: 100 gives 32767, and
    // 50 gives 50*32767/100 = 16383.
    return result(normalizewav(v[0], v[1], pct * 32767 / 100, peak));
  }
  if (!strcmp(cmd, "resample") && (n == 2 || n == 3))
    return result(to44100(v[0], v[1], n == 3 ? atoi(v[2]) : 0));
  if ((!strcmp(cmd, "mono") || !strcmp(cmd, "stereo")) && n == 1)
    return result(changeoutput(v[0], cmd[0] == 's' ? 2 : 1));
  if (!strcmp(cmd, "silence") && n == 3) {
    int head, tail;
    if (tenths(v[1], &head) < 0 || tenths(v[2], &tail) < 0) return usage();
    return result(addsilence(v[0], head, tail));
  }
  if (!strcmp(cmd, "combine") && n == 2) return result(combinewav(v[0], v[1]));
  if (!strcmp(cmd, "peak") && n == 1) {
    int peak = wavpeak(v[0]);
    if (peak < 0) return 1;
    printf("%d\n", peak);
    return 0;
  }
  if (!strcmp(cmd, "mix") && n == 3) {
    int ms;
    // A bad millisecond value is a usage error (status 2), not a failed mix.
    if (millis(v[2], &ms) < 0) return usage();
    return mix(v[0], v[1], ms);
  }
  if (!strcmp(cmd, "scot") && n == 2) return scot(v[0], v[1]);
  if (!strcmp(cmd, "scotlook") && n == 1) {
    // The dump is what was asked for: standard output, CR LF as LF.
    console_echo_stderr(false);
    // Clearing first leaves only this file's dump in the captured console text.
    console_clear();
    scotlook(v[0]);
    std::string text = console_text();
    for (char c : text)
      if (c != '\r') putchar(c);
    // Success requires a captured line that begins with "scot ", meaning scot fields were printed;
    // a scot line at the very start of the text, with no newline before it, does not count.
    return text.find("\nscot ") == std::string::npos ? 1 : 0;
  }
  return usage();
}
