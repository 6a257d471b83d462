/*
 * Drives the menu through whole frames and checks focus movement, value editing, storing,
 * resetting, confirm items and page changes. A test builds pages on the fixture's stack, pushes
 * the one to show and alternates frame() with checks. frame() hands the buttons to the top page
 * and moves the manual clock only when given a time, so repeat delays can be tested to the
 * millisecond. Number items read the store when built; a setting changed later shows up only after
 * onEnter(). The plain TEST cases call the format functions directly, without a page.
 */
#include "menu_world.h"

#include "console/menu/value_format.h"
#include "platform/debug_out.h"

namespace krv::console {
namespace {

using testing::held;
using testing::MenuWorld;
using testing::noButtons;
using testing::pressed;

// Items built with a null key use kRootKey. This must name the same key, or the tests would write
// and read settings that those items do not see.
constexpr const char* kKey = "Software\\Korvane";

class MenuInput : public MenuWorld {};

// Adds a row that the focus skips. Its empty value name leaves it unbound, so a refresh does not
// touch its value text.
menuItem_string* caption(menuPage* p, const std::string& text) {
  auto* item = p->add<menuItem_string>(text, "", "");
  item->setStatic(true);
  return item;
}

// Only indexes 1 and 3 can take the focus. The moves therefore cover a skip in the middle (1 to 3)
// and both wraps: forward from 3 over 4 and 0 to 1, and back from 1 over 0 and 4 to 3.
TEST_F(MenuInput, SelectAndPreviousWrapAroundSkippingStaticItems) {
  menuPage* p = page();
  caption(p, "Caption");
  p->add<menuItem_integer>("A", nullptr, nullptr, 0, 9, 1, 0);
  caption(p, "Between");
  p->add<menuItem_integer>("B", nullptr, nullptr, 0, 9, 1, 0);
  caption(p, "After");
  stack->pushPage(p);
  EXPECT_EQ(p->currentIndex(), 1) << "a static first item passes the focus on";
  frame(pressed(kSelectButton));
  EXPECT_EQ(p->currentIndex(), 3);
  frame(pressed(kSelectButton));
  EXPECT_EQ(p->currentIndex(), 1) << "wraps past the end, skipping static items";
  frame(pressed(kPreviousButton));
  EXPECT_EQ(p->currentIndex(), 3) << "wraps past the start";
  frame(pressed(kPreviousButton));
  EXPECT_EQ(p->currentIndex(), 1);
  frame(held(kSelectButton));
  EXPECT_EQ(p->currentIndex(), 1) << "a held Select does not move";
}

// With three items, -1 selects index 2 and 3 selects index 0, so going one past either end comes
// out at the other. An empty page has no current item, even after an explicit setCurrent(0).
TEST_F(MenuInput, SetCurrentClampsOutOfRangeIndexesToTheEnds) {
  menuPage* p = page();
  for (int i = 0; i < 3; ++i) p->add<menuItem_integer>("I" + std::to_string(i), nullptr, nullptr, 0, 9, 1, 0);
  p->setCurrent(-1);
  EXPECT_EQ(p->currentIndex(), 2);
  p->setCurrent(3);
  EXPECT_EQ(p->currentIndex(), 0);
  menuPage* empty = page("Empty");
  empty->setCurrent(0);
  EXPECT_EQ(empty->currentItem(), nullptr);
  empty->focusNext();  // no items: nothing to find, no hang
  EXPECT_EQ(empty->currentIndex(), -1);
}

TEST_F(MenuInput, PageOfOnlyStaticItemsDoesNotHangTheFocusSearch) {
  menuPage* p = page();
  caption(p, "One");
  caption(p, "Two");
  stack->pushPage(p);
  frame(pressed(kSelectButton));
  // Which row ends up current is left open. What counts is that the frame returns and the index is
  // not negative.
  EXPECT_GE(p->currentIndex(), 0);
}

TEST_F(MenuInput, HoldsFocusItemKeepsSelectAndPrevious) {
  menuPage* p = page();
  auto* a = p->add<menuItem_integer>("A", nullptr, nullptr, 0, 9, 1, 0);
  p->add<menuItem_integer>("B", nullptr, nullptr, 0, 9, 1, 0);
  a->setHoldsFocus(true);
  stack->pushPage(p);
  frame(pressed(kSelectButton));
  frame(pressed(kPreviousButton));
  EXPECT_EQ(p->currentIndex(), 0);
}

TEST_F(MenuInput, IntegerWrapsOnAPressAndClampsWhileHeld) {
  menuPage* p = page();
  auto* item = p->add<menuItem_integer>("Price", nullptr, nullptr, 0, 40, 1, 40);
  stack->pushPage(p);
  clock.advanceMs(6000);  // past the focus delay
  frame(pressed(kSetButton));
  EXPECT_EQ(item->value(), 0) << "one press past the maximum wraps to the minimum";
  frame(pressed(kDecreaseButton));
  EXPECT_EQ(item->value(), 40) << "and back below the minimum to the maximum";

  // Starting at 37 leaves room for the press (38), two repeats (39 and 40) and then the clamp.
  item->setValue(37);
  frame(pressed(kSetButton), 10);  // 38, and the time of the change
  ASSERT_EQ(item->value(), 38);
  // At 500 ms the elapsed time only equals the first delay; at 510 it exceeds it and 39 appears.
  // The repeat delay then counts from 510, so 700 (190 ms later) is too early and 720 (210 ms
  // later) gives 40. At 1000 and 3000 the held button stays at 40 instead of wrapping to 0.
  struct Step {
    uint64_t atMs;  // since the press
    int32_t expect;
  } steps[] = {{100, 38}, {490, 38}, {500, 38}, {510, 39}, {700, 39}, {720, 40}, {1000, 40}, {3000, 40}};
  // The press frame already moved the clock by 10 ms, so the first step advances it by 90, not by
  // 100.
  uint64_t t = 10;
  for (const auto& s : steps) {
    clock.advanceMs(s.atMs - t);
    t = s.atMs;
    frame(held(kSetButton));
    EXPECT_EQ(item->value(), s.expect) << "held for " << s.atMs << " ms";
  }
  EXPECT_EQ(item->valueText(), "40");
}

TEST_F(MenuInput, HeldDecreaseRepeatsAndStopsAtTheMinimum) {
  menuPage* p = page();
  auto* item = p->add<menuItem_integer>("Coins", nullptr, nullptr, 1, 5, 1, 3);
  stack->pushPage(p);
  clock.advanceMs(6000);
  // The press gives 2. The first held frame comes 501 ms later and gives 1; the other 19 follow
  // 201 ms apart and are clamped there instead of wrapping to 5.
  frame(pressed(kDecreaseButton), 501);
  for (int i = 0; i < 20; ++i) frame(held(kDecreaseButton), 201);
  EXPECT_EQ(item->value(), 1);
}

TEST_F(MenuInput, UnlimitedIntegerStepsWithoutBoundBothWays) {
  menuPage* p = page();
  // Equal minimum and maximum switch the limits off. Three presses of 3600 give 10800, and five
  // back give -7200.
  auto* hour = p->add<menuItem_integer>("Hour", nullptr, nullptr, 0, 0, 3600, 0);
  stack->pushPage(p);
  clock.advanceMs(6000);
  for (int i = 0; i < 3; ++i) frame(pressed(kSetButton));
  EXPECT_EQ(hour->value(), 10800);
  for (int i = 0; i < 5; ++i) frame(pressed(kDecreaseButton));
  EXPECT_EQ(hour->value(), -7200);
  // The press gives -10800. The held frames come 501 ms and then 201 ms later, each past its
  // delay, and give -14400 and -18000.
  frame(pressed(kDecreaseButton), 501);
  frame(held(kDecreaseButton), 201);
  frame(held(kDecreaseButton));
  EXPECT_EQ(hour->value(), -18000) << "holding keeps going past any limit";
  // 2147483547 + 3600 is 2147487147, which does not fit a signed 32-bit value and becomes
  // -2147480149.
  hour->setValue(2147483647 - 100);
  frame(pressed(kSetButton));
  EXPECT_EQ(hour->value(), int32_t(uint32_t(2147483647 - 100) + 3600u)) << "wraps as 32-bit arithmetic does";
}

TEST_F(MenuInput, FloatPressWrapsPastMaximumWithItsSlack) {
  menuPage* p = page();
  auto* item = p->add<menuItem_float>("Scale", nullptr, nullptr, 0.0f, 1.0f, 0.1f, 0.95f);
  stack->pushPage(p);
  clock.advanceMs(6000);
  frame(pressed(kSetButton));
  EXPECT_EQ(item->value(), 0.0f) << "0.95 + 0.1 = 1.05 exceeds 1.00001";
  // 0.0 - 0.1 lies below the minimum by far more than the slack, so Decrease wraps to 1.0.
  frame(pressed(kDecreaseButton));
  EXPECT_EQ(item->value(), 1.0f);
  // Adding 0.1f to 0.9f may land a hair off 1.0. Without the slack, such a rounding error could
  // wrap the value to 0 on the very step that should reach the maximum.
  item->setValue(0.9f);
  frame(pressed(kSetButton));
  EXPECT_NEAR(item->value(), 1.0f, 1e-6) << "within the slack: no wrap";
  EXPECT_EQ(item->valueText(), "1.0");
}

TEST_F(MenuInput, FloatHeldRepeatsEvery50msAfterTheFirst500AndClamps) {
  menuPage* p = page();
  auto* item = p->add<menuItem_float>("Gain", nullptr, nullptr, 0.0f, 1.0f, 0.1f, 0.0f);
  stack->pushPage(p);
  clock.advanceMs(6000);
  // The held frames below run 500, 501, 551 and 552 ms after the press. 500 does not exceed the
  // first delay; 501 does and steps to 0.2. Counted from there, 551 is exactly 50 ms on and still
  // waits, and 552 steps to 0.3.
  frame(pressed(kSetButton), 500);
  EXPECT_NEAR(item->value(), 0.1f, 1e-6);
  frame(held(kSetButton), 1);
  EXPECT_NEAR(item->value(), 0.1f, 1e-6) << "not yet: the first repeat waits more than 500 ms";
  frame(held(kSetButton), 50);
  EXPECT_NEAR(item->value(), 0.2f, 1e-6);
  frame(held(kSetButton), 1);
  EXPECT_NEAR(item->value(), 0.2f, 1e-6) << "50 ms later: not more than 50";
  frame(held(kSetButton));
  EXPECT_NEAR(item->value(), 0.3f, 1e-6) << "then every 50 ms";
  // The first of these frames runs at the same clock time as the last step and changes nothing.
  // The other 29 are 51 ms apart, more than enough for the steps left to 1.0. The exact comparison
  // afterwards works because the clamp assigns the maximum itself.
  for (int i = 0; i < 30; ++i) frame(held(kSetButton), 51);
  EXPECT_EQ(item->value(), 1.0f) << "held Set stops at the maximum";
}

TEST_F(MenuInput, FocusDelaysRepeatOfAButtonHeldFromThePreviousItem) {
  menuPage* p = page();
  p->add<menuItem_integer>("A", nullptr, nullptr, 0, 99, 1, 0);
  auto* b = p->add<menuItem_integer>("B", nullptr, nullptr, 0, 99, 1, 50);
  stack->pushPage(p);
  p->setCurrent(1);  // focus arrives on B now
  // B never sees a press, only a button that is already held, so its repeat waits for the delay
  // that onFocus() set. These 49 frames run from 0 to 4800 ms after the focus.
  for (int i = 0; i < 49; ++i) frame(held(kSetButton), 100);
  EXPECT_EQ(b->value(), 50) << "4.9 s after the focus: still waiting";
  // This frame runs at 4900 ms and still changes nothing. The next one runs at 5100 ms, past the
  // focus delay, and steps once to 51.
  frame(held(kSetButton), 200);
  frame(held(kSetButton));
  EXPECT_EQ(b->value(), 51);
  p->setCurrent(1);
  frame(pressed(kSetButton));
  EXPECT_EQ(b->value(), 52) << "a new press acts at once";
}

TEST_F(MenuInput, OnlyTheCurrentItemReactsToSet) {
  menuPage* p = page();
  auto* a = p->add<menuItem_integer>("A", nullptr, nullptr, 0, 9, 1, 0);
  auto* b = p->add<menuItem_integer>("B", nullptr, nullptr, 0, 9, 1, 0);
  stack->pushPage(p);
  // The clock need not move first: a press acts even within the delay that follows the focus,
  // which holds back repeats only.
  frame(pressed(kSetButton));
  EXPECT_EQ(a->value(), 1);
  EXPECT_EQ(b->value(), 0);
}

TEST_F(MenuInput, BoundIntegerReadsAndWritesTheStoreAndCallsBack) {
  writeDword(kKey, "CoinsPerPlay", 4);
  menuPage* p = page();
  auto* item = p->add<menuItem_integer>("Coins per play", nullptr, "CoinsPerPlay", 1, 10, 1, 2);
  EXPECT_EQ(item->value(), 4) << "read when built";
  std::vector<int32_t> seen;
  int tag = 7;
  // The callback gets its argument pointer back with the new value, so 5 times the tag 7 must give
  // 35.
  item->setChangeCallback([&](int32_t v, void* arg) { seen.push_back(v * *static_cast<int*>(arg)); }, &tag);
  stack->pushPage(p);
  frame(pressed(kSetButton));
  EXPECT_EQ(readDword(kKey, "CoinsPerPlay", 0), 5u);
  EXPECT_EQ(seen, std::vector<int32_t>{35});
  EXPECT_EQ(item->valueText(), "5");
  writeDword(kKey, "CoinsPerPlay", 9);
  p->onEnter();
  EXPECT_EQ(item->value(), 9) << "entering the page reloads";
  // Default 2, minimum 1 and the 9 shown before all differ, so the check below can tell which of
  // them the item falls back to.
  deleteSetting(kKey, "CoinsPerPlay");
  p->onEnter();
  EXPECT_EQ(item->value(), 2) << "an absent value shows the default";
  writeText(kKey, "CoinsPerPlay", "6");
  p->onEnter();
  EXPECT_EQ(item->value(), 6) << "a number stored as text is read";
}

TEST_F(MenuInput, FailedStoreWriteKeepsTheOldValueShownAndStored) {
  // Written before the store starts to refuse. Price thus has a stored value to keep, while Scale
  // has none and shows its default.
  writeDword(kKey, "PlayPrice", 3);
  menuPage* p = page();
  auto* price = p->add<menuItem_integer>("Price", nullptr, "PlayPrice", 1, 9, 1, 1);
  auto* scale = p->add<menuItem_float>("Scale", nullptr, "MotionScale", 0.0f, 1.0f, 0.1f, 0.5f);
  int calls = 0;
  price->setChangeCallback([&](int32_t, void*) { ++calls; }, nullptr);
  stack->pushPage(p);
  makeStoreRefuseWrites();
  platform::DebugCapture log;
  frame(pressed(kSetButton));
  EXPECT_EQ(price->value(), 3);
  EXPECT_EQ(price->valueText(), "3");
  EXPECT_EQ(readDword(kKey, "PlayPrice", 0), 3u);
  // The item puts the old value back and returns before it reaches the callback, so the refused 4
  // is never reported.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.contains("cannot store"));
  frame(pressed(kSelectButton));
  frame(pressed(kSetButton));
  EXPECT_EQ(scale->value(), 0.5f);
  EXPECT_EQ(scale->valueText(), "0.5");
  // Reading the fallback text shows that the refused write left nothing behind, not even the
  // default.
  EXPECT_EQ(readText(kKey, "MotionScale", "absent"), "absent");
}

TEST_F(MenuInput, BoundFloatIsStoredAsText) {
  menuPage* p = page();
  auto* item = p->add<menuItem_float>("Scale", nullptr, "MotionScale", 0.0f, 1.0f, 0.1f, 0.5f);
  stack->pushPage(p);
  frame(pressed(kSetButton));
  // The stored text has six decimals while the item displays one: storing and showing use separate
  // formats.
  EXPECT_EQ(readText(kKey, "MotionScale", ""), "0.600000");
  // strtof accepts "nan" as a number, so it takes the item's own check for a finite value to turn
  // this text down.
  writeText(kKey, "MotionScale", "nan");
  p->onEnter();
  EXPECT_EQ(item->value(), 0.5f) << "a stored text that is not a number gives the default";
}

TEST_F(MenuInput, ResetAtDefaultDoesNotTouchTheStore) {
  writeDword(kKey, "FreePlay", 0);
  menuPage* p = page();
  p->add<menuItem_integer>("Free play", nullptr, "FreePlay", 0, 1, 1, 0);
  p->add<menuItem_float>("Scale", nullptr, "MotionScale", 0.0f, 1.0f, 0.1f, 1.0f);
  // Counting starts after the setup write, which would otherwise be counted too. Both items are at
  // their defaults by now: Free play because 0 is stored, Scale because nothing is stored.
  countStoreChanges();
  p->resetAllToDefaults();
  EXPECT_EQ(storeChanges(), 0);
  EXPECT_EQ(readDword(kKey, "FreePlay", 9), 0u);
}

TEST_F(MenuInput, ResetRestoresTheDefaultInTheStoreOnce) {
  writeDword(kKey, "FreePlay", 1);
  writeText(kKey, "MotionScale", "0.300000");
  menuPage* p = page();
  auto* free = p->add<menuItem_integer>("Free play", nullptr, "FreePlay", 0, 1, 1, 0);
  auto* scale = p->add<menuItem_float>("Scale", nullptr, "MotionScale", 0.0f, 1.0f, 0.1f, 1.0f);
  int calls = 0;
  free->setChangeCallback([&](int32_t v, void*) { ++calls; EXPECT_EQ(v, 0); }, nullptr);
  auto* reset = p->add<menuItem_resetMenu>("Reset to defaults");
  stack->pushPage(p);
  // Index 2 is the reset item. The first Set only arms it and shows the prompt; the second runs
  // the reset.
  p->setCurrent(2);
  frame(pressed(kSetButton));
  EXPECT_EQ(reset->valueText(), kConfirmPrompt);
  frame(pressed(kSetButton));
  EXPECT_EQ(free->value(), 0);
  // The fallback 9 is not the default, so reading 0 proves that the value was written back and not
  // merely deleted.
  EXPECT_EQ(readDword(kKey, "FreePlay", 9), 0u);
  EXPECT_EQ(scale->value(), 1.0f);
  EXPECT_EQ(readText(kKey, "MotionScale", ""), "1.000000");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reset->state(), menuItem_confirm::kIdle) << "the reset item can be used again";
  EXPECT_EQ(reset->valueText(), "");
}

TEST_F(MenuInput, ConfirmArmsThenActsOnceAndDisarmsWhenLeft) {
  menuPage* p = page();
  int runs = 0;
  auto* confirm = p->add<menuItem_confirm>("Clear counters", [](void* arg) { ++*static_cast<int*>(arg); }, &runs);
  p->add<menuItem_integer>("Other", nullptr, nullptr, 0, 9, 1, 0);
  stack->pushPage(p);
  frame(pressed(kSetButton));
  EXPECT_EQ(confirm->state(), menuItem_confirm::kArmed);
  EXPECT_EQ(confirm->valueText(), "Press SET to confirm");
  // Leaving an armed item has to cancel it. Otherwise a single Set after coming back would run the
  // action with no new prompt.
  frame(pressed(kSelectButton));
  EXPECT_EQ(confirm->state(), menuItem_confirm::kIdle) << "moving away disarms";
  EXPECT_EQ(confirm->valueText(), "");
  frame(pressed(kPreviousButton));
  frame(pressed(kDecreaseButton));  // decrease arms as well
  frame(pressed(kSetButton));
  EXPECT_EQ(confirm->state(), menuItem_confirm::kDone);
  EXPECT_EQ(confirm->valueText(), "Done");
  EXPECT_EQ(runs, 1);
  // Set, leave, return and Set again: a finished item neither runs its action a second time nor
  // goes back to idle when the focus leaves it.
  frame(pressed(kSetButton));
  frame(pressed(kSelectButton));
  frame(pressed(kPreviousButton));
  frame(pressed(kSetButton));
  EXPECT_EQ(runs, 1) << "done stays done";
  EXPECT_EQ(confirm->valueText(), "Done");
}

TEST_F(MenuInput, RunProgramQueuesItsCommandAndLeavesWithResultOne) {
  menuPage* p = page();
  p->add<menuItem_runProgram>("Install Tank", "/media/cdrom/setup --quiet");
  stack->pushPage(p);
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->result(), kConsoleRunning);
  // The first Set only armed the item, so the result was still kConsoleRunning. This one stores
  // the command under RunOnce, with the item's label as the value name, and changes the result.
  frame(pressed(kSetButton));
  EXPECT_EQ(readText("Software\\Korvane\\RunOnce", "Install Tank", ""), "/media/cdrom/setup --quiet");
  EXPECT_EQ(stack->result(), kConsoleRunQueued);
}

