/*
 * Shows frames in a Wayland window by fitting each one into shared memory that the compositor
 * reads, and passes the window's keys and close requests to two handlers. The constructor
 * connects, binds the globals, creates the window and waits for its first configure; after that,
 * events are read only inside show. The listener functions record what the compositor says in
 * State, and show acts on it: it waits for the last frame's callback, picks a free buffer,
 * acknowledges a pending configure, draws and commits. A broken connection sets a flag that makes
 * each later show fail. readFrame works from the buffer last committed, without asking the
 * compositor.
 */
#include "console/display/wayland_presenter.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/debug_out.h"

namespace krv::console {

namespace {

using Clock = std::chrono::steady_clock;
// Also keeps a buffer's size within the int32_t that wl_shm_create_pool takes: 8192 * 4 * 8192 is
// 268435456 bytes.
constexpr int kLargestSide = 8192;

// One frame's pixels, mapped here and known to the compositor as a wl_buffer. The release listener
// holds this object's address, so it has to stay on the heap and must not be copied or moved.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  // MAP_FAILED, not null, means unmapped, as mmap reports it; the destructor tests for the same
  // value.
  void* memory = MAP_FAILED;
  size_t size = 0;
  int width = 0, height = 0, stride = 0;
  bool busy = false;  // held by the compositor until its release

  // Copes with a half-made buffer, which makeBuffer drops when mapping fails. Once the wl_buffer
  // proxy is destroyed, no release event can reach the freed object.
  ~ShmBuffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (memory != MAP_FAILED) munmap(memory, size);
  }
};

void bufferReleased(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {bufferReleased};

}  // namespace

// Everything the listeners and the presenter share. Listeners get a plain pointer to it, so it
// lives behind s_ at a fixed address until the connection is closed.
struct WaylandPresenter::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  WaylandPresenter::KeyHandler onKey;
  std::function<void()> onClose;
  wl_surface* surface = nullptr;
  xdg_surface* shellSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool xrgbOffered = false;
  // The toplevel's size as the compositor last configured it (0: ours to choose), and
  // a configure waiting for its acknowledgement with the next frame.
  int configuredWidth = 0, configuredHeight = 0;
  // Set by the first configure and never cleared; the constructor waits for it because no buffer
  // may be attached before then.
  bool configured = false;
  uint32_t configureSerial = 0;
  bool configurePending = false;
  std::unique_ptr<ShmBuffer> buffers[2];
  // An index into buffers, -1 before the first commit. readFrame reads this buffer and show
  // prefers the other one.
  int shown = -1;  // the buffer last committed
  // Non-null while a committed frame has not yet been reported as done; frameDone or show's
  // timeout clears it.
  wl_callback* frameCallback = nullptr;
  // Set when the connection breaks and never reset, so ok() stays false from then on.
  bool failed = false;

  // The order matters: xdg-shell wants the toplevel gone before its xdg_surface, that before the
  // wl_surface, and the shell object after its surfaces. The connection closes last because each
  // destroy call needs it. The null checks let a constructor that gave up early be cleaned up the
  // same way.
  ~State() {
    if (frameCallback) wl_callback_destroy(frameCallback);
    for (auto& b : buffers) b.reset();
    if (toplevel) xdg_toplevel_destroy(toplevel);
    if (shellSurface) xdg_surface_destroy(shellSurface);
    if (surface) wl_surface_destroy(surface);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (shell) xdg_wm_base_destroy(shell);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // Reads and dispatches the compositor's events until `done` or the deadline (at
  // least once, without waiting). False on a broken connection.
  template <class Done>
  bool dispatchUntil(Done done, Clock::time_point deadline) {
    // Runs handlers for events already queued, so that done() sees their effect before anything
    // waits.
    if (wl_display_dispatch_pending(display) < 0) return false;
    bool first = true;
    while (first || !done()) {
      first = false;
      // prepare_read refuses while events are queued, so they are dispatched until it succeeds.
      // From here each path must either read or cancel, or a later read would block.
      while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return false;
      // The compositor cannot answer requests still in our buffer. EAGAIN only means the socket is
      // full; the rest goes out with a later flush.
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{wl_display_get_fd(display), POLLIN, 0};
      // With done() already true the poll only looks for waiting input and does not sleep. This is
      // how keys and configures get read even when a frame need not wait.
      const int n = poll(&p, 1, done() ? 0 : int(std::max<long long>(0, left)));
      // A timeout also returns true, so callers test their condition again afterwards. If poll
      // slept the full 50 ms, left still holds 50, and one more pass finds the deadline gone.
      if (n == 0 && (done() || left <= 0)) {
        wl_display_cancel_read(display);
        return true;
      }
      // Nothing to read yet, or a signal interrupted the poll: go round again with the time that
      // remains.
      if (n <= 0) {
        wl_display_cancel_read(display);
        if (n < 0 && errno != EINTR) return false;
        continue;
      }
      if (wl_display_read_events(display) < 0) return false;
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    return true;
  }

  // Makes a buffer of 4 bytes a pixel with unpadded rows: 1920 x 1080 gives a stride of 7680 and
  // 8294400 bytes. Returns null when memory cannot be had, with the reason in the debug output.
  std::unique_ptr<ShmBuffer> makeBuffer(int width, int height) {
    auto b = std::make_unique<ShmBuffer>();
    b->width = width;
    b->height = height;
    b->stride = width * 4;
    b->size = size_t(b->stride) * size_t(height);
    const int fd = memfd_create("krv-frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(b->size)) != 0) {
      platform::debugOut("WaylandPresenter: no shared memory for a %d x %d frame: %s", width, height, strerror(errno));
      if (fd >= 0) close(fd);
      return nullptr;
    }
    b->memory = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (b->memory == MAP_FAILED) {
      platform::debugOut("WaylandPresenter: cannot map a frame buffer: %s", strerror(errno));
      close(fd);
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(b->size));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, b->stride, WL_SHM_FORMAT_XRGB8888);
    // The wl_buffer keeps the pool's memory alive, and both the mapping and the descriptor already
    // queued for the compositor outlast the close below.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    return b;
  }
};

