#include "lap_script.h"

#include <math.h>
#include <stddef.h>

/* The lap as a table: each segment holds a longitudinal acceleration and a yaw rate
   until its end time; a segment may start the bump effect. */
typedef struct Segment {
  double end;          /* script seconds */
  double accel;        /* m/s^2 */
  double yawRate;      /* rad/s, positive to the left */
  int bump;
  const char* name;
} Segment;

static const Segment kLap[] = {
    {3.0, 3.5, 0.0, 0, "launch"},
    {5.5, 0.0, 0.30, 0, "left bend"},
    {7.0, 1.0, 0.0, 1, "bump"},
    {9.5, 0.0, -0.35, 0, "right bend"},
    {11.0, -5.0, 0.0, 0, "braking"},
    {13.5, 2.5, 0.20, 0, "chicane"},
    {15.0, 0.0, -0.20, 0, "chicane"},
    {17.0, -5.5, 0.0, 0, "finish"},
};
enum { kSegments = sizeof kLap / sizeof kLap[0] };

static const double kSteerYawRate = 0.4;   /* rad/s at full lock */
static const double kBodyRollPerG = 0.035; /* rad of body roll per g of side force */
static const double kBodyPitchPerG = 0.03;
static const double kGravity = 9.80665;

double lapDuration(void) { return kLap[kSegments - 1].end; }

void lapStart(LapState* lap) {
  LapState zero = {0};
  *lap = zero;
}

const char* lapSegmentName(const LapState* lap) {
  return lap->finished ? "finished" : kLap[lap->segment].name;
}

void lapStep(LapState* lap, double dt, double steer, LapMotion* motion) {
  lap->bumpDue = 0;
  if (!lap->finished) {
    while (lap->segment < kSegments - 1 && lap->time >= kLap[lap->segment].end) {
      ++lap->segment;
      if (kLap[lap->segment].bump) lap->bumpDue = 1;
    }
    if (lap->time >= lapDuration()) lap->finished = 1;
  }
  const Segment* s = &kLap[lap->segment];
  double accel = lap->finished ? 0.0 : s->accel;
  if (lap->speed + accel * dt < 0.0) accel = -lap->speed / dt; /* braking stops, never reverses */
  if (steer > 1.0) steer = 1.0;
  if (steer < -1.0) steer = -1.0;
  double yawRate = lap->speed > 0.5 ? (lap->finished ? 0.0 : s->yawRate) - steer * kSteerYawRate : 0.0;

  lap->speed += accel * dt;
  lap->heading += yawRate * dt;
  lap->x += lap->speed * cos(lap->heading) * dt;
  lap->y += lap->speed * sin(lap->heading) * dt;
  double lateral = lap->speed * yawRate;  /* centripetal, to the left in a left bend */
  /* The body leans out of a bend and dips under braking. */
  double roll = -kBodyRollPerG * lateral / kGravity;
  double pitch = -kBodyPitchPerG * accel / kGravity;
  double rollRate = dt > 0 ? (roll - lap->roll) / dt : 0.0;
  double pitchRate = dt > 0 ? (pitch - lap->pitch) / dt : 0.0;
  lap->roll = roll;
  lap->pitch = pitch;
  lap->time += dt;

  motion->angles[0] = (float)roll;
  motion->angles[1] = (float)pitch;
  motion->angles[2] = (float)lap->heading;
  motion->rates[0] = (float)rollRate;
  motion->rates[1] = (float)pitchRate;
  motion->rates[2] = (float)yawRate;
  motion->accelerations[0] = (float)accel;
  motion->accelerations[1] = (float)lateral;
  motion->accelerations[2] = 0.0f;
}
