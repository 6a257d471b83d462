/*
 * Opens a fixed-size xdg-shell window and shows frames by copying them into one of two
 * shared-memory buffers. waylandWindowOpen binds the globals, maps the buffers and waits for the
 * first configure. After that, events are dispatched only in waylandWindowShow, so pings are
 * answered, buffers freed and close requests noticed only while frames keep coming. The callbacks
 * report through flags: configured and closeRequested in the window, busy in each buffer.
 */
#define _GNU_SOURCE /* memfd_create */
#include "wayland_window.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

/* One half of the shared memory. Its address is the listener data of its wl_buffer, so it must not
   move while that buffer lives. */
typedef struct Buffer {
  struct wl_buffer* buffer;
  uint32_t* pixels;
  int busy; /* held by the compositor until its release */
} Buffer;

/* A null protocol pointer means "not created yet", which lets waylandWindowClose take a window at
   any stage of opening. */
struct WaylandWindow {
  struct wl_display* display;
  struct wl_registry* registry;
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct xdg_wm_base* shell;
  struct wl_surface* surface;
  struct xdg_surface* shellSurface;
  struct xdg_toplevel* toplevel;
  int width, height, configured, closeRequested;
  void* memory;
  size_t size;
  Buffer buffers[2];
};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  WaylandWindow* w = data;
  (void)version;
  /* Keeps the first global of each kind. Binding version 1 means that events added in later
     versions are not sent. */
  if (strcmp(interface, wl_compositor_interface.name) == 0 && !w->compositor)
    w->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
  else if (strcmp(interface, wl_shm_interface.name) == 0 && !w->shm)
    w->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  else if (strcmp(interface, xdg_wm_base_interface.name) == 0 && !w->shell)
    w->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
}
static void globalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registryListener = {global, globalRemove};

static void ping(void* data, struct xdg_wm_base* shell, uint32_t serial) {
  (void)data;
  /* A compositor may treat a client that does not answer as hung. */
  xdg_wm_base_pong(shell, serial);
}
static const struct xdg_wm_base_listener shellListener = {ping};

static void surfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial) {
  WaylandWindow* w = data;
  /* xdg-shell wants a configure acknowledged before the next commit that shows content. */
  xdg_surface_ack_configure(surface, serial);
  w->configured = 1;
}
static const struct xdg_surface_listener surfaceListener = {surfaceConfigure};

/* The window keeps its size whatever the compositor suggests. */
static void toplevelConfigure(void* data, struct xdg_toplevel* t, int32_t width, int32_t height, struct wl_array* s) {
  (void)data, (void)t, (void)width, (void)height, (void)s;
}
/* Only notes the request; the window stays until its owner calls waylandWindowClose. */
static void toplevelClose(void* data, struct xdg_toplevel* t) {
  (void)t;
  ((WaylandWindow*)data)->closeRequested = 1;
}
/* This event and the next came with later versions than the one bound, but libwayland aborts on an
   event whose listener entry is null, so the table is filled. */
static void toplevelBounds(void* data, struct xdg_toplevel* t, int32_t width, int32_t height) {
  (void)data, (void)t, (void)width, (void)height;
}
static void toplevelCapabilities(void* data, struct xdg_toplevel* t, struct wl_array* c) {
  (void)data, (void)t, (void)c;
}
static const struct xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds,
                                                              toplevelCapabilities};

/* The compositor no longer reads this buffer, so waylandWindowShow may write to it again. */
static void released(void* data, struct wl_buffer* buffer) {
  (void)buffer;
  ((Buffer*)data)->busy = 0;
}
static const struct wl_buffer_listener bufferListener = {released};