TEST_F(MenuInput, RunProgramThatCannotQueueStaysInTheConsole) {
  menuPage* p = page();
  auto* run = p->add<menuItem_runProgram>("Install Tank", "/media/cdrom/setup");
  stack->pushPage(p);
  makeStoreRefuseWrites();
  platform::DebugCapture log;
  frame(pressed(kSetButton));
  frame(pressed(kSetButton));
  // Nothing was queued, so the result must not report a queued run. The item ends in kIdle and not
  // in kDone.
  EXPECT_EQ(stack->result(), kConsoleRunning);
  EXPECT_EQ(run->valueText(), "Failed");
  EXPECT_EQ(run->state(), menuItem_confirm::kIdle);
  EXPECT_TRUE(log.contains("RunOnce: cannot queue \"Install Tank\""));
}

TEST_F(MenuInput, SubMenuExitAndNextMenuMoveBetweenPages) {
  menuPage* root = page("Operator Console");
  menuPage* coins = page("Coin Options");
  menuPage* other = page("Other Page");
  auto* price = coins->add<menuItem_integer>("Price", nullptr, "PlayPrice", 1, 9, 1, 1);
  coins->add<menuItem_nextMenu>("Next", other);
  coins->add<menuItem_exitMenu>("Exit");
  other->add<menuItem_exitMenu>("Exit");
  auto* open = root->add<menuItem_subMenu>(coins);
  EXPECT_EQ(open->label(), "Coin Options");
  root->add<menuItem_exitMenu>("Exit");
  stack->pushPage(root);

  // Written after Price was built, so Price still holds its default 1. Only the reload on entering
  // Coin Options can make it show 5.
  writeDword(kKey, "PlayPrice", 5);
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->topPage(), coins);
  EXPECT_EQ(stack->depth(), 2);
  EXPECT_EQ(price->value(), 5) << "onEnter reloads the items";
  frame(pressed(kSelectButton));
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->topPage(), other) << "next-menu replaces the top page";
  EXPECT_EQ(stack->depth(), 2);
  // Other Page took the place of Coin Options at depth 2, so its Exit item leads straight back to
  // the root page.
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->topPage(), root);
  EXPECT_EQ(root->currentIndex(), 0) << "the page below keeps its current item";
  frame(pressed(kSelectButton));
  frame(pressed(kSetButton));
  EXPECT_EQ(stack->result(), kConsoleLeave) << "exit on the root page leaves the console";
  EXPECT_EQ(stack->depth(), 1);
}

