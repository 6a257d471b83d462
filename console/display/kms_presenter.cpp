/*
 * Shows frames straight on a KMS/DRM output by copying them into two dumb buffers mapped into
 * memory and putting them on the screen in turn. The constructor opens a card, takes a connected
 * output with its mode and CRTC, and then makes both buffers, whose size comes from that mode. The
 * first successful show() sets the CRTC, later ones queue page flips, and if a flip is refused
 * each further frame sets the CRTC again. The output's earlier setting is saved before the first
 * change and put back on destruction.
 */
#include "console/display/kms_presenter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug_out.h"

namespace krv::console {

namespace {

using Clock = std::chrono::steady_clock;

// A buffer that may be only partly built: handle 0, fb 0 and MAP_FAILED each mean that step was
// not reached, so the destructor undoes just the steps that succeeded. mmap reports failure as
// MAP_FAILED, not null, hence the initial value.
struct DumbBuffer {
  int fd = -1;
  uint32_t handle = 0, fb = 0, pitch = 0;
  uint64_t size = 0;
  void* memory = MAP_FAILED;
  int width = 0, height = 0;

  ~DumbBuffer() {
    if (memory != MAP_FAILED) munmap(memory, size);
    if (fb) drmModeRmFB(fd, fb);
    if (handle) drmModeDestroyDumbBuffer(fd, handle);
  }
};

}  // namespace

// Owns the card's descriptor and all made on it. Its address goes to the kernel as the flip's user
// data, so it must not move while a flip is pending.
struct KmsPresenter::State {
  int fd = -1;
  uint32_t connector = 0, crtc = 0;
  drmModeModeInfo mode{};
  drmModeCrtc* saved = nullptr;  // the output as it was, restored at the end
  bool modeChanged = false;
  std::unique_ptr<DumbBuffer> buffers[2];
  // Index of the buffer last handed to the screen, -1 before the first frame.
  int shown = -1;
  bool crtcSet = false, canFlip = true, flipPending = false, setFailed = false;
  Clock::time_point lastShow{};

  ~State() {
    if (fd < 0) return;
    if (flipPending) waitForFlip(std::chrono::milliseconds(100));
    // The old picture returns before our buffers go: removing a framebuffer that a CRTC still
    // shows turns the output off.
    if (saved) {
      drmModeSetCrtc(fd, saved->crtc_id, saved->buffer_id, saved->x, saved->y, &connector, 1,
                     saved->mode_valid ? &saved->mode : nullptr);
      drmModeFreeCrtc(saved);
    }
    // The buffers are released through fd, so they must go before it is closed.
    for (auto& b : buffers) b.reset();
    close(fd);
  }

  void waitForFlip(std::chrono::milliseconds most) {
    const auto deadline = Clock::now() + most;
    drmEventContext events{};
    // libdrm calls page_flip_handler only from version 2 of this struct on.
    events.version = 2;
    events.page_flip_handler = [](int, unsigned, unsigned, unsigned, void* data) {
      static_cast<State*>(data)->flipPending = false;
    };
    while (flipPending) {
      // Recomputed on each pass, so an interrupted poll or an unrelated event does not extend the
      // wait beyond the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        platform::debugOut("KmsPresenter: no vertical blank within %lld ms", static_cast<long long>(most.count()));
        flipPending = false;
        return;
      }
      pollfd p{fd, POLLIN, 0};
      const int n = poll(&p, 1, int(left));
      if (n > 0) drmHandleEvent(fd, &events);
      if (n < 0 && errno != EINTR) flipPending = false;
    }
  }