namespace {

// Binds the first global of each kind. The seat is taken only when there is a key handler, so
// onKey must be set before the registry is dispatched. The compositor is bound at version 4 at
// most, where wl_surface_damage_buffer begins: an offer of 6 binds 4, an offer of 3 binds 3 and
// show uses the older damage request.
void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !s->shm)
    s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !s->compositor)
    s->compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !s->shell)
    s->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat && s->onKey)
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
void registryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

void shmFormat(void* data, wl_shm*, uint32_t format) {
  if (format == WL_SHM_FORMAT_XRGB8888) static_cast<WaylandPresenter::State*>(data)->xrgbOffered = true;
}
const wl_shm_listener kShmListener = {shmFormat};

// A callback fires once and is then of no more use, so it is destroyed here; clearing the field
// ends show's wait.
void frameDone(void* data, wl_callback* callback, uint32_t) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  wl_callback_destroy(callback);
  if (s->frameCallback == callback) s->frameCallback = nullptr;
}
const wl_callback_listener kFrameListener = {frameDone};

// The keyboard: only the keys themselves, by their Linux codes (the console's keys are
// arrows, Enter, F1 and Escape, the same on every layout); no key map is needed.
void keyboardKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
// Runs while events are dispatched, so onKey is called from within show or the constructor and
// must not destroy the presenter.
void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  if (s->onKey) s->onKey(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeat};

