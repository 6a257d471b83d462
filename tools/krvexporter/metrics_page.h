// The cabinet's figures as metric families in Prometheus's text format. Names follow
// Prometheus's naming guide: korvane_<quantity>_<unit>, counters end in _total, base units
// (seconds), live state as gauges, enumerations as one series per value. Every series
// carries the labels cabinet (the cabinet ID) and cabinet_name.
#pragma once

#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "tools/krvexporter/cabinet_figures.h"

namespace krv::exporter {

// The content type of the page (text format 0.0.4).
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::vector<prometheus::MetricFamily> metricFamilies(const CabinetFigures& figures, const std::string& exporterVersion);
std::string renderMetrics(const CabinetFigures& figures, const std::string& exporterVersion);

// A label value Prometheus accepts: valid UTF-8 (a stray byte becomes '?').
std::string labelText(const std::string& text);

}  // namespace krv::exporter
