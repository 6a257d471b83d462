/*
 * Publishes a MotionObject on the bus: the constructor registers a handler for each method by
 * name, and a call then has its arguments converted and passed straight to the object. Results
 * that the object hands back through pointers are gathered in locals and returned as the reply.
 * The adaptor holds nothing but the registration and takes no lock of its own. Finishing the
 * registration has to be the last step.
 */
#include "motion/server/motion_adaptor.h"

#include <tuple>
#include <vector>

#include "motion/client/motion_interface.h"

namespace krv::motion {

MotionAdaptor::MotionAdaptor(sdbus::IConnection& connection, MotionObject& motion)
    : object_(sdbus::createObject(connection, kMotionObjectPath)) {
  // The handlers run after this constructor has returned. Capturing m by reference gives them the
  // caller's object itself, not a copy, so the adaptor must be destroyed before the MotionObject,
  // as MotionService::stopServing() does.
  MotionObject& m = motion;
  auto& o = *object_;
  const char* I = kMotionInterface;
  // In the interface's order. The floats of the interface travel as doubles.
  o.registerMethod("Init").onInterface(I).implementedAs([&m] { m.Init(); });
  o.registerMethod("Close").onInterface(I).implementedAs([&m] { m.Close(); });
  o.registerMethod("GetLastError").onInterface(I).implementedAs([&m] { return m.LastError(); });
  o.registerMethod("Settle").onInterface(I).implementedAs([&m] { m.Settle(); });
  o.registerMethod("SetPosition").onInterface(I).withInputParamNames("x", "y", "z", "roll", "pitch", "yaw")
      .implementedAs([&m](double x, double y, double z, double roll, double pitch, double yaw) {
        // Narrowing keeps about seven significant digits: 0.1 sent as a double reaches the object
        // as roughly 0.100000001.
        m.SetPosition(float(x), float(y), float(z), float(roll), float(pitch), float(yaw));
      });
  o.registerMethod("SetWashout").onInterface(I)
      .withInputParamNames("posRoll", "posPitch", "posYaw", "rateRoll", "ratePitch", "rateYaw", "accX", "accY", "accZ")
      .implementedAs([&m](double posRoll, double posPitch, double posYaw, double rateRoll, double ratePitch,
                          double rateYaw, double accX, double accY, double accZ) {
        m.SetWashout(float(posRoll), float(posPitch), float(posYaw), float(rateRoll), float(ratePitch), float(rateYaw),
                     float(accX), float(accY), float(accZ));
      });
  o.registerMethod("GetPosition").onInterface(I).withOutputParamNames("x", "y", "z", "roll", "pitch", "yaw")
      .implementedAs([&m] {
        // Zeroed so that the reply holds six defined numbers even where the object writes none.
        // The tuple goes out as six separate values in the order of the names above.
        float v[6] = {};
        m.GetPosition(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return std::make_tuple(double(v[0]), double(v[1]), double(v[2]), double(v[3]), double(v[4]), double(v[5]));
      });
  o.registerMethod("LoadEffect").onInterface(I).withInputParamNames("filename").withOutputParamNames("handle")
      .implementedAs([&m](const std::string& file) {
        // The caller receives -1 when the object leaves the handle unwritten.
        int32_t handle = -1;
        m.LoadEffect(file, &handle);
        return handle;
      });
  o.registerMethod("PlayEffect").onInterface(I).withInputParamNames("handle", "azimuth", "elevation")
      .implementedAs([&m](int32_t handle, double azimuth, double elevation) {
        m.PlayEffect(handle, float(azimuth), float(elevation));
      });
  o.registerMethod("StopEffect").onInterface(I).withInputParamNames("handle").implementedAs([&m](int32_t h) {
    m.StopEffect(h);
  });
  o.registerMethod("ScaleEffects").onInterface(I).withInputParamNames("scale").implementedAs([&m](double scale) {
    m.ScaleEffects(float(scale));
  });
  o.registerMethod("StopAllEffects").onInterface(I).implementedAs([&m] { m.StopAllEffects(); });
  o.registerMethod("Attach").onInterface(I).withInputParamNames("appName", "handle", "flags")
      .implementedAs([&m](const std::string& app, int32_t handle, int32_t flags) { m.Attach(app, handle, flags); });
  o.registerMethod("Detach").onInterface(I).implementedAs([&m] { m.Detach(); });
  o.registerMethod("StopWashout").onInterface(I).implementedAs([&m] { m.StopWashout(); });
  o.registerMethod("GetRange").onInterface(I).withInputParamNames("dof").withOutputParamNames("range")
      .implementedAs([&m](int32_t dof) {
        float range = 0.0f;
        m.GetRange(dof, &range);
        return double(range);
      });
  // Service methods for tools.
  o.registerMethod("_PeekLastError").onInterface(I).implementedAs([&m] { return m.ServicePeekLastError(); });
  o.registerMethod("_GetStatus").onInterface(I)
      .withOutputParamNames("attached", "appName", "driverOpen", "washoutOn", "driverFile", "effects", "effectPlaying")
      .implementedAs([&m] {
        MotionObjectStatus s = m.ServiceGetStatus();
        // Values and names are paired by position only, so a reordered member here would reach
        // tools under the wrong name.
        return std::make_tuple(s.attached, s.appName, s.driverOpen, s.washoutOn, s.driverFile, s.effects,
                               s.effectPlaying);
      });
  o.registerMethod("_GetCommand").onInterface(I).withOutputParamNames("command", "reach", "sends").implementedAs([&m] {
    MotionCommandSnapshot c = m.ServiceGetCommand();
    // Copied into vectors so that each set goes out as one D-Bus array rather than as separate
    // values.
    return std::make_tuple(std::vector<double>(c.command.begin(), c.command.end()),
                           std::vector<int32_t>(c.reach.begin(), c.reach.end()), c.sends);
  });
  o.registerMethod("_GetFeedback").onInterface(I).withOutputParamNames("result", "positions").implementedAs([&m] {
    // The positions stay zero where the object writes nothing; the result sent beside them helps
    // to tell that from a real zero.
    double out[6] = {};
    int32_t result = m.ServiceGetFeedback(out);
    return std::make_tuple(result, std::vector<double>(out, out + 6));
  });
  // Makes the object and its methods visible on the bus, so it comes once every handler is in
  // place.
  o.finishRegistration();
}

// Destroying object_ removes the registration together with the handlers that refer to the
// MotionObject.
MotionAdaptor::~MotionAdaptor() = default;

}  // namespace krv::motion
