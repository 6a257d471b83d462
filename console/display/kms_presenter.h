// Frames on a KMS/DRM output without a display server and without GL: two dumb
// buffers on the first connected connector, in the frame's own mode when the output
// offers it (else its preferred mode; chooseScreenMode), shown with a page flip on the
// vertical blank (a mode set where the driver cannot flip). The output's mode before
// is restored when the presenter goes.
#pragma once

#include <memory>

#include "console/display/frame_presenter.h"

namespace krv::console {

class KmsPresenter final : public FramePresenter {
 public:
  // devicePath: a DRM card ("/dev/dri/card0"); empty takes the first card with a
  // connected output.
  KmsPresenter(int frameWidth, int frameHeight, const std::string& devicePath = {});
  ~KmsPresenter() override;

  bool ok() const override;
  bool show(const ConstPixelRows& frame) override;
  bool readFrame(int frameWidth, int frameHeight, std::vector<uint32_t>& pixels) const override;
  bool modeChanged() const override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace krv::console
