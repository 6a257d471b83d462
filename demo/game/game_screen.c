#include "game_screen.h"

#include <korvane/krv_input_api.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef KRV_DEMO_WITH_SDL
#include <SDL.h>
#include <string.h>

#ifdef KRV_DEMO_WITH_WAYLAND
#include "wayland_window.h"
#endif

static SDL_Window* window;
static SDL_Renderer* renderer;
static int quitRequested;
static int videoStarted;

#ifdef KRV_DEMO_WITH_WAYLAND
/* On Wayland SDL 2 would open a GL window: the game draws with SDL's software renderer
   into memory instead and shows the picture in a plain Wayland window of its own. */
static WaylandWindow* waylandWindow;
static SDL_Surface* picture;
static char shownTitle[128];

/* SDL's own choice of Wayland: asked for, or a Wayland display without an X one. */
static int waylandSession(void) {
  const char* sdl = getenv("KRV_PRESENT_THROUGH_SDL"); /* SDL's window anyway, for a comparison */
  if (sdl && strcmp(sdl, "1") == 0) return 0;
  const char* asked = getenv("SDL_VIDEODRIVER");
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (asked && *asked) return strcmp(asked, "wayland") == 0;
  return wayland && *wayland && !(x11 && *x11);
}

static int openWaylandWindow(void) {
  char error[160];
  waylandWindow = waylandWindowOpen("Korvane demo game", 320, 240, error, (int)sizeof error);
  if (!waylandWindow) {
    screenSay("no Wayland window (%s); trying SDL's", error);
    return 0;
  }
  picture = SDL_CreateRGBSurfaceWithFormat(0, 320, 240, 32, SDL_PIXELFORMAT_RGB888);
  renderer = picture ? SDL_CreateSoftwareRenderer(picture) : NULL;
  if (!renderer) {
    screenSay("no window: %s", SDL_GetError());
    screenClose();
    return 1;
  }
  screenSay("window open on the display");
  return 1;
}
#endif

void screenOpen(int headless) {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (headless || ((!x11 || !*x11) && (!wayland || !*wayland))) return;
#ifdef KRV_DEMO_WITH_WAYLAND
  if (waylandSession() && openWaylandWindow()) return;
#endif
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    screenSay("no window: %s", SDL_GetError());
    return;
  }
  videoStarted = 1;
  /* In the middle of the cabinet's screen: the 640 x 480 area at the top-left corner
     where the console's window lies (a development cabinet's panel sits beside it). */
  window = SDL_CreateWindow("Korvane demo game", 160, 120, 320, 240, 0);
  /* Software drawing into the window's own surface: no GL stack is loaded for a few
     bars. Without such a surface (SDL 2 on Wayland, KMS/DRM) any renderer will do. */
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : NULL;
  if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) {
    screenSay("no window: %s", SDL_GetError());
    screenClose();
    return;
  }
  screenSay("window open on the display");
}

static void bar(int x, int y, int w, int h, int filled, Uint8 r, Uint8 g, Uint8 b) {
  SDL_Rect frame = {x, y, w, h};
  SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
  SDL_RenderDrawRect(renderer, &frame);
  /* The fill stays inside the one-pixel frame: a bar 300 wide holds at most 298, and a negative
     amount draws as 0. */
  SDL_Rect fill = {x + 1, y + 1, filled < 0 ? 0 : (filled > w - 2 ? w - 2 : filled), h - 2};
  SDL_SetRenderDrawColor(renderer, r, g, b, 255);
  SDL_RenderFillRect(renderer, &fill);
}

void screenShow(const GameView* view) {
  if (!renderer) return;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_QUIT) quitRequested = 1;
  char title[128];
  const char* mode = view->mode == MODE_ATTRACT ? "INSERT COIN" : view->mode == MODE_PLAY ? "PLAY" : "GAME OVER";
  snprintf(title, sizeof title, "Korvane demo: %s  credits %d/%d  volume %d%%%s%s", mode, view->credits, view->price,
           view->volume, view->motionEnabled ? "" : "  MOTION STOPPED",
           view->notice == KRV_NOTICE_EMERGENCY_STOP ? "  EMERGENCY STOP"
           : view->notice == KRV_NOTICE_MOTION_OFF   ? "  MOTION SWITCH OFF"
                                                     : "");
#ifdef KRV_DEMO_WITH_WAYLAND
  if (waylandWindow) {
    if (waylandWindowCloseRequested(waylandWindow)) quitRequested = 1;
    if (strcmp(title, shownTitle) != 0) {
      waylandWindowSetTitle(waylandWindow, title);
      snprintf(shownTitle, sizeof shownTitle, "%s", title);
    }
  }
#endif
  if (window) SDL_SetWindowTitle(window, title);
  Uint8 shade = view->mode == MODE_PLAY ? 30 : 10;
  if (view->coinFlash > 0) shade = 120; /* the coin feedback: the screen lights up briefly */
  SDL_SetRenderDrawColor(renderer, shade, shade, view->mode == MODE_ATTRACT ? 60 : shade, 255);
  SDL_RenderClear(renderer);
  /* Credit bar, steering bar, and during play speed and the track seen from above. */
  int price = view->price > 0 ? view->price : 1;
  bar(10, 10, 300, 12, 298 * view->credits / price, 220, 180, 40);
  bar(10, 28, 300, 12, 149 + view->steer * 149 / 100, 60, 140, 220);
  bar(10, 220, 300, 10, view->volume * 298 / 100, 160, 160, 160);
  if (view->lap) {
    bar(10, 46, 300, 12, (int)(view->lap->speed * 298 / 20.0), 60, 200, 90);
    SDL_Rect car = {160 + (int)(view->lap->x * 0.8) - 3, 150 - (int)(view->lap->y * 0.8) - 3, 6, 6};
    SDL_SetRenderDrawColor(renderer, 240, 60, 60, 255);
    SDL_RenderFillRect(renderer, &car);
  }
  SDL_RenderPresent(renderer);
#ifdef KRV_DEMO_WITH_WAYLAND
  if (waylandWindow && !waylandWindowShow(waylandWindow, picture->pixels, picture->pitch)) {
    screenSay("the Wayland compositor went away");
    quitRequested = 1;
  }
#endif
}

int screenQuitRequested(void) { return quitRequested; }

void screenClose(void) {
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
#ifdef KRV_DEMO_WITH_WAYLAND
  if (picture) SDL_FreeSurface(picture);
  waylandWindowClose(waylandWindow);
  picture = NULL;
  waylandWindow = NULL;
  shownTitle[0] = '\0';
#endif
  renderer = NULL;
  window = NULL;
  videoStarted = 0;
}

#else

void screenOpen(int headless) { (void)headless; }
void screenShow(const GameView* view) { (void)view; }
int screenQuitRequested(void) { return 0; }
void screenClose(void) {}

#endif

void screenSay(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  /* Output sent to a file is normally block-buffered; flushing lets a reader see each line while
     the game runs. */
  fflush(stdout);
}
