/* The demo game's vehicle: one scripted lap (launch, bends, a bump, braking) that the
   player can steer a little with the joystick, advanced in fixed frames. */
#ifndef KRV_DEMO_LAP_SCRIPT_H
#define KRV_DEMO_LAP_SCRIPT_H

#include <stdint.h>

/* What the motion server is told each frame, in the vehicle's frame. */
typedef struct LapMotion {
  float angles[3];        /* roll, pitch, yaw (rad) */
  float rates[3];         /* roll, pitch, yaw rates (rad/s) */
  float accelerations[3]; /* x forward, y left, z up (m/s^2) */
} LapMotion;

typedef struct LapState {
  double time;       /* script seconds since the start */
  double speed;      /* m/s */
  double heading;    /* rad */
  double x, y;       /* position on the ground (m), for the window */
  double roll, pitch;
  int segment;       /* index of the current script segment */
  int bumpDue;       /* set for one frame when the bump effect should play */
  int finished;
} LapState;

/* The lap's length in script seconds. */
double lapDuration(void);
void lapStart(LapState* lap);
/* Advances by dt script seconds; steer is the joystick's X in -1..1. Fills motion. */
void lapStep(LapState* lap, double dt, double steer, LapMotion* motion);
/* Name of the current segment ("launch", "left bend", ...). */
const char* lapSegmentName(const LapState* lap);

#endif