/* Dispatches what the compositor sent, without waiting. Returns 0 on a broken connection. */
static int dispatchReady(WaylandWindow* w) {
  /* prepare_read fails while events are still queued, so those are dispatched first. Once it
     succeeds, each path must either read or cancel. */
  while (wl_display_prepare_read(w->display) != 0)
    if (wl_display_dispatch_pending(w->display) < 0) return 0;
  /* EAGAIN only means that the socket is full; the unsent requests stay queued for a later flush. */
  if (wl_display_flush(w->display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(w->display);
    return 0;
  }
  struct pollfd p = {wl_display_get_fd(w->display), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    if (wl_display_read_events(w->display) < 0) return 0;
  } else {
    wl_display_cancel_read(w->display);
  }
  /* Reading only queues the events; the callbacks run here. */
  return wl_display_dispatch_pending(w->display) >= 0;
}

WaylandWindow* waylandWindowOpen(const char* title, int width, int height, char* error, int errorSize) {
  WaylandWindow* w = calloc(1, sizeof *w);
  if (!w) {
    snprintf(error, (size_t)errorSize, "out of memory");
    return NULL;
  }
  w->width = width;
  w->height = height;
  /* calloc leaves NULL here, which waylandWindowClose would take for a mapping, so the "no
     mapping" value is set before the first possible failure. */
  w->memory = MAP_FAILED;
  w->display = wl_display_connect(NULL);
  if (!w->display) {
    snprintf(error, (size_t)errorSize, "cannot connect to the Wayland compositor: %s", strerror(errno));
    waylandWindowClose(w);
    return NULL;
  }
  w->registry = wl_display_get_registry(w->display);
  wl_registry_add_listener(w->registry, &registryListener, w);
  /* The roundtrip returns after the compositor has announced its globals, so a pointer still null
     here means that the interface is not offered. */
  if (wl_display_roundtrip(w->display) < 0 || !w->compositor || !w->shm || !w->shell) {
    snprintf(error, (size_t)errorSize, "the compositor offers no shared-memory xdg-shell windows");
    waylandWindowClose(w);
    return NULL;
  }
  xdg_wm_base_add_listener(w->shell, &shellListener, w);
  /* Both buffers in one shared-memory pool. (XRGB8888 is a format every compositor takes.) */
  const int stride = width * 4;
  /* Four bytes a pixel, two pictures: 640 x 480 has a stride of 2560 and a size of 2457600, and
     the second buffer starts at 1228800. */
  w->size = (size_t)stride * (size_t)height * 2;
  const int fd = memfd_create("krv-demo-frame", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)w->size) != 0 ||
      (w->memory = mmap(NULL, w->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
    snprintf(error, (size_t)errorSize, "no shared memory for the window: %s", strerror(errno));
    if (fd >= 0) close(fd);
    waylandWindowClose(w);
    return NULL;
  }
  struct wl_shm_pool* pool = wl_shm_create_pool(w->shm, fd, (int32_t)w->size);
  for (int i = 0; i < 2; ++i) {
    w->buffers[i].pixels = (uint32_t*)((char*)w->memory + (size_t)i * (w->size / 2));
    w->buffers[i].buffer = wl_shm_pool_create_buffer(pool, i * stride * height, width, height, stride,
                                                     WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(w->buffers[i].buffer, &bufferListener, &w->buffers[i]);
  }
  /* The buffers keep the pool's memory alive, and the mapping outlasts the descriptor, so neither
     handle is needed any more. */
  wl_shm_pool_destroy(pool);
  close(fd);

  w->surface = wl_compositor_create_surface(w->compositor);
  w->shellSurface = xdg_wm_base_get_xdg_surface(w->shell, w->surface);
  xdg_surface_add_listener(w->shellSurface, &surfaceListener, w);
  w->toplevel = xdg_surface_get_toplevel(w->shellSurface);
  xdg_toplevel_add_listener(w->toplevel, &toplevelListener, w);
  xdg_toplevel_set_app_id(w->toplevel, "krvdemogame");
  xdg_toplevel_set_title(w->toplevel, title);
  xdg_toplevel_set_min_size(w->toplevel, width, height);
  xdg_toplevel_set_max_size(w->toplevel, width, height);
  /* xdg-shell requires this first commit without a buffer; the compositor answers it with the
     configure awaited below. */
  wl_surface_commit(w->surface);
  while (!w->configured)
    if (wl_display_dispatch(w->display) < 0) {
      snprintf(error, (size_t)errorSize, "the compositor does not show the window");
      waylandWindowClose(w);
      return NULL;
    }
  return w;
}

void waylandWindowSetTitle(WaylandWindow* w, const char* title) {
  if (w) xdg_toplevel_set_title(w->toplevel, title);
}

int waylandWindowShow(WaylandWindow* w, const uint32_t* pixels, int stride) {
  if (!w || !dispatchReady(w)) return 0;
  Buffer* b = !w->buffers[0].busy ? &w->buffers[0] : !w->buffers[1].busy ? &w->buffers[1] : NULL;
  if (!b) return 1; /* the compositor is behind: this frame is dropped */
  /* The source rows may be padded, so each is copied alone: the source advances by stride bytes,
     the target by width pixels. */
  for (int y = 0; y < w->height; ++y)
    memcpy(b->pixels + (size_t)y * (size_t)w->width, (const char*)pixels + (size_t)y * (size_t)stride,
           (size_t)w->width * 4);
  wl_surface_attach(w->surface, b->buffer, 0, 0);
  wl_surface_damage(w->surface, 0, 0, w->width, w->height);
  wl_surface_commit(w->surface);
  /* From the commit until the release event the compositor may read this memory. */
  b->busy = 1;
  return wl_display_flush(w->display) >= 0 || errno == EAGAIN;
}

int waylandWindowCloseRequested(const WaylandWindow* w) { return w && w->closeRequested; }

void waylandWindowClose(WaylandWindow* w) {
  if (!w) return;
  /* Objects go before what they were made from: toplevel, xdg_surface, then wl_surface, and the
     connection last because destroying the others still uses it. */
  for (int i = 0; i < 2; ++i)
    if (w->buffers[i].buffer) wl_buffer_destroy(w->buffers[i].buffer);
  if (w->memory != MAP_FAILED) munmap(w->memory, w->size);
  if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
  if (w->shellSurface) xdg_surface_destroy(w->shellSurface);
  if (w->surface) wl_surface_destroy(w->surface);
  if (w->shell) xdg_wm_base_destroy(w->shell);
  if (w->shm) wl_shm_destroy(w->shm);
  if (w->compositor) wl_compositor_destroy(w->compositor);
  if (w->registry) wl_registry_destroy(w->registry);
  if (w->display) wl_display_disconnect(w->display);
  free(w);
}
