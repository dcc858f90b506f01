// shotpoll: grabs one X window's image every few hundred milliseconds and
// logs, for each grab, when it began and ended and how many lines of text
// the window's middle shows, so that a driver can tell when a list filled.
//
//   shotpoll -w WINID -o LOG [-i MS] [-d DIR] [-k MAX_SAVED]
//
// Log lines (CLOCK_MONOTONIC ms, absolute):
//   G t_begin t_end hash lines     one grab; "lines" counts bands of text
//   E t                            the window is gone
// A changed image is saved as DIR/fNNN_T.ppm (T: t_begin), at most
// MAX_SAVED of them. Ends on SIGTERM/SIGINT or when the window goes.
//
// Text lines: in the middle of the window (x 25-75 %, y 8-60 %), a pixel
// row "has ink" when at least 3 of its pixels differ from the row's median
// brightness by more than 70; a band is a run of 4 to 24 such rows. A
// loading screen shows 2-4 bands there, a filled list of items 12 or more.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static volatile sig_atomic_t stop_flag = 0;
static void on_sig(int s) { (void)s; stop_flag = 1; }

static int text_lines(const uint8_t* d, int w, int h, int stride) {
  int x0 = w / 4, x1 = w * 3 / 4, y0 = h * 8 / 100, y1 = h * 60 / 100;
  int bands = 0, run = 0;
  for (int y = y0; y <= y1; ++y) {
    int ink = 0;
    if (y < y1) {
      int hist[256] = {0}, n = 0;
      static uint8_t lum[8192];
      for (int x = x0; x < x1 && n < 8192; ++x, ++n) {
        const uint8_t* p = d + (size_t)y * stride + (size_t)x * 4;  // B G R X
        lum[n] = (uint8_t)((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
        hist[lum[n]]++;
      }
      int acc = 0, med = 0;
      for (; med < 256; ++med) {
        acc += hist[med];
        if (acc * 2 >= n) break;
      }
      for (int i = 0; i < n; ++i)
        if (abs((int)lum[i] - med) > 70) ++ink;
    }
    if (ink >= 3) {
      ++run;
    } else {
      if (run >= 4 && run <= 24) ++bands;
      run = 0;
    }
  }
  return bands;
}

static void save_ppm(const char* dir, int idx, double t, const uint8_t* d, int w, int h, int stride) {
  char path[600];
  snprintf(path, sizeof path, "%s/f%03d_%.0f.ppm", dir, idx, t);
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  uint8_t* row = malloc((size_t)w * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = d + (size_t)y * stride;
    for (int x = 0; x < w; ++x) {
      row[3 * x] = s[4 * x + 2];
      row[3 * x + 1] = s[4 * x + 1];
      row[3 * x + 2] = s[4 * x];
    }
    fwrite(row, 1, (size_t)w * 3, f);
  }
  free(row);
  fclose(f);
}

int main(int argc, char** argv) {
  const char *out = NULL, *dir = NULL;
  xcb_window_t win = 0;
  double interval = 250;
  int keep = 40;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-w") && i + 1 < argc) win = (xcb_window_t)strtoul(argv[++i], NULL, 0);
    else if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "-i") && i + 1 < argc) interval = atof(argv[++i]);
    else if (!strcmp(argv[i], "-d") && i + 1 < argc) dir = argv[++i];
    else if (!strcmp(argv[i], "-k") && i + 1 < argc) keep = atoi(argv[++i]);
    else { fprintf(stderr, "usage: shotpoll -w WINID -o LOG [-i MS] [-d DIR] [-k N]\n"); return 2; }
  }
  if (!win || !out) { fprintf(stderr, "-w WINID and -o LOG needed\n"); return 2; }
  FILE* log = fopen(out, "w");
  if (!log) { perror(out); return 1; }
  setvbuf(log, NULL, _IOLBF, 0);
  signal(SIGTERM, on_sig);
  signal(SIGINT, on_sig);
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) { fprintf(stderr, "no display\n"); return 1; }
  uint64_t last = 0;
  int saved = 0;
  while (!stop_flag) {
    double t0 = now_ms();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), NULL);
    if (!g) { fprintf(log, "E %.3f\n", now_ms()); break; }
    int w = g->width, h = g->height, depth = g->depth;
    free(g);
    xcb_get_image_reply_t* im = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, (uint16_t)w, (uint16_t)h, ~0u), NULL);
    double t1 = now_ms();
    if (!im) { fprintf(log, "E %.3f\n", t1); break; }
    int len = xcb_get_image_data_length(im);
    const uint8_t* d = xcb_get_image_data(im);
    if (depth < 24 || len < w * h * 4) { fprintf(stderr, "unsupported image depth %d\n", depth); free(im); return 1; }
    int stride = len / h;
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < len; i += 3) hash = (hash ^ d[i]) * 1099511628211ull;
    int lines = text_lines(d, w, h, stride);
    fprintf(log, "G %.3f %.3f %016llx %d\n", t0, t1, (unsigned long long)hash, lines);
    if (hash != last && dir && saved < keep) save_ppm(dir, saved++, t0, d, w, h, stride);
    last = hash;
    free(im);
    double wait = t0 + interval - now_ms();
    if (wait > 0) usleep((useconds_t)(wait * 1000));
  }
  fclose(log);
  return 0;
}
