// Items that show and change a value, optionally bound to a settings value:
// menuItem_integer (DWORD), menuItem_float (text "%1.6f") and menuItem_string (text,
// shown only). Set increases (wrapping on a press, clamping while held), decrease
// decreases; a held button repeats after 500 ms, then every 200 ms (floats 50 ms).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/menu/menu_item.h"

namespace krv::console {

inline constexpr uint32_t kFirstRepeatMs = 500;
inline constexpr uint32_t kIntegerRepeatMs = 200;
inline constexpr uint32_t kFloatRepeatMs = 50;
inline constexpr uint32_t kFocusRepeatMs = 5000;  // a button held from the previous item waits this long
inline constexpr float kFloatWrapSlack = 0.00001f;

// Callbacks of the value items; `argument` is the one given with the callback.
using IntegerFormatCallback = std::function<void(std::string& text, int32_t value, void* argument)>;
using IntegerValueCallback = std::function<void(int32_t value, void* argument)>;
using FloatFormatCallback = std::function<void(std::string& text, float value, void* argument)>;
using FloatValueCallback = std::function<void(float value, void* argument)>;

// A formatting callback for integer items whose argument is a
// const std::vector<std::string>*: the text at index = value (entry 0 for an index out
// of range, empty for an empty or missing list).
void choiceListFormat(std::string& text, int32_t value, void* argument);

class menuItem_integer : public menuItem {
 public:
  // key null = "Software\Korvane"; valueName null or empty = not bound to the store.
  menuItem_integer(std::string label, const char* key, const char* valueName, int32_t minimum, int32_t maximum,
                   int32_t step, int32_t defaultValue);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  void onFocus() override;
  bool resetToDefault() override;

  int32_t value() const { return value_; }
  // Sets the value without touching the store (pages preparing an item).
  void setValue(int32_t value) { value_ = value; }
  int32_t defaultValue() const { return default_; }
  bool isBound() const { return bound_; }
  void setFormat(std::string format) { format_ = std::move(format); }
  void setScale(float scale) { scale_ = scale; }
  void setFormatCallback(IntegerFormatCallback callback, void* argument);
  void setChangeCallback(IntegerValueCallback callback, void* argument);
  void setFocusCallback(IntegerValueCallback callback, void* argument);

 protected:
  std::string format_;
  float scale_ = 1.0f;
  IntegerFormatCallback formatCallback_;
  void* formatArgument_ = nullptr;
  IntegerValueCallback changeCallback_;
  void* changeArgument_ = nullptr;
  IntegerValueCallback focusCallback_;
  void* focusArgument_ = nullptr;
  std::string key_;
  std::string valueName_;
  bool bound_ = false;
  int32_t minimum_, maximum_, step_, default_;
  int32_t value_;
  uint32_t lastChange_ = 0;
  uint32_t repeatDelay_ = kFirstRepeatMs;

 private:
  bool readStored(int32_t& out) const;
  void changed();
};

class menuItem_float : public menuItem {
 public:
  menuItem_float(std::string label, const char* key, const char* valueName, float minimum, float maximum, float step,
                 float defaultValue);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;
  void onFocus() override;
  bool resetToDefault() override;

  float value() const { return value_; }
  void setValue(float value) { value_ = value; }
  float defaultValue() const { return default_; }
  bool isBound() const { return bound_; }
  void setFormat(std::string format) { format_ = std::move(format); }
  void setScale(float scale) { scale_ = scale; }
  void setFormatCallback(FloatFormatCallback callback, void* argument);
  void setChangeCallback(FloatValueCallback callback, void* argument);
  void setFocusCallback(FloatValueCallback callback, void* argument);

 protected:
  std::string format_;
  float scale_ = 1.0f;
  FloatFormatCallback formatCallback_;
  void* formatArgument_ = nullptr;
  FloatValueCallback changeCallback_;
  void* changeArgument_ = nullptr;
  FloatValueCallback focusCallback_;
  void* focusArgument_ = nullptr;
  std::string key_;
  std::string valueName_;
  std::string storeFormat_ = "%1.6f";
  bool bound_ = false;
  float minimum_, maximum_, step_, default_;
  float value_;
  uint32_t lastChange_ = 0;
  uint32_t repeatDelay_ = kFirstRepeatMs;

 private:
  bool readStored(float& out) const;
  bool writeStored(float value) const;
  void changed();
};

class menuItem_string : public menuItem {
 public:
  // Bound when valueName is not empty; an empty key means "Software\Korvane".
  menuItem_string(std::string label, const char* key, const char* valueName);

  void refresh(bool reload) override;
  bool handleInput(const ButtonStates&, bool) override { return true; }

  bool isBound() const { return bound_; }

 protected:
  std::string key_;
  std::string valueName_;
  bool bound_ = false;
};

}  // namespace krv::console
