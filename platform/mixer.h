// The sound card's mixer: the playback volume controls of the default card's simple
// mixer (ALSA), found by their element names ("Master", "PCM", "Front", ...). The input
// server sets the speaker, wave and CD lines through it; the console keeps the front,
// surround and low-frequency levels. FakeMixer stands in for the card in tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krv::platform {

// One volume control found on the open mixer.
struct MixerControl {
  int id = -1;      // for getLevel / setLevel while the mixer stays open
  long minimum = 0;  // raw range; minimum == maximum means the range is empty
  long maximum = 0;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  // Opens the mixer device (closing it first when open); false when there is none.
  virtual bool open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // The playback volume control whose element name equals `name` exactly; nullopt when
  // the mixer is closed or has no such control.
  virtual std::optional<MixerControl> findControl(const std::string& name) = 0;
  // The control's current raw value (its first channel); false when it cannot be read.
  virtual bool getLevel(int id, long& value) = 0;
  // Sets every channel of the control to the raw value; false when that failed.
  virtual bool setLevel(int id, long value) = 0;
};

// The default ALSA card.
class AlsaMixer final : public Mixer {
 public:
  AlsaMixer();
  ~AlsaMixer() override;
  AlsaMixer(const AlsaMixer&) = delete;
  AlsaMixer& operator=(const AlsaMixer&) = delete;

  bool open() override;
  void close() override;
  bool isOpen() const override;
  std::optional<MixerControl> findControl(const std::string& name) override;
  bool getLevel(int id, long& value) override;
  bool setLevel(int id, long value) override;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// A mixer whose controls the test declares; it remembers every value set.
class FakeMixer final : public Mixer {
 public:
  // present = false: open() fails, as on a machine without a sound card.
  explicit FakeMixer(bool present = true) : present_(present) {}

  void addControl(const std::string& name, long minimum, long maximum, long value);
  // The control's raw value (-1 when there is no such control).
  long level(const std::string& name) const;
  // Every value written to the control, in order.
  std::vector<long> writes(const std::string& name) const;
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  // From now on reading levels fails (a card that answers no queries).
  void failReads(bool fail) { failReads_ = fail; }

  bool open() override;
  void close() override;
  bool isOpen() const override { return open_; }
  std::optional<MixerControl> findControl(const std::string& name) override;
  bool getLevel(int id, long& value) override;
  bool setLevel(int id, long value) override;

 private:
  struct Control {
    std::string name;
    long minimum, maximum, value;
    std::vector<long> writes;
  };
  const Control* find(const std::string& name) const;

  bool present_;
  bool open_ = false;
  bool failReads_ = false;
  int opens_ = 0;
  int closes_ = 0;
  std::vector<Control> controls_;
};

}  // namespace krv::platform