TEST_F(MenuInput, PopPageOnTheRootSetsResultTwoAndKeepsTheRoot) {
  menuPage* root = page("Root");
  root->add<menuItem_exitMenu>("Exit");
  stack->pushPage(root);
  // No page lies below the root, so this pop only sets the result. The root stays on top, and the
  // stack still has a page to draw and to take input.
  stack->popPage();
  EXPECT_EQ(stack->result(), kConsoleLeave);
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_EQ(stack->topPage(), root);
}

TEST_F(MenuInput, PoppingRefocusesTheCurrentItemOfThePageBelow) {
  menuPage* root = page("Root");
  auto* item = root->add<menuItem_integer>("Hour", nullptr, nullptr, 0, 0, 1, 0);
  int focused = 0;
  item->setFocusCallback([&](int32_t, void*) { ++focused; }, nullptr);
  menuPage* sub = page("Sub");
  sub->add<menuItem_exitMenu>("Exit");
  stack->pushPage(root);
  EXPECT_EQ(focused, 1);
  stack->pushPage(sub);
  stack->popPage();
  // Pushing the root focused the item once, and popping Sub focuses it again. That second focus
  // also restarts the item's repeat delay, so a button still held from Sub does not change the
  // value at once.
  EXPECT_EQ(focused, 2);
}