// Capabilities can change while running: a keyboard that goes away is dropped, and one that comes
// back is bound afresh.
void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  const bool has = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (has && !s->keyboard) {
    s->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
  } else if (!has && s->keyboard) {
    wl_keyboard_destroy(s->keyboard);
    s->keyboard = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

// A compositor may treat a window that leaves pings unanswered as hung; pongs go out only while
// events are dispatched.
void shellPing(void*, xdg_wm_base* shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener kShellListener = {shellPing};

// Ends a group of configure events, after toplevelConfigure has stored the size. Only the newest
// serial is kept, since acknowledging it covers the earlier ones.
void surfaceConfigure(void* data, xdg_surface*, uint32_t serial) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  s->configured = true;
  s->configureSerial = serial;
  s->configurePending = true;
}
const xdg_surface_listener kSurfaceListener = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  s->configuredWidth = width;
  s->configuredHeight = height;
}
// Only passes the request on; the window stays until the presenter is destroyed.
void toplevelClose(void* data, xdg_toplevel*) {
  auto* s = static_cast<WaylandPresenter::State*>(data);
  if (s->onClose) s->onClose();
}
// The shell is bound at version 1, so this event and the next, which belong to later versions, do
// not arrive; the entries fill the listener table.
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds,
                                                 toplevelCapabilities};

}  // namespace

// On failure error_ is set and the constructor returns early; ok() is then false, and State's
// destructor frees whatever was made.
WaylandPresenter::WaylandPresenter(const std::string& appId, const std::string& title, bool fullScreen,
                                   int frameWidth, int frameHeight, KeyHandler onKey,
                                   std::function<void()> onClose)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.onKey = std::move(onKey);
  s.onClose = std::move(onClose);
  s.display = wl_display_connect(nullptr);
  if (!s.display) {
    error_ = std::string("cannot connect to the Wayland compositor: ") + strerror(errno);
    return;
  }
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, &s);
  // Two round trips: the globals, then the formats of the shared memory bound.
  if (wl_display_roundtrip(s.display) < 0 || !s.compositor || !s.shm || !s.shell) {
    error_ = "the compositor offers no surfaces, shared-memory buffers or xdg-shell windows";
    return;
  }
  // Listeners go on before the second round trip, because events for an object without a listener
  // are discarded.
  wl_shm_add_listener(s.shm, &kShmListener, &s);
  xdg_wm_base_add_listener(s.shell, &kShellListener, &s);
  if (s.seat) wl_seat_add_listener(s.seat, &kSeatListener, &s);
  if (wl_display_roundtrip(s.display) < 0 || !s.xrgbOffered) {
    error_ = "the compositor offers no XRGB8888 shared-memory buffers";
    return;
  }
  s.surface = wl_compositor_create_surface(s.compositor);
  s.shellSurface = xdg_wm_base_get_xdg_surface(s.shell, s.surface);
  xdg_surface_add_listener(s.shellSurface, &kSurfaceListener, &s);
  s.toplevel = xdg_surface_get_toplevel(s.shellSurface);
  xdg_toplevel_add_listener(s.toplevel, &kToplevelListener, &s);
  xdg_toplevel_set_app_id(s.toplevel, appId.c_str());
  xdg_toplevel_set_title(s.toplevel, title.c_str());
  if (fullScreen) {
    xdg_toplevel_set_fullscreen(s.toplevel, nullptr);
  } else {
    // A window of the frame's size exactly.
    xdg_toplevel_set_min_size(s.toplevel, frameWidth, frameHeight);
    xdg_toplevel_set_max_size(s.toplevel, frameWidth, frameHeight);
  }
  // This first commit carries no buffer; it asks the compositor for the initial configure.
  wl_surface_commit(s.surface);
  // dispatchUntil returns true on a timeout too, hence the second test of configured.
  if (!s.dispatchUntil([&] { return s.configured; }, Clock::now() + std::chrono::seconds(5)) || !s.configured) {
    error_ = "the compositor does not show the window";
    return;
  }
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
WaylandPresenter::~WaylandPresenter() = default;

bool WaylandPresenter::ok() const { return error_.empty() && !s_->failed; }

