#!/bin/sh
# Checks the shipped Prometheus examples: the scrape configuration (with the rule file it
# names), the alert rules, and the rules' own unit tests. Exit 77 (skipped) without promtool.
set -e
dir=$1
if ! command -v promtool >/dev/null 2>&1; then
  echo "promtool not found (Debian package prometheus): skipped"
  exit 77
fi
cd "$dir"
promtool check config prometheus.yml
promtool check rules korvane-alerts.yml
promtool test rules korvane-alerts-test.yml