TEST_F(MenuInput, SubMenuResetResetsTheSubPage) {
  writeDword(kKey, "PlayPrice", 5);
  menuPage* root = page("Root");
  menuPage* coins = page("Coin Options");
  auto* price = coins->add<menuItem_integer>("Price", nullptr, "PlayPrice", 1, 9, 1, 1);
  root->add<menuItem_subMenu>(coins);
  // The submenu item hands the reset on to the page it opens, although that page was never pushed.
  root->resetAllToDefaults();
  EXPECT_EQ(price->value(), 1);
  EXPECT_EQ(readDword(kKey, "PlayPrice", 0), 1u);
}

TEST_F(MenuInput, StackDestroysEveryRegisteredPageLastFirstAfterOnLeave) {
  std::vector<std::string> events;
  struct Tracked : menuPage {
    Tracked(menuStack* s, std::string t, std::vector<std::string>* e) : menuPage(s, std::move(t)), events(e) {
      add<menuItem_exitMenu>("Exit");
    }
    ~Tracked() override { events->push_back("delete " + title()); }
    void onLeave() override { events->push_back("leave " + title()); }
    std::vector<std::string>* events;
  };
  auto* a = stack->create<Tracked>("A", &events);
  auto* b = stack->create<Tracked>("B", &events);
  stack->create<Tracked>("C", &events);
  stack->pushPage(a);
  stack->pushPage(b);
  EXPECT_EQ(stack->registeredPages(), 3);
  // The stack must go here, while events is still alive, because the page destructors append to
  // it. The fixture would destroy the stack only after this function's locals are gone.
  stack.reset();
  // Only B, the top page, gets onLeave(): A lies below it and C was never pushed. The pages are
  // then deleted in reverse order of creation.
  EXPECT_EQ(events, (std::vector<std::string>{"leave B", "delete C", "delete B", "delete A"}));
}

