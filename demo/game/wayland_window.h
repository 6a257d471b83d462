/* A plain Wayland window for the game's picture, without GL: an xdg-shell toplevel
   showing 32-bit pixels from shared memory (wl_shm). SDL 2 makes every Wayland window
   a GL one; the game draws with SDL's software renderer into memory and shows the
   result here. */
#ifndef KRV_DEMO_WAYLAND_WINDOW_H
#define KRV_DEMO_WAYLAND_WINDOW_H

#include <stdint.h>

typedef struct WaylandWindow WaylandWindow;

/* Connects to the compositor of WAYLAND_DISPLAY and opens a width x height window.
   NULL (with the reason in `error`, `errorSize` bytes) when it cannot. */
WaylandWindow* waylandWindowOpen(const char* title, int width, int height, char* error, int errorSize);
/* Sets the caption. */
void waylandWindowSetTitle(WaylandWindow* w, const char* title);
/* Shows a picture of the window's size: 0x00RRGGBB words, `stride` bytes a row. A
   frame finding both buffers still held by the compositor is dropped. Returns 0 when
   the connection broke. */
int waylandWindowShow(WaylandWindow* w, const uint32_t* pixels, int stride);
/* Nonzero once the compositor asked the window to close. */
int waylandWindowCloseRequested(const WaylandWindow* w);
void waylandWindowClose(WaylandWindow* w);

#endif