  std::unique_ptr<DumbBuffer> makeBuffer() {
    auto b = std::make_unique<DumbBuffer>();
    b->fd = fd;
    b->width = mode.hdisplay;
    b->height = mode.vdisplay;
    if (drmModeCreateDumbBuffer(fd, uint32_t(b->width), uint32_t(b->height), 32, 0, &b->handle, &b->pitch,
                                &b->size) != 0) {
      platform::debugOut("KmsPresenter: cannot make a %d x %d buffer: %s", b->width, b->height, strerror(errno));
      b->handle = 0;
      return nullptr;
    }
    uint64_t offset = 0;
    // Depth 24 in 32 bits matches the 0x00RRGGBB words, with the top byte ignored. On failure the
    // unique_ptr releases what was made so far.
    if (drmModeAddFB(fd, uint32_t(b->width), uint32_t(b->height), 24, 32, b->pitch, b->handle, &b->fb) != 0 ||
        drmModeMapDumbBuffer(fd, b->handle, &offset) != 0) {
      platform::debugOut("KmsPresenter: cannot prepare a frame buffer: %s", strerror(errno));
      return nullptr;
    }
    b->memory = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    if (b->memory == MAP_FAILED) {
      platform::debugOut("KmsPresenter: cannot map a frame buffer: %s", strerror(errno));
      return nullptr;
    }
    // Zero words are black.
    std::memset(b->memory, 0, b->size);
    return b;
  }

  // The first connected connector with modes, its mode and a CRTC that can drive it.
  std::string takeOutput(int frameWidth, int frameHeight) {
    uint64_t dumb = 0;
    if (drmGetCap(fd, DRM_CAP_DUMB_BUFFER, &dumb) != 0 || !dumb) return "the device has no dumb buffers";
    drmModeRes* res = drmModeGetResources(fd);
    if (!res) return std::string("cannot read the device's outputs: ") + strerror(errno);
    std::string why = "no connected output";
    for (int i = 0; i < res->count_connectors && !connector; ++i) {
      drmModeConnector* c = drmModeGetConnector(fd, res->connectors[i]);
      if (!c) continue;
      if (c->connection == DRM_MODE_CONNECTED && c->count_modes > 0) {
        std::vector<ScreenModeInfo> modes;
        for (int m = 0; m < c->count_modes; ++m)
          modes.push_back(ScreenModeInfo{c->modes[m].hdisplay, c->modes[m].vdisplay, int(c->modes[m].vrefresh),
                                         (c->modes[m].type & DRM_MODE_TYPE_PREFERRED) != 0});
        // The list keeps the connector's order, so the chosen index is valid in c->modes as well.
        const int chosen = chooseScreenMode(modes, frameWidth, frameHeight);
        const uint32_t crtcId = crtcFor(res, c);
        if (chosen >= 0 && crtcId) {
          connector = c->connector_id;
          crtc = crtcId;
          // Copied by value, since the connector that holds the modes is freed below.
          mode = c->modes[chosen];
        } else if (!crtcId) {
          why = "no display controller free for the connected output";
        }
      }
      drmModeFreeConnector(c);
    }
    drmModeFreeResources(res);
    if (!connector) return why;
    // Must be read before the first frame sets the CRTC, or the earlier setting is lost.
    saved = drmModeGetCrtc(fd, crtc);
    modeChanged = !saved || !saved->mode_valid || saved->mode.hdisplay != mode.hdisplay ||
                  saved->mode.vdisplay != mode.vdisplay || saved->mode.vrefresh != mode.vrefresh;
    return {};
  }

  uint32_t crtcFor(drmModeRes* res, drmModeConnector* c) {
    // The one driving it now, else any the connector's encoders can use.
    if (c->encoder_id) {
      drmModeEncoder* e = drmModeGetEncoder(fd, c->encoder_id);
      const uint32_t id = e ? e->crtc_id : 0;
      if (e) drmModeFreeEncoder(e);
      if (id) return id;
    }
    for (int i = 0; i < c->count_encoders; ++i) {
      drmModeEncoder* e = drmModeGetEncoder(fd, c->encoders[i]);
      if (!e) continue;
      // Bit k of possible_crtcs stands for the position in res->crtcs, not for an id: a mask of 2
      // (binary 10) selects res->crtcs[1].
      for (int k = 0; k < res->count_crtcs; ++k)
        if (e->possible_crtcs & (1u << k)) {
          drmModeFreeEncoder(e);
          return res->crtcs[k];
        }
      drmModeFreeEncoder(e);
    }
    // 0 means no CRTC was found; takeOutput then tries the next connector.
    return 0;
  }
};