TEST_F(MenuInput, ScratchPageWithoutAStackIsOwnedByItsBuilder) {
  // With a null stack the page is registered nowhere, so this pointer is its only owner. A page
  // made by create() belongs to the stack and must not be owned a second time.
  auto scratch = std::make_unique<menuPage>(nullptr, "Scratch");
  auto* item = scratch->add<menuItem_integer>("Level", nullptr, nullptr, 0, 9, 1, 3);
  scratch->onEnter();
  EXPECT_EQ(item->valueText(), "3");
  EXPECT_EQ(stack->registeredPages(), 0);
}

TEST(ChoiceListFormat, PicksTheEntryAtTheValueOrTheFirst) {
  std::vector<std::string> list{"Off", "On", "Auto"};
  // 3 is the first index past the end. -1 would become a huge index if it were cast to size_t
  // before the sign is checked.
  struct Case {
    int32_t value;
    const char* expect;
  } cases[] = {{0, "Off"}, {2, "Auto"}, {3, "Off"}, {-1, "Off"}, {1000, "Off"}};
  for (const auto& c : cases) {
    // Starting from a non-empty text shows that the function replaces or clears it and does not
    // append.
    std::string text = "old";
    choiceListFormat(text, c.value, &list);
    EXPECT_EQ(text, c.expect) << c.value;
  }
  std::vector<std::string> empty;
  std::string text = "old";
  choiceListFormat(text, 0, &empty);
  EXPECT_EQ(text, "");
  text = "old";
  choiceListFormat(text, 0, nullptr);
  EXPECT_EQ(text, "");
}

