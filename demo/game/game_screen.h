/* What the demo game shows: lines on standard output, and a small window when a display
   is present and the game was built with SDL2 (KRV_DEMO_WITH_SDL). */
#ifndef KRV_DEMO_GAME_SCREEN_H
#define KRV_DEMO_GAME_SCREEN_H

#include "lap_script.h"

typedef enum GameMode { MODE_ATTRACT, MODE_PLAY, MODE_OVER } GameMode;

typedef struct GameView {
  GameMode mode;
  int credits, price;
  int motionEnabled;   /* 0 while the emergency stop is active */
  int cabinets;        /* cabinets seen on the link, this one included */
  int steer;           /* joystick X, -100..100 */
  int volume;          /* 0..100, re-read on each KRV_VOLUME_MSG */
  int coinFlash;       /* frames left of the coin feedback after a KRV_COIN_MSG */
  int notice;          /* the KRV_MESSAGE notice shown, 0 = none */
  const LapState* lap; /* during play */
} GameView;

/* Opens the window unless headless or no display can be opened. */
void screenOpen(int headless);
/* A line on standard output (printf-style), flushed at once. */
void screenSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Draws the view in the window, if there is one. */
void screenShow(const GameView* view);
/* Nonzero once the player closed the window. */
int screenQuitRequested(void);
void screenClose(void);

#endif