bool WaylandPresenter::show(const ConstPixelRows& frame) {
  if (!ok()) return false;
  State& s = *s_;
  // The last frame is on the screen (or 50 ms went by, for a hidden surface).
  const auto now = Clock::now();
  if (!s.dispatchUntil([&] { return s.frameCallback == nullptr; }, now + std::chrono::milliseconds(50))) {
    s.failed = true;
    platform::debugOut("WaylandPresenter: the connection to the compositor broke");
    return false;
  }
  // The wait timed out. Destroying the callback keeps a late done event from being taken for the
  // next frame's.
  if (s.frameCallback) {
    wl_callback_destroy(s.frameCallback);
    s.frameCallback = nullptr;
  }
  // A buffer the compositor does not hold; the one not shown last comes first.
  auto freeBuffer = [&]() -> int {
    // An empty slot counts as free and is filled below. With shown 0 the order is 1, 0; with -1 or
    // 1 it is 0, 1.
    for (int i : {s.shown == 0 ? 1 : 0, s.shown == 0 ? 0 : 1})
      if (!s.buffers[i] || !s.buffers[i]->busy) return i;
    return -1;
  };
  // The second counts from the same start as the 50 ms above, so the two waits do not add up.
  if (!s.dispatchUntil([&] { return freeBuffer() >= 0; }, now + std::chrono::seconds(1))) {
    s.failed = true;
    platform::debugOut("WaylandPresenter: the connection to the compositor broke");
    return false;
  }
  const int next = freeBuffer();
  // Not a lasting failure: ok() stays true and the next call tries again.
  if (next < 0) {
    platform::debugOut("WaylandPresenter: the compositor holds both buffers; the frame is dropped");
    return false;
  }
  // The window's size is the compositor's (full screen: the output's); a window left
  // to us is the frame's.
  int width = s.configuredWidth, height = s.configuredHeight;
  if (width <= 0 || height <= 0) width = frame.width, height = frame.height;
  width = std::min(width, kLargestSide);  // a size no screen has is the compositor's fault
  height = std::min(height, kLargestSide);
  // The acknowledgement has to come before the commit that answers the configure.
  if (s.configurePending) {
    xdg_surface_ack_configure(s.shellSurface, s.configureSerial);
    s.configurePending = false;
  }
  auto& b = s.buffers[next];
  // After a resize each buffer is replaced when its turn comes, and only while the compositor does
  // not hold it.
  if (!b || b->width != width || b->height != height) {
    b = s.makeBuffer(width, height);
    if (!b) return false;
  }
  fitFrame(frame, PixelRows{static_cast<uint32_t*>(b->memory), b->width, b->height, b->stride});
  // Requested before the commit, because the callback belongs to the commit that follows it.
  s.frameCallback = wl_surface_frame(s.surface);
  wl_callback_add_listener(s.frameCallback, &kFrameListener, &s);
  wl_surface_attach(s.surface, b->buffer, 0, 0);
  // (Buffer and surface pixels are the same: the buffer scale stays 1.)
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.surface)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
    wl_surface_damage_buffer(s.surface, 0, 0, b->width, b->height);
  else
    wl_surface_damage(s.surface, 0, 0, b->width, b->height);
  wl_surface_commit(s.surface);
  // No events are dispatched between the commit and this line, so a release cannot be handled
  // first and then overwritten.
  b->busy = true;
  s.shown = next;
  if (wl_display_flush(s.display) < 0 && errno != EAGAIN) {
    s.failed = true;
    platform::debugOut("WaylandPresenter: cannot send the frame: %s", strerror(errno));
    return false;
  }
  return true;
}

bool WaylandPresenter::readFrame(int frameWidth, int frameHeight, std::vector<uint32_t>& pixels) const {
  // The slot can be empty even after a frame was shown, when replacing that very buffer failed in
  // show.
  if (s_->shown < 0 || !s_->buffers[s_->shown]) return false;
  const ShmBuffer& b = *s_->buffers[s_->shown];
  // The buffer has the window's size, so frameOnScreen maps it back to the frame's size.
  pixels = frameOnScreen(ConstPixelRows{static_cast<const uint32_t*>(b.memory), b.width, b.height, b.stride},
                         frameWidth, frameHeight);
  return true;
}

}  // namespace krv::console