TEST_F(MenuInput, FormattingCallbackReplacesTheFormat) {
  std::vector<std::string> modes{"Joystick", "Wheel"};
  menuPage* p = page();
  auto* item = p->add<menuItem_integer>("Controls", nullptr, nullptr, 0, 1, 1, 1);
  // The item keeps the bare address of modes, so the list must outlive the last refresh. Setting
  // the callback does not rebuild the text; the refresh below does.
  item->setFormatCallback(choiceListFormat, &modes);
  item->refresh(false);
  EXPECT_EQ(item->valueText(), "Wheel");
}

TEST_F(MenuInput, ValueFormatAndScaleShapeTheValueText) {
  menuPage* p = page();
  // The scale affects the text only: the value stays 90 and prints as 90 / 60 = 1.5.
  auto* seconds = p->add<menuItem_integer>("Time", nullptr, nullptr, 0, 600, 30, 90);
  seconds->setFormat("%0.1f min");
  seconds->setScale(1.0f / 60.0f);
  seconds->refresh(false);
  EXPECT_EQ(seconds->valueText(), "1.5 min");
  auto* unsafe = p->add<menuItem_integer>("Bad", nullptr, nullptr, 0, 9, 1, 4);
  unsafe->setFormat("%s%s%n");
  unsafe->refresh(false);
  EXPECT_EQ(unsafe->valueText(), "4") << "a format that is not one number falls back";
  auto* gain = p->add<menuItem_float>("Gain", nullptr, nullptr, 0.0f, 2.0f, 0.25f, 1.25f);
  gain->setFormat("x%4.2f");
  gain->refresh(false);
  EXPECT_EQ(gain->valueText(), "x1.25");
}