KmsPresenter::KmsPresenter(int frameWidth, int frameHeight, const std::string& devicePath)
    : s_(std::make_unique<State>()) {
  std::vector<std::string> cards;
  if (!devicePath.empty())
    cards.push_back(devicePath);
  else
    for (int i = 0; i < 16; ++i) cards.push_back("/dev/dri/card" + std::to_string(i));
  std::string why = "no DRM device in /dev/dri";
  for (const std::string& card : cards) {
    const int fd = open(card.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      // Missing card numbers leave the reason alone: if card0 is refused and card1 to card15 do
      // not exist, the error still tells of card0.
      if (errno != ENOENT) why = card + ": " + strerror(errno);
      continue;
    }
    s_->fd = fd;
    // Setting modes needs the device's master role; a display server holding it keeps it
    // (and then no frame can be shown, which the first frame tells).
    drmSetMaster(fd);
    const std::string failed = s_->takeOutput(frameWidth, frameHeight);
    if (failed.empty()) {
      why.clear();
      break;
    }
    why = card + ": " + failed;
    close(fd);
    // Keeps the State destructor from closing this descriptor a second time.
    s_->fd = -1;
  }
  if (!why.empty()) {
    error_ = why;
    return;
  }
  for (auto& b : s_->buffers)
    if (!(b = s_->makeBuffer())) {
      error_ = "cannot make the frame buffers";
      return;
    }
  platform::debugOut("KmsPresenter: %d x %d at %u Hz", s_->mode.hdisplay, s_->mode.vdisplay, s_->mode.vrefresh);
}

KmsPresenter::~KmsPresenter() = default;

bool KmsPresenter::ok() const { return error_.empty(); }
bool KmsPresenter::modeChanged() const { return s_->modeChanged; }

bool KmsPresenter::show(const ConstPixelRows& frame) {
  if (!ok()) return false;
  State& s = *s_;
  // Until the flip is done the screen may still be reading the buffer about to be drawn into. This
  // wait also holds the caller to the screen's refresh.
  if (s.flipPending) s.waitForFlip(std::chrono::milliseconds(100));
  // -1 gives 0, then 1, 0, 1 and so on.
  const int next = s.shown == 0 ? 1 : 0;
  DumbBuffer& b = *s.buffers[next];
  fitFrame(frame, PixelRows{static_cast<uint32_t*>(b.memory), b.width, b.height, int(b.pitch)});
  if (s.crtcSet && s.canFlip) {
    // Returns at once; the completion event arrives on fd and clears flipPending in waitForFlip.
    if (drmModePageFlip(s.fd, s.crtc, b.fb, DRM_MODE_PAGE_FLIP_EVENT, &s) == 0) {
      s.flipPending = true;
      s.shown = next;
      return true;
    }
    platform::debugOut("KmsPresenter: no page flip (%s); setting the frame on each refresh", strerror(errno));
    s.canFlip = false;
  }
  if (s.crtcSet) {
    // Without flips: at most 60 frames a second.
    const auto due = s.lastShow + std::chrono::microseconds(16667);
    if (Clock::now() < due) std::this_thread::sleep_until(due);
  }
  // Sets mode, connector and buffer together. On failure shown and crtcSet stay as they were, so
  // the next frame draws into the same buffer and no pause is added for the dropped one.
  if (drmModeSetCrtc(s.fd, s.crtc, b.fb, 0, 0, &s.connector, 1, &s.mode) != 0) {
    if (!s.setFailed) platform::debugOut("KmsPresenter: cannot show the frame: %s", strerror(errno));
    s.setFailed = true;  // said once, not on every frame
    return false;
  }
  s.setFailed = false;
  s.crtcSet = true;
  s.shown = next;
  s.lastShow = Clock::now();
  return true;
}

bool KmsPresenter::readFrame(int frameWidth, int frameHeight, std::vector<uint32_t>& pixels) const {
  // Also covers a presenter whose set-up failed, as shown is still -1 there.
  if (s_->shown < 0) return false;
  const DumbBuffer& b = *s_->buffers[s_->shown];
  pixels = frameOnScreen(ConstPixelRows{static_cast<const uint32_t*>(b.memory), b.width, b.height, int(b.pitch)},
                         frameWidth, frameHeight);
  return true;
}

}  // namespace krv::console
