// The install root of this machine: the RootPath setting (default /opt/korvane), mapped
// by platform::rootFromSetting, so a Windows cabinet's "C:\Korvane" is the local root.
#pragma once

#include <string>

namespace krv {

std::string installRoot();

}  // namespace krv