TEST(ValueFormat, AcceptsOnlyOneNumberConversion) {
  // The format is a std::string so that the last two cases can carry a NUL; their lengths count
  // it, as in "%0.0f", NUL and "%s" making 8. Text without a conversion passes because printf
  // ignores a surplus argument, while "%*f" fails because the star would consume an argument that
  // is not passed.
  struct Case {
    std::string format;
    bool ok;
  } cases[] = {
      {"%0.0f", true},       {"%0.1f", true},  {"x%4.2f min %%", true}, {"no number", true},
      {"%d", false},         {"%s", false},    {"%n", false},           {"%f%f", false},
      {"%*f", false},        {"%1234f", false}, {"%.1234f", false},     {"%", false},
      {std::string("%.\0f", 4), false},  // printf would stop inside the conversion
      {std::string("%0.0f\0%s", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNumberFormat(c.format), c.ok) << c.format;
}

TEST_F(MenuInput, StringItemShowsTheStoredText) {
  writeText("Software\\Korvane\\Apps\\Tank", "name", "Tank Battle");
  menuPage* p = page();
  auto* name = p->add<menuItem_string>("Game", "Software\\Korvane\\Apps\\Tank", "name");
  auto* fixed = p->add<menuItem_string>("Version", "", "");
  fixed->setValueText("1.25");
  // Unlike the number items, a string item does not read the store when built, so its text arrives
  // only with this reload.
  p->onEnter();
  EXPECT_EQ(name->valueText(), "Tank Battle");
  EXPECT_EQ(fixed->valueText(), "1.25") << "an unbound item keeps the text its builder set";
  EXPECT_TRUE(name->handleInput(pressed(kSetButton), true));
}

}  // namespace
}  // namespace krv::console
